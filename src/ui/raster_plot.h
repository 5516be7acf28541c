#pragma once

#include <qcustomplot.h>

#include <QImage>

// A plot whose layers are drawn into images rather than pixmaps. On the raster back end the two
// hold the same pixels, but only an image lets a dense curve write its column spans straight
// into them (fill_column_spans), which costs a fraction of filling thousands of tiny rectangles
// through the painter. Everything else draws exactly as on a plain plot.
class RasterPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit RasterPlot(QWidget* parent = nullptr);
};

// One layer's paint buffer, an image in the premultiplied format a transparent pixmap uses.
class ImagePaintBuffer : public QCPAbstractPaintBuffer {
public:
    ImagePaintBuffer(const QSize& size, double device_pixel_ratio);

    QCPPainter* startPainting() override;
    void draw(QCPPainter* painter) const override;
    void clear(const QColor& color) override;

protected:
    void reallocateBuffer() override;

private:
    QImage _image;
};
