#include "raster_plot.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSharedPointer>
#include <algorithm>

RasterPlot::RasterPlot(QWidget* parent) : QCustomPlot(parent) {
    // The first buffer takes the plot's logical layers, the curves among them; buffered layers
    // get image buffers too (_provide_image_buffers).
    mPaintBuffers.clear();
    mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
        new ImagePaintBuffer(viewport().size(), bufferDevicePixelRatio())));
    // Layout and drawing happen within one replot: elements are left out once the layout has
    // placed them and are back before anything else (an export, a click) looks at them.
    QObject::connect(this, &QCustomPlot::beforeReplot, this, [this] {
        _replotting = true;
        _note_shown_rect();
        _provide_image_buffers();
        if (ImagePaintBuffer* base = _base_buffer()) {
            base->set_backdrop(solid_background());
            // What lies outside the shown part is neither drawn nor shown before a replot.
            base->set_clear_rect(_shown.contains(rect()) ? QRect() : _shown);
            base->set_uncleared(QRegion());
        }
    });
    QObject::connect(this, &QCustomPlot::afterLayout, this, [this] {
        if (!_replotting) return;
        _leave_out_unseen();
        _collect_claims();
    });
    QObject::connect(this, &QCustomPlot::afterReplot, this, [this] {
        _restore_left_out();
        _replotting = false;
    });
}

void RasterPlot::_provide_image_buffers() {
    // The plot gives each buffered layer, and the logical layers after it, a buffer of their
    // own, and makes a pixmap for every one it lacks; it uses those it finds.
    int needed = 1;
    for (int i = 0; i < mLayers.size(); ++i) {
        if (mLayers.at(i)->mode() != QCPLayer::lmBuffered) continue;
        ++needed;
        if (i + 1 < mLayers.size() && mLayers.at(i + 1)->mode() == QCPLayer::lmLogical) ++needed;
    }
    for (int i = 0; i < needed; ++i) {
        if (i < mPaintBuffers.size() &&
            dynamic_cast<ImagePaintBuffer*>(mPaintBuffers.at(i).data()) != nullptr) {
            continue;
        }
        QSharedPointer<QCPAbstractPaintBuffer> buffer(
            new ImagePaintBuffer(viewport().size(), bufferDevicePixelRatio()));
        if (i < mPaintBuffers.size()) {
            mPaintBuffers[i] = buffer;
        } else {
            mPaintBuffers.append(buffer);
        }
    }
}

ImagePaintBuffer* RasterPlot::_base_buffer() const {
    return mPaintBuffers.isEmpty() ? nullptr
                                   : dynamic_cast<ImagePaintBuffer*>(mPaintBuffers.first().data());
}

QColor RasterPlot::solid_background() const {
    const bool solid = mBackgroundBrush.style() == Qt::SolidPattern &&
                       mBackgroundBrush.color().alpha() == 255 && mBackgroundPixmap.isNull();
    return solid ? mBackgroundBrush.color() : QColor();
}

void RasterPlot::_note_shown_rect() {
    const QRect whole = rect();
    const QRect shown = isVisible() ? visibleRegion().boundingRect() : whole;
    _shown = shown.isEmpty() ? whole : shown;
}

void RasterPlot::_leave_out_unseen() {
    if (_shown.contains(rect())) return;
    // Tick labels stand out of their axis rect by up to half a line.
    const int reach = 2 * fontMetrics().height();
    const QMargins overhang(reach, reach, reach, reach);
    const QList<QCPLayoutElement*> elements = plotLayout()->elements(false);
    for (QCPLayoutElement* element : elements) {
        if (element == nullptr || !element->visible()) continue;
        if (_shown.intersects(element->outerRect().marginsAdded(overhang))) continue;
        element->setVisible(false);
        _left_out.append(element);
    }
}

void RasterPlot::_collect_claims() {
    ImagePaintBuffer* base = _base_buffer();
    if (base == nullptr || !base->opaque()) return;
    // The base buffer, the one cleared with the background, takes the layers below the first
    // buffered one.
    int first_buffered = 0;
    while (first_buffered < mLayers.size() &&
           mLayers.at(first_buffered)->mode() != QCPLayer::lmBuffered) {
        ++first_buffered;
    }
    QRegion claimed;
    for (QCPAbstractPlottable* plottable : std::as_const(mPlottables)) {
        auto* claim = dynamic_cast<OpaqueClaim*>(plottable);
        if (claim == nullptr || plottable->layer() == nullptr ||
            plottable->layer()->index() >= first_buffered) {
            continue;
        }
        if (const std::optional<QRect> area = claim->claim_opaque_area()) claimed += *area;
    }
    base->set_uncleared(claimed);
}

void RasterPlot::_restore_left_out() {
    for (const QPointer<QCPLayoutElement>& element : std::as_const(_left_out)) {
        if (element) element->setVisible(true);
    }
    _left_out.clear();
}

void RasterPlot::paintEvent(QPaintEvent* event) {
    const ImagePaintBuffer* base = _base_buffer();
    if (base != nullptr && base->opaque()) {
        // The first buffer already holds the background: copied, not blended over a fill.
        QCPPainter painter(this);
        if (painter.isActive()) {
            for (const QSharedPointer<QCPAbstractPaintBuffer>& buffer :
                 std::as_const(mPaintBuffers)) {
                buffer->draw(&painter);
            }
        }
    } else {
        QCustomPlot::paintEvent(event);
    }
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

void ImagePaintBuffer::clear(const QColor& color) {
    const QColor fill = _backdrop.isValid() ? _backdrop : color;
    const QRect part =
        QRect(_clear_rect.topLeft() * mDevicePixelRatio, _clear_rect.size() * mDevicePixelRatio) &
        _image.rect();
    if ((_clear_rect.isEmpty() || part == _image.rect()) && _uncleared.isEmpty()) {
        _image.fill(fill);
        return;
    }
    QRegion cleared(_clear_rect.isEmpty() ? _image.rect() : part);
    for (const QRect& area : _uncleared) {
        cleared -= QRect(area.topLeft() * mDevicePixelRatio, area.size() * mDevicePixelRatio);
    }
    // In the image's own pixels, through a view of them without its resolution; the painter
    // replaces them and fills with the vectorised routine the image's own fill uses.
    QImage pixels(_image.bits(), _image.width(), _image.height(), _image.bytesPerLine(),
                  _image.format());
    QPainter painter(&pixels);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& area : cleared) painter.fillRect(area, fill);
}

void ImagePaintBuffer::set_backdrop(const QColor& color) {
    if (color == _backdrop) return;
    _backdrop = color;
    reallocateBuffer();
}

void ImagePaintBuffer::reallocateBuffer() {
    setInvalidated();
    // Opaque, the image needs no alpha: it is then copied to the screen word for word.
    _image =
        QImage(mSize * mDevicePixelRatio,
               _backdrop.isValid() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    _image.setDevicePixelRatio(mDevicePixelRatio);
    _image.fill(_backdrop.isValid() ? _backdrop : QColor(Qt::transparent));
}
