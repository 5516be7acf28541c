/*
 * Makes a blank image matching a widget's device pixels and logical DPI: 200 by 100 at ratio 1.5
 * gives 300 by 150.
 */
#include "widget_image.h"

#include <QWidget>
#include <cmath>

QImage widget_image(const QWidget& widget, QImage::Format format) {
    const qreal ratio = widget.devicePixelRatioF();
    QImage image(widget.size() * ratio, format);
    image.setDevicePixelRatio(ratio);
    constexpr double INCHES_PER_METRE = 1.0 / 0.0254;
    image.setDotsPerMeterX(int(std::lround(widget.logicalDpiX() * INCHES_PER_METRE)));
    image.setDotsPerMeterY(int(std::lround(widget.logicalDpiY() * INCHES_PER_METRE)));
    return image;
}
