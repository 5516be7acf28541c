#include "raster_plot.h"

#include <QPaintEvent>
#include <QSharedPointer>

RasterPlot::RasterPlot(QWidget* parent) : QCustomPlot(parent) {
    // The first buffer takes the plot's logical layers, the curves among them. Buffered layers
    // added later get the plot's own kind of buffer, which draws the same.
    mPaintBuffers.clear();
    mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
        new ImagePaintBuffer(viewport().size(), bufferDevicePixelRatio())));
    QObject::connect(this, &QCustomPlot::beforeReplot, this, [this] { _note_shown_rect(); });
}

void RasterPlot::_note_shown_rect() {
    const QRect whole = rect();
    const QRect shown = isVisible() ? visibleRegion().boundingRect() : whole;
    _shown = shown.isEmpty() ? whole : shown;
}

bool RasterPlot::draws_on_screen(const QCPPainter& painter) const {
    for (const QSharedPointer<QCPAbstractPaintBuffer>& buffer : mPaintBuffers) {
        const auto* image_buffer = dynamic_cast<const ImagePaintBuffer*>(buffer.data());
        if (image_buffer != nullptr && image_buffer->paints_on(painter)) return true;
    }
    return false;
}

void RasterPlot::paintEvent(QPaintEvent* event) {
    QCustomPlot::paintEvent(event);
    // Scrolled into view since the last replot: what was left out there is drawn now.
    if (isVisible() && !_shown.contains(visibleRegion().boundingRect())) {
        replot(rpQueuedReplot);
    }
}

ImagePaintBuffer::ImagePaintBuffer(const QSize& size, double device_pixel_ratio)
    : QCPAbstractPaintBuffer(size, device_pixel_ratio) {
    ImagePaintBuffer::reallocateBuffer();
}

QCPPainter* ImagePaintBuffer::startPainting() {
    auto* painter = new QCPPainter(&_image);
    // As the plot's pixmap buffers do: the high-quality antialiasing hint (0x08; deprecated by
    // name), which the plot's items switch on and off for themselves.
    painter->setRenderHint(QPainter::RenderHint(0x08));
    return painter;
}

void ImagePaintBuffer::draw(QCPPainter* painter) const {
    if (painter != nullptr && painter->isActive()) painter->drawImage(0, 0, _image);
}

void ImagePaintBuffer::clear(const QColor& color) { _image.fill(color); }

bool ImagePaintBuffer::paints_on(const QPainter& painter) const {
    return painter.device() == &_image;
}

void ImagePaintBuffer::reallocateBuffer() {
    setInvalidated();
    _image = QImage(mSize * mDevicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    _image.setDevicePixelRatio(mDevicePixelRatio);
}
