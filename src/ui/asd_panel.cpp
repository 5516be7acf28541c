#include "asd_panel.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <list>
#include <memory>
#include <type_traits>

#include "number_format.h"
#include "peak_curve.h"
#include "theme.h"

namespace {

constexpr char PLOT_BACKGROUND[] = "#1E1E1E";
constexpr char LEGEND_BORDER[] = "#6B6B6F";
constexpr double GRID_OPACITY = 0.22;
constexpr double AUTO_RANGE_PADDING = 0.02;
constexpr char CURSOR_LAYER[] = "cursor";
constexpr int STATUS_MIN_HEIGHT_PX = 32;

QString separator() { return QStringLiteral("  •  "); }
QString cursor_hint() {
    return QStringLiteral("CURSOR  •  Move over the ASD plot to read A, B, and A−B");
}
QString waiting_status() { return QStringLiteral("Waiting for samples."); }

QString stream_key(int index) {
    static const char* const KEYS[] = {"A", "B", "D"};
    return QLatin1String(KEYS[index]);
}

// The names shown in the status line.
QString stream_name(int index) { return index == 2 ? QStringLiteral("A−B") : stream_key(index); }

QString plot_title_text(int point_count) {
    return QStringLiteral("Averaged ASD — %1 data points per spectrum")
        .arg(number_format::grouped(point_count));
}

void style_axis(QCPAxis* axis, const QString& label) {
    const QColor axis_color(theme::MUTED_TEXT);
    QColor grid_color(theme::LIGHT_GRAY);
    grid_color.setAlphaF(GRID_OPACITY);
    axis->setLabel(label);
    axis->setBasePen(QPen(axis_color));
    axis->setTickPen(QPen(axis_color));
    axis->setSubTickPen(QPen(axis_color));
    axis->setTickLabelColor(axis_color);
    axis->setLabelColor(QColor(theme::LIGHT_GRAY));
    axis->grid()->setVisible(true);
    axis->grid()->setPen(QPen(grid_color, 0));
    axis->grid()->setZeroLinePen(QPen(grid_color, 0));
}

void set_log_scale(QCPAxis* axis, bool logarithmic) {
    if (logarithmic) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    } else {
        axis->setScaleType(QCPAxis::stLinear);
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    }
}

// Fits an axis to the data of the given curves with a small margin; leaves it alone while
// they hold no data.
void rescale_with_margin(QCPAxis* axis, const std::vector<QCPGraph*>& curves) {
    const bool logarithmic = axis->scaleType() == QCPAxis::stLogarithmic;
    const QCP::SignDomain domain = logarithmic ? QCP::sdPositive : QCP::sdBoth;
    const bool is_key_axis = axis->orientation() == Qt::Horizontal;
    bool found_any = false;
    QCPRange total;
    for (QCPGraph* curve : curves) {
        bool found = false;
        const QCPRange range =
            is_key_axis ? curve->getKeyRange(found, domain) : curve->getValueRange(found, domain);
        if (!found) continue;
        if (found_any) {
            total.expand(range);
        } else {
            total = range;
            found_any = true;
        }
    }
    if (!found_any) return;
    if (logarithmic) {
        if (total.upper <= total.lower) {
            total.lower /= 2.0;
            total.upper *= 2.0;
        }
        const double factor = std::pow(total.upper / total.lower, AUTO_RANGE_PADDING);
        axis->setRange(total.lower / factor, total.upper * factor);
    } else {
        if (total.upper <= total.lower) {
            total.lower -= 0.5;
            total.upper += 0.5;
        }
        const double margin = total.size() * AUTO_RANGE_PADDING;
        axis->setRange(total.lower - margin, total.upper + margin);
    }
}

}  // namespace

ASDSpectrumPanel::ASDSpectrumPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("plotCard"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 11);
    layout->setSpacing(6);

    auto* toolbar = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("AMPLITUDE SPECTRAL DENSITY"), this);
    title->setObjectName(QStringLiteral("plotTitle"));
    toolbar->addWidget(title);
    toolbar->addStretch();
    toolbar->addWidget(new QLabel(QStringLiteral("Data points"), this));

    point_count_spin = new QSpinBox(this);
    point_count_spin->setRange(MIN_POINT_COUNT, MAX_POINTS);
    point_count_spin->setSingleStep(POINT_COUNT_STEP);
    point_count_spin->setValue(DEFAULT_POINT_COUNT);
    point_count_spin->setToolTip(
        QStringLiteral("Number of latest uniformly spaced samples used for each ASD."));
    toolbar->addWidget(point_count_spin);

    log_x_checkbox = new QCheckBox(QStringLiteral("LOG X"), this);
    log_x_checkbox->setToolTip(
        QStringLiteral("Use logarithmic frequency scaling. Linear X is the default."));
    toolbar->addWidget(log_x_checkbox);

    restart_average_button = new QPushButton(QStringLiteral("RESTART AVERAGING"), this);
    restart_average_button->setObjectName(QStringLiteral("deviceButton"));
    toolbar->addWidget(restart_average_button);

    clear_button = new QPushButton(QStringLiteral("CLEAR"), this);
    clear_button->setObjectName(QStringLiteral("secondaryButton"));
    toolbar->addWidget(clear_button);
    layout->addLayout(toolbar);

    cursor_readout_label = new QLabel(cursor_hint(), this);
    cursor_readout_label->setObjectName(QStringLiteral("cursorReadout"));
    layout->addWidget(cursor_readout_label);

    status_label = new QLabel(waiting_status(), this);
    status_label->setObjectName(QStringLiteral("asdStatus"));
    status_label->setWordWrap(true);
    status_label->setMinimumHeight(STATUS_MIN_HEIGHT_PX);
    layout->addWidget(status_label);

    _build_plot();
    layout->addWidget(plot_widget, 1);

    connect(point_count_spin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ASDSpectrumPanel::_on_point_count_changed);
    connect(log_x_checkbox, &QCheckBox::toggled, this, &ASDSpectrumPanel::_set_log_x);
    connect(restart_average_button, &QPushButton::clicked, this,
            &ASDSpectrumPanel::restart_averaging);
    connect(clear_button, &QPushButton::clicked, this, &ASDSpectrumPanel::clear);

    _mouse_timer = new QTimer(this);
    _mouse_timer->setSingleShot(true);
    connect(_mouse_timer, &QTimer::timeout, this, &ASDSpectrumPanel::_deliver_mouse_move);

    _update_timer = new QTimer(this);
    _update_timer->setInterval(UPDATE_INTERVAL_MS);
    connect(_update_timer, &QTimer::timeout, this, &ASDSpectrumPanel::refresh_spectra);
    _update_timer->start();
}

ASDSpectrumPanel::~ASDSpectrumPanel() = default;

void ASDSpectrumPanel::_build_plot() {
    plot_widget = new QCustomPlot(this);
    plot_widget->setBackground(QColor(PLOT_BACKGROUND));
    // Paints every pixel itself: spare the styled frames behind it a repaint on every refresh.
    plot_widget->setAttribute(Qt::WA_OpaquePaintEvent);
    plot_widget->setContextMenuPolicy(Qt::NoContextMenu);
    plot_widget->setMouseTracking(true);
    plot_widget->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Spectra of up to 35000 bins: joined polylines with wide pens are slow to stroke.
    plot_widget->setPlottingHint(QCP::phFastPolylines, true);

    plot_widget->plotLayout()->insertRow(0);
    plot_title = new QCPTextElement(plot_widget, plot_title_text(point_count_spin->value()));
    plot_title->setTextColor(QColor(theme::LIGHT_GRAY));
    plot_widget->plotLayout()->addElement(0, 0, plot_title);

    QCPAxis* x_axis = plot_widget->xAxis;
    QCPAxis* y_axis = plot_widget->yAxis;
    style_axis(x_axis, QStringLiteral("Frequency (Hz)"));
    style_axis(y_axis, QStringLiteral("ASD (nT/√Hz)"));
    set_log_scale(y_axis, true);
    y_axis->setNumberFormat(QStringLiteral("eb"));
    y_axis->setNumberPrecision(0);
    x_axis->setRange(0.0, 1.0);
    y_axis->setRange(1e-3, 1.0);

    // The legend sits in a holder whose margins keep it off the data area's corner.
    QCPLegend* legend = plot_widget->legend;
    legend->setVisible(true);
    legend->setBrush(QColor(30, 30, 30, 200));
    legend->setBorderPen(QPen(QColor(LEGEND_BORDER)));
    legend->setTextColor(QColor(theme::LIGHT_GRAY));
    QCPLayoutInset* inset = plot_widget->axisRect()->insetLayout();
    inset->take(legend);
    auto* legend_holder = new QCPLayoutGrid;
    inset->addElement(legend_holder, Qt::AlignTop | Qt::AlignLeft);
    legend_holder->setAutoMargins(QCP::msNone);
    legend_holder->setMargins(QMargins(LEGEND_OFFSET_PX, LEGEND_OFFSET_PX, 0, 0));
    legend_holder->addElement(0, 0, legend);

    const auto add_curve = [this](const char* color, double width, const QString& name) {
        // Up to 35,000 bins: drawn per pixel column by their extremes.
        QCPGraph* curve = new PeakCurve(plot_widget->xAxis, plot_widget->yAxis);
        curve->setPen(QPen(QColor(color), width));
        curve->setName(name);
        return curve;
    };
    curve_a = add_curve(theme::GOLDEN_ROD, 1.7, QStringLiteral("Sensor A"));
    curve_b = add_curve(theme::SECONDARY_BLUE, 1.7, QStringLiteral("Sensor B"));
    curve_difference = add_curve(theme::DIFFERENCE_GREEN, 1.9, QStringLiteral("Gradiometer A − B"));

    // Cursor lines live on their own buffered layer above the curves, so a mouse move
    // repaints only them. Items take no part in rescaling.
    plot_widget->addLayer(CURSOR_LAYER, plot_widget->layer(QStringLiteral("main")),
                          QCustomPlot::limAbove);
    plot_widget->layer(CURSOR_LAYER)->setMode(QCPLayer::lmBuffered);
    const auto add_line = [this](const char* color) {
        auto* line = new QCPItemStraightLine(plot_widget);
        line->setLayer(CURSOR_LAYER);
        line->setPen(QPen(QColor(color), 1.2, Qt::DashLine));
        line->setSelectable(false);
        line->setVisible(false);
        return line;
    };
    cursor_line = add_line(theme::GOLDEN_ROD);
    horizontal_cursor_line = add_line(theme::SECONDARY_BLUE);

    connect(plot_widget, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { _queue_mouse_move(event->localPos()); });
    connect(x_axis, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this, [this] {
        if (!_setting_range) _auto_range_x = false;
    });
    connect(y_axis, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this, [this] {
        if (!_setting_range) _auto_range_y = false;
    });
}

int ASDSpectrumPanel::_stream_index(const QString& sensor) {
    if (sensor == QLatin1String("A")) return 0;
    if (sensor == QLatin1String("B")) return 1;
    if (sensor == QLatin1String("D")) return 2;
    return -1;
}

void ASDSpectrumPanel::add_measurement(const QString& sensor, const NORVMeasurement& measurement) {
    const int index = _stream_index(sensor);
    if (index < 0 || index > 1 || !measurement.timestamp_ms) return;
    if (!_origin) _origin = measurement.host_time;
    const std::optional<double> time =
        _timebases[static_cast<std::size_t>(index)].map_time(measurement, *_origin);
    if (!time) return;
    const double value =
        measurement.valid ? measurement.value_nt : std::numeric_limits<double>::quiet_NaN();
    _streams[static_cast<std::size_t>(index)].append({*time, value});
}

void ASDSpectrumPanel::add_gradiometer_sample(double elapsed, double value_nt) {
    if (!_gradiometer_enabled) return;
    _streams[2].append({elapsed, value_nt});
}

void ASDSpectrumPanel::set_gradiometer_status(bool enabled, const QString& reason) {
    if (enabled != _gradiometer_enabled) {
        _streams[2].clear();
        curve_difference->data()->clear();
        _display_spectra[2].reset();
        _reset_stream_average(QStringLiteral("D"));
        _replot();
    }
    _gradiometer_enabled = enabled;
    _gradiometer_reason = reason;
}

void ASDSpectrumPanel::clear() {
    _origin.reset();
    for (auto& stream : _streams) stream.clear();
    for (auto& timebase : _timebases) timebase.clear();
    _clear_curves();
    _reset_all_averages();
    _reset_cursor();
    status_label->setText(waiting_status());
    _replot();
}

void ASDSpectrumPanel::restart_averaging() {
    _reset_all_averages();
    _clear_curves();
    _reset_cursor();
    refresh_spectra();
}

void ASDSpectrumPanel::refresh_spectra() {
    const int point_count = point_count_spin->value();
    plot_title->setText(plot_title_text(point_count));
    plot_title->setTextColor(QColor(theme::LIGHT_GRAY));

    QCPGraph* const curves[] = {curve_a, curve_b, curve_difference};
    QStringList ready;
    for (int i = 0; i < STREAM_COUNT; ++i) {
        const std::size_t index = static_cast<std::size_t>(i);
        QCPGraph* curve = curves[i];
        const RingBuffer<AsdSample>& stream = _streams[index];
        std::optional<Spectrum> spectrum;
        if (i != 2 || _gradiometer_enabled) spectrum = calculate_asd(stream, point_count);
        if (!spectrum) {
            curve->data()->clear();
            _display_spectra[index].reset();
            continue;
        }
        const AverageMarker marker{point_count, stream.back().first};
        auto [grid, average] =
            _add_to_average(stream_key(i), spectrum->frequencies, spectrum->values, marker);

        QVector<QCPGraphData> points(static_cast<int>(grid.size()));
        for (std::size_t k = 0; k < grid.size(); ++k) {
            points[static_cast<int>(k)] = QCPGraphData(grid[k], average[k]);
        }
        curve->data()->set(points, true);
        // Smoothing shows on sparse lines and on a logarithmic axis's spread-out low bins; a
        // curve denser than the pixels is the same without it, and far cheaper to draw.
        curve->setAntialiased(log_x_checkbox->isChecked() ||
                              points.size() < plot_widget->axisRect()->width());
        _display_spectra[index] = Spectrum{std::move(grid), std::move(average)};
        ready << stream_name(i);
    }

    const QString averages = QStringLiteral("A %1  •  B %2  •  A−B %3")
                                 .arg(number_format::grouped(_average_counts[0]),
                                      number_format::grouped(_average_counts[1]),
                                      number_format::grouped(_average_counts[2]));
    const QString buffered =
        QStringLiteral("A %1  •  B %2  •  A−B %3")
            .arg(number_format::grouped(static_cast<long long>(_streams[0].size())),
                 number_format::grouped(static_cast<long long>(_streams[1].size())),
                 number_format::grouped(static_cast<long long>(_streams[2].size())));
    QString status;
    if (!ready.isEmpty()) {
        status = QStringLiteral("Averaging ") + ready.join(QStringLiteral(", ")) + separator() +
                 QStringLiteral("Spectra averaged: ") + averages + separator() +
                 QStringLiteral("Buffered: ") + buffered;
    } else {
        status = QStringLiteral("Need %1 uniformly spaced valid samples")
                     .arg(number_format::grouped(point_count)) +
                 separator() + QStringLiteral("Buffered: ") + buffered;
    }
    if (!_gradiometer_enabled) {
        status +=
            separator() + QStringLiteral("A−B NOT PLOTTING — SYNC SENSORS: ") + _gradiometer_reason;
    } else if (_average_counts[2] == 0) {
        status += separator() +
                  QStringLiteral("A−B has no matched packets — use SYNC SENSORS if this continues");
    }
    status_label->setText(status);

    _apply_auto_range();
    _replot();
}

void ASDSpectrumPanel::_on_point_count_changed(int /*value*/) { restart_averaging(); }

void ASDSpectrumPanel::_set_log_x(bool enabled) {
    _setting_range = true;
    set_log_scale(plot_widget->xAxis, enabled);
    plot_widget->xAxis->setNumberFormat(QStringLiteral("g"));
    _setting_range = false;
    _auto_range_x = true;
    _auto_range_y = true;
    _apply_auto_range();
    _reset_cursor();
    _replot();
}

void ASDSpectrumPanel::_reset_all_averages() {
    for (int i = 0; i < STREAM_COUNT; ++i) _reset_stream_average(stream_key(i));
}

void ASDSpectrumPanel::_reset_stream_average(const QString& sensor) {
    const int index = _stream_index(sensor);
    if (index < 0) return;
    const std::size_t i = static_cast<std::size_t>(index);
    _average_sums[i].reset();
    _average_frequencies[i].reset();
    _average_counts[i] = 0;
    _last_average_marker[i].reset();
}

std::pair<std::vector<double>, std::vector<double>> ASDSpectrumPanel::_add_to_average(
    const QString& sensor, const std::vector<double>& frequencies,
    const std::vector<double>& values, const AverageMarker& marker) {
    const int index = _stream_index(sensor);
    if (index < 0 || frequencies.size() != values.size()) return {};
    const std::size_t s = static_cast<std::size_t>(index);

    std::optional<std::vector<double>>& grid = _average_frequencies[s];
    bool same_grid = grid && grid->size() == frequencies.size();
    for (std::size_t i = 0; same_grid && i < frequencies.size(); ++i) {
        const double allowed =
            GRID_ABS_TOLERANCE_HZ + GRID_REL_TOLERANCE * std::abs(frequencies[i]);
        same_grid = std::abs((*grid)[i] - frequencies[i]) <= allowed;
    }
    if (!same_grid) {
        _reset_stream_average(sensor);
        grid = frequencies;
    }

    if (!_last_average_marker[s] || *_last_average_marker[s] != marker) {
        std::optional<std::vector<double>>& sums = _average_sums[s];
        if (!sums) sums.emplace(values.size(), 0.0);
        for (std::size_t i = 0; i < values.size(); ++i) (*sums)[i] += values[i] * values[i];
        ++_average_counts[s];
        _last_average_marker[s] = marker;
    }

    std::vector<double> average(values.size());
    const double count = static_cast<double>(_average_counts[s]);
    const std::vector<double>& sums = *_average_sums[s];
    for (std::size_t i = 0; i < average.size(); ++i) average[i] = std::sqrt(sums[i] / count);
    return {*grid, std::move(average)};
}

void ASDSpectrumPanel::_queue_mouse_move(const QPointF& position) {
    _pending_mouse_position = position;
    if (_mouse_timer->isActive()) return;
    const qint64 interval_ms = 1000 / MOUSE_RATE_LIMIT_HZ;
    const qint64 since_ms =
        _since_mouse_delivery.isValid() ? _since_mouse_delivery.elapsed() : interval_ms;
    if (since_ms >= interval_ms) {
        _deliver_mouse_move();
    } else {
        // The latest position of a fast move is delivered when the interval is over.
        _mouse_timer->start(static_cast<int>(interval_ms - since_ms));
    }
}

void ASDSpectrumPanel::_deliver_mouse_move() {
    _since_mouse_delivery.start();
    _on_mouse_moved(_pending_mouse_position);
}

void ASDSpectrumPanel::_on_mouse_moved(const QPointF& position) {
    if (!plot_widget->plotLayout()->outerRect().contains(position.toPoint())) {
        _reset_cursor();
        return;
    }
    // Log axes map pixels to the value itself, so no power of ten is needed here.
    const double frequency = plot_widget->xAxis->pixelToCoord(position.x());
    const double cursor_asd = plot_widget->yAxis->pixelToCoord(position.y());
    if (!std::isfinite(frequency) || !std::isfinite(cursor_asd) || frequency <= 0.0 ||
        cursor_asd <= 0.0) {
        _reset_cursor();
        return;
    }
    // Two points with positive coordinates stay valid on log and linear axes alike.
    cursor_line->point1->setCoords(frequency, 1.0);
    cursor_line->point2->setCoords(frequency, 10.0);
    horizontal_cursor_line->point1->setCoords(1.0, cursor_asd);
    horizontal_cursor_line->point2->setCoords(2.0, cursor_asd);
    cursor_line->setVisible(true);
    horizontal_cursor_line->setVisible(true);
    cursor_readout_label->setText(_cursor_text(frequency, cursor_asd));
    plot_widget->layer(CURSOR_LAYER)->replot();
}

QString ASDSpectrumPanel::_cursor_text(double frequency, double cursor_asd) const {
    std::array<std::optional<std::pair<double, double>>, STREAM_COUNT> readings;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (_display_spectra[i]) {
            readings[i] = nearest_spectrum_value(_display_spectra[i]->frequencies,
                                                 _display_spectra[i]->values, frequency);
        }
    }
    double shown_frequency = frequency;
    for (const auto& reading : readings) {
        if (reading) {
            shown_frequency = reading->first;
            break;
        }
    }
    const auto value_text = [](const std::optional<std::pair<double, double>>& reading) {
        return reading ? number_format::general(reading->second, 4) : QStringLiteral("—");
    };
    return QStringLiteral("CURSOR  •  ") + number_format::general(shown_frequency, 6) +
           QStringLiteral(" Hz  •  Y ") + number_format::general(cursor_asd, 4) +
           QStringLiteral(" nT/√Hz  |  ASD (nT/√Hz): A ") + value_text(readings[0]) +
           QStringLiteral("  |  B ") + value_text(readings[1]) + QStringLiteral("  |  A−B ") +
           value_text(readings[2]);
}

void ASDSpectrumPanel::_reset_cursor() {
    cursor_line->setVisible(false);
    horizontal_cursor_line->setVisible(false);
    cursor_readout_label->setText(cursor_hint());
    plot_widget->layer(CURSOR_LAYER)->replot();
}

void ASDSpectrumPanel::_clear_curves() {
    for (QCPGraph* curve : {curve_a, curve_b, curve_difference}) curve->data()->clear();
    for (auto& spectrum : _display_spectra) spectrum.reset();
}

void ASDSpectrumPanel::_apply_auto_range() {
    _setting_range = true;
    const std::vector<QCPGraph*> curves{curve_a, curve_b, curve_difference};
    if (_auto_range_x) rescale_with_margin(plot_widget->xAxis, curves);
    if (_auto_range_y) rescale_with_margin(plot_widget->yAxis, curves);
    _setting_range = false;
}

void ASDSpectrumPanel::_replot() {
    // While the window shows the other tab, or is minimised, nobody sees this plot; drawing it
    // four times a second would cost a few percent of a core for nothing. It catches up when
    // shown, or at the next refresh after the window is restored; the averages go on meanwhile.
    if ((window()->isVisible() && !isVisible()) || window()->isMinimized()) {
        _replot_pending = true;
        return;
    }
    _replot_pending = false;
    plot_widget->replot(QCustomPlot::rpQueuedReplot);
}

void ASDSpectrumPanel::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (_replot_pending) _replot();
}
