/*
 * Buffers incoming samples per stream and turns them into running RMS-averaged spectra, drawn with
 * a cursor readout, band figures and exports. Samples enter ring buffers indexed 0 for A, 1 for B
 * and 2 for the difference. A timer calls refresh_spectra, which computes a spectrum of the newest
 * points of each stream, folds it into that stream's average and stores the result in
 * _display_spectra. The curves, automatic ranges, cursor text, band figures and spectrum export
 * all work from that result, so whatever changes it has to bring them up to date as well.
 * Resetting an average leaves the sample buffers alone; only clear empties all of them.
 */
#include "asd_panel.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>

#include "asd_band.h"
#include "asd_pointer.h"
#include "asd_toolbar.h"
#include "axis_fit.h"
#include "band_noise.h"
#include "band_noise_panel.h"
#include "csv_text.h"
#include "flow_layout.h"
#include "measurement_export.h"
#include "number_format.h"
#include "peak_curve.h"
#include "plot_export.h"
#include "plot_title.h"
#include "raster_plot.h"
#include "theme.h"
#include "view_exports.h"
#include "wrapping_label.h"

namespace {

constexpr char PLOT_BACKGROUND[] = "#1E1E1E";
constexpr char LEGEND_BORDER[] = "#6B6B6F";
constexpr double GRID_OPACITY = 0.22;
constexpr int STATUS_MIN_HEIGHT_PX = 32;

QString separator() { return QStringLiteral("  •  "); }
QString cursor_hint() {
    return QStringLiteral("CURSOR  •  Move over the ASD plot to read A, B, and A−B");
}
QString waiting_status() { return QStringLiteral("Waiting for samples."); }

// The inverse of _stream_index. The index must be 0, 1 or 2, since nothing checks it before the
// array is read.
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
    // A width of 0 makes a cosmetic pen, which stays one pixel wide at any scale.
    axis->grid()->setPen(QPen(grid_color, 0));
    axis->grid()->setZeroLinePen(QPen(grid_color, 0));
}

}  // namespace

// The order of construction matters: _build_plot reads the point count spin box and connects to
// the cursor label, and the export button takes the finished plot widget.
ASDSpectrumPanel::ASDSpectrumPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("plotCard"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);

    // The toolbar object is a local bundle of pointers that ends with this constructor. The
    // widgets live on, which is why the spin box and checkbox are copied into members.
    const SpectrumToolbar spectrum_toolbar(QStringLiteral("AMPLITUDE SPECTRAL DENSITY"), MAX_POINTS,
                                           this);
    FlowLayout* toolbar = spectrum_toolbar.layout;
    point_count_spin = spectrum_toolbar.point_count;
    point_count_spin->setToolTip(
        QStringLiteral("Number of latest uniformly spaced samples used for each ASD."));
    log_x_checkbox = spectrum_toolbar.log_x;
    log_x_checkbox->setToolTip(
        QStringLiteral("Use logarithmic frequency scaling. Linear X is the default."));

    restart_average_button = new QPushButton(QStringLiteral("RESTART AVERAGING"), this);
    restart_average_button->setObjectName(QStringLiteral("deviceButton"));
    toolbar->add_widget(restart_average_button, FlowLayout::Placement::Right);

    clear_button = new QPushButton(QStringLiteral("CLEAR"), this);
    clear_button->setObjectName(QStringLiteral("secondaryButton"));
    toolbar->add_widget(clear_button, FlowLayout::Placement::Right);
    layout->addWidget(spectrum_toolbar.row);

    // Wraps where the spectrum is narrower than the readout's values.
    cursor_readout_label = new WrappingLabel(cursor_hint(), this);
    cursor_readout_label->setObjectName(QStringLiteral("cursorReadout"));
    layout->addWidget(cursor_readout_label);

    // The status wraps; the export sits at the end of the toolbar.
    auto* status_row = new QHBoxLayout;
    status_label = new QLabel(waiting_status(), this);
    status_label->setObjectName(QStringLiteral("asdStatus"));
    status_label->setWordWrap(true);
    status_label->setMinimumHeight(STATUS_MIN_HEIGHT_PX);
    status_row->addWidget(status_label, 1);
    layout->addLayout(status_row);

    band_noise = new BandNoisePanel(this);
    // Appends to the panel's own tooltip, since the Shift-drag gesture belongs to this plot and
    // not to the spin box.
    band_noise->low_spin()->setToolTip(band_noise->low_spin()->toolTip() +
                                       QStringLiteral(" (or Shift-drag across the plot)"));
    layout->addWidget(band_noise);

    _build_plot();
    layout->addWidget(plot_widget, 1);

    export_button = view_exports::spectrum(
        plot_widget, QStringLiteral("vantrel"), QStringLiteral("vantrel_asd"),
        [this](const QString& path) { return export_spectrum(path); },
        [this](const QString& path) { return export_band_noise(path); }, this);
    toolbar->add_widget(export_button, FlowLayout::Placement::Right);
    // Passed as a callable, so the facts can be gathered from the averages as they stand when
    // asked for, not as they are now, before any data.
    export_button->set_figure_facts([this] { return _figure_facts(); });

    connect(band_noise, &BandNoisePanel::band_changed, this, [this] {
        _draw_band();
        // The readout spoke of the old band's plot; it comes back with the next move.
        _reset_cursor();
        _replot();
    });
    // Toggling the curve needs the spectra again, because the rejection points are computed only
    // while the curve is shown.
    connect(band_noise, &BandNoisePanel::rejection_curve_toggled, this, [this] {
        _show_band_figures();
        _replot();
    });

    connect(point_count_spin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ASDSpectrumPanel::_on_point_count_changed);
    connect(log_x_checkbox, &QCheckBox::toggled, this, &ASDSpectrumPanel::_set_log_x);
    connect(restart_average_button, &QPushButton::clicked, this,
            &ASDSpectrumPanel::restart_averaging);
    connect(clear_button, &QPushButton::clicked, this, &ASDSpectrumPanel::clear);

    _update_timer = new QTimer(this);
    _update_timer->setInterval(UPDATE_INTERVAL_MS);
    connect(_update_timer, &QTimer::timeout, this, &ASDSpectrumPanel::refresh_spectra);
    _update_timer->start();
}

ASDSpectrumPanel::~ASDSpectrumPanel() = default;

void ASDSpectrumPanel::_build_plot() {
    plot_widget = new RasterPlot(this);
    plot_widget->setBackground(QColor(PLOT_BACKGROUND));
    // Paints every pixel itself: spare the styled frames behind it a repaint on every refresh.
    plot_widget->setAttribute(Qt::WA_OpaquePaintEvent);
    plot_widget->setContextMenuPolicy(Qt::NoContextMenu);
    plot_widget->setMouseTracking(true);
    plot_widget->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Spectra of up to 35000 bins: joined polylines with wide pens are slow to stroke.
    plot_widget->setPlottingHint(QCP::phFastPolylines, true);
    // Painted with the rest of the window's frame, not at once (see the time series).
    plot_widget->setPlottingHint(QCP::phImmediateRefresh, false);

    // The new row pushes the axis rectangle down to row 1 and frees cell (0, 0) for the title.
    // Without it the cell would already be taken.
    plot_widget->plotLayout()->insertRow(0);
    plot_title = new PlotTitle(plot_widget, plot_title_text(point_count_spin->value()));
    plot_title->setTextColor(QColor(theme::LIGHT_GRAY));
    plot_widget->plotLayout()->addElement(0, 0, plot_title);

    QCPAxis* x_axis = plot_widget->xAxis;
    QCPAxis* y_axis = plot_widget->yAxis;
    style_axis(x_axis, QStringLiteral("Frequency (Hz)"));
    style_axis(y_axis, QStringLiteral("ASD (nT/√Hz)"));
    axis_fit::set_log_scale(y_axis, true);
    y_axis->setNumberFormat(QStringLiteral("eb"));
    y_axis->setNumberPrecision(0);
    // Starting ranges until the first spectra arrive. The lower ASD limit is above zero because a
    // logarithmic axis cannot include zero. Both are set before the rangeChanged connections below
    // exist, so they do not count as a manual zoom.
    x_axis->setRange(0.0, 1.0);
    y_axis->setRange(1e-3, 1.0);

    // The legend sits in a holder whose margins keep it off the data area's corner.
    QCPLegend* legend = plot_widget->legend;
    legend->setVisible(true);
    legend->setBrush(QColor(30, 30, 30, 200));
    legend->setBorderPen(QPen(QColor(LEGEND_BORDER)));
    legend->setTextColor(QColor(theme::LIGHT_GRAY));
    QCPLayoutInset* inset = plot_widget->axisRect()->insetLayout();
    // A layout element belongs to one layout at a time, so the legend is taken out of the inset
    // before the holder, which goes into the same inset, receives it.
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

    QCPAxis* rejection_axis = plot_widget->yAxis2;
    style_axis(rejection_axis, QStringLiteral("Rejection (dB)"));
    // style_axis has just switched the grid on. It is hidden here so that the decibel lines do not
    // run across those of the ASD axis.
    rejection_axis->grid()->setVisible(false);
    rejection_curve = spectrum_band::add_rejection_curve(plot_widget);
    band_rect = spectrum_band::add_shading(plot_widget);
    // Takes band_rect, so the shading has to exist first. The two cursor lines belong to the
    // pointer, and the members below are only shortcuts to them.
    _pointer = new SpectrumPointer(
        plot_widget, band_rect, cursor_hint(),
        [this](double frequency, double cursor_asd) { return _cursor_text(frequency, cursor_asd); },
        this);
    cursor_line = _pointer->vertical_line();
    horizontal_cursor_line = _pointer->horizontal_line();
    connect(_pointer, &SpectrumPointer::readout_changed, cursor_readout_label, &QLabel::setText);
    connect(_pointer, &SpectrumPointer::band_chosen, this, [this](double low_hz, double high_hz) {
        band_noise->set_band(low_hz, high_hz);
        _replot();
    });
    // During a drag the shading can differ from the band panel's limits. Redrawing from the panel
    // puts the band in force back.
    connect(_pointer, &SpectrumPointer::band_drag_abandoned, this, [this] {
        _draw_band();
        _replot();
    });
    // rangeChanged fires for the user's pans and zooms and for ranges set in code alike.
    // _setting_range is what tells them apart: code that changes a range without raising it would
    // switch automatic ranging off for that axis.
    connect(x_axis, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this, [this] {
        if (!_setting_range) _auto_range_x = false;
    });
    connect(y_axis, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this, [this] {
        if (!_setting_range) _auto_range_y = false;
    });
}

// Returns -1 for an unknown name. Callers must test for it before using the result as an array
// index.
int ASDSpectrumPanel::_stream_index(const QString& sensor) {
    if (sensor == QLatin1String("A")) return 0;
    if (sensor == QLatin1String("B")) return 1;
    if (sensor == QLatin1String("D")) return 2;
    return -1;
}

// Accepts only A and B; the difference comes in through add_gradiometer_sample. A measurement
// without a device timestamp is dropped, as the timeline and the stamp buffer both need one.
void ASDSpectrumPanel::add_measurement(const QString& sensor, const NORVMeasurement& measurement) {
    const int index = _stream_index(sensor);
    if (index < 0 || index > 1 || !measurement.timestamp_ms) return;
    // The first accepted measurement of either sensor sets the zero of both timelines, so that A
    // and B share one time axis. It holds until clear.
    if (!_origin) _origin = measurement.host_time;
    const std::optional<double> time =
        _timebases[static_cast<std::size_t>(index)].map_time(measurement, *_origin);
    // Leaving before both appends keeps _streams and _device_stamps in step. _extend_averaged_span
    // relies on entry n of one belonging to entry n of the other.
    if (!time) return;
    // An invalid reading keeps its place in the stream as NaN, so the gap stays visible and its
    // neighbours do not look adjacent.
    const double value =
        measurement.valid ? measurement.value_nt : std::numeric_limits<double>::quiet_NaN();
    _streams[static_cast<std::size_t>(index)].append({*time, value});
    _device_stamps[static_cast<std::size_t>(index)].append(*measurement.timestamp_ms);
}

// Samples that arrive while the difference is disabled are discarded, not saved up, so enabling it
// starts from an empty stream.
void ASDSpectrumPanel::add_gradiometer_sample(double elapsed, double value_nt) {
    if (!_gradiometer_enabled) return;
    _streams[2].append({elapsed, value_nt});
}

void ASDSpectrumPanel::set_gradiometer_status(bool enabled, const QString& reason) {
    // Only a change of the flag drops the difference's samples and average. Repeated calls with
    // the same flag just update the reason, which the next refresh writes into the status line.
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

// Goes back to the state before the first sample. The origin and the timebases are reset together,
// because the buffered times are measured from that origin; the next accepted measurement sets a
// new one.
void ASDSpectrumPanel::clear() {
    _origin.reset();
    for (auto& stream : _streams) stream.clear();
    for (auto& stamps : _device_stamps) stamps.clear();
    for (auto& timebase : _timebases) timebase.clear();
    _clear_curves();
    _reset_all_averages();
    _reset_cursor();
    status_label->setText(waiting_status());
    _replot();
}

// The sample buffers are kept, so the refresh at the end can begin each new average at once with a
// spectrum of the samples already held, if there are enough of them.
void ASDSpectrumPanel::restart_averaging() {
    _reset_all_averages();
    _clear_curves();
    _reset_cursor();
    refresh_spectra();
}

// Runs on every timer tick and directly after a restart. Each stream is handled on its own: one
// that has too few samples is blanked while the others go on averaging.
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
        // The difference is skipped while disabled, which leaves its spectrum empty and sends it
        // down the blanking path below.
        if (i != 2 || _gradiometer_enabled) spectrum = calculate_asd(stream, point_count);
        if (!spectrum) {
            // Blanks the display only. The sums and the count stay, so the average continues from
            // where it was once the stream yields a spectrum again.
            curve->data()->clear();
            _display_spectra[index].reset();
            continue;
        }
        // Names this spectrum by its length and the time of its newest sample. A tick that brings
        // no new sample gives the same marker, and _add_to_average then does not count the
        // spectrum a second time.
        const AverageMarker marker{point_count, stream.back().first};
        const long long counted = _average_counts[index];
        auto [grid, average] =
            _add_to_average(stream_key(i), spectrum->frequencies, spectrum->values, marker);
        if (index < _averaged_spans.size() && _average_counts[index] != counted) {
            _extend_averaged_span(index, point_count);
        }

        QVector<QCPGraphData> points(static_cast<int>(grid.size()));
        for (std::size_t k = 0; k < grid.size(); ++k) {
            points[static_cast<int>(k)] = QCPGraphData(grid[k], average[k]);
        }
        curve->data()->set(points, true);
        // Smoothing shows on sparse lines and on a logarithmic axis's spread-out low bins; a
        // curve denser than the pixels is the same without it, and far cheaper to draw.
        curve->setAntialiased(log_x_checkbox->isChecked() ||
                              points.size() < plot_widget->axisRect()->width());
        // The vectors are moved out here, so this must stay after the points have been built from
        // them.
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
    // With at least one spectrum ready, the status tells what is being averaged; otherwise it
    // tells how many samples are needed. Both forms give the buffered counts, so progress can be
    // seen.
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

    // These read _display_spectra, so they come after the loop has settled all three streams, and
    // the replot comes last to draw the new ranges and figures together.
    _apply_auto_range();
    _show_band_figures();
    _replot();
}

// Spectra of another length lie on another frequency grid and cannot join the old sums, so all the
// averages start over.
void ASDSpectrumPanel::_on_point_count_changed(int /*value*/) { restart_averaging(); }

void ASDSpectrumPanel::_set_log_x(bool enabled) {
    // Changing the scale type can itself adjust the range. The flag keeps that from being taken
    // for a manual zoom.
    _setting_range = true;
    axis_fit::set_log_scale(plot_widget->xAxis, enabled);
    plot_widget->xAxis->setNumberFormat(QStringLiteral("g"));
    _setting_range = false;
    // Switching the scale in either direction returns both axes to automatic ranging, including
    // one the user had panned or zoomed.
    _auto_range_x = true;
    _auto_range_y = true;
    _apply_auto_range();
    _reset_cursor();
    _replot();
}

void ASDSpectrumPanel::_reset_all_averages() {
    for (int i = 0; i < STREAM_COUNT; ++i) _reset_stream_average(stream_key(i));
}

// Clears all that describes one stream's average: sums, grid, count, marker, and for A and B the
// time span and the change notice. They must go together, since _add_to_average takes a stored
// marker to mean that the sums exist and the count is at least 1.
void ASDSpectrumPanel::_reset_stream_average(const QString& sensor) {
    const int index = _stream_index(sensor);
    if (index < 0) return;
    const std::size_t i = static_cast<std::size_t>(index);
    _average_sums[i].reset();
    _average_frequencies[i].reset();
    _average_counts[i] = 0;
    _last_average_marker[i].reset();
    // The span and change arrays have entries for A and B only, so the bounds tests keep index 2,
    // the difference, out of them.
    if (i < _averaged_spans.size()) _averaged_spans[i].reset();
    if (i < _mixed_change.size() && !_mixed_change[i].isEmpty()) {
        _mixed_change[i].clear();
        _show_mixed_notice();
    }
}

// Averages power, not amplitude: it sums the squares per bin and takes the root of their mean.
// Values of 3 and 4 in one bin give sqrt((9 + 16) / 2), about 3.54, not 3.5. An unknown sensor or
// vectors of unequal length give two empty vectors and leave the average untouched.
std::pair<std::vector<double>, std::vector<double>> ASDSpectrumPanel::_add_to_average(
    const QString& sensor, const std::vector<double>& frequencies,
    const std::vector<double>& values, const AverageMarker& marker) {
    const int index = _stream_index(sensor);
    if (index < 0 || frequencies.size() != values.size()) return {};
    const std::size_t s = static_cast<std::size_t>(index);

    std::optional<std::vector<double>>& grid = _average_frequencies[s];
    bool same_grid = grid && grid->size() == frequencies.size();
    for (std::size_t i = 0; same_grid && i < frequencies.size(); ++i) {
        // Allows for tiny shifts of the bins between spectra. At 100 Hz the limit is 1e-12 + 1e-8
        // × 100, about 1e-6 Hz. Within it, the first spectrum's grid stays in use; beyond it, the
        // average restarts.
        const double allowed =
            GRID_ABS_TOLERANCE_HZ + GRID_REL_TOLERANCE * std::abs(frequencies[i]);
        same_grid = std::abs((*grid)[i] - frequencies[i]) <= allowed;
    }
    if (!same_grid) {
        // The reset also empties the element that grid refers to, so the new frequencies must be
        // stored after it, not before.
        _reset_stream_average(sensor);
        grid = frequencies;
    }

    // A spectrum already counted skips the sums, and the average is just worked out again from
    // them. After a reset the marker is empty, so the spectrum always goes in.
    if (!_last_average_marker[s] || *_last_average_marker[s] != marker) {
        std::optional<std::vector<double>>& sums = _average_sums[s];
        if (!sums) sums.emplace(values.size(), 0.0);
        for (std::size_t i = 0; i < values.size(); ++i) (*sums)[i] += values[i] * values[i];
        ++_average_counts[s];
        _last_average_marker[s] = marker;
    }

    std::vector<double> average(values.size());
    // At least 1 here: either the block above has just counted a spectrum, or the stored marker
    // shows that one was counted earlier. The division and the access to the sums depend on this.
    const double count = static_cast<double>(_average_counts[s]);
    const std::vector<double>& sums = *_average_sums[s];
    for (std::size_t i = 0; i < average.size(); ++i) average[i] = std::sqrt(sums[i] / count);
    return {*grid, std::move(average)};
}

void ASDSpectrumPanel::_on_mouse_moved(const QPointF& position) { _pointer->move_to(position); }

QString ASDSpectrumPanel::_cursor_text(double frequency, double cursor_asd) const {
    return spectrum_cursor_text(frequency, cursor_asd, _display_spectra);
}

void ASDSpectrumPanel::_reset_cursor() { _pointer->reset(); }

// Curves and display spectra are emptied together, as the automatic ranges take the spectra to be
// what the curves show. The band figures are then refreshed from the empty spectra.
void ASDSpectrumPanel::_clear_curves() {
    for (QCPGraph* curve : {curve_a, curve_b, curve_difference}) curve->data()->clear();
    for (auto& spectrum : _display_spectra) spectrum.reset();
    _show_band_figures();
}

void ASDSpectrumPanel::_apply_auto_range() {
    _setting_range = true;
    // The curves show exactly the display spectra.
    for (QCPAxis* axis : {plot_widget->xAxis, plot_widget->yAxis}) {
        // Each axis follows its own flag, so zooming in on a frequency range leaves the ASD axis
        // still fitting itself, and the other way round.
        if (axis == plot_widget->xAxis ? _auto_range_x : _auto_range_y) {
            axis_fit::set_with_margin(axis, axis_fit::range_of_spectra(axis, _display_spectra));
        }
    }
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
    // A queued replot waits for the next pass of the event loop, so several calls in one handler
    // lead to one drawing.
    plot_widget->replot(QCustomPlot::rpQueuedReplot);
}

void ASDSpectrumPanel::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // The widget already counts as visible when this event arrives, so the hidden-tab test in
    // _replot lets the postponed drawing through.
    if (_replot_pending) _replot();
}

// The first stream with a spectrum decides, in the order A, B, difference. Bins at 1.0, 1.5 and
// 2.0 Hz start from 1.0, and the spacing then lowers it to 0.5. Bins at 0.5, 1.0 and 2.0 Hz give
// 0.5 from the first bin alone.
double ASDSpectrumPanel::resolution_hz() const {
    // Bins lie at whole multiples of the resolution, so the first bin and the closest two give
    // it even where a bin was dropped.
    for (const std::optional<Spectrum>& spectrum : _display_spectra) {
        if (!spectrum || spectrum->frequencies.empty()) continue;
        const std::vector<double>& f = spectrum->frequencies;
        double resolution = f.front();
        for (std::size_t k = 1; k < f.size(); ++k)
            resolution = std::min(resolution, f[k] - f[k - 1]);
        return resolution;
    }
    return 0.0;
}

// Hands the current spectra, resolution and counts to the band panel, then updates the rejection
// curve and the shading. It does not replot, so callers do that once they are done.
void ASDSpectrumPanel::_show_band_figures() {
    band_noise->set_spectra(_display_spectra[0], _display_spectra[1], _display_spectra[2],
                            resolution_hz(), _average_counts);
    spectrum_band::show_rejection(rejection_curve, band_noise->rejection_curve_shown(),
                                  _display_spectra[0], _display_spectra[1], _display_spectra[2]);
    _draw_band();
}

void ASDSpectrumPanel::_draw_band() {
    // The band panel holds the limits and the rectangle only mirrors them, so a change to the band
    // has to go through the panel.
    spectrum_band::shade(band_rect, band_noise->low_hz(), band_noise->high_hz());
}

void ASDSpectrumPanel::note_sensor_change(const QString& sensor, const QString& change) {
    const int index = _stream_index(sensor);
    if (index < 0 || index > 1) return;
    const std::size_t i = static_cast<std::size_t>(index);
    // An average that holds no spectra yet has nothing from before the change to mix, so no notice
    // is due.
    if (_average_counts[i] == 0) return;
    // A later change to the same sensor replaces the earlier one, so the notice names the latest.
    _mixed_change[i] = change;
    _show_mixed_notice();
}

// Builds the whole notice anew from both sensors' entries, so resetting A's average removes A's
// part and leaves B's. With changes on both, the names read like "A (a filter command) and B (a
// new sync role)".
void ASDSpectrumPanel::_show_mixed_notice() {
    QStringList parts;
    for (std::size_t i = 0; i < _mixed_change.size(); ++i) {
        if (_mixed_change[i].isEmpty()) continue;
        parts << QStringLiteral("%1 (%2)").arg(stream_name(static_cast<int>(i)), _mixed_change[i]);
    }
    band_noise->set_notice(
        parts.isEmpty()
            ? QString()
            : QStringLiteral("The averages of %1 mix data from before and after the change. "
                             "RESTART AVERAGING to average only what follows it.")
                  .arg(parts.join(QStringLiteral(" and "))));
}

void ASDSpectrumPanel::set_serial_number(const QString& sensor, const QString& serial) {
    const int index = _stream_index(sensor);
    if (index == 0 || index == 1) _serials[static_cast<std::size_t>(index)] = serial;
}

void ASDSpectrumPanel::set_export_dialogs(const ExportDialogs& dialogs) {
    export_button->set_dialogs(dialogs);
}

// Widens the recorded time span of A's or B's average to take in the spectrum just added. The
// stream must be 0 or 1, as the difference has neither device stamps nor a span.
void ASDSpectrumPanel::_extend_averaged_span(std::size_t stream, int point_count) {
    const RingBuffer<AsdSample>& samples = _streams[stream];
    const RingBuffer<std::uint64_t>& stamps = _device_stamps[stream];
    const std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(point_count),
                                                   std::min(samples.size(), stamps.size()));
    // With nothing buffered, the index size() - used would lie one past the end.
    if (used == 0) return;
    // The newest sample arrived about now; the oldest of the spectrum as long before as the
    // timeline says.
    const qint64 now_ms = QDateTime::currentMSecsSinceEpoch();
    // Sample times are in seconds. With the newest at 12.0 and the oldest used at 2.0, the
    // spectrum began 10 s ago, so oldest_ms is now_ms - 10000.
    const double seconds = samples.back().first - samples[samples.size() - used].first;
    const qint64 oldest_ms = now_ms - static_cast<qint64>(std::llround(seconds * 1000.0));
    std::optional<AveragedSpan>& span = _averaged_spans[stream];
    // The start is written once, from the first spectrum of the average, and stays while the
    // sample window moves on. The two zeros are filled in by the lines below, which run for every
    // added spectrum.
    if (!span) span = AveragedSpan{stamps[stamps.size() - used], 0, oldest_ms, 0};
    span->last_ms = stamps.back();
    span->last_utc_ms = now_ms;
}

FigureFacts ASDSpectrumPanel::_figure_facts() const {
    FigureFacts facts;
    facts.subject = QStringLiteral("Live ASD of A, B and A − B, spectra of %1 points averaged")
                        .arg(number_format::grouped(point_count_spin->value()));
    facts.serial_a = _serials[0];
    facts.serial_b = _serials[1];
    // Becomes the union of A's and B's spans: the earlier start and the later end. It stays empty,
    // and the figure carries no time span, while neither sensor has one.
    std::optional<std::pair<qint64, qint64>> utc;
    for (const std::optional<AveragedSpan>& span : _averaged_spans) {
        if (!span) continue;
        utc = utc ? std::make_pair(std::min(utc->first, span->first_utc_ms),
                                   std::max(utc->second, span->last_utc_ms))
                  : std::make_pair(span->first_utc_ms, span->last_utc_ms);
    }
    // The averaged spans are timed by this computer's clock as the samples arrived.
    if (utc) facts.utc_span = plot_export::utc_span_text(utc->first, utc->second, true);
    const double resolution = resolution_hz();
    if (resolution > 0.0) {
        // Takes the bins as lying one sample rate / N apart, so 1000 / (N × resolution) is the
        // sample interval in milliseconds: 1000 points at 0.25 Hz mean 250 samples per second, or
        // 4 ms. The test above avoids dividing by zero when there is no spectrum.
        facts.data_rate =
            plot_export::data_rate_text(1000.0 / (point_count_spin->value() * resolution));
    }
    return facts;
}

std::optional<QString> ASDSpectrumPanel::export_band_noise(const QString& path) const {
    measurement_export::BandNoiseInfo info;
    info.source = QStringLiteral("live ASD view");
    info.low_hz = band_noise->low_hz();
    info.high_hz = band_noise->high_hz();
    // The resolution and the counts come from the band panel, not from this class's own members,
    // so they belong to the same figures the panel supplies below.
    info.resolution_hz = band_noise->resolution_hz();
    info.point_count = point_count_spin->value();
    info.averaging_counts = band_noise->averaging_counts();
    QStringList utc;
    QStringList device;
    // Covers A and B only, and leaves out a sensor whose average has no span. Each one listed gets
    // two entries, one by the host's clock and one in the device's own milliseconds.
    for (std::size_t i = 0; i < _averaged_spans.size(); ++i) {
        const std::optional<AveragedSpan>& span = _averaged_spans[i];
        if (!span) continue;
        const QString name = stream_name(static_cast<int>(i));
        utc << QStringLiteral("%1 %2 to %3 (host clock)")
                   .arg(name,
                        csv_text::utc_time(
                            QDateTime::fromMSecsSinceEpoch(span->first_utc_ms, Qt::UTC)),
                        csv_text::utc_time(
                            QDateTime::fromMSecsSinceEpoch(span->last_utc_ms, Qt::UTC)));
        device << QStringLiteral("%1 %2 to %3").arg(name).arg(span->first_ms).arg(span->last_ms);
    }
    info.span_utc = utc.join(QStringLiteral("; "));
    info.span_device_ms = device.join(QStringLiteral("; "));
    info.exported_utc = QDateTime::currentDateTimeUtc();
    info.serial_a = _serials[0];
    info.serial_b = _serials[1];
    info.spacing = _spacing;
    return measurement_export::write_file(
        path, measurement_export::band_noise_csv(band_noise->band_figures(),
                                                 band_noise->rejection_db(), info));
}

// Writes the averaged spectra as last displayed, not a fresh computation, so the file agrees with
// the curves. A stream without a spectrum is passed on as an empty optional.
std::optional<QString> ASDSpectrumPanel::export_spectrum(const QString& path) const {
    measurement_export::SpectrumInfo info;
    info.source = QStringLiteral("live ASD view");
    info.resolution_hz = resolution_hz();
    info.point_count = point_count_spin->value();
    info.averaging_counts = _average_counts;
    // Without any spectrum the resolution is 0, and the interval is left at its default instead of
    // being divided by zero.
    if (info.resolution_hz > 0.0) {
        info.sample_interval_ms = 1000.0 / (info.point_count * info.resolution_hz);
    }
    info.exported_utc = QDateTime::currentDateTimeUtc();
    info.serial_a = _serials[0];
    info.serial_b = _serials[1];
    return measurement_export::write_file(
        path, measurement_export::spectrum_csv(_display_spectra[0], _display_spectra[1],
                                               _display_spectra[2], info));
}
