#pragma once

#include <qcustomplot.h>

#include <QImage>
#include <QRect>

// A plot whose layers are drawn into images rather than pixmaps. On the raster back end the two
// hold the same pixels, but only an image lets a dense curve write its column spans straight
// into them (fill_column_spans), which costs a fraction of filling thousands of tiny rectangles
// through the painter. Everything else draws exactly as on a plain plot.
//
// It also knows which part of it the window shows: a plot taller than the scrolled page draws
// its dense curves only where they can be seen (PeakCurve), and replots as soon as a part it
// did not draw for is scrolled into view.
class RasterPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit RasterPlot(QWidget* parent = nullptr);

    // The part of the plot the window showed when the last replot began: everything while the
    // plot is not shown (nothing to save there, and grabs of hidden plots stay whole).
    QRect shown_rect() const { return _shown; }
    // Whether the painter paints this plot's own screen buffers, not an export.
    bool draws_on_screen(const QCPPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _note_shown_rect();

    QRect _shown;
};

// One layer's paint buffer, an image in the premultiplied format a transparent pixmap uses.
class ImagePaintBuffer : public QCPAbstractPaintBuffer {
public:
    ImagePaintBuffer(const QSize& size, double device_pixel_ratio);

    QCPPainter* startPainting() override;
    void draw(QCPPainter* painter) const override;
    void clear(const QColor& color) override;
    bool paints_on(const QPainter& painter) const;

protected:
    void reallocateBuffer() override;

private:
    QImage _image;
};
