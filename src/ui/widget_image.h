#pragma once

#include <QImage>

class QWidget;

// An image of the widget's size and resolution in which text is laid out as on the widget's
// screen, not at an image's default resolution, unfilled: for drawing that must give the
// widget's own pixels.
QImage widget_image(const QWidget& widget, QImage::Format format);
