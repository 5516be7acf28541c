#include "time_series_panel.h"

#include <qcustomplot.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "axis_fit.h"
#include "backdrop_check_box.h"
#include "flow_layout.h"
#include "measurement_export.h"
#include "number_format.h"
#include "plot_export.h"
#include "plot_title.h"
#include "raster_plot.h"
#include "readout_label.h"
#include "recording_analysis.h"
#include "scrolling_curve.h"
#include "sensor_id.h"
#include "stacked_time_plots.h"
#include "statistics_strip.h"
#include "steady_layout.h"
#include "theme.h"
#include "trace_statistics.h"
#include "utc_axis_ticker.h"
#include "view_exports.h"
#include "wrapping_label.h"

namespace {

const QString STATE_AVAILABLE = QStringLiteral("available");
const QString STATE_MISSING = QStringLiteral("missing");
const QString STATE_ENABLING = QStringLiteral("enabling");
const QString STATE_UNKNOWN = QStringLiteral("unknown");
const QColor CANVAS_BACKGROUND(0x1E, 0x1E, 0x1E);

constexpr double TITLE_POINT_SIZE = 10.0;
constexpr double TICK_POINT_SIZE = 9.0;
constexpr double CURVE_WIDTH = 1.5;
// Least margins of each plot: beside it (the tick labels of the time axis reach past its ends)
// and above and below it, where the titles are.
constexpr int PLOT_SIDE_MARGIN = 10;
constexpr int PLOT_STACK_MARGIN = 4;
// Distance of the UTC box from the canvas's lower left corner.
constexpr int UTC_BOX_MARGIN_PX = 3;

QString paused_hint() {
    return QStringLiteral(
        "Wheel zooms time (over a value axis, or with Shift, that axis); drag pans; a click "
        "places a cursor, a second click a second one");
}

QString seconds_text(double seconds) {
    return number_format::fixed(seconds, 3, true) + QStringLiteral(" s");
}

// A range of the same width moved inside [low, high], or the whole of it when wider.
QCPRange bounded(const QCPRange& range, double low, double high) {
    if (!(high > low)) return range;
    const double width = std::min(range.size(), high - low);
    if (range.lower < low) return QCPRange(low, low + width);
    if (range.upper > high) return QCPRange(high - width, high);
    if (range.size() > width) return QCPRange(low, high);
    return range;
}

// Curves break at NaN; infinities are turned into NaN so they break too.
double curve_value(double value) {
    return std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

// Smallest and largest finite value, or nothing when there is none.
std::optional<QCPRange> value_range(const QCPGraphDataContainer& data) {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        // Argument order matters: with the running value first, a NaN sample
        // fails the comparison and leaves it unchanged.
        low = std::min(low, it->value);
        high = std::max(high, it->value);
    }
    if (!(low <= high)) return std::nullopt;
    return QCPRange(low, high);
}

}  // namespace

void TimeSeriesPanel::SampleBuffer::append(const Sample& sample) {
    if (samples.full() && samples.size() >= 2 && samples[1].time < samples[0].time) --descents;
    if (!samples.empty() && sample.time < samples.back().time) ++descents;
    samples.append(sample);
    ++appended;
}

void TimeSeriesPanel::SampleBuffer::clear() {
    samples.clear();
    descents = 0;
}

TimeSeriesPanel::TimeSeriesPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("plotCard"));
    _gradiometer_reason = QStringLiteral("Waiting for synchronized sensors.");
    _timestamp_states.fill(STATE_UNKNOWN);

    // The readouts in the header change with every tick.
    auto* layout = new SteadyLayout<QVBoxLayout>(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);

    // One row above the plots: the title, the window's length, CLEAR and PAUSE, folding onto a
    // second line only where the plots are too narrow for them; the plots take the rest of the
    // height.
    auto* header_row = new QWidget(this);
    auto* header = new FlowLayout(header_row);
    header->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("LIVE TIME SERIES"), this);
    title->setObjectName(QStringLiteral("plotTitle"));
    header->add_widget(title, FlowLayout::Placement::Fill);
    auto* window_caption = new QLabel(QStringLiteral("Window"), this);
    _history_combo = new QComboBox(this);
    _history_combo->addItem(QStringLiteral("10 s"), 10);
    _history_combo->addItem(QStringLiteral("30 s"), 30);
    _history_combo->addItem(QStringLiteral("60 s"), 60);
    _history_combo->setFixedWidth(90);
    _history_combo->setCurrentIndex(0);
    auto* window_group = new QWidget(header_row);
    auto* window_layout = new QHBoxLayout(window_group);
    window_layout->setContentsMargins(0, 0, 0, 0);
    window_layout->setSpacing(6);
    window_layout->addWidget(window_caption);
    window_layout->addWidget(_history_combo);
    header->add_widget(window_group);
    auto* clear_button = new QPushButton(QStringLiteral("CLEAR"), this);
    clear_button->setObjectName(QStringLiteral("secondaryButton"));
    connect(clear_button, &QPushButton::clicked, this, &TimeSeriesPanel::clear);
    header->add_widget(clear_button);
    _pause_button = new QPushButton(QStringLiteral("PAUSE"), this);
    _pause_button->setObjectName(QStringLiteral("secondaryButton"));
    _pause_button->setToolTip(
        QStringLiteral("Hold the plots to zoom, pan, place cursors and export (space bar)"));
    // Wide enough for either label, so the row does not move when it toggles.
    _pause_button->ensurePolished();
    _pause_button->setMinimumWidth(
        std::max(_pause_button->sizeHint().width(),
                 _pause_button->fontMetrics().horizontalAdvance(QStringLiteral("RESUME")) +
                     _pause_button->sizeHint().width() -
                     _pause_button->fontMetrics().horizontalAdvance(QStringLiteral("PAUSE"))));
    connect(_pause_button, &QPushButton::clicked, this, &TimeSeriesPanel::toggle_pause);
    header->add_widget(_pause_button, FlowLayout::Placement::Right);
    layout->addWidget(header_row);

    // The latest readings; a window that keeps them in sight whichever view is shown takes them
    // out of this panel (take_readout_bar).
    _readout_bar = new QFrame(this);
    _readout_bar->setObjectName(QStringLiteral("liveReadouts"));
    // The readings change with every tick; their places do not.
    auto* readings = new SteadyLayout<QVBoxLayout>(_readout_bar);
    readings->setContentsMargins(4, 4, 4, 4);
    readings->setSpacing(2);
    const auto make_value_label = [this](const QString& text, const QString& name) {
        // The gate's texts for A − B are wider than a side column: they wrap.
        ReadoutLabel* label = name == QLatin1String("differenceValue")
                                  ? new WrappingLabel(text, _readout_bar)
                                  : new ReadoutLabel(text, _readout_bar);
        label->setObjectName(name);
        label->set_backdrop(QColor(theme::CARD_BACKGROUND));
        return label;
    };
    _value_a_label = make_value_label(QStringLiteral("A: — nT"), QStringLiteral("sensorAValue"));
    _value_b_label = make_value_label(QStringLiteral("B: — nT"), QStringLiteral("sensorBValue"));
    _value_difference_label =
        make_value_label(QStringLiteral("A − B: — nT"), QStringLiteral("differenceValue"));
    reserve_width(_value_a_label, QStringLiteral("A: 99,999.999 nT"));
    reserve_width(_value_b_label, QStringLiteral("B: 99,999.999 nT"));
    reserve_width(_value_difference_label, QStringLiteral("A − B: -999.999 nT"));
    // One a line: the state texts ("A: enabling timestamp…") are wider than the figures.
    readings->addWidget(_value_a_label);
    readings->addWidget(_value_b_label);
    readings->addWidget(_value_difference_label);
    layout->addWidget(_readout_bar);

    _canvas = new RasterPlot(this);
    _canvas->setBackground(CANVAS_BACKGROUND);
    // The plot paints every pixel of itself, so the styled frames behind it need not be
    // repainted 25 times a second.
    _canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    _canvas->setInteractions(QCP::Interactions());
    // Separate line segments stroke far faster than one long wide polyline.
    _canvas->setPlottingHint(QCP::phFastPolylines, true);
    // A replot asks for a repaint instead of painting at once, so that the window paints the
    // plots and the readouts that changed with them in one pass.
    _canvas->setPlottingHint(QCP::phImmediateRefresh, false);
    // Nothing is drawn on the overlay: one paint buffer to clear and blend, not two.
    _canvas->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    _canvas->setContextMenuPolicy(Qt::NoContextMenu);
    _canvas->plotLayout()->clear();
    _canvas->plotLayout()->setRowSpacing(0);
    _canvas->installEventFilter(this);
    // Takes focus when clicked, so that the space bar pauses and resumes.
    _canvas->setFocusPolicy(Qt::ClickFocus);
    // Its height comes from the plots' own minimum (_keep_plot_heights); its width from the
    // row, whatever the length of a plot title.
    _canvas->setMinimumWidth(MIN_CANVAS_WIDTH);
    layout->addWidget(_canvas, 1);

    // While paused: the mark that the plots hold a copy, and the cursors' readout. Hidden while
    // live; a window that keeps the plots' height steady takes it out of this panel
    // (take_inspection_bar).
    _inspection_bar = new QWidget(this);
    auto* held = new QVBoxLayout(_inspection_bar);
    held->setContentsMargins(0, 0, 0, 0);
    held->setSpacing(4);
    _paused_label = new QLabel(QStringLiteral("PAUSED — live data continue"), _inspection_bar);
    _paused_label->setObjectName(QStringLiteral("controlHint"));
    _paused_label->setProperty("warning", true);
    _paused_label->setToolTip(QStringLiteral(
        "The plots hold a copy; readings still reach the buffers, the ASD and the recording"));
    held->addWidget(_paused_label);
    _cursor_readout = new WrappingLabel(paused_hint(), _inspection_bar);
    _cursor_readout->setObjectName(QStringLiteral("cursorReadout"));
    _cursor_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    held->addWidget(_cursor_readout);
    _inspection_bar->setVisible(false);
    layout->addWidget(_inspection_bar);

    _statistics = new StatisticsStrip(this);
    _statistics->set_caption(QStringLiteral("LIVE WINDOW"));
    layout->addWidget(_statistics);

    const view_exports::TimeSeriesExport exports = view_exports::time_series(
        _canvas, QStringLiteral("vantrel"),
        [this](const QString& path) { return export_statistics(path); },
        [this](const QString& path) { return export_samples(path); }, this);
    _export_button = exports.button;
    _samples_action = exports.samples;
    _samples_action->setEnabled(false);
    _export_button->set_figure_facts([this] { return _figure_facts(); });
    _samples_action->setToolTip(QStringLiteral("PAUSE first: the samples of the held span"));
    // At the end of the statistics' line, whose second block leaves room for it where they fold.
    _statistics->add_trailing_widget(_export_button);

    QFont tick_font = _canvas->font();
    tick_font.setPointSizeF(TICK_POINT_SIZE);
    // Titles in the even rows of the canvas, plots in the odd ones below them.
    _plots = new StackedTimePlots(
        _canvas, tick_font, 1, 2, [this](double time_s) { return _read_cursors(time_s); }, this);
    _rows[0] = _add_plot(0, QColor(theme::GOLDEN_ROD));
    _rows[1] = _add_plot(1, QColor(theme::SECONDARY_BLUE));
    _rows[2] = _add_plot(2, QColor(theme::DIFFERENCE_GREEN));
    connect(_plots, &StackedTimePlots::time_range_changed, this,
            &TimeSeriesPanel::_on_time_range_changed);
    connect(_canvas, &QCustomPlot::mouseWheel, this, &TimeSeriesPanel::_on_wheel);
    TimeCursors* cursors = _plots->cursors();
    cursors->set_enabled(false);
    connect(cursors, &TimeCursors::readout_changed, this, [this](const QString& text) {
        _cursor_readout->setText(text.isEmpty() ? paused_hint() : text);
    });
    // The time axis's choice sits on the canvas, in the corner left of the axis's caption, which
    // the plots never use; widgets on the canvas stay out of its image exports.
    auto* utc_box = new BackdropCheckBox(QStringLiteral("UTC"), _canvas);
    // It is drawn again with every frame of the canvas, on the canvas's plain background.
    utc_box->set_backdrop(CANVAS_BACKGROUND);
    _utc_checkbox = utc_box;
    _utc_checkbox->setObjectName(QStringLiteral("utcAxisBox"));
    _utc_checkbox->setToolTip(
        QStringLiteral("Time axis in UTC, as the host clock read when the readings arrived; "
                       "cursors and exports keep device timestamps"));
    connect(_utc_checkbox, &QCheckBox::toggled, this, &TimeSeriesPanel::set_utc_axis);
    _plots->set_time_label(QStringLiteral("Elapsed device time (s)"));
    _plots->time_axis()->setRange(0.0, _history_combo->currentData().toDouble());

    _apply_plot_timestamp_state(QStringLiteral("A"));
    _apply_plot_timestamp_state(QStringLiteral("B"));
    _apply_gradiometer_title();

    // The first replot measures the axes' margins, which the plots' minimum depends on.
    _canvas->replot();
    _keep_plot_heights();

    // Titles keep their own heights; only the plots share what is left.
    for (int i = 0; i < 3; ++i) _canvas->plotLayout()->setRowStretchFactor(2 * i, 0.001);
    connect(_canvas, &QCustomPlot::afterLayout, this, [this] { _balance_plot_heights(); });

    _update_timer = new QTimer(this);
    _update_timer->setInterval(UPDATE_INTERVAL_MS);
    connect(_update_timer, &QTimer::timeout, this, &TimeSeriesPanel::_refresh_curves);
    _update_timer->start();

    _statistics_timer = new QTimer(this);
    _statistics_timer->setInterval(STATISTICS_INTERVAL_MS);
    connect(_statistics_timer, &QTimer::timeout, this, &TimeSeriesPanel::_on_statistics_timer);
    _statistics_timer->start();
}

void TimeSeriesPanel::_keep_plot_heights() {
    // Titles, axes and each plot's least drawing height, as the canvas last measured them.
    const int needed = _canvas->plotLayout()->minimumOuterSizeHint().height();
    if (needed != _canvas->minimumHeight()) _canvas->setMinimumHeight(needed);
}

// The canvas shares its height among the plots by their outer heights; the lowest one carries the
// time axis's labels below it. Its share is made larger by what its margins take more, so that
// the three drawing areas come out equally tall.
void TimeSeriesPanel::_balance_plot_heights() {
    int margins_total = 0;
    int outer_total = 0;
    for (const PlotRow& row : _rows) {
        margins_total += row.plot->outerRect().height() - row.plot->rect().height();
        outer_total += row.plot->outerRect().height();
    }
    const double drawing = (outer_total - margins_total) / double(_rows.size());
    if (!(drawing > 0.0)) return;
    bool changed = false;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        const PlotRow& row = _rows[i];
        const double share = drawing + row.plot->outerRect().height() - row.plot->rect().height();
        const int layout_row = 2 * static_cast<int>(i) + 1;
        QCPLayoutGrid* grid = _canvas->plotLayout();
        if (std::abs(grid->rowStretchFactors().at(layout_row) - share) < 0.5) continue;
        grid->setRowStretchFactor(layout_row, share);
        changed = true;
    }
    if (changed) _canvas->replot(QCustomPlot::rpQueuedReplot);
}

TimeSeriesPanel::~TimeSeriesPanel() = default;

QCPGraph* TimeSeriesPanel::curve_a() const { return _rows[0].curve; }

QCPGraph* TimeSeriesPanel::curve_b() const { return _rows[1].curve; }

QCPGraph* TimeSeriesPanel::curve_difference() const { return _rows[2].curve; }

TimeSeriesPanel::PlotRow TimeSeriesPanel::_add_plot(int row, const QColor& color) {
    PlotRow result;
    QFont title_font = _canvas->font();
    title_font.setPointSizeF(TITLE_POINT_SIZE);
    result.title = new PlotTitle(_canvas, QString(), title_font);
    result.title->setTextColor(QColor(theme::LIGHT_GRAY));
    _canvas->plotLayout()->addElement(2 * row, 0, result.title);

    result.plot = _plots->plot(row);
    // A drawing area, axes and labels not counted, in which ticks and curve stay readable.
    result.plot->setMinimumSize(0, MIN_PLOT_HEIGHT);
    // The title above and the next plot's title below leave room enough; only the tick labels
    // at the ends of the axes need a margin of their own.
    result.plot->setMinimumMargins(
        QMargins(PLOT_SIDE_MARGIN, PLOT_STACK_MARGIN, PLOT_SIDE_MARGIN, PLOT_STACK_MARGIN));
    result.plot->setRangeDrag(Qt::Orientations());
    result.plot->setRangeZoom(Qt::Orientations());
    result.plot->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("Field (nT)"));

    result.curve = new ScrollingCurve(result.plot->axis(QCPAxis::atBottom),
                                      result.plot->axis(QCPAxis::atLeft));
    result.curve->set_scrolling(true);
    QPen pen(color);
    pen.setWidthF(CURVE_WIDTH);
    result.curve->setPen(pen);
    result.curve->setLineStyle(QCPGraph::lsLine);
    // Peak-keeping down-sampling: each pixel column is drawn by its extremes.
    result.curve->setAdaptiveSampling(true);
    result.curve->setAntialiased(false);
    return result;
}

QWidget* TimeSeriesPanel::take_readout_bar() {
    layout()->removeWidget(_readout_bar);
    return _readout_bar;
}

QWidget* TimeSeriesPanel::take_inspection_bar() {
    layout()->removeWidget(_inspection_bar);
    return _inspection_bar;
}

void TimeSeriesPanel::add_measurement(const QString& sensor, const NORVMeasurement& measurement) {
    const int index = sensor_index(sensor);
    if (index < 0 || !measurement.timestamp_ms) return;
    if (!_origin) _origin = measurement.host_time;
    const std::optional<double> time = _timebases[index].map_time(measurement, *_origin);
    if (!time) return;
    _latest_time = std::max(_latest_time, *time);
    _utc_anchor.note_arrival(*time, utc_axis::host_utc_s(measurement.host_time));
    const double value =
        measurement.valid ? measurement.value_nt : std::numeric_limits<double>::quiet_NaN();
    const std::uint64_t arrival = ++_arrivals;
    (index == 0 ? _sensor_a : _sensor_b)
        .append(Sample{*time, value, *measurement.timestamp_ms, arrival});
    if (measurement.valid) _latest_values[index] = measurement.value_nt;

    if (!_gradiometer_enabled) return;
    const auto pair = _timestamp_matcher.add(sensor, *measurement.timestamp_ms, value, *time);
    if (!pair) return;
    // A pair shares its device timestamp.
    _difference.append(Sample{pair->first, pair->second, *measurement.timestamp_ms, arrival});
    if (std::isfinite(pair->second)) _latest_difference = pair->second;
    emit gradiometer_sample(pair->first, pair->second);
    // The title says whether a difference has been formed, not which.
    if (_titled_with_difference != _latest_difference.has_value()) _apply_gradiometer_title();
}

void TimeSeriesPanel::set_timestamp_state(const QString& sensor, const QString& state) {
    const int index = sensor_index(sensor);
    if (index < 0) return;
    _timestamp_states[index] = state;
    if (state != STATE_AVAILABLE) {
        (index == 0 ? _sensor_a : _sensor_b).clear();
        _drop_curve(_rows[index]);
        _timebases[index].clear();
        _latest_values[index].reset();
    }
    _apply_plot_timestamp_state(sensor);
}

void TimeSeriesPanel::set_gradiometer_status(bool enabled, const QString& reason,
                                             const QString& readout_note) {
    _gradiometer_readout_note = readout_note;
    // The gate is told again with every reading; nearly always nothing changed.
    if (enabled == _gradiometer_enabled && reason == _gradiometer_reason) return;
    _gradiometer_reason = reason;
    if (enabled != _gradiometer_enabled) {
        // Pairs never span a change of the gate.
        _timestamp_matcher.clear();
        if (!enabled) {
            _difference.clear();
            _drop_curve(_rows[2]);
            _latest_difference.reset();
        }
        _gradiometer_enabled = enabled;
    }
    _apply_gradiometer_title();
    // A new reason may need another line in the readout: it is laid out with the gate's change,
    // not later on a frame tick.
    _update_value_labels();
}

void TimeSeriesPanel::clear() {
    // The copy goes with the data it was taken from.
    resume();
    _origin.reset();
    _latest_time = 0.0;
    _utc_anchor.clear();
    _sensor_a.clear();
    _sensor_b.clear();
    _difference.clear();
    _timestamp_matcher.clear();
    for (SensorTimebase& timebase : _timebases) timebase.clear();
    for (std::optional<double>& value : _latest_values) value.reset();
    _latest_difference.reset();
    for (PlotRow& row : _rows) _clear_curve(row);
    _set_label_text(_value_a_label, QStringLiteral("A: — nT"));
    _set_label_text(_value_b_label, QStringLiteral("B: — nT"));
    _set_label_text(_value_difference_label, QStringLiteral("A − B: — nT"));
}

bool TimeSeriesPanel::eventFilter(QObject* watched, QEvent* event) {
    // A new width may wrap a title onto another line, or unwrap it: the plots' least height
    // follows once the canvas has taken its new size.
    if (watched == _canvas && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        _utc_checkbox->adjustSize();
        _utc_checkbox->move(UTC_BOX_MARGIN_PX,
                            _canvas->height() - _utc_checkbox->height() - UTC_BOX_MARGIN_PX);
        QMetaObject::invokeMethod(
            this, [this] { _keep_plot_heights(); }, Qt::QueuedConnection);
    }
    if (watched == _canvas && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            if (!key->isAutoRepeat()) toggle_pause();
            return true;
        }
    }
    if (watched == _canvas && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPoint pos = help->pos();
        const PlotRow& row = _rows[2];
        if (!_difference_tooltip.isEmpty() &&
            (row.plot->outerRect().contains(pos) || row.title->outerRect().contains(pos))) {
            QToolTip::showText(help->globalPos(), _difference_tooltip, _canvas);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void TimeSeriesPanel::_apply_gradiometer_title() {
    QString text;
    QColor color(theme::GOLDEN_ROD);
    if (!_gradiometer_enabled) {
        text = QStringLiteral("Gradiometer A − B — NOT PLOTTING: %1 — SYNC SENSORS")
                   .arg(_gradiometer_reason);
    } else if (!_latest_difference) {
        text = QStringLiteral(
            "Gradiometer A − B — WAITING FOR MATCHED PACKETS; SYNC SENSORS IF THIS CONTINUES");
    } else {
        text = QStringLiteral("Gradiometer A − B — EXACT MS TIMESTAMP PAIRS");
        color = QColor(theme::DIFFERENCE_GREEN);
    }
    _set_title(_rows[2], text, color);
    _titled_with_difference = _latest_difference.has_value();
    _difference_tooltip = _gradiometer_reason;
}

void TimeSeriesPanel::_apply_plot_timestamp_state(const QString& sensor) {
    const int index = sensor_index(sensor);
    if (index < 0) return;
    const QString& state = _timestamp_states[index];
    QString text;
    QColor color(theme::LIGHT_GRAY);
    if (state == STATE_AVAILABLE) {
        text = QStringLiteral("Sensor %1").arg(sensor);
    } else if (state == STATE_MISSING) {
        text = QStringLiteral("Sensor %1 — CANNOT PLOT: MS TIMESTAMP UNAVAILABLE").arg(sensor);
        color = QColor(theme::GOLDEN_ROD);
    } else if (state == STATE_ENABLING) {
        text = QStringLiteral("Sensor %1 — ENABLING MS TIMESTAMP…").arg(sensor);
        color = QColor(theme::GOLDEN_ROD);
    } else {
        text = QStringLiteral("Sensor %1 — WAITING FOR MS TIMESTAMP").arg(sensor);
    }
    _set_title(_rows[index], text, color);
}

void TimeSeriesPanel::_set_title(PlotRow& row, const QString& text, const QColor& color) {
    if (row.title->text() == text && row.title->textColor() == color) return;
    row.title->setText(text);
    row.title->setTextColor(color);
    _needs_replot = true;
}

void TimeSeriesPanel::_refresh_curves() {
    if (_paused) {
        // The copy stays as drawn; only the latest readings and the titles follow the data.
        _update_value_labels();
        if (!_needs_replot || !_canvas->isVisible()) return;
        _needs_replot = false;
        _canvas->replot();
        return;
    }
    const double window = _history_combo->currentData().toDouble();
    const double cutoff = _latest_time - window;
    const std::array<const SampleBuffer*, 3> buffers{&_sensor_a, &_sensor_b, &_difference};
    bool changed = false;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        PlotRow& row = _rows[i];
        if (!_sync_curve(row, *buffers[i], cutoff)) continue;
        changed = true;
        // Antialiasing only pays off where the line is sparse enough to see it.
        row.curve->setAntialiased(row.curve->data()->size() < row.plot->width());
        axis_fit::follow_values(row.plot->axis(QCPAxis::atLeft), _values_held(row));
    }
    _update_value_labels();

    double right = std::max(window, _latest_time);
    const int columns = plot_a()->rect().width();
    if (_latest_time > window && columns > 0) {
        // The time axis moves on by whole pixel columns, so that the plots' pixels can move
        // with it and only the newest columns are drawn.
        const double column_s = window / columns;
        right = std::ceil(_latest_time / column_s) * column_s;
    }
    const double left = std::max(0.0, right - window);
    QCPAxis* x_axis = plot_a()->axis(QCPAxis::atBottom);
    if (x_axis->range().lower != left || x_axis->range().upper != right) {
        x_axis->setRange(left, right);
        changed = true;
    }
    if (!changed && !_needs_replot) return;
    // Hidden behind another tab or in a minimised window: render on the first tick after it
    // is shown again. The buffers above stay current meanwhile.
    _needs_replot = !_canvas->isVisible() || QWidget::window()->isMinimized();
    if (_needs_replot) return;
    _canvas->replot();
    _keep_plot_heights();
}

void TimeSeriesPanel::_update_value_labels() {
    _set_label_text(_value_a_label, _value_text(QStringLiteral("A"), _latest_values[0]));
    _set_label_text(_value_b_label, _value_text(QStringLiteral("B"), _latest_values[1]));
    QString difference;
    if (!_gradiometer_enabled) {
        difference = QStringLiteral("A − B: not plotting — %1").arg(_gradiometer_readout_note);
    } else if (!_latest_difference) {
        difference = QStringLiteral("A − B: no matched packets — SYNC SENSORS");
    } else {
        difference =
            QStringLiteral("A − B: %1 nT").arg(number_format::fixed(*_latest_difference, 3, true));
        // On the same line: the column has room for both, and the readouts keep their height.
        if (_spacing) {
            difference += QStringLiteral(" = ") + _spacing->gradient_text(*_latest_difference);
        }
    }
    _set_label_text(_value_difference_label, difference);
}

QString TimeSeriesPanel::_value_text(const QString& sensor,
                                     const std::optional<double>& value) const {
    const int index = sensor_index(sensor);
    const QString state = index < 0 ? STATE_UNKNOWN : _timestamp_states[index];
    if (state == STATE_MISSING) return QStringLiteral("%1: timestamp required").arg(sensor);
    if (state == STATE_ENABLING) return QStringLiteral("%1: enabling timestamp…").arg(sensor);
    if (!value) return QStringLiteral("%1: — nT").arg(sensor);
    return QStringLiteral("%1: %2 nT").arg(sensor, number_format::fixed(*value, 3, true));
}

bool TimeSeriesPanel::_sync_curve(PlotRow& row, const SampleBuffer& buffer, double cutoff) {
    CurveState& state = row.state;
    const RingBuffer<Sample>& ring = buffer.samples;
    const std::uint64_t first_seq = buffer.appended - ring.size();
    const bool incremental = state.in_sync && buffer.descents == 0 && cutoff >= state.cutoff &&
                             state.end_seq >= first_seq;
    if (!incremental) {
        _set_curve_data(row.curve, ring, cutoff);
        // Only ascending times make the curve a plain suffix of the buffer.
        state.in_sync = buffer.descents == 0;
        state.end_seq = buffer.appended;
        state.cutoff = cutoff;
        state.extremes.clear();
        if (state.in_sync) {
            const QSharedPointer<QCPGraphDataContainer> points = row.curve->data();
            std::uint64_t seq = state.end_seq - static_cast<std::uint64_t>(points->size());
            for (auto it = points->constBegin(); it != points->constEnd(); ++it) {
                state.extremes.push(seq++, it->value);
            }
        }
        return true;
    }
    if (state.end_seq == buffer.appended && cutoff == state.cutoff) return false;

    // Ascending times: the curve holds exactly the buffer's samples from some
    // sequence number up to end_seq, so dropped and expired samples are at its
    // front and new ones go to its back.
    const QSharedPointer<QCPGraphDataContainer> points = row.curve->data();
    bool changed = false;
    const std::uint64_t held_begin = state.end_seq - static_cast<std::uint64_t>(points->size());
    for (std::uint64_t seq = held_begin; seq < first_seq; ++seq) {
        points->remove(points->constBegin()->key);
        changed = true;
    }
    if (!points->isEmpty() && points->constBegin()->key < cutoff) {
        points->removeBefore(cutoff);
        changed = true;
    }
    for (std::uint64_t seq = state.end_seq; seq < buffer.appended; ++seq) {
        const Sample& sample = ring[static_cast<std::size_t>(seq - first_seq)];
        if (sample.time < cutoff) continue;
        points->add(QCPGraphData(sample.time, curve_value(sample.value)));
        state.extremes.push(seq, sample.value);
        changed = true;
    }
    state.end_seq = buffer.appended;
    state.cutoff = cutoff;
    state.extremes.drop_before(state.end_seq - static_cast<std::uint64_t>(points->size()));
    return changed;
}

std::optional<QCPRange> TimeSeriesPanel::_values_held(const PlotRow& row) {
    if (!row.state.in_sync) return value_range(*row.curve->data());
    const std::optional<std::pair<double, double>> range = row.state.extremes.range();
    if (!range) return std::nullopt;
    return QCPRange(range->first, range->second);
}

void TimeSeriesPanel::_clear_curve(PlotRow& row) {
    row.curve->data()->clear();
    row.curve->data_replaced();
    row.state = CurveState{};
    _needs_replot = true;
}

void TimeSeriesPanel::_set_curve_data(ScrollingCurve* curve, const RingBuffer<Sample>& samples,
                                      double cutoff) {
    curve->data_replaced();
    QVector<QCPGraphData> points;
    points.reserve(static_cast<int>(samples.size()));
    bool ascending = true;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& sample = samples[i];
        if (sample.time < cutoff) continue;
        if (!points.isEmpty() && sample.time < points.constLast().key) ascending = false;
        points.append(QCPGraphData(sample.time, curve_value(sample.value)));
    }
    if (points.isEmpty()) {
        curve->data()->clear();
        return;
    }
    // The curve draws in time order; a stable sort keeps buffer order among equal times.
    if (!ascending)
        std::stable_sort(points.begin(), points.end(), qcpLessThanSortKey<QCPGraphData>);
    curve->data()->set(points, true);
}

void TimeSeriesPanel::_set_label_text(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void TimeSeriesPanel::_drop_curve(PlotRow& row) {
    // While paused the curve draws the copy; the live state is simply rebuilt on resume.
    if (_paused) {
        row.state = CurveState{};
        return;
    }
    _clear_curve(row);
}

void TimeSeriesPanel::set_serial_number(const QString& sensor, const QString& serial) {
    const int index = sensor_index(sensor);
    if (index >= 0) _serials[static_cast<std::size_t>(index)] = serial;
}

void TimeSeriesPanel::set_export_dialogs(const ExportDialogs& dialogs) {
    _export_button->set_dialogs(dialogs);
}

QLabel* TimeSeriesPanel::cursor_readout_label() const { return _cursor_readout; }

void TimeSeriesPanel::toggle_pause() {
    if (_paused) {
        resume();
    } else {
        pause();
    }
}

void TimeSeriesPanel::pause() {
    if (_paused) return;
    // Bring the view up to the moment of the copy, so that the hold starts where the eye is.
    _refresh_curves();
    _paused = _live;
    _paused_utc_anchor = _utc_anchor;
    _paused_utc_ms = QDateTime::currentMSecsSinceEpoch();
    _paused_latest_time = _latest_time;
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const SampleBuffer& buffer : *_paused) {
        for (std::size_t i = 0; i < buffer.samples.size(); ++i) {
            low = std::min(low, buffer.samples[i].time);
            high = std::max(high, buffer.samples[i].time);
        }
    }
    const QCPRange shown = plot_a()->axis(QCPAxis::atBottom)->range();
    _paused_from = std::isfinite(low) ? std::min(low, shown.lower) : shown.lower;
    _paused_to = std::isfinite(high) ? std::max(high, shown.upper) : shown.upper;
    _draw_paused_copy();
    _plots->cursors()->set_enabled(true);
    _set_inspecting(true);
    refresh_statistics();
}

void TimeSeriesPanel::resume() {
    if (!_paused) return;
    _paused.reset();
    _plots->cursors()->set_enabled(false);
    // The curves draw the live buffers again from scratch.
    for (PlotRow& row : _rows) row.state = CurveState{};
    _set_inspecting(false);
    _refresh_curves();
    refresh_statistics();
}

void TimeSeriesPanel::_set_inspecting(bool inspecting) {
    _pause_button->setText(inspecting ? QStringLiteral("RESUME") : QStringLiteral("PAUSE"));
    _cursor_readout->setText(paused_hint());
    _inspection_bar->setVisible(inspecting);
    _samples_action->setEnabled(inspecting);
    _statistics->set_caption(inspecting ? QStringLiteral("VISIBLE SPAN")
                                        : QStringLiteral("LIVE WINDOW"));
    // Live, the view follows the data and takes no pan or zoom.
    _canvas->setInteractions(inspecting ? QCP::Interactions(QCP::iRangeDrag) : QCP::Interactions());
    for (PlotRow& row : _rows) {
        row.plot->setRangeDrag(inspecting ? (Qt::Horizontal | Qt::Vertical) : Qt::Orientations());
        // Inspecting zooms and pans: the copy is drawn whole.
        row.curve->set_scrolling(!inspecting);
    }
    _needs_replot = true;
}

void TimeSeriesPanel::_draw_paused_copy() {
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        PlotRow& row = _rows[i];
        _set_curve_data(row.curve, (*_paused)[i].samples, _paused_from);
        row.curve->setAntialiased(row.curve->data()->size() < row.plot->width());
        row.state = CurveState{};
    }
    _needs_replot = true;
    if (_canvas->isVisible()) {
        _needs_replot = false;
        _canvas->replot();
    }
}

void TimeSeriesPanel::set_visible_time_range(double from_s, double to_s) {
    if (!_paused || !(to_s > from_s)) return;
    plot_a()->axis(QCPAxis::atBottom)->setRange(from_s, to_s);
    _canvas->replot(QCustomPlot::rpQueuedReplot);
}

std::pair<double, double> TimeSeriesPanel::visible_time_range() const {
    const QCPRange range = plot_a()->axis(QCPAxis::atBottom)->range();
    return {range.lower, range.upper};
}

void TimeSeriesPanel::_on_time_range_changed(const QCPRange& range) {
    if (!_paused || _bounding_range) return;
    const QCPRange kept = bounded(range, _paused_from, _paused_to);
    if (kept == range) return;
    _bounding_range = true;
    plot_a()->axis(QCPAxis::atBottom)->setRange(kept);
    _bounding_range = false;
}

void TimeSeriesPanel::_on_wheel(QWheelEvent* event) {
    if (!_paused) return;
    const QPoint pos = event->position().toPoint();
    const double factor = std::pow(WHEEL_ZOOM_FACTOR, event->angleDelta().y() / 120.0);
    for (PlotRow& row : _rows) {
        if (!row.plot->outerRect().contains(pos)) continue;
        const bool over_value_axis = pos.x() < row.plot->rect().left();
        if (over_value_axis || (event->modifiers() & Qt::ShiftModifier)) {
            QCPAxis* axis = row.plot->axis(QCPAxis::atLeft);
            axis->scaleRange(factor, axis->pixelToCoord(pos.y()));
        } else {
            QCPAxis* axis = plot_a()->axis(QCPAxis::atBottom);
            axis->scaleRange(factor, axis->pixelToCoord(pos.x()));
        }
        _canvas->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
}

std::optional<TimeSeriesPanel::Sample> TimeSeriesPanel::_nearest_sample(const SampleBuffer& buffer,
                                                                        double time_s) {
    std::optional<Sample> nearest;
    for (std::size_t i = 0; i < buffer.samples.size(); ++i) {
        const Sample& sample = buffer.samples[i];
        if (!nearest || std::abs(sample.time - time_s) < std::abs(nearest->time - time_s)) {
            nearest = sample;
        }
    }
    return nearest;
}

void TimeSeriesPanel::place_cursor(double time_s) {
    if (_paused) _plots->cursors()->place(time_s);
}

int TimeSeriesPanel::cursor_count() const { return _plots->cursors()->count(); }

QString TimeSeriesPanel::cursor_text(int row, int cursor) const {
    return _plots->cursors()->label_text(row, cursor);
}

std::optional<TimeSeriesPanel::Sample> TimeSeriesPanel::_sample_with_stamp(
    const SampleBuffer& buffer, std::uint64_t timestamp_ms, double time_s) {
    std::optional<Sample> found;
    for (std::size_t i = 0; i < buffer.samples.size(); ++i) {
        const Sample& sample = buffer.samples[i];
        if (sample.timestamp_ms != timestamp_ms) continue;
        // After a wrap or a reboot a timestamp comes back: the one nearest the cursor counts.
        if (!found || std::abs(sample.time - time_s) < std::abs(found->time - time_s)) {
            found = sample;
        }
    }
    if (found && std::abs(found->time - time_s) > PAIR_REACH_S) return std::nullopt;
    return found;
}

CursorReadings TimeSeriesPanel::_read_cursors(double time_s) const {
    CursorReadings readings;
    if (!_paused) return readings;
    const std::array<std::optional<Sample>, 3> samples = _cursor_readings(*_paused, time_s);
    for (std::size_t r = 0; r < samples.size(); ++r) {
        if (samples[r]) {
            readings[r] =
                CursorReading{samples[r]->time, samples[r]->timestamp_ms, samples[r]->value};
        }
    }
    return readings;
}

std::array<std::optional<TimeSeriesPanel::Sample>, 3> TimeSeriesPanel::_cursor_readings(
    const Buffers& buffers, double time_s) {
    // A and B run on timelines of their own a few ms apart, so their nearest samples can carry
    // different device timestamps. The cursor reads a pair where there is one: A's nearest
    // sample and B's of the same timestamp, or else B's nearest and A's of its timestamp.
    std::array<std::optional<Sample>, 3> readings;
    for (std::size_t r = 0; r < readings.size(); ++r) {
        readings[r] = _nearest_sample(buffers[r], time_s);
    }
    if (readings[0] && readings[1] && readings[0]->timestamp_ms != readings[1]->timestamp_ms) {
        if (auto b = _sample_with_stamp(buffers[1], readings[0]->timestamp_ms, time_s)) {
            readings[1] = b;
        } else if (auto a = _sample_with_stamp(buffers[0], readings[1]->timestamp_ms, time_s)) {
            readings[0] = a;
        }
    }
    if (readings[0] && readings[1] && readings[0]->timestamp_ms == readings[1]->timestamp_ms) {
        // The pair's difference, where it was formed.
        if (auto d = _sample_with_stamp(buffers[2], readings[0]->timestamp_ms, time_s)) {
            readings[2] = d;
        }
    }
    return readings;
}

const TimeSeriesPanel::Buffers& TimeSeriesPanel::_shown_buffers() const {
    return _paused ? *_paused : _live;
}

std::pair<double, double> TimeSeriesPanel::_statistics_span() const {
    if (_paused) return visible_time_range();
    // The samples the live curves hold.
    const double window = _history_combo->currentData().toDouble();
    return {_latest_time - window, _latest_time};
}

void TimeSeriesPanel::_on_statistics_timer() {
    // Nobody reads the figures behind another tab.
    if (isVisible()) refresh_statistics();
}

void TimeSeriesPanel::refresh_statistics() {
    const auto [from, to] = _statistics_span();
    std::array<TraceStatistics, 3> figures{};
    const Buffers& buffers = _shown_buffers();
    for (std::size_t t = 0; t < buffers.size(); ++t) {
        TraceStatisticsAccumulator accumulator;
        const RingBuffer<Sample>& samples = buffers[t].samples;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& sample = samples[i];
            if (sample.time >= from && sample.time <= to)
                accumulator.add(sample.time, sample.value);
        }
        figures[t] = TraceStatistics::from(accumulator);
    }
    _statistics->set_statistics(figures);
}

QString TimeSeriesPanel::_span_text() const {
    const auto [from, to] = _statistics_span();
    return QStringLiteral("%1 elapsed device time %2 to %3 (%4)")
        .arg(_paused ? QStringLiteral("paused copy,") : QStringLiteral("live window,"),
             seconds_text(std::max(0.0, from)), seconds_text(to),
             seconds_text(to - std::max(0.0, from)));
}

FigureFacts TimeSeriesPanel::_figure_facts() const {
    FigureFacts facts;
    facts.subject = _paused ? QStringLiteral("Time series of A, B and A − B (paused copy)")
                            : QStringLiteral("Time series of A, B and A − B (live window)");
    facts.serial_a = _serials[0];
    facts.serial_b = _serials[1];
    const auto [from, to] = _statistics_span();
    // Sample times follow the host's clock from their arrival: the span is placed back from the
    // newest sample, which arrived at the moment of the copy (or now).
    const double newest = _paused ? _paused_latest_time : _latest_time;
    const qint64 newest_utc_ms = _paused ? _paused_utc_ms : QDateTime::currentMSecsSinceEpoch();
    const auto utc_ms = [newest, newest_utc_ms](double time_s) {
        return newest_utc_ms - qint64(std::llround((newest - time_s) * 1000.0));
    };
    const Buffers& buffers = _shown_buffers();
    std::vector<std::uint64_t> stamps;
    for (const SampleBuffer* buffer : {&buffers[0], &buffers[1]}) {
        stamps.clear();
        for (std::size_t i = 0; i < buffer->samples.size(); ++i) {
            const Sample& sample = buffer->samples[i];
            if (sample.time >= from && sample.time <= to) stamps.push_back(sample.timestamp_ms);
        }
        if (stamps.size() >= 2) break;
    }
    if (!stamps.empty()) {
        facts.utc_span = plot_export::utc_span_text(utc_ms(std::max(from, 0.0)), utc_ms(to), true);
        facts.data_rate = plot_export::data_rate_text(double(find_gaps(stamps).sample_interval_ms));
    }
    return facts;
}

std::optional<QString> TimeSeriesPanel::export_statistics(const QString& path) const {
    measurement_export::StatisticsInfo info;
    info.source = QStringLiteral("live time series");
    info.span = _span_text();
    info.exported_utc = QDateTime::currentDateTimeUtc();
    info.serial_a = _serials[0];
    info.serial_b = _serials[1];
    info.spacing = _spacing;
    return measurement_export::write_file(
        path, measurement_export::statistics_text(_statistics->statistics(), info));
}

std::optional<QString> TimeSeriesPanel::export_samples(const QString& path) const {
    if (!_paused)
        return QStringLiteral(
            "PAUSE the time series first: the samples of the held "
            "span are saved.");
    const auto [from, to] = visible_time_range();
    std::array<std::vector<measurement_export::ArrivedReading>, 3> traces;
    for (std::size_t t = 0; t < traces.size(); ++t) {
        const RingBuffer<Sample>& samples = (*_paused)[t].samples;
        traces[t].reserve(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& sample = samples[i];
            const bool shown = sample.time >= from && sample.time <= to;
            traces[t].push_back({sample.arrival, sample.timestamp_ms, sample.value, shown});
        }
    }
    const std::vector<measurement_export::SampleRow> rows =
        measurement_export::rows_in_arrival_order(traces[0], traces[1], traces[2]);
    return measurement_export::write_samples_csv(
        path, rows.size(), [&rows](std::size_t i) { return rows[i]; }, _serials[0], _serials[1],
        _spacing);
}

void TimeSeriesPanel::set_sensor_spacing(const std::optional<SensorSpacing>& spacing) {
    _spacing = spacing;
    _statistics->set_spacing(spacing);
    _update_value_labels();
    _plots->cursors()->set_spacing(spacing);
}

bool TimeSeriesPanel::utc_axis() const { return _utc_checkbox->isChecked(); }

std::optional<double> TimeSeriesPanel::utc_at(double time_s) const {
    return (_paused ? _paused_utc_anchor : _utc_anchor).utc_at(time_s);
}

void TimeSeriesPanel::set_utc_axis(bool utc) {
    if (_utc_checkbox->isChecked() != utc) {
        // Comes back here through the box's signal.
        _utc_checkbox->setChecked(utc);
        return;
    }
    QCPAxis* labelled = plot_difference()->axis(QCPAxis::atBottom);
    QSharedPointer<QCPAxisTicker> ticker(new QCPAxisTicker);
    if (utc) {
        ticker.reset(new UtcAxisTicker(
            labelled, [this](double time_s) { return utc_at(time_s); },
            [this](double utc_s) {
                return (_paused ? _paused_utc_anchor : _utc_anchor).time_at(utc_s);
            }));
    }
    for (PlotRow& row : _rows) row.plot->axis(QCPAxis::atBottom)->setTicker(ticker);
    labelled->setLabel(utc ? QStringLiteral("UTC, host clock at arrival")
                           : QStringLiteral("Elapsed device time (s)"));
    _needs_replot = true;
    _canvas->replot(QCustomPlot::rpQueuedReplot);
}
