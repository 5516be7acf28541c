#pragma once

#include <QByteArray>
#include <QDialog>
#include <QMainWindow>
#include <QString>
#include <QVector>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "csv_recorder.h"
#include "recording_stall_monitor.h"
#include "serial_connection.h"
#include "timestamp_sync_monitor.h"

class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QWidget;
class ASDSpectrumPanel;
class PathLabel;
class SensorPanel;
class TimeSeriesPanel;

namespace main_window {

// Sort key of a serial device name: alternating text and number parts, always starting and
// ending with text. Numbers compare as integers (held as digits without leading zeros, so
// runs of any length work), text compares in lower case.
struct PortSortKey {
    std::vector<QString> parts;

    bool operator<(const PortSortKey& other) const;
    bool operator==(const PortSortKey& other) const;
    bool operator!=(const PortSortKey& other) const { return !(*this == other); }
};

PortSortKey _port_sort_key(const QString& port);

// The text as a single-quoted literal (double quotes when it holds a single quote and no
// double quote), with backslash, the quote in use and control characters escaped.
QString quoted_literal(const QString& text);

}  // namespace main_window

// The one window: header with recording controls and command bar, the two sensor cards, the
// gradiometer setup bar above the plot tabs, and the footer, in a frame that scrolls when the
// window is too short for them. It owns every card, view and engine for the run and coordinates
// them across the two sensors.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // (device name, description) pairs, in the order the cards list them.
    using PortList = QVector<std::pair<QString, QString>>;
    using PortLister = std::function<PortList()>;
    // Seconds on the monotonic host clock.
    using Clock = std::function<double()>;

    static constexpr int MINIMUM_WIDTH = 960;
    static constexpr int MINIMUM_HEIGHT = 780;
    static constexpr int INITIAL_WIDTH = 1200;
    static constexpr int INITIAL_HEIGHT = 1000;
    static constexpr int RECORDING_ELAPSED_INTERVAL_MS = 1000;
    static constexpr int ASCII_COMMAND_MAX_LENGTH = 128;
    static constexpr int SYNC_CONFIRMATION_TIMEOUT_MS = 1500;
    // The recording label reports progress at every multiple of this row count.
    static constexpr int RECORDING_PROGRESS_ROWS = 100;
    static constexpr int START_RECORDING_MAX_WIDTH = 155;
    // How often a running recording is checked for a stall.
    static constexpr int RECORDING_STALL_CHECK_MS = 250;

    struct FilterCommand {
        const char* label;
        const char* command;
    };
    static constexpr std::array<FilterCommand, 7> FILTER_COMMANDS = {{
        {"Filters off", "{"},
        {"60 Hz notch", "u"},
        {"50 Hz notch", "v"},
        {"High-pass 10 Hz", "w"},
        {"High-pass 20 Hz", "x"},
        {"Low-pass 10 Hz", "y"},
        {"Low-pass 20 Hz", "z"},
    }};

    MainWindow();
    ~MainWindow() override;

    // Members with a leading underscore are not part of the window's interface; they are public
    // so that tests can drive the slots and read the widgets directly.

    // Ports.
    void refresh_ports();
    bool _port_available(const QString& port, SensorPanel* requester) const;
    // Replaces the system enumeration (tests; QSerialPortInfo does not list pseudo-terminals).
    void set_port_lister(PortLister lister);
    // Ports that no enumeration finds (simulated sensors); listed first, in the given order.
    void add_simulated_ports(const PortList& ports);
    static PortList system_ports();

    // Command bar.
    void apply_filter_command();
    void send_ascii_command();
    std::pair<QString, std::vector<SensorPanel*>> _selected_command_targets() const;
    bool _route_command(const QByteArray& command, const QString& description);
    void _update_command_controls();

    // Replaces the host clock of the recording clock and the stall check (tests).
    void set_clock(Clock clock);

    // Measurement routing and gradiometer gate.
    struct GradiometerGate {
        bool enabled = false;
        QString reason;
        // Closed by the monitor's verdict on the clocks rather than by the sensors' settings.
        bool closed_by_monitor = false;
    };
    void _on_measurement(const QString& sensor, const NORVMeasurement& measurement);
    void _on_timestamp_state(const QString& sensor, const QString& state);
    void _update_gradiometer_gate();
    GradiometerGate _gradiometer_gate(const TimestampSyncStatus& status) const;

    // Gradiometer setup bar and sync workflow.
    void _render_timestamp_sync_status(const TimestampSyncStatus& status);
    std::optional<std::pair<SensorPanel*, SensorPanel*>> _sync_pair() const;
    void _update_sync_controls();
    void sync_sensors();
    void _sync_confirmation_timeout();
    void _on_sync_event(const QString& event);
    void show_sync_guide();

    // Recording controls.
    // The modal steps of starting a recording; replaceable so that tests can answer them.
    struct RecordingDialogs {
        // Returns the chosen path, or an empty text when cancelled.
        std::function<QString(const QString& default_name)> choose_path;
        std::function<bool(const QString& gradiometer_path)> confirm_overwrite;
        std::function<void(const QString& message)> show_start_error;
    };
    void set_recording_dialogs(RecordingDialogs dialogs);
    void start_csv_recording();
    void stop_csv_recording();
    static QString _format_elapsed_time(double elapsed_seconds);
    void _set_recording_indicator(bool active,
                                  const QString& inactive_text = QStringLiteral("Not recording"));
    void _update_recording_elapsed(std::optional<double> now = std::nullopt);
    void _check_recording_stall();

    TimestampSyncMonitor timestamp_sync_monitor;
    CSVRecorder csv_recorder;
    RecordingStallMonitor recording_stall_monitor;
    std::optional<double> _recording_started_at;
    QTimer* _recording_elapsed_timer = nullptr;
    QTimer* _recording_stall_timer = nullptr;

    QFrame* recording_bar = nullptr;
    QPushButton* start_recording_button = nullptr;
    QPushButton* stop_recording_button = nullptr;
    QLabel* recording_status_label = nullptr;
    QLabel* recording_led = nullptr;
    QLabel* recording_timer_label = nullptr;
    PathLabel* saved_path_label = nullptr;
    QPushButton* refresh_button = nullptr;

    QFrame* command_bar = nullptr;
    QComboBox* filter_combo = nullptr;
    QLineEdit* ascii_command_edit = nullptr;
    QPushButton* send_ascii_button = nullptr;
    QPushButton* apply_filter_button = nullptr;
    QComboBox* command_target_combo = nullptr;
    QLabel* broadcast_status_label = nullptr;

    SensorPanel* sensor_a = nullptr;
    SensorPanel* sensor_b = nullptr;
    TimeSeriesPanel* time_series = nullptr;
    ASDSpectrumPanel* asd_spectrum = nullptr;
    QTabWidget* plot_tabs = nullptr;

    QFrame* gradiometer_setup_bar = nullptr;
    QLabel* wiring_rule_label = nullptr;
    QLabel* sync_status_label = nullptr;
    QLabel* timestamp_distance_label = nullptr;
    QLabel* timestamp_interval_label = nullptr;
    QLabel* timestamp_phase_label = nullptr;
    QPushButton* sync_help_button = nullptr;
    QLabel* timestamp_alignment_label = nullptr;
    QPushButton* sync_button = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // What the sync status keeps showing beyond the role texts.
    enum class SyncNotice { none, complete, cable_fault, gate_closed };

    void _build_ui();
    QFrame* _build_recording_bar();
    QFrame* _build_command_bar();
    QFrame* _build_timestamp_sync_box();
    void _connect_cards();

    RecordingDialogs _default_recording_dialogs();

    void _show_sync_status(const QString& text, bool complete, bool warning);
    void _show_verdict_look(const TimestampSyncStatus& status, bool gate_open);
    void _follow_gate_in_sync_status(const GradiometerGate& gate);
    std::optional<double> _sample_interval_ms(const TimestampSyncStatus& status) const;
    void _show_recording_stall(const std::optional<RecordingStallMonitor::Stall>& stall);
    void _end_recording_stall_watch();

    Clock _clock;
    SyncNotice _sync_notice = SyncNotice::none;
    bool _gate_opened_since_sync_complete = false;
    PortLister _port_lister;
    PortList _simulated_ports;
    RecordingDialogs _recording_dialogs;
};

// Modal, read-only guide to wiring and syncing two sensors through their SCBs.
class SyncGuideDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MINIMUM_WIDTH = 700;
    static constexpr int MINIMUM_HEIGHT = 520;
    static constexpr int INITIAL_WIDTH = 820;
    static constexpr int INITIAL_HEIGHT = 620;
    // The sensor maker's online guide to syncing two sensors; set by the build.
    static const char SYNC_GUIDE_URL[];

    explicit SyncGuideDialog(QWidget* parent = nullptr);

    QTextBrowser* guide_browser = nullptr;
};
