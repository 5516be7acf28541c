#include "time_series_panel.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "number_format.h"
#include "peak_curve.h"
#include "sensor_id.h"
#include "steady_layout.h"
#include "theme.h"

namespace {

const QString STATE_AVAILABLE = QStringLiteral("available");
const QString STATE_MISSING = QStringLiteral("missing");
const QString STATE_ENABLING = QStringLiteral("enabling");
const QString STATE_UNKNOWN = QStringLiteral("unknown");

constexpr double TITLE_POINT_SIZE = 10.0;
constexpr double TICK_POINT_SIZE = 9.0;
constexpr double CURVE_WIDTH = 1.5;
constexpr double GRID_OPACITY = 0.22;
// Fraction of the data's span left free above and below a curve.
constexpr double VALUE_PADDING = 0.05;
// Half-height of the value range around a flat curve, nT.
constexpr double FLAT_RANGE_HALF_NT = 0.5;
// Ticks show plain numbers up to this many significant digits.
constexpr int TICK_PRECISION = 10;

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

void style_axis(QCPAxis* axis, const QFont& tick_font) {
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
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(8);

    // Two rows: the title, the timing verdict with SYNC SENSORS and the window controls above;
    // the latest readings below, where their texts have room at any width of the window.
    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("LIVE TIME SERIES"), this);
    title->setObjectName(QStringLiteral("plotTitle"));
    header->addWidget(title);
    _sync_controls_layout = new QHBoxLayout();
    _sync_controls_layout->setSpacing(8);
    header->addLayout(_sync_controls_layout, 1);
    header->addWidget(new QLabel(QStringLiteral("Window"), this));
    _history_combo = new QComboBox(this);
    _history_combo->addItem(QStringLiteral("10 s"), 10);
    _history_combo->addItem(QStringLiteral("30 s"), 30);
    _history_combo->addItem(QStringLiteral("60 s"), 60);
    _history_combo->setFixedWidth(90);
    _history_combo->setCurrentIndex(0);
    header->addWidget(_history_combo);
    auto* clear_button = new QPushButton(QStringLiteral("CLEAR"), this);
    clear_button->setObjectName(QStringLiteral("secondaryButton"));
    connect(clear_button, &QPushButton::clicked, this, &TimeSeriesPanel::clear);
    header->addWidget(clear_button);
    layout->addLayout(header);

    auto* readings = new QHBoxLayout();
    _value_a_label = new QLabel(QStringLiteral("A: — nT"), this);
    _value_a_label->setObjectName(QStringLiteral("sensorAValue"));
    _value_b_label = new QLabel(QStringLiteral("B: — nT"), this);
    _value_b_label->setObjectName(QStringLiteral("sensorBValue"));
    _value_difference_label = new QLabel(QStringLiteral("A − B: — nT"), this);
    _value_difference_label->setObjectName(QStringLiteral("differenceValue"));
    reserve_width(_value_a_label, QStringLiteral("A: 99,999.999 nT"));
    reserve_width(_value_b_label, QStringLiteral("B: 99,999.999 nT"));
    reserve_width(_value_difference_label, QStringLiteral("A − B: -999.999 nT"));
    readings->addWidget(_value_a_label);
    readings->addWidget(_value_b_label);
    readings->addWidget(_value_difference_label);
    readings->addStretch(1);
    layout->addLayout(readings);

    _canvas = new QCustomPlot(this);
    _canvas->setBackground(QColor(QStringLiteral("#1E1E1E")));
    // The plot paints every pixel of itself, so the styled frames behind it need not be
    // repainted 25 times a second.
    _canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    _canvas->setInteractions(QCP::Interactions());
    // Separate line segments stroke far faster than one long wide polyline.
    _canvas->setPlottingHint(QCP::phFastPolylines, true);
    // Nothing is drawn on the overlay: one paint buffer to clear and blend, not two.
    _canvas->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    _canvas->setContextMenuPolicy(Qt::NoContextMenu);
    _canvas->plotLayout()->clear();
    _canvas->plotLayout()->setRowSpacing(0);
    _canvas->installEventFilter(this);
    // Its height comes from the plots' own minimum (_keep_plot_heights); its width from the
    // row, whatever the length of a plot title.
    _canvas->setMinimumWidth(MIN_CANVAS_WIDTH);
    layout->addWidget(_canvas, 1);

    _rows[0] = _add_plot(0, QString(), QColor(theme::GOLDEN_ROD));
    _rows[1] = _add_plot(1, QString(), QColor(theme::SECONDARY_BLUE));
    _rows[2] = _add_plot(2, QString(), QColor(theme::DIFFERENCE_GREEN));

    // Stacked plots share one X range and line up their left edges.
    auto* margins = new QCPMarginGroup(_canvas);
    QCPAxis* master_x = plot_a()->axis(QCPAxis::atBottom);
    for (PlotRow& row : _rows) {
        row.plot->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        if (row.plot == plot_a()) continue;
        connect(master_x, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged),
                row.plot->axis(QCPAxis::atBottom),
                QOverload<const QCPRange&>::of(&QCPAxis::setRange));
    }
    for (int i = 0; i < 2; ++i) _rows[i].plot->axis(QCPAxis::atBottom)->setTickLabels(false);
    plot_difference()->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("Elapsed device time (s)"));
    master_x->setRange(0.0, _history_combo->currentData().toDouble());

    _apply_plot_timestamp_state(QStringLiteral("A"));
    _apply_plot_timestamp_state(QStringLiteral("B"));
    _apply_gradiometer_title();

    // The first replot measures the axes' margins, which the plots' minimum depends on.
    _canvas->replot();
    _keep_plot_heights();

    _update_timer = new QTimer(this);
    _update_timer->setInterval(UPDATE_INTERVAL_MS);
    connect(_update_timer, &QTimer::timeout, this, &TimeSeriesPanel::_refresh_curves);
    _update_timer->start();
}

void TimeSeriesPanel::_keep_plot_heights() {
    // Titles, axes and each plot's least drawing height, as the canvas last measured them.
    const int needed = _canvas->plotLayout()->minimumOuterSizeHint().height();
    if (needed != _canvas->minimumHeight()) _canvas->setMinimumHeight(needed);
}

TimeSeriesPanel::~TimeSeriesPanel() = default;

TimeSeriesPanel::PlotRow TimeSeriesPanel::_add_plot(int row, const QString& title,
                                                    const QColor& color) {
    PlotRow result;
    QFont title_font = _canvas->font();
    title_font.setPointSizeF(TITLE_POINT_SIZE);
    result.title = new QCPTextElement(_canvas, title, title_font);
    result.title->setTextColor(QColor(theme::LIGHT_GRAY));
    _canvas->plotLayout()->addElement(2 * row, 0, result.title);

    result.plot = new QCPAxisRect(_canvas, true);
    // A drawing area, axes and labels not counted, in which ticks and curve stay readable.
    result.plot->setMinimumSize(0, MIN_PLOT_HEIGHT);
    _canvas->plotLayout()->addElement(2 * row + 1, 0, result.plot);
    result.plot->setRangeDrag(Qt::Orientations());
    result.plot->setRangeZoom(Qt::Orientations());
    QFont tick_font = _canvas->font();
    tick_font.setPointSizeF(TICK_POINT_SIZE);
    style_axis(result.plot->axis(QCPAxis::atBottom), tick_font);
    style_axis(result.plot->axis(QCPAxis::atLeft), tick_font);
    result.plot->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("Field (nT)"));

    result.curve =
        new PeakCurve(result.plot->axis(QCPAxis::atBottom), result.plot->axis(QCPAxis::atLeft));
    QPen pen(color);
    pen.setWidthF(CURVE_WIDTH);
    result.curve->setPen(pen);
    result.curve->setLineStyle(QCPGraph::lsLine);
    // Peak-keeping down-sampling: each pixel column is drawn by its extremes.
    result.curve->setAdaptiveSampling(true);
    result.curve->setAntialiased(false);
    return result;
}

void TimeSeriesPanel::add_sync_controls(QLabel* timing_status, QPushButton* sync_button) {
    // The verdict takes the width the row leaves and wraps its reason onto further lines; the
    // verdict words themselves always share the first.
    timing_status->ensurePolished();
    timing_status->setMinimumWidth(
        timing_status->fontMetrics().horizontalAdvance(QStringLiteral("NEEDS SYNC —")));
    _sync_controls_layout->addWidget(timing_status, 1);
    // The button is the workflow's main action: never squeeze its label.
    sync_button->ensurePolished();
    sync_button->setMinimumWidth(sync_button->sizeHint().width());
    _sync_controls_layout->addWidget(sync_button);
}

void TimeSeriesPanel::add_measurement(const QString& sensor, const NORVMeasurement& measurement) {
    const int index = sensor_index(sensor);
    if (index < 0 || !measurement.timestamp_ms) return;
    if (!_origin) _origin = measurement.host_time;
    const std::optional<double> time = _timebases[index].map_time(measurement, *_origin);
    if (!time) return;
    _latest_time = std::max(_latest_time, *time);
    const double value =
        measurement.valid ? measurement.value_nt : std::numeric_limits<double>::quiet_NaN();
    (index == 0 ? _sensor_a : _sensor_b).append(Sample{*time, value});
    if (measurement.valid) _latest_values[index] = measurement.value_nt;

    if (!_gradiometer_enabled) return;
    const auto pair = _timestamp_matcher.add(sensor, *measurement.timestamp_ms, value, *time);
    if (!pair) return;
    _difference.append(Sample{pair->first, pair->second});
    if (std::isfinite(pair->second)) _latest_difference = pair->second;
    emit gradiometer_sample(pair->first, pair->second);
    _apply_gradiometer_title();
}

void TimeSeriesPanel::set_timestamp_state(const QString& sensor, const QString& state) {
    const int index = sensor_index(sensor);
    if (index < 0) return;
    _timestamp_states[index] = state;
    if (state != STATE_AVAILABLE) {
        (index == 0 ? _sensor_a : _sensor_b).clear();
        _clear_curve(_rows[index]);
        _timebases[index].clear();
        _latest_values[index].reset();
    }
    _apply_plot_timestamp_state(sensor);
}

void TimeSeriesPanel::set_gradiometer_status(bool enabled, const QString& reason) {
    _gradiometer_reason = reason;
    if (enabled != _gradiometer_enabled) {
        // Pairs never span a change of the gate.
        _timestamp_matcher.clear();
        if (!enabled) {
            _difference.clear();
            _clear_curve(_rows[2]);
            _latest_difference.reset();
        }
        _gradiometer_enabled = enabled;
    }
    _apply_gradiometer_title();
}

void TimeSeriesPanel::clear() {
    _origin.reset();
    _latest_time = 0.0;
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
        if (const std::optional<QCPRange> range = value_range(*row.curve->data())) {
            const double pad =
                range->size() > 0.0 ? range->size() * VALUE_PADDING : FLAT_RANGE_HALF_NT;
            row.plot->axis(QCPAxis::atLeft)->setRange(range->lower - pad, range->upper + pad);
        }
    }
    _update_value_labels();

    const double right = std::max(window, _latest_time);
    const double left = std::max(0.0, right - window);
    QCPAxis* x_axis = plot_a()->axis(QCPAxis::atBottom);
    if (x_axis->range().lower != left || x_axis->range().upper != right) {
        x_axis->setRange(left, right);
        changed = true;
    }
    if (!changed && !_needs_replot) return;
    // Hidden behind another tab: render on the first tick after it is shown.
    _needs_replot = !_canvas->isVisible();
    if (_needs_replot) return;
    _canvas->replot();
    _keep_plot_heights();
}

void TimeSeriesPanel::_update_value_labels() {
    _set_label_text(_value_a_label, _value_text(QStringLiteral("A"), _latest_values[0]));
    _set_label_text(_value_b_label, _value_text(QStringLiteral("B"), _latest_values[1]));
    QString difference;
    if (!_gradiometer_enabled) {
        difference = QStringLiteral("A − B: not plotting — SYNC SENSORS");
    } else if (!_latest_difference) {
        difference = QStringLiteral("A − B: no matched packets — SYNC SENSORS");
    } else {
        difference =
            QStringLiteral("A − B: %1 nT").arg(number_format::fixed(*_latest_difference, 3, true));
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
        changed = true;
    }
    state.end_seq = buffer.appended;
    state.cutoff = cutoff;
    return changed;
}

void TimeSeriesPanel::_clear_curve(PlotRow& row) {
    row.curve->data()->clear();
    row.state = CurveState{};
    _needs_replot = true;
}

void TimeSeriesPanel::_set_curve_data(QCPGraph* curve, const RingBuffer<Sample>& samples,
                                      double cutoff) {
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
