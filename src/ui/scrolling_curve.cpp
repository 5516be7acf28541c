#include "scrolling_curve.h"

#include <QLineF>
#include <algorithm>
#include <cmath>
#include <utility>

#include "raster_plot.h"

namespace {

// Columns around those drawn whose samples are read: a column's span joins the last sample of
// the column before and the first of the column after.
constexpr int LEAD_COLUMNS = 3;
// How near a key range's move must come to whole columns, in columns.
constexpr double WHOLE_COLUMN_TOLERANCE = 1e-6;
// How near two key ranges' sizes must come to count as one, relative.
constexpr double SAME_SIZE_TOLERANCE = 1e-9;

// The grid lines' columns that fall in [0, end), in order.
QVector<int> columns_before(const QVector<int>& columns, int shift, int end) {
    QVector<int> kept;
    for (const int column : columns) {
        const int moved = column - shift;
        if (moved >= 0 && moved < end) kept.append(moved);
    }
    return kept;
}

}  // namespace

bool ScrollingCurve::GridLook::operator==(const GridLook& other) const {
    return visible == other.visible && pen == other.pen && zero_pen == other.zero_pen &&
           antialiased == other.antialiased && zero_antialiased == other.zero_antialiased;
}

ScrollingCurve::ScrollingCurve(QCPAxis* key_axis, QCPAxis* value_axis)
    : PeakCurve(key_axis, value_axis) {
    connect(mParentPlot, &QCustomPlot::beforeReplot, this, [this] { _hide_grids(); });
    connect(mParentPlot, &QCustomPlot::afterReplot, this, [this] {
        _show_grids();
        _claimed.reset();
    });
}

void ScrollingCurve::set_scrolling(bool scrolling) {
    if (scrolling == _scrolling) return;
    _scrolling = scrolling;
    _drawn.reset();
}

void ScrollingCurve::draw(QCPPainter* painter) {
    const std::optional<Frame> frame = _frame(*painter);
    const std::optional<QRect> claimed = std::exchange(_claimed, std::nullopt);
    if (!frame) {
        _drawn.reset();
        _drawn_columns.reset();
        // The plot left the claimed area uncleared for the image: cleared here after all.
        const auto* plot = qobject_cast<const RasterPlot*>(mParentPlot);
        if (claimed && plot != nullptr && plot->solid_background().isValid()) {
            painter->save();
            // On whole pixels, without the half-pixel shift of an antialiased curve's painter.
            painter->setAntialiasing(false);
            painter->setClipRect(*claimed);
            painter->fillRect(*claimed, plot->solid_background());
            painter->restore();
        }
        // Grids taken from the grid layer for this replot are drawn here after all.
        for (int index = 0; index < 2; ++index) {
            if (!_grids_taken[static_cast<std::size_t>(index)]) continue;
            painter->save();
            _draw_grid(*painter, index, _grid_look(index));
            painter->restore();
        }
        PeakCurve::draw(painter);
        return;
    }
    _update_image(*frame);
    // An antialiased curve's painter is moved by half a pixel: moved back first, so that the
    // image and its clip lie on whole pixels.
    painter->setAntialiasing(false);
    // The layer clips to the curve's rect; the image also holds the grid's lines beyond it.
    const auto* plot = static_cast<const RasterPlot*>(mParentPlot);
    painter->setClipRect(frame->area & plot->drawn_rect());
    // The image is a ring: its column _ring_start holds the area's first column.
    const int wrapped = _image.width() - _ring_start;
    painter->drawImage(frame->area.topLeft(), _image,
                       QRect(_ring_start, 0, wrapped, _image.height()));
    if (_ring_start > 0) {
        painter->drawImage(frame->area.topLeft() + QPoint(wrapped, 0), _image,
                           QRect(0, 0, _ring_start, _image.height()));
    }
}

std::optional<QRect> ScrollingCurve::claim_opaque_area() {
    _claimed.reset();
    const auto* plot = qobject_cast<const RasterPlot*>(mParentPlot);
    if (plot == nullptr || !realVisibility() || plot->bufferDevicePixelRatio() != 1.0) {
        return std::nullopt;
    }
    if (const std::optional<Frame> frame = _screen_frame()) {
        _claimed = frame->area & plot->drawn_rect();
    }
    return _claimed;
}

std::optional<ScrollingCurve::Frame> ScrollingCurve::_frame(const QCPPainter& painter) const {
    const QPaintDevice* device = painter.device();
    if (device == nullptr || device->devType() != QInternal::Image ||
        static_cast<const QImage*>(device)->devicePixelRatio() != 1.0 ||
        painter.modes().testFlag(QCPPainter::pmVectorized) ||
        painter.modes().testFlag(QCPPainter::pmNoCaching)) {
        return std::nullopt;
    }
    return _screen_frame();
}

std::optional<ScrollingCurve::Frame> ScrollingCurve::_screen_frame() const {
    const auto* plot = qobject_cast<const RasterPlot*>(mParentPlot);
    QCPAxis* key = mKeyAxis.data();
    QCPAxis* value = mValueAxis.data();
    if (!_scrolling || plot == nullptr || !plot->replotting() || key == nullptr ||
        value == nullptr) {
        return std::nullopt;
    }
    QCPAxisRect* rect = key->axisRect();
    if (rect != value->axisRect() || key->orientation() != Qt::Horizontal || key->rangeReversed() ||
        key->scaleType() != QCPAxis::stLinear || value->orientation() != Qt::Vertical ||
        key->range().lower < 0.0) {
        return std::nullopt;
    }
    // Only what the image draws may lie under the curve.
    if (rect->backgroundBrush().style() != Qt::NoBrush || !rect->background().isNull()) {
        return std::nullopt;
    }
    const QList<QCPAxis*> axes = rect->axes();
    for (const QCPAxis* axis : axes) {
        const bool own = axis == key || axis == value;
        if (axis->grid()->subGridVisible() || (!own && axis->grid()->realVisibility())) {
            return std::nullopt;
        }
    }
    if (mLineStyle != lsLine || !mScatterStyle.isNone() || mBrush.style() != Qt::NoBrush ||
        selected()) {
        return std::nullopt;
    }
    Frame frame;
    frame.background = plot->solid_background();
    // The plot's layers clip the curve one row up from the axis rect, while the grid's lines
    // reach from the rect's top to its bottom row, and one column past it at a tick on the
    // right edge.
    const QRect inside = rect->rect();
    frame.curve_clip = inside.translated(0, -1);
    frame.area = inside.adjusted(0, -1, 1, 0);
    if (!frame.background.isValid() || inside.isEmpty()) return std::nullopt;
    frame.keys = key->range();
    frame.values = value->range();
    frame.value_ticks = value->tickVector();
    const QVector<double> key_ticks = key->tickVector();
    for (const double tick : key_ticks) {
        // Where an unantialiased grid line lands: the plot's painter rounds its ends.
        frame.key_tick_columns.append(qRound(key->coordToPixel(tick)) - frame.area.left());
    }
    frame.grids = {_grid_look(0), _grid_look(1)};
    frame.pen = mPen;
    frame.antialiased = mAntialiased;
    frame.forced_antialiasing = {int(plot->antialiasedElements()),
                                 int(plot->notAntialiasedElements())};
    QCPGraphDataContainer::const_iterator begin;
    QCPGraphDataContainer::const_iterator end;
    getVisibleDataBounds(begin, end, QCPDataRange(0, dataCount()));
    frame.dense = dense(begin, end);
    return frame;
}

ScrollingCurve::GridLook ScrollingCurve::_grid_look(int index) const {
    const QCPGrid* grid = (index == 0 ? mKeyAxis : mValueAxis)->grid();
    GridLook look;
    look.visible = _grids_taken[static_cast<std::size_t>(index)] || grid->realVisibility();
    look.pen = grid->pen();
    look.zero_pen = grid->zeroLinePen();
    look.antialiased = grid->antialiased();
    look.zero_antialiased = grid->antialiasedZeroLine();
    return look;
}

std::optional<int> ScrollingCurve::_moved_columns(const Frame& frame) const {
    if (!_drawn) return std::nullopt;
    const Frame& drawn = *_drawn;
    if (frame.area.size() != drawn.area.size() || !(frame.values == drawn.values) ||
        frame.value_ticks != drawn.value_ticks || frame.grids != drawn.grids ||
        frame.pen != drawn.pen || frame.antialiased != drawn.antialiased ||
        frame.forced_antialiasing != drawn.forced_antialiasing || frame.dense != drawn.dense ||
        frame.background != drawn.background) {
        return std::nullopt;
    }
    const double size = frame.keys.size();
    if (!(size > 0.0) || std::abs(size - drawn.keys.size()) > size * SAME_SIZE_TOLERANCE) {
        return std::nullopt;
    }
    const int width = frame.area.width();
    // The axis maps its range onto the axis rect's columns.
    const double columns = (frame.keys.lower - drawn.keys.lower) / size * frame.curve_clip.width();
    const double whole = std::round(columns);
    if (!(whole >= 0.0 && whole < width) || std::abs(columns - whole) > WHOLE_COLUMN_TOLERANCE) {
        return std::nullopt;
    }
    const int moved = static_cast<int>(whole);
    // The grid lines that move along must land where this frame draws them.
    if (columns_before(drawn.key_tick_columns, moved, width - moved) !=
        columns_before(frame.key_tick_columns, 0, width - moved)) {
        return std::nullopt;
    }
    // Data that went back in time, or went away, were replaced.
    const bool empty = mDataContainer->isEmpty();
    if (_drawn_newest_key &&
        (empty || (mDataContainer->constEnd() - 1)->key < *_drawn_newest_key)) {
        return std::nullopt;
    }
    return moved;
}

void ScrollingCurve::_update_image(const Frame& frame) {
    const int width = frame.area.width();
    std::optional<double> newest_key;
    std::optional<int> newest_column;
    // Where the newest column's line comes from: the column of the sample before it, which a
    // stretch without readings may put far to the left. New samples in the newest column can
    // move the end of that line.
    std::optional<int> line_start_column;
    if (!mDataContainer->isEmpty()) {
        const auto column_of = [&](double key) {
            const double pixel = std::clamp(mKeyAxis->coordToPixel(key), -1e9, 1e9);
            return static_cast<int>(std::floor(pixel)) - frame.area.left();
        };
        newest_key = (mDataContainer->constEnd() - 1)->key;
        newest_column = column_of(*newest_key);
        line_start_column = newest_column;
        const QCPGraphDataContainer::const_iterator before =
            mDataContainer->findBegin(_column_start(*newest_key));
        if (before != mDataContainer->constEnd() && before->key < *newest_key) {
            line_start_column = std::min(*newest_column, column_of(before->key));
        }
    }
    std::optional<int> moved = _moved_columns(frame);
    // The first samples may lie anywhere in the area.
    if (!_drawn_newest_column && newest_column) moved.reset();
    // Columns drawn: those at the left edge, those where samples arrived, those moved in.
    int first = 0;
    int data_end = width;
    int moved_in = width;
    if (moved) {
        // The columns that scrolled out are reused for those that move in.
        _ring_start = (_ring_start + *moved) % width;
        // The image's last column lies past the axis rect and holds only a grid line at the
        // right edge: the column it moved into is drawn again with those that moved in.
        const int moved_from = *moved > 0 ? width - 1 - *moved : width;
        // Without samples drawn, only the columns moved in are new.
        first = _drawn_newest_column
                    ? std::clamp(*_drawn_newest_column - *moved - REDRAW_MARGIN, 0, width)
                    : moved_from;
        data_end =
            newest_column ? std::clamp(*newest_column + REDRAW_MARGIN + 1, first, width) : first;
        moved_in = std::max(data_end, moved_from);
    } else {
        _ring_start = 0;
        if (_image.size() != frame.area.size()) {
            _image = QImage(frame.area.size(), QImage::Format_RGB32);
        }
    }
    QCPPainter painter(&_image);
    // As the plot's own buffers paint.
    painter.setRenderHint(QPainter::RenderHint(0x08));
    // The area's column c lies in the image's column (c + _ring_start) mod width: columns up to
    // the ring's end are drawn with one shift, those after it with one a width less.
    const auto draw_columns = [&](int from, int to) {
        const int ring_end = width - _ring_start;
        const std::array<std::pair<int, int>, 2> pieces{
            {{from, std::min(to, ring_end)}, {std::max(from, ring_end), to}}};
        for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
            if (pieces[piece].first >= pieces[piece].second) continue;
            const int shift = _ring_start - (piece == 0 ? 0 : width);
            painter.save();
            painter.translate(shift - frame.area.left(), -frame.area.top());
            _draw_columns(painter, frame, pieces[piece].first, pieces[piece].second);
            painter.restore();
        }
    };
    // Up to the oldest sample in view: the line into it comes from a sample that scrolls out,
    // or that the window has already dropped.
    int edge = EDGE_COLUMNS;
    if (!mDataContainer->isEmpty()) {
        const QCPGraphDataContainer::const_iterator oldest =
            mDataContainer->findBegin(frame.keys.lower, false);
        if (oldest != mDataContainer->constEnd()) {
            const double pixel = std::clamp(mKeyAxis->coordToPixel(oldest->key), -1e9, 1e9);
            const int column = static_cast<int>(std::floor(pixel)) - frame.area.left();
            edge = std::max(edge, column + REDRAW_MARGIN + 1);
        }
    }
    edge = std::clamp(edge, 0, first);
    draw_columns(0, edge);
    draw_columns(first, data_end);
    draw_columns(moved_in, width);
    painter.end();
    _drawn_columns = edge + (data_end - first) + (width - moved_in);
    _drawn = frame;
    _drawn_newest_key = newest_key;
    _drawn_newest_column = line_start_column;
}

void ScrollingCurve::_draw_columns(QCPPainter& painter, const Frame& frame, int first, int end) {
    if (first >= end) return;
    const QRect region(frame.area.left() + first, frame.area.top(), end - first,
                       frame.area.height());
    painter.save();
    painter.setClipRect(region);
    painter.fillRect(region, frame.background);
    for (int index = 0; index < 2; ++index) {
        _draw_grid(painter, index, frame.grids[static_cast<std::size_t>(index)]);
    }
    painter.setClipRect(region & frame.curve_clip);
    if (!mDataContainer->isEmpty()) {
        // The samples from a few columns before the region to a few after it: its columns'
        // spans and joins are then those of the whole curve.
        const double from =
            std::max(mKeyAxis->pixelToCoord(region.left() - LEAD_COLUMNS), frame.keys.lower);
        const double to =
            std::min(mKeyAxis->pixelToCoord(region.left() + region.width() + LEAD_COLUMNS),
                     frame.keys.upper);
        QCPGraphDataContainer::const_iterator begin = mDataContainer->findBegin(from);
        QCPGraphDataContainer::const_iterator end_data = mDataContainer->findEnd(to);
        // And the whole columns of the samples just outside: after a gap in time they lie far
        // off, and the line across the gap runs between their columns' extremes.
        // No further than the whole curve reads, one sample beyond each end of the axis.
        if (begin != mDataContainer->constEnd()) {
            begin =
                std::max(mDataContainer->findBegin(std::min(begin->key, _column_start(begin->key))),
                         mDataContainer->findBegin(frame.keys.lower));
        }
        if (end_data != mDataContainer->constBegin()) {
            const double last = (end_data - 1)->key;
            end_data = std::min(mDataContainer->findEnd(std::max(last, _column_start(last, 1))),
                                mDataContainer->findEnd(frame.keys.upper));
        }
        if (begin != end_data) {
            QVector<QCPGraphData> line_data;
            set_density(frame.dense);
            getOptimizedLineData(&line_data, begin, end_data);
            set_density(std::nullopt);
            const QVector<QPointF> lines = dataToLines(line_data);
            applyDefaultAntialiasingHint(&painter);
            painter.setPen(mPen);
            painter.setBrush(Qt::NoBrush);
            drawLinePlot(&painter, lines);
        }
    }
    painter.restore();
}

double ScrollingCurve::_column_start(double key, int columns_after) const {
    const double pixel = std::clamp(mKeyAxis->coordToPixel(key), -1e9, 1e9);
    return mKeyAxis->pixelToCoord(std::floor(pixel) + columns_after);
}

// As the grid layer draws a grid: a zero line in its own pen where the range crosses zero, then
// a line at every tick of the axis, across the axis rect.
void ScrollingCurve::_draw_grid(QCPPainter& painter, int index, const GridLook& look) const {
    if (!look.visible) return;
    const QCPAxis* axis = index == 0 ? mKeyAxis.data() : mValueAxis.data();
    const QCPAxisRect* rect = axis->axisRect();
    const QVector<double> ticks = axis->tickVector();
    const bool across = axis->orientation() == Qt::Horizontal;
    const auto line_at = [&](double tick) {
        const double t = axis->coordToPixel(tick);
        return across ? QLineF(t, rect->bottom(), t, rect->top())
                      : QLineF(rect->left(), t, rect->right(), t);
    };
    int zero = -1;
    const QCPRange range = axis->range();
    if (look.zero_pen.style() != Qt::NoPen && range.lower < 0.0 && range.upper > 0.0) {
        const double epsilon = range.size() * 1e-6;
        for (int i = 0; i < ticks.size(); ++i) {
            if (std::abs(ticks[i]) >= epsilon) continue;
            zero = i;
            applyAntialiasingHint(&painter, look.zero_antialiased, QCP::aeZeroLine);
            painter.setPen(look.zero_pen);
            painter.drawLine(line_at(ticks[i]));
            break;
        }
    }
    applyAntialiasingHint(&painter, look.antialiased, QCP::aeGrid);
    painter.setPen(look.pen);
    for (int i = 0; i < ticks.size(); ++i) {
        if (i != zero) painter.drawLine(line_at(ticks[i]));
    }
}

void ScrollingCurve::_hide_grids() {
    if (!_scrolling || !realVisibility() || qobject_cast<RasterPlot*>(mParentPlot) == nullptr) {
        return;
    }
    for (int index = 0; index < 2; ++index) {
        QCPGrid* grid = (index == 0 ? mKeyAxis : mValueAxis)->grid();
        if (!grid->realVisibility() || grid->subGridVisible()) continue;
        grid->setVisible(false);
        _grids_taken[static_cast<std::size_t>(index)] = true;
    }
}

void ScrollingCurve::_show_grids() {
    for (int index = 0; index < 2; ++index) {
        if (!_grids_taken[static_cast<std::size_t>(index)]) continue;
        (index == 0 ? mKeyAxis : mValueAxis)->grid()->setVisible(true);
        _grids_taken[static_cast<std::size_t>(index)] = false;
    }
}
