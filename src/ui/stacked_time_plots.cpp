/*
 * Builds a column of three plots on a canvas and keeps their bottom axes on one range. A range
 * change on any of them reaches _follow(), which copies it to all three and then reports it once.
 * The cursors are made last because they are given the filled array of plots.
 */
#include "stacked_time_plots.h"

#include <qcustomplot.h>

#include "theme.h"

namespace {

constexpr double GRID_OPACITY = 0.22;

}  // namespace

StackedTimePlots::StackedTimePlots(QCustomPlot* canvas, const QFont& tick_font, int first_row,
                                   int row_step, TimeCursors::Reader read, QObject* parent)
    : QObject(parent) {
    // Stacked plots line up their left and right edges whatever their tick labels' widths.
    auto* margins = new QCPMarginGroup(canvas);
    for (int row = 0; row < ROWS; ++row) {
        auto* plot = new QCPAxisRect(canvas, true);
        // With first_row 1 and row_step 2 the plots land in rows 1, 3 and 5, which leaves rows 2
        // and 4 to the caller.
        canvas->plotLayout()->addElement(first_row + row * row_step, 0, plot);
        plot->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        style_axis(plot->axis(QCPAxis::atBottom), tick_font);
        style_axis(plot->axis(QCPAxis::atLeft), tick_font);
        if (row < ROWS - 1) plot->axis(QCPAxis::atBottom)->setTickLabels(false);
        // rangeChanged has a second form that also carries the old range, so the overload must be
        // named.
        connect(plot->axis(QCPAxis::atBottom),
                QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this,
                &StackedTimePlots::_follow);
        _plots[static_cast<std::size_t>(row)] = plot;
    }
    _cursors = new TimeCursors(canvas, _plots, std::move(read), this);
}

// Setting the range of this axis is enough to move all three plots, since its signal runs
// _follow().
QCPAxis* StackedTimePlots::time_axis() const { return _plots[0]->axis(QCPAxis::atBottom); }

void StackedTimePlots::set_time_label(const QString& label) {
    _plots[ROWS - 1]->axis(QCPAxis::atBottom)->setLabel(label);
}

void StackedTimePlots::_follow(const QCPRange& range) {
    // Each setRange() below that changes an axis emits rangeChanged and comes back here. The flag
    // drops these nested calls, so one pan gives one time_range_changed.
    if (_linking) return;
    _linking = true;
    for (QCPAxisRect* plot : _plots) plot->axis(QCPAxis::atBottom)->setRange(range);
    // Cleared before the signal, so that a listener which sets another range in answer is followed
    // too.
    _linking = false;
    emit time_range_changed(range);
}

void StackedTimePlots::style_axis(QCPAxis* axis, const QFont& tick_font) {
    const QColor text(theme::MUTED_TEXT);
    QColor grid_color = text;
    grid_color.setAlphaF(GRID_OPACITY);
    axis->setBasePen(QPen(text));
    axis->setTickPen(QPen(text));
    axis->setSubTickPen(QPen(text));
    axis->setTickLabelColor(text);
    axis->setLabelColor(text);
    axis->setTickLabelFont(tick_font);
    axis->setNumberFormat(QStringLiteral("g"));
    axis->setNumberPrecision(TICK_PRECISION);
    axis->grid()->setVisible(true);
    axis->grid()->setPen(QPen(grid_color));
    axis->grid()->setZeroLinePen(QPen(grid_color));
    axis->grid()->setSubGridVisible(false);
}
