#include "plot_title.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdio>

PlotTitle::PlotTitle(QCustomPlot* plot, const QString& text) : QCPTextElement(plot, text) {
    setTextFlags(Qt::AlignCenter | Qt::TextWordWrap);
}

PlotTitle::PlotTitle(QCustomPlot* plot, const QString& text, const QFont& font)
    : QCPTextElement(plot, text, font) {
    setTextFlags(Qt::AlignCenter | Qt::TextWordWrap);
}

// A title longer than its plot is wide wraps onto further lines instead of being cut at both
// ends: it asks for the height of its lines at the plot's width, and for no width of its own. A
// plot not yet shown has no width to wrap at, and measures its titles on one line meanwhile.
int PlotTitle::_wrap_width() const {
    if (mParentPlot == nullptr || !mParentPlot->isVisible()) return 0;
    return std::max(1, mParentPlot->viewport().width() - mMargins.left() - mMargins.right());
}

const PlotTitle::Measure& PlotTitle::_measure() const {
    const int wrap_width = _wrap_width();
    if (!_measured || _measured->text != mText || _measured->font != mFont ||
        _measured->margins != mMargins || _measured->wrap_width != wrap_width) {
        QSize minimum = QCPTextElement::minimumOuterSizeHint();
        QSize maximum = QCPTextElement::maximumOuterSizeHint();
        if (wrap_width > 0) {
            const QFontMetrics metrics(mFont);
            const int height = metrics
                                   .boundingRect(QRect(0, 0, wrap_width, QWIDGETSIZE_MAX),
                                                 Qt::TextWordWrap | Qt::AlignHCenter, mText)
                                   .height() +
                               mMargins.top() + mMargins.bottom();
            minimum = QSize(mMargins.left() + mMargins.right(), height);
            maximum.setHeight(height);
        }
        _measured = Measure{mText, mFont, mMargins, wrap_width, minimum, maximum};
    }
    return *_measured;
}

QSize PlotTitle::minimumOuterSizeHint() const { return _measure().minimum; }

QSize PlotTitle::maximumOuterSizeHint() const { return _measure().maximum; }

// The plot's own buffers on screen: an unscaled image, moved at most (the plot shifts
// antialiased items by half a pixel). Anything else (a PDF, a printer, a scaled export) gets
// the text drawn as a plain element draws it.
bool PlotTitle::_draws_from_image(const QCPPainter& painter) const {
    const QPaintDevice* device = painter.device();
    return device != nullptr && device->devType() == QInternal::Image &&
           device->devicePixelRatioF() == 1.0 &&
           painter.deviceTransform().type() <= QTransform::TxTranslate &&
           !painter.modes().testFlag(QCPPainter::pmVectorized) &&
           !painter.modes().testFlag(QCPPainter::pmNoCaching);
}

void PlotTitle::draw(QCPPainter* painter) {
    if (painter == nullptr || !_draws_from_image(*painter) || mRect.isEmpty()) {
        QCPTextElement::draw(painter);
        return;
    }
    // The image holds the text at the same fraction of a pixel as the painter would place it,
    // and is copied at whole pixels, so that the glyphs come out the same.
    const QTransform shift = painter->deviceTransform();
    const QPoint whole(int(std::floor(shift.dx())), int(std::floor(shift.dy())));
    const QPointF fraction(shift.dx() - whole.x(), shift.dy() - whole.y());
    const QFont font = mainFont();
    const QColor color = mainTextColor();
    if (!_rendered || _rendered->text != mText || _rendered->font != font ||
        _rendered->color != color || _rendered->size != mRect.size() ||
        _rendered->flags != mTextFlags || _rendered->fraction != fraction) {
        Rendering rendering{mText,      font,     color,    mRect.size(),
                            mTextFlags, fraction, QImage(), QRect()};
        // One pixel more each way, for what the fraction moves over the edge.
        rendering.image = QImage(mRect.size() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
        rendering.image.fill(Qt::transparent);
        QCPPainter text_painter(&rendering.image);
        text_painter.setRenderHints(painter->renderHints());
        text_painter.translate(fraction);
        text_painter.setFont(font);
        text_painter.setPen(QPen(color));
        text_painter.drawText(QRect(QPoint(0, 0), mRect.size()), mTextFlags, mText,
                              &rendering.bounding);
        text_painter.end();
        _rendered = std::move(rendering);
    }
    painter->save();
    painter->resetTransform();
    painter->drawImage(mRect.topLeft() + whole, _rendered->image);
    painter->restore();
    mTextBoundingRect = _rendered->bounding.translated(mRect.topLeft());
}
