#pragma once

#include <QFrame>
#include <QPointF>
#include <QString>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "asd_computation.h"
#include "asd_toolbar.h"
#include "ring_buffer.h"
#include "serial_connection.h"
#include "shared_limits.h"
#include "time_series_panel.h"

class QCheckBox;
class QCPGraph;
class QCPItemRect;
class QCPItemStraightLine;
class QCPTextElement;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QPushButton;
class QSpinBox;
class QTimer;
class BandNoisePanel;
class PlotExportButton;
class SpectrumPointer;
struct ExportDialogs;
struct FigureFacts;

namespace test_support {
class ASDSpectrumPanelProbe;
}

// Running RMS-averaged spectra of Sensor A, Sensor B and the gradiometer difference, with the
// noise and common-mode rejection in a band of them and their export.
class ASDSpectrumPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int MAX_POINTS = PLOT_STREAM_CAPACITY;
    static constexpr int UPDATE_INTERVAL_MS = 250;
    static constexpr int MIN_POINT_COUNT = SpectrumToolbar::MIN_POINT_COUNT;
    static constexpr int DEFAULT_POINT_COUNT = SpectrumToolbar::DEFAULT_POINT_COUNT;
    static constexpr int POINT_COUNT_STEP = SpectrumToolbar::POINT_COUNT_STEP;
    static constexpr int LEGEND_OFFSET_PX = 12;
    static constexpr double GRID_ABS_TOLERANCE_HZ = 1e-12;
    static constexpr double GRID_REL_TOLERANCE = 1e-8;

    explicit ASDSpectrumPanel(QWidget* parent = nullptr);
    ~ASDSpectrumPanel() override;

    void add_measurement(const QString& sensor, const NORVMeasurement& measurement);
    void set_gradiometer_status(bool enabled, const QString& reason);
    // A change to sensor "A" or "B" that alters its data but does not restart its average (a
    // filter command, a new sync role): an average that already holds spectra now mixes data
    // from before and after it, which the view says until that average restarts. change names
    // it ("a filter command").
    void note_sensor_change(const QString& sensor, const QString& change);
    // Serial numbers written into the export's header; empty when unknown.
    void set_serial_number(const QString& sensor, const QString& serial);
    void set_export_dialogs(const ExportDialogs& dialogs);
    // With a spacing, the band export also gives A − B's figures as a gradient.
    void set_sensor_spacing(const std::optional<SensorSpacing>& spacing) { _spacing = spacing; }
    // The averaged spectra as CSV with how they were made.
    std::optional<QString> export_spectrum(const QString& path) const;
    // The band panel's figures as CSV with the band, its rule and the span averaged.
    std::optional<QString> export_band_noise(const QString& path) const;
    // Frequency resolution of the averaged spectra; 0 while there are none.
    double resolution_hz() const;

    QSpinBox* point_count_spin = nullptr;
    QCheckBox* log_x_checkbox = nullptr;
    QPushButton* restart_average_button = nullptr;
    QPushButton* clear_button = nullptr;
    QLabel* cursor_readout_label = nullptr;
    QLabel* status_label = nullptr;
    QCustomPlot* plot_widget = nullptr;
    QCPTextElement* plot_title = nullptr;
    QCPGraph* curve_a = nullptr;
    QCPGraph* curve_b = nullptr;
    QCPGraph* curve_difference = nullptr;
    QCPItemStraightLine* cursor_line = nullptr;
    QCPItemStraightLine* horizontal_cursor_line = nullptr;
    BandNoisePanel* band_noise = nullptr;
    PlotExportButton* export_button = nullptr;
    // Rejection against frequency on the right axis, while the band panel asks for it.
    QCPGraph* rejection_curve = nullptr;
    QCPItemRect* band_rect = nullptr;

public slots:
    void add_gradiometer_sample(double elapsed, double value_nt);
    void clear();
    void restart_averaging();
    void refresh_spectra();

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class test_support::ASDSpectrumPanelProbe;

    // Marker of a spectrum added to an average: (point count, time of the newest sample).
    using AverageMarker = std::pair<int, double>;

    void _on_point_count_changed(int value);
    void _set_log_x(bool enabled);
    void _reset_all_averages();
    void _reset_stream_average(const QString& sensor);
    // Returns the grid of the current average and the RMS average over it.
    std::pair<std::vector<double>, std::vector<double>> _add_to_average(
        const QString& sensor, const std::vector<double>& frequencies,
        const std::vector<double>& values, const AverageMarker& marker);
    // position is in plot-widget pixels.
    void _on_mouse_moved(const QPointF& position);
    QString _cursor_text(double frequency, double cursor_asd) const;
    void _reset_cursor();
    // What a figure of the spectra shows, for its title line.
    FigureFacts _figure_facts() const;

    static constexpr int STREAM_COUNT = 3;
    static int _stream_index(const QString& sensor);

    void _build_plot();
    void _clear_curves();
    void _apply_auto_range();
    void _replot();
    void _show_band_figures();
    void _draw_band();
    void _show_mixed_notice();

    std::optional<double> _origin;
    // The device timestamps of A's and B's samples, index for index beside their streams, and
    // what the current averages of A and B cover.
    struct AveragedSpan {
        std::uint64_t first_ms = 0;
        std::uint64_t last_ms = 0;
        qint64 first_utc_ms = 0;
        qint64 last_utc_ms = 0;
    };
    std::array<RingBuffer<std::uint64_t>, 2> _device_stamps{RingBuffer<std::uint64_t>(MAX_POINTS),
                                                            RingBuffer<std::uint64_t>(MAX_POINTS)};
    std::array<std::optional<AveragedSpan>, 2> _averaged_spans;
    void _extend_averaged_span(std::size_t stream, int point_count);
    std::array<RingBuffer<AsdSample>, STREAM_COUNT> _streams{RingBuffer<AsdSample>(MAX_POINTS),
                                                             RingBuffer<AsdSample>(MAX_POINTS),
                                                             RingBuffer<AsdSample>(MAX_POINTS)};
    std::array<SensorTimebase, 2> _timebases;
    bool _gradiometer_enabled = false;
    QString _gradiometer_reason = QStringLiteral("Waiting for synchronized sensors.");
    std::array<std::optional<std::vector<double>>, STREAM_COUNT> _average_sums;
    std::array<std::optional<std::vector<double>>, STREAM_COUNT> _average_frequencies;
    std::array<long long, STREAM_COUNT> _average_counts{};
    std::array<std::optional<AverageMarker>, STREAM_COUNT> _last_average_marker;
    std::array<std::optional<Spectrum>, STREAM_COUNT> _display_spectra;
    QTimer* _update_timer = nullptr;

    // A manual pan or zoom ends automatic ranging of that axis until LOG X is toggled.
    bool _auto_range_x = true;
    bool _auto_range_y = true;
    bool _setting_range = false;
    // Set while a replot was skipped because the panel sat on a hidden tab.
    bool _replot_pending = false;

    // Per sensor A, B: the change its average spans, empty when it spans none.
    std::array<QString, 2> _mixed_change;
    std::array<QString, 2> _serials;
    std::optional<SensorSpacing> _spacing;

    SpectrumPointer* _pointer = nullptr;
};
