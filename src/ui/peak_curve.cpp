#include "peak_curve.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "column_decimator.h"
#include "raster_plot.h"

namespace {

// Rows of b that a does not cover.
int rows_outside(const QRect& b, const QRect& a) {
    const int overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) + 1;
    return b.height() - std::max(0, overlap);
}

// Whether b, right of a, leaves no pixel column free between them.
bool touches(const QRect& a, const QRect& b) { return b.left() <= a.left() + a.width(); }

// Where a painter's pixels can be written directly: an image it paints on unscaled, moved by
// whole pixels at most and unblended, the part of it the clip leaves (in the image's pixels),
// the painter's offset and the pixel word of an opaque colour.
struct PixelTarget {
    QImage* image = nullptr;
    QRect clip;
    QPoint offset;
    QRgb pixel = 0;
};

// None where the painter asks for more than plain pixels: another device, a scaling or a
// fractional move, translucency, a clip that is not one rectangle, a scaled image.
std::optional<PixelTarget> pixel_target(QPainter& painter, const QColor& color) {
    QPaintDevice* device = painter.device();
    const QTransform& transform = painter.deviceTransform();
    if (device == nullptr || device->devType() != QInternal::Image || color.alpha() != 255 ||
        painter.opacity() != 1.0 || transform.type() > QTransform::TxTranslate ||
        transform.dx() != std::round(transform.dx()) ||
        transform.dy() != std::round(transform.dy())) {
        return std::nullopt;
    }
    const QPainter::CompositionMode mode = painter.compositionMode();
    if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source) {
        return std::nullopt;
    }
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if ((format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32 &&
         format != QImage::Format_RGB32) ||
        image->devicePixelRatio() != 1.0) {
        return std::nullopt;
    }
    const QPoint offset(int(transform.dx()), int(transform.dy()));
    QRect clip = image->rect();
    if (painter.hasClipping()) {
        // In the painter's coordinates.
        const QRegion region = painter.clipRegion();
        if (region.rectCount() != 1) return std::nullopt;
        clip &= region.boundingRect().translated(offset);
    }
    // Opaque, so premultiplied or not, and with or without alpha, the same word.
    return PixelTarget{image, clip, offset, color.rgba()};
}

// The pixels an unantialiased fill of the rectangles would give, written row by row.
void write_pixels(const PixelTarget& target, const QVector<QRect>& rects) {
    uchar* const bits = target.image->bits();
    const qsizetype stride = target.image->bytesPerLine();
    const QRect& clip = target.clip;
    const int dx = target.offset.x();
    const int dy = target.offset.y();
    for (const QRect& rect : rects) {
        const int left = std::max(rect.left() + dx, clip.left());
        const int right = std::min(rect.right() + dx, clip.right());
        const int top = std::max(rect.top() + dy, clip.top());
        const int bottom = std::min(rect.bottom() + dy, clip.bottom());
        if (left > right) continue;
        for (int y = top; y <= bottom; ++y) {
            auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
            std::fill(row + left, row + right + 1, target.pixel);
        }
    }
}

// The union of the spans as runs along the rows, one pixel high: a run starts where a span
// covers a row its left neighbour did not, and ends where the next span stops covering it.
QVector<QRect> runs_along_rows(const QVector<QRect>& spans, int top, int bottom, int run_count) {
    QVector<QRect> runs;
    runs.reserve(run_count);
    std::vector<int> run_left(static_cast<std::size_t>(bottom - top + 1), 0);
    const auto start_runs = [&](const QRect& span, int first_row, int last_row) {
        for (int y = first_row; y <= last_row; ++y) {
            run_left[static_cast<std::size_t>(y - top)] = span.left();
        }
    };
    const auto end_runs = [&](const QRect& span, int first_row, int last_row) {
        const int right = span.left() + span.width();
        for (int y = first_row; y <= last_row; ++y) {
            const int left = run_left[static_cast<std::size_t>(y - top)];
            runs.append(QRect(left, y, right - left, 1));
        }
    };
    start_runs(spans.constFirst(), spans.constFirst().top(), spans.constFirst().bottom());
    for (int k = 1; k < spans.size(); ++k) {
        const QRect& before = spans[k - 1];
        const QRect& span = spans[k];
        if (!touches(before, span)) {
            end_runs(before, before.top(), before.bottom());
            start_runs(span, span.top(), span.bottom());
            continue;
        }
        end_runs(before, before.top(), std::min(before.bottom(), span.top() - 1));
        end_runs(before, std::max(before.top(), span.bottom() + 1), before.bottom());
        start_runs(span, span.top(), std::min(span.bottom(), before.top() - 1));
        start_runs(span, std::max(span.top(), before.bottom() + 1), span.bottom());
    }
    end_runs(spans.constLast(), spans.constLast().top(), spans.constLast().bottom());
    return runs;
}

}  // namespace

QRect PeakCurve::clipRect() const {
    const QRect clip = QCPGraph::clipRect();
    const auto* plot = qobject_cast<const RasterPlot*>(mParentPlot);
    return plot != nullptr ? clip & plot->drawn_rect() : clip;
}

void PeakCurve::getOptimizedLineData(QVector<QCPGraphData>* line_data,
                                     const QCPGraphDataContainer::const_iterator& begin,
                                     const QCPGraphDataContainer::const_iterator& end) const {
    _dense = false;
    if (!line_data) return;
    const QCPAxis* key_axis = mKeyAxis.data();
    const int count = int(end - begin);
    if (!key_axis || count <= 0 || key_axis->rangeReversed() ||
        key_axis->orientation() != Qt::Horizontal) {
        QCPGraph::getOptimizedLineData(line_data, begin, end);
        return;
    }
    if (!_density.value_or(dense(begin, end))) {
        line_data->resize(count);
        std::copy(begin, end, line_data->begin());
        return;
    }
    _dense = true;
    const double pixel_span =
        std::abs(key_axis->coordToPixel((end - 1)->key) - key_axis->coordToPixel(begin->key));
    line_data->clear();
    line_data->reserve(int(2.0 * pixel_span) + 8);
    // Columns are the screen's pixel columns, as drawLinePlot groups the points.
    decimate_to_columns(
        begin, end, *line_data,
        [key_axis](double key) {
            // Far off-screen keys (one is drawn beyond each edge) stay within a long.
            const double pixel = std::clamp(key_axis->coordToPixel(key), -1e9, 1e9);
            return std::isfinite(pixel) ? long(std::floor(pixel)) : 0L;
        },
        [key_axis](long column) { return key_axis->pixelToCoord(double(column + 1)); });
}

bool PeakCurve::dense(const QCPGraphDataContainer::const_iterator& begin,
                      const QCPGraphDataContainer::const_iterator& end) const {
    const QCPAxis* key_axis = mKeyAxis.data();
    const int count = int(end - begin);
    if (!key_axis || count <= 0 || !mAdaptiveSampling) return false;
    const double pixel_span =
        std::abs(key_axis->coordToPixel((end - 1)->key) - key_axis->coordToPixel(begin->key));
    return count >= 2.0 * pixel_span + 2.0;
}

void PeakCurve::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const {
    if (!_dense || mLineStyle != lsLine || mPen.style() != Qt::SolidLine ||
        painter->antialiasing() || painter->modes().testFlag(QCPPainter::pmVectorized)) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    const double width = std::max(1.0, mPen.widthF());
    const QColor color = mPen.color();
    const int pen_pixels = std::max(1, int(std::lround(width)));
    const int n = lines.size();
    QVector<QRect> spans;
    spans.reserve(n);
    // Runs of points in one pixel column become one span; a neighbour in
    // the next column joins it at their midpoint.
    double join_from_previous = std::numeric_limits<double>::quiet_NaN();
    int i = 0;
    while (i < n) {
        const QPointF& first = lines[i];
        if (std::isnan(first.y()) || std::isnan(first.x())) {
            join_from_previous = std::numeric_limits<double>::quiet_NaN();
            ++i;
            continue;
        }
        const double column = std::floor(first.x());
        double top = first.y();
        double bottom = first.y();
        int j = i + 1;
        for (; j < n && !std::isnan(lines[j].y()) && std::floor(lines[j].x()) == column; ++j) {
            top = std::min(top, lines[j].y());
            bottom = std::max(bottom, lines[j].y());
        }
        if (!std::isnan(join_from_previous)) {
            top = std::min(top, join_from_previous);
            bottom = std::max(bottom, join_from_previous);
        }
        join_from_previous = std::numeric_limits<double>::quiet_NaN();
        if (j < n && !std::isnan(lines[j].y()) && !std::isnan(lines[j].x())) {
            const QPointF& last = lines[j - 1];
            const QPointF& next = lines[j];
            if (std::floor(next.x()) - column <= 1.0) {
                const double middle = 0.5 * (last.y() + next.y());
                top = std::min(top, middle);
                bottom = std::max(bottom, middle);
                join_from_previous = middle;
            } else {
                painter->setPen(mPen);
                painter->drawLine(QLineF(last, next));
            }
        }
        // Whole pixels keep the fill on the raster engine's fast path.
        const int y0 = int(std::lround(top - 0.5 * width));
        const int y1 = std::max(int(std::lround(bottom + 0.5 * width)), y0 + pen_pixels);
        spans.append(QRect(int(column) - (pen_pixels - 1) / 2, y0, pen_pixels, y1 - y0));
        i = j;
    }
    fill_column_spans(*painter, spans, color);
}

// The raster engine fills a rectangle one scan line at a time, so a noisy curve drawn as a
// thousand tall spans two pixels wide costs a fill per pixel row of every span, each touching a
// new cache line. Where neighbouring spans overlap enough, the same pixels go out as runs along
// the rows instead (runs_along_rows); thin steep lines, whose runs would be tiny, keep the spans.
// On a plain image the pixels are written directly, as runs where there are fewer runs than rows.
void fill_column_spans(QPainter& painter, const QVector<QRect>& spans, const QColor& color) {
    if (spans.isEmpty()) return;
    // A row of a narrow span costs about a sixteenth of a separate fill call. Written directly,
    // rows of spans stride down the image while runs go along it, so runs win whenever fewer.
    constexpr std::int64_t ROWS_PER_RUN = 16;
    constexpr std::int64_t ROWS_PER_WRITTEN_RUN = 1;
    std::int64_t span_rows = 0;
    std::int64_t run_count = 0;
    int top = spans.constFirst().top();
    int bottom = spans.constFirst().bottom();
    for (int k = 0; k < spans.size(); ++k) {
        const QRect& span = spans[k];
        span_rows += span.height();
        run_count +=
            k > 0 && touches(spans[k - 1], span) ? rows_outside(span, spans[k - 1]) : span.height();
        top = std::min(top, span.top());
        bottom = std::max(bottom, span.bottom());
    }
    const std::optional<PixelTarget> target = pixel_target(painter, color);
    const bool as_runs = run_count * (target ? ROWS_PER_WRITTEN_RUN : ROWS_PER_RUN) < span_rows;
    const QVector<QRect> runs =
        as_runs ? runs_along_rows(spans, top, bottom, static_cast<int>(run_count))
                : QVector<QRect>();
    const QVector<QRect>& rects = as_runs ? runs : spans;
    if (target) {
        write_pixels(*target, rects);
        return;
    }
    painter.save();
    // The plot's painter carries the high-quality antialiasing hint (0x08; deprecated by name),
    // which sends every rectangle through the antialiasing rasterizer. Whole-pixel rectangles
    // come out the same without it, on the engine's direct fill.
    painter.setRenderHints(QPainter::Antialiasing | QPainter::RenderHint(0x08), false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRects(rects);
    painter.restore();
}
