#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "exact_timestamp_matcher.h"
#include "norv_measurement.h"
#include "ring_buffer.h"
#include "sensor_timebase.h"
#include "shared_limits.h"

class QCPAxisRect;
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
class QPushButton;
class QTimer;

// Fills the union of equally wide column spans ordered by their left edge, as a dense curve is
// drawn: one span per pixel column from the column's lowest to its highest sample.
void fill_column_spans(QPainter& painter, const QVector<QRect>& spans, const QColor& color);

// Three stacked live plots against elapsed device time: Sensor A, Sensor B and
// the exact-timestamp difference A − B. Fed and told its state by the main
// window; redraws itself on a timer.
class TimeSeriesPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int MAX_POINTS = PLOT_STREAM_CAPACITY;
    static constexpr int UPDATE_INTERVAL_MS = 40;
    // Least drawing height of each plot, axes and title not counted.
    static constexpr int MIN_PLOT_HEIGHT = 120;
    static constexpr int MIN_CANVAS_WIDTH = 300;

    explicit TimeSeriesPanel(QWidget* parent = nullptr);
    ~TimeSeriesPanel() override;

    // Places the sync workflow's verdict label and button in the header row.
    void add_sync_controls(QLabel* timing_status, QPushButton* sync_button);
    void add_measurement(const QString& sensor, const NORVMeasurement& measurement);
    void set_timestamp_state(const QString& sensor, const QString& state);
    void set_gradiometer_status(bool enabled, const QString& reason);

    QLabel* value_a_label() const { return _value_a_label; }
    QLabel* value_b_label() const { return _value_b_label; }
    QLabel* value_difference_label() const { return _value_difference_label; }
    QHBoxLayout* sync_controls_layout() const { return _sync_controls_layout; }
    QComboBox* history_combo() const { return _history_combo; }
    QCustomPlot* plot_canvas() const { return _canvas; }
    QCPAxisRect* plot_a() const { return _rows[0].plot; }
    QCPAxisRect* plot_b() const { return _rows[1].plot; }
    QCPAxisRect* plot_difference() const { return _rows[2].plot; }
    QCPGraph* curve_a() const { return _rows[0].curve; }
    QCPGraph* curve_b() const { return _rows[1].curve; }
    QCPGraph* curve_difference() const { return _rows[2].curve; }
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
    };
    struct PlotRow {
        QCPAxisRect* plot = nullptr;
        QCPGraph* curve = nullptr;
        QCPTextElement* title = nullptr;
        CurveState state;
    };

    PlotRow _add_plot(int row, const QString& title, const QColor& color);
    void _apply_gradiometer_title();
    void _keep_plot_heights();
    void _apply_plot_timestamp_state(const QString& sensor);
    void _set_title(PlotRow& row, const QString& text, const QColor& color);
    void _update_value_labels();
    QString _value_text(const QString& sensor, const std::optional<double>& value) const;
    // Brings the curve in line with the buffer's samples at or after cutoff;
    // returns whether the curve's data changed.
    bool _sync_curve(PlotRow& row, const SampleBuffer& buffer, double cutoff);
    void _clear_curve(PlotRow& row);
    static void _set_curve_data(QCPGraph* curve, const RingBuffer<Sample>& samples, double cutoff);
    static void _set_label_text(QLabel* label, const QString& text);

    std::optional<double> _origin;
    double _latest_time = 0.0;
    SampleBuffer _sensor_a;
    SampleBuffer _sensor_b;
    SampleBuffer _difference;
    ExactTimestampMatcher _timestamp_matcher;
    bool _gradiometer_enabled = false;
    QString _gradiometer_reason;
    std::array<SensorTimebase, 2> _timebases;
    std::array<std::optional<double>, 2> _latest_values;
    std::optional<double> _latest_difference;
    std::array<QString, 2> _timestamp_states;
    QTimer* _update_timer = nullptr;

    QLabel* _value_a_label = nullptr;
    QLabel* _value_b_label = nullptr;
    QLabel* _value_difference_label = nullptr;
    QHBoxLayout* _sync_controls_layout = nullptr;
    QComboBox* _history_combo = nullptr;
    QCustomPlot* _canvas = nullptr;
    std::array<PlotRow, 3> _rows;
    QString _difference_tooltip;
    bool _needs_replot = true;
};
