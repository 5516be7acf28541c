/*
 * Shows a recording's visible span as a colour map of time against frequency, with a status line
 * above and a cell readout below. Setters, the trace box and a changed plot size clear _current;
 * refresh then computes the grid and draws it, at once if the view is visible, otherwise when it
 * is next shown. _compute fills _spectrogram for the current pixel size, and _draw copies it into
 * the map and sets the colour range and the axes. The mouse readout takes its values from
 * _spectrogram, not from the drawn map.
 */
#include "asd_spectrogram_view.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "number_format.h"
#include "stacked_time_plots.h"
#include "theme.h"
#include "wrapping_label.h"

namespace {

using Trace = ReviewedRecording::Trace;

constexpr char PLOT_BACKGROUND[] = "#1E1E1E";
constexpr double TICK_POINT_SIZE = 8.5;
constexpr int COLOR_SCALE_WIDTH_PX = 14;
// The colour scale starts at this fraction of the cells counted from the weakest, so that a few
// near-empty bins do not take the colours the noise floor needs.
constexpr double FLOOR_QUANTILE = 0.01;

QString trace_text(Trace trace) {
    switch (trace) {
        case Trace::a:
            return QStringLiteral("A");
        case Trace::b:
            return QStringLiteral("B");
        case Trace::difference:
            // The difference leaves the switch and shares the final return, which also gives every
            // path a result.
            break;
    }
    return QStringLiteral("A − B");
}

// The review's axes: the time plots' ticks and grid, the captions lighter, as on its spectrum.
void style_axis(QCPAxis* axis) {
    QFont font = axis->tickLabelFont();
    font.setPointSizeF(TICK_POINT_SIZE);
    StackedTimePlots::style_axis(axis, font);
    // Set after the shared style, so these caption settings hold whatever that style chose.
    axis->setLabelColor(QColor(theme::LIGHT_GRAY));
    axis->setLabelFont(font);
}

// Dark blue through green to yellow: even steps of lightness, readable on dark and on white.
QCPColorGradient asd_gradient() {
    QCPColorGradient gradient;
    gradient.clearColorStops();
    gradient.setColorStopAt(0.0, QColor(0x44, 0x01, 0x54));
    gradient.setColorStopAt(0.25, QColor(0x3B, 0x52, 0x8B));
    gradient.setColorStopAt(0.5, QColor(0x21, 0x91, 0x8C));
    gradient.setColorStopAt(0.75, QColor(0x5E, 0xC9, 0x62));
    gradient.setColorStopAt(1.0, QColor(0xFD, 0xE7, 0x25));
    gradient.setColorInterpolation(QCPColorGradient::ciRGB);
    // Columns without a segment (gaps, a span shorter than a segment) show the background.
    gradient.setNanHandling(QCPColorGradient::nhTransparent);
    return gradient;
}

// Cell centres of count cells between two edges; one cell is drawn as two equal halves, since
// a colour map needs two centres to know a cell's width.
QCPRange centres(double low, double high, int count) {
    // Five cells between 0 and 10 s are 2 s wide, with outer centres at 1 and 9. A single cell
    // becomes two halves of 5 s, centred at 2.5 and 7.5; _draw fills both with the same value.
    const int drawn = std::max(count, 2);
    const double width = (high - low) / drawn;
    return QCPRange(low + width / 2.0, high - width / 2.0);
}

}  // namespace

SpectrogramView::SpectrogramView(const QString& default_stem, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("plotCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 10);
    layout->setSpacing(6);

    auto* toolbar = new QHBoxLayout;
    auto* title = new WrappingLabel(QStringLiteral("SPECTROGRAM OF THE VISIBLE SPAN"), this);
    title->setObjectName(QStringLiteral("plotTitle"));
    toolbar->addWidget(title, 1);
    toolbar->addWidget(new QLabel(QStringLiteral("Show"), this));
    _trace = new QComboBox(this);
    // The first item added becomes the current one, so the view starts with A − B. The item data
    // carries the enum value, which keeps trace() independent of the order in the box.
    for (const Trace trace : {Trace::difference, Trace::a, Trace::b}) {
        _trace->addItem(trace_text(trace), static_cast<int>(trace));
    }
    _trace->setToolTip(QStringLiteral("Whose ASD the colours show"));
    toolbar->addWidget(_trace);
    layout->addLayout(toolbar);

    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("asdStatus"));
    _status->setWordWrap(true);
    layout->addWidget(_status);
    auto* note = new QLabel(
        QStringLiteral("Segments of the rows chosen on the SPECTRUM tab, started again after "
                       "every gap. A column averages, in power, the segments whose middle falls "
                       "in it; a row shows the largest of its bins, so a narrow line keeps its "
                       "height. Blank columns hold no whole segment (a gap)."),
        this);
    note->setObjectName(QStringLiteral("controlHint"));
    note->setWordWrap(true);
    layout->addWidget(note);

    _plot = new QCustomPlot(this);
    _plot->setBackground(QColor(QLatin1String(PLOT_BACKGROUND)));
    // No dragging or zooming here: the time span comes from set_span, and a range moved by hand
    // would no longer match the computed cells.
    _plot->setInteractions(QCP::Interactions());
    _plot->setContextMenuPolicy(Qt::NoContextMenu);
    _plot->setMouseTracking(true);
    style_axis(_plot->xAxis);
    style_axis(_plot->yAxis);
    _plot->xAxis->setLabel(QStringLiteral("Seconds from the first row"));
    _plot->yAxis->setLabel(QStringLiteral("Frequency (Hz)"));
    _map = new QCPColorMap(_plot->xAxis, _plot->yAxis);
    // Each cell is one value; blending neighbours would smear a line over the next rows.
    _map->setInterpolate(false);
    _map->setTightBoundary(true);
    _scale = new QCPColorScale(_plot);
    _scale->setType(QCPAxis::atRight);
    _scale->setBarWidth(COLOR_SCALE_WIDTH_PX);
    _scale->setDataScaleType(QCPAxis::stLogarithmic);
    _scale->axis()->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    style_axis(_scale->axis());
    _scale->axis()->setNumberFormat(QStringLiteral("eb"));
    // With no decimals, the "eb" format writes the decade ticks as plain powers of ten.
    _scale->axis()->setNumberPrecision(0);
    _scale->setGradient(asd_gradient());
    _plot->plotLayout()->addElement(0, 1, _scale);
    // Linking makes the map take over the scale's gradient, range and logarithmic type and keeps
    // the two in step afterwards. That is why _draw sets the data range on the map alone.
    _map->setColorScale(_scale);
    _map->setGradient(asd_gradient());
    // The shared margin group keeps the colour bar's top and bottom level with the plot's,
    // although the time axis needs room for labels below and the bar does not.
    auto* margins = new QCPMarginGroup(_plot);
    _plot->axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    _scale->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    layout->addWidget(_plot, 1);
    _export = new PlotExportButton(_plot, default_stem, this);
    toolbar->addWidget(_export);

    _readout = new WrappingLabel(
        QStringLiteral("Point at the spectrogram to read a cell: time, frequency, ASD"), this);
    _readout->setObjectName(QStringLiteral("cursorReadout"));
    layout->addWidget(_readout);

    // Evaluated when called, so the figure gets the trace and segment length of that moment. The
    // subject is assigned last and wins over whatever the callback filled in; without a callback
    // the other facts keep their defaults.
    _export->set_figure_facts([this] {
        FigureFacts facts = _facts ? _facts(subject()) : FigureFacts();
        facts.subject = subject();
        return facts;
    });
    // Connected after the box is filled, so adding the items starts no refresh.
    connect(_trace, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        _current = false;
        if (isVisible()) refresh();
    });
    connect(_plot, &QCustomPlot::mouseMove, this, &SpectrogramView::_on_mouse_move);
    connect(_plot, &QCustomPlot::afterLayout, this, [this] {
        // Other pixels need other cells.
        if (_recording && isVisible() && _plot->axisRect()->rect().size() != _cells_for) {
            _current = false;
            // The signal comes in the middle of a replot; the queued call waits until that is
            // finished before it changes the map.
            QMetaObject::invokeMethod(this, &SpectrogramView::refresh, Qt::QueuedConnection);
        }
    });
    _draw();
}

QLabel* SpectrogramView::readout_label() const { return _readout; }

void SpectrogramView::set_recording(const ReviewedRecording* recording) {
    _recording = recording;
    // Marked stale even for the same pointer, so passing a recording again recomputes its cells.
    _current = false;
    if (isVisible()) refresh();
}

void SpectrogramView::set_span(double from_s, double to_s, int point_count) {
    // Exact comparison is enough, as it only has to catch repeated calls with the same numbers;
    // any real change, however small, recomputes.
    if (from_s == _from_s && to_s == _to_s && point_count == _point_count) return;
    _from_s = from_s;
    _to_s = to_s;
    _point_count = point_count;
    _current = false;
    if (isVisible()) refresh();
}

void SpectrogramView::set_facts(std::function<FigureFacts(const QString& subject)> facts) {
    _facts = std::move(facts);
}

SpectrogramView::Trace SpectrogramView::trace() const {
    return static_cast<Trace>(_trace->currentData().toInt());
}

void SpectrogramView::set_trace(Trace trace) {
    // Works through the box's change signal, which marks the grid stale. Choosing the trace
    // already shown emits nothing and costs nothing.
    _trace->setCurrentIndex(_trace->findData(static_cast<int>(trace)));
}

QString SpectrogramView::subject() const {
    return QStringLiteral("Spectrogram of %1, segments of %2 rows")
        .arg(trace_text(trace()), number_format::grouped(_point_count));
}

void SpectrogramView::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Changes made while hidden only cleared _current, so several of them cost a single
    // computation here.
    refresh();
}

void SpectrogramView::refresh() {
    if (_current || !_recording) return;
    _compute();
    _draw();
}

void SpectrogramView::_compute() {
    // The data area as laid out now; before the first layout, the plot's own size.
    QSize area = _plot->axisRect()->rect().size();
    if (area.width() <= 1 || area.height() <= 1) area = _plot->size();
    // Holds the axis rect's size even when the fallback was used, so the first real layout differs
    // from it and leads to a computation with proper cells.
    _cells_for = _plot->axisRect()->rect().size();
    const auto [begin, end] = _recording->rows_between(_from_s, _to_s);
    const double interval_s = double(_recording->gaps().sample_interval_ms) / 1000.0;
    // The pixel size limits the number of columns and rows; the lower bound of 1 keeps a collapsed
    // plot from asking for none.
    _spectrogram =
        compute_spectrogram(_recording->times_s(), _recording->values(trace()),
                            _recording->gaps().starts, begin, end, _point_count, _from_s, _to_s,
                            interval_s, std::max(1, area.width()), std::max(1, area.height()));
    _current = true;
}

void SpectrogramView::_draw() {
    const Spectrogram& grid = _spectrogram;
    _scale->axis()->setLabel(QStringLiteral("ASD of %1 (nT/√Hz)").arg(trace_text(trace())));
    if (!_recording) {
        _status->setText(QStringLiteral("Waiting for the recording."));
    } else if (grid.used_segments == 0) {
        _status->setText(
            QStringLiteral("No whole segment of %1 rows lies in the visible span between its "
                           "gaps: zoom out or choose fewer data points on the SPECTRUM tab.")
                .arg(number_format::grouped(_point_count)));
    } else {
        _status->setText(QStringLiteral("Segments of %1 rows: %2 drawn, %3 skipped  •  "
                                        "%4 columns × %5 rows  •  Δf %6 Hz")
                             .arg(number_format::grouped(_point_count))
                             .arg(number_format::grouped(grid.used_segments))
                             .arg(number_format::grouped(grid.skipped_segments))
                             .arg(grid.columns)
                             .arg(grid.rows)
                             .arg(number_format::general(grid.resolution_hz)));
    }
    QCPColorMapData* cells = _map->data();
    // Nothing to draw: the map is emptied, and the time axis still follows the span. An empty span
    // is widened by a millisecond, from 5 to 5.001 s, as an axis cannot have a range of zero
    // width.
    if (grid.used_segments == 0 || grid.columns <= 0 || grid.rows <= 0) {
        cells->setSize(0, 0);
        _plot->xAxis->setRange(_from_s, std::max(_to_s, _from_s + 1e-3));
        _plot->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    const int columns = std::max(grid.columns, 2);
    const int rows = std::max(grid.rows, 2);
    cells->setSize(columns, rows);
    cells->setRange(centres(grid.from_s, grid.to_s, grid.columns),
                    centres(grid.low_hz, grid.high_hz, grid.rows));
    std::vector<double> shown;
    shown.reserve(grid.values.size());
    for (int c = 0; c < columns; ++c) {
        // Integer scaling from drawn to computed cells. With one computed column, drawn columns 0
        // and 1 both give 0; with two or more the numbers are equal and c maps to itself. Rows
        // work alike.
        const int column = c * grid.columns / columns;
        for (int r = 0; r < rows; ++r) {
            const double value = grid.value(column, r * grid.rows / rows);
            cells->setCell(c, r, value);
            // The colour scale is logarithmic, so zeros and the NaN of blank columns must not
            // enter its range; they are still written to the map above.
            if (value > 0.0 && std::isfinite(value)) shown.push_back(value);
        }
    }
    if (!shown.empty()) {
        const double largest = *std::max_element(shown.begin(), shown.end());
        // The index is rounded down: 1001 values give index 10, so at most ten lie below the start
        // of the scale, while 50 values give index 0, the smallest.
        const auto floor =
            shown.begin() + static_cast<std::ptrdiff_t>(FLOOR_QUANTILE * double(shown.size() - 1));
        // Puts at floor the value a full sort would put there, at less cost. It reorders shown,
        // which is a scratch copy, so the cells keep their places.
        std::nth_element(shown.begin(), floor, shown.end());
        // If the quantile equals the largest value, the range would have no width. It then spans
        // one decade: cells all at 2.0 give 0.2 to 2.0.
        const double smallest = *floor < largest ? *floor : largest / 10.0;
        _map->setDataRange(QCPRange(smallest, largest));
    }
    _plot->xAxis->setRange(grid.from_s, grid.to_s);
    _plot->yAxis->setRange(grid.low_hz, grid.high_hz);
    _plot->replot(QCustomPlot::rpQueuedReplot);
}

void SpectrogramView::_on_mouse_move(QMouseEvent* event) {
    const Spectrogram& grid = _spectrogram;
    if (grid.used_segments == 0) return;
    const double time_s = _plot->xAxis->pixelToCoord(event->pos().x());
    const double frequency = _plot->yAxis->pixelToCoord(event->pos().y());
    const int column = grid.column_of(time_s);
    const int row = grid.row_of(frequency);
    // Outside the grid the readout keeps the text of the last cell.
    if (column < 0 || row < 0) return;
    const double value = grid.value(column, row);
    // Rows are equally high: 250 rows over 0 to 500 Hz are 2 Hz each, so a row centred at 11 Hz
    // reads as 10 to 12 Hz.
    const double half_row = 0.5 * (grid.high_hz - grid.low_hz) / grid.rows;
    const double centre = grid.row_frequency_hz(row);
    _readout->setText(QStringLiteral("%1 s  •  %2 to %3 Hz  •  %4")
                          .arg(number_format::fixed(grid.column_time_s(column), 3, true),
                               number_format::general(centre - half_row),
                               number_format::general(centre + half_row),
                               std::isfinite(value)
                                   ? QStringLiteral("ASD of %1 %2 nT/√Hz")
                                         .arg(trace_text(trace()), number_format::general(value))
                                   : QStringLiteral("no segment here")));
}
