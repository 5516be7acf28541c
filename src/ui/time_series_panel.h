#pragma once

#include <QFrame>
#include <QPoint>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "exact_timestamp_matcher.h"
#include "norv_measurement.h"
#include "ring_buffer.h"
#include "sensor_spacing.h"
#include "sensor_timebase.h"
#include "shared_limits.h"
#include "sliding_extremes.h"
#include "time_cursors.h"
#include "utc_time_axis.h"

class QAction;
class QCheckBox;
class QCPAxis;
class QCPAxisRect;
class QCPRange;
class QCPItemStraightLine;
class QCPItemText;
class QColor;
class QPainter;
class QRect;
template <typename T>
class QVector;
class QCPGraph;
class QCPTextElement;
class QComboBox;
class QCustomPlot;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QPushButton;
class QTimer;
class QWheelEvent;
class PlotExportButton;
class ScrollingCurve;
class StackedTimePlots;
class StatisticsStrip;
class WrappingLabel;
struct ExportDialogs;
struct FigureFacts;

// Three stacked live plots against elapsed device time: Sensor A, Sensor B and
// the exact-timestamp difference A − B, with the statistics of what they show.
// The plots take every pixel of height that the header row and the statistics leave.
// Fed and told its state by the main window; redraws itself on a timer. PAUSE
// holds a copy of the three buffers for inspection (zoom, pan, cursors, export)
// while readings keep filling the live buffers.
class TimeSeriesPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int MAX_POINTS = PLOT_STREAM_CAPACITY;
    static constexpr int UPDATE_INTERVAL_MS = 40;
    // Least drawing height of each plot, axes and title not counted.
    static constexpr int MIN_PLOT_HEIGHT = 120;
    static constexpr int MIN_CANVAS_WIDTH = 300;
    // The statistics follow the view a few times a second, never per reading.
    static constexpr int STATISTICS_INTERVAL_MS = 250;
    // Range factor of one wheel step towards the data.
    static constexpr double WHEEL_ZOOM_FACTOR = 0.85;
    // How far apart on the time axis the readings of a pair may be plotted: the sensors'
    // timelines differ by their arrival times, never by a second.
    static constexpr double PAIR_REACH_S = 1.0;

    explicit TimeSeriesPanel(QWidget* parent = nullptr);
    ~TimeSeriesPanel() override;

    // The latest readings of A, B and A − B, and while paused the mark and the cursors'
    // readout: for a window that shows them beside the plots rather than above and below them.
    // They leave this panel's layout; the panel goes on filling them.
    QWidget* take_readout_bar();
    QWidget* take_inspection_bar();
    void add_measurement(const QString& sensor, const NORVMeasurement& measurement);
    void set_timestamp_state(const QString& sensor, const QString& state);
    // readout_note follows "A − B: not plotting — " while the gate is closed.
    void set_gradiometer_status(bool enabled, const QString& reason,
                                const QString& readout_note = QStringLiteral("SYNC SENSORS"));

    // Serial numbers written into the exports' headers; empty when unknown.
    void set_serial_number(const QString& sensor, const QString& serial);
    void set_export_dialogs(const ExportDialogs& dialogs);
    // A − B also as a gradient in nT/m (readout, cursors, statistics, exports); none: nT only.
    void set_sensor_spacing(const std::optional<SensorSpacing>& spacing);
    // The time axis in UTC of the host clock at the readings' arrival instead of elapsed device
    // time; the cursors and the exports keep device timestamps.
    void set_utc_axis(bool utc);
    bool utc_axis() const;
    // The UTC the axis shows at a time of it (host clock), once a reading has arrived.
    std::optional<double> utc_at(double time_s) const;

    // Hold and inspect. Pausing copies the three buffers; the view then draws the copy.
    bool paused() const { return _paused.has_value(); }
    void pause();
    void resume();
    void toggle_pause();
    // While paused: the visible time span, kept within the copy (all three plots).
    void set_visible_time_range(double from_s, double to_s);
    std::pair<double, double> visible_time_range() const;
    // While paused: a cursor at a time, as a click there places it. The first and second
    // clicks place cursors 1 and 2; a third starts again with cursor 1.
    void place_cursor(double time_s);
    int cursor_count() const;
    // Computes the statistics of the visible span now (the timer does it a few times a second).
    void refresh_statistics();
    std::optional<QString> export_statistics(const QString& path) const;
    // The paused copy's samples in the visible span; refused while live.
    std::optional<QString> export_samples(const QString& path) const;

    QPushButton* pause_button() const { return _pause_button; }
    QLabel* paused_label() const { return _paused_label; }
    QLabel* cursor_readout_label() const;
    // The text each plot shows at a cursor (row 0 … 2, cursor 0 … 1).
    QString cursor_text(int row, int cursor) const;
    StatisticsStrip* statistics_strip() const { return _statistics; }
    PlotExportButton* export_button() const { return _export_button; }
    QAction* samples_export_action() const { return _samples_action; }

    QLabel* value_a_label() const { return _value_a_label; }
    QLabel* value_b_label() const { return _value_b_label; }
    QLabel* value_difference_label() const { return _value_difference_label; }
    QCheckBox* utc_checkbox() const { return _utc_checkbox; }
    QComboBox* history_combo() const { return _history_combo; }
    QCustomPlot* plot_canvas() const { return _canvas; }
    QCPAxisRect* plot_a() const { return _rows[0].plot; }
    QCPAxisRect* plot_b() const { return _rows[1].plot; }
    QCPAxisRect* plot_difference() const { return _rows[2].plot; }
    QCPGraph* curve_a() const;
    QCPGraph* curve_b() const;
    QCPGraph* curve_difference() const;
    QCPTextElement* title_a() const { return _rows[0].title; }
    QCPTextElement* title_b() const { return _rows[1].title; }
    QCPTextElement* title_difference() const { return _rows[2].title; }
    // Tooltip shown over the A − B plot: the gate's reason.
    QString plot_difference_tooltip() const { return _difference_tooltip; }
    bool gradiometer_enabled() const { return _gradiometer_enabled; }

public slots:
    void clear();

signals:
    void gradiometer_sample(double elapsed, double value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void _refresh_curves();

private:
    struct Sample {
        double time = 0.0;
        double value = 0.0;
        std::uint64_t timestamp_ms = 0;
        // Place among all readings taken; a pair's is that of the reading that completed it.
        std::uint64_t arrival = 0;
    };
    // Ring of samples that also counts appends and backward time steps, so
    // that the curves can be updated incrementally while the times ascend.
    struct SampleBuffer {
        RingBuffer<Sample> samples{MAX_POINTS};
        std::uint64_t appended = 0;
        std::size_t descents = 0;
        void append(const Sample& sample);
        void clear();
    };
    // What one curve currently holds: the buffer suffix ending at end_seq
    // whose times are at or after cutoff. Valid only while in_sync.
    struct CurveState {
        bool in_sync = false;
        std::uint64_t end_seq = 0;
        double cutoff = 0.0;
        // The extremes of what the curve holds, numbered by sequence; kept while in_sync.
        SlidingExtremes extremes;
    };
    struct PlotRow {
        QCPAxisRect* plot = nullptr;
        ScrollingCurve* curve = nullptr;
        QCPTextElement* title = nullptr;
        CurveState state;
    };
    using Buffers = std::array<SampleBuffer, 3>;

    PlotRow _add_plot(int row, const QColor& color);
    void _set_inspecting(bool inspecting);
    void _on_time_range_changed(const QCPRange& range);
    void _on_wheel(QWheelEvent* event);
    void _draw_paused_copy();
    void _on_statistics_timer();
    // Forgets what a curve holds: cleared while live, left drawing the copy while paused.
    void _drop_curve(PlotRow& row);
    // The samples the view shows: the copy while paused, the live buffers otherwise.
    const Buffers& _shown_buffers() const;
    std::pair<double, double> _statistics_span() const;
    QString _span_text() const;
    // What a figure of the plots shows, for its title line.
    FigureFacts _figure_facts() const;
    void _apply_gradiometer_title();
    void _keep_plot_heights();
    void _balance_plot_heights();
    void _apply_plot_timestamp_state(const QString& sensor);
    void _set_title(PlotRow& row, const QString& text, const QColor& color);
    void _update_value_labels();
    QString _value_text(const QString& sensor, const std::optional<double>& value) const;
    // Brings the curve in line with the buffer's samples at or after cutoff;
    // returns whether the curve's data changed.
    bool _sync_curve(PlotRow& row, const SampleBuffer& buffer, double cutoff);
    // The smallest and largest finite value the curve holds.
    static std::optional<QCPRange> _values_held(const PlotRow& row);
    void _clear_curve(PlotRow& row);
    static void _set_curve_data(ScrollingCurve* curve, const RingBuffer<Sample>& samples,
                                double cutoff);
    static void _set_label_text(QLabel* label, const QString& text);
    static std::optional<Sample> _nearest_sample(const SampleBuffer& buffer, double time_s);
    // The sample of that device timestamp nearest to time_s, if one lies within PAIR_REACH_S.
    static std::optional<Sample> _sample_with_stamp(const SampleBuffer& buffer,
                                                    std::uint64_t timestamp_ms, double time_s);
    // What the cursor at time_s reads in A, B and A − B: a pair where there is one.
    static std::array<std::optional<Sample>, 3> _cursor_readings(const Buffers& buffers,
                                                                 double time_s);
    CursorReadings _read_cursors(double time_s) const;

    std::optional<double> _origin;
    double _latest_time = 0.0;
    std::uint64_t _arrivals = 0;
    Buffers _live;
    SampleBuffer& _sensor_a = _live[0];
    SampleBuffer& _sensor_b = _live[1];
    SampleBuffer& _difference = _live[2];
    std::optional<Buffers> _paused;
    HostUtcAnchor _utc_anchor;
    // The anchor as it was when the copy was taken.
    HostUtcAnchor _paused_utc_anchor;
    std::optional<SensorSpacing> _spacing;
    double _paused_from = 0.0;
    double _paused_to = 0.0;
    // This computer's UTC clock and the newest sample's time when the copy was made: the plots
    // hold no UTC of their own.
    qint64 _paused_utc_ms = 0;
    double _paused_latest_time = 0.0;
    bool _bounding_range = false;
    std::array<QString, 2> _serials;
    ExactTimestampMatcher _timestamp_matcher;
    bool _gradiometer_enabled = false;
    QString _gradiometer_reason;
    QString _gradiometer_readout_note = QStringLiteral("SYNC SENSORS");
    // Whether a difference had been formed when the A − B title was last written.
    bool _titled_with_difference = false;
    std::array<SensorTimebase, 2> _timebases;
    std::array<std::optional<double>, 2> _latest_values;
    std::optional<double> _latest_difference;
    std::array<QString, 2> _timestamp_states;
    QTimer* _update_timer = nullptr;
    QTimer* _statistics_timer = nullptr;

    QLabel* _value_a_label = nullptr;
    QLabel* _value_b_label = nullptr;
    QLabel* _value_difference_label = nullptr;
    QCheckBox* _utc_checkbox = nullptr;
    QFrame* _readout_bar = nullptr;
    QWidget* _inspection_bar = nullptr;
    QComboBox* _history_combo = nullptr;
    QCustomPlot* _canvas = nullptr;
    StackedTimePlots* _plots = nullptr;
    std::array<PlotRow, 3> _rows;
    QPushButton* _pause_button = nullptr;
    QLabel* _paused_label = nullptr;
    WrappingLabel* _cursor_readout = nullptr;
    StatisticsStrip* _statistics = nullptr;
    PlotExportButton* _export_button = nullptr;
    QAction* _samples_action = nullptr;
    QString _difference_tooltip;
    bool _needs_replot = true;
};
