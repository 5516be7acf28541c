#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QVector>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "gradiometer_session.h"
#include "norv_commands.h"
#include "watch_station_dialog.h"

class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class QWidget;
class ASDSpectrumPanel;
class PathLabel;
class RecordingReviewWindow;
class StationWindow;
class SensorPanel;
class SensorSpacingField;
class TimeSeriesPanel;

// The one window: the plot tabs in the middle, taking all the space they can, and a side column
// that keeps the recording, the gradiometer setup, the latest readings and a chip per sensor in
// sight, above the sensor cards and the command bar, which scroll on their own. It owns every
// card, view and engine for the run and connects them: the gradiometer session decides, the
// window shows.
class MainWindow : public QMainWindow, private SensorCommands {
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
    static constexpr int START_RECORDING_MAX_WIDTH = 155;
    // The side column's width: a card's rows and the setup's texts fit in it, and the plots
    // keep the rest of even the narrowest window.
    static constexpr int SIDE_COLUMN_WIDTH = 356;

    using FilterCommand = norv_commands::NamedCommand;
    static constexpr std::array<FilterCommand, 7> FILTER_COMMANDS = norv_commands::FILTERS;

    MainWindow();
    ~MainWindow() override;

    // Ports.
    void refresh_ports();
    // Replaces the system enumeration (tests; QSerialPortInfo does not list pseudo-terminals).
    void set_port_lister(PortLister lister);
    // Ports that no enumeration finds (simulated sensors); listed first, in the given order.
    void add_simulated_ports(const PortList& ports);
    static PortList system_ports();

    // Command bar.
    void apply_filter_command();
    void send_ascii_command();

    // Gradiometer setup bar.
    void sync_sensors();
    void show_sync_guide();
    // The program's and its libraries' versions, in a box beside the window.
    void show_about();

    // Opening a recording again: the file dialog, then a review window of its own for the
    // chosen file (the live window keeps running; several may be open).
    // Returns the chosen path, or an empty text when cancelled; replaceable for tests.
    using OpenRecordingDialog = std::function<QString()>;
    void set_open_recording_dialog(OpenRecordingDialog dialog);
    void open_recording();
    RecordingReviewWindow* review_recording(const QString& path);

    // Watching a station through a broker: the dialog (replaceable for tests; absent when
    // cancelled), then a read-only window of its own. Asked each time: nothing is kept.
    using WatchStationAsk = std::function<std::optional<WatchRequest>()>;
    void set_watch_station_dialog(WatchStationAsk dialog);
    void watch_station();
    StationWindow* watch_station(const WatchRequest& request);

    // Recording controls.
    // The modal steps of starting a recording; replaceable so that tests can answer them.
    struct RecordingDialogs {
        // Returns the chosen path, or an empty text when cancelled.
        std::function<QString(const QString& default_name)> choose_path;
        // Asked once when the recording or its session log exists; existing_files names
        // those that do, one a line. Yes overwrites both.
        std::function<bool(const QString& existing_files)> confirm_overwrite;
        std::function<void(const QString& message)> show_start_error;
    };
    void set_recording_dialogs(RecordingDialogs dialogs);
    void start_csv_recording();
    void stop_csv_recording();

    // Replaces the host clock of the recording clock and the stall check (tests).
    void set_clock(Clock clock);

    // The window's engine: routing of the readings, the gate, the sync workflow and the
    // recording. A test seam as well: tests feed it readings and sensor states as the cards
    // would, and read the monitor and the recorder from it.
    GradiometerSession& session() { return *_session; }
    const GradiometerSession& session() const { return *_session; }

    // Widgets, created by _build_ui; what the user sees and clicks.
    QFrame* recording_bar = nullptr;
    QPushButton* start_recording_button = nullptr;
    QPushButton* stop_recording_button = nullptr;
    QLabel* recording_status_label = nullptr;
    QLabel* recording_led = nullptr;
    QLabel* recording_timer_label = nullptr;
    PathLabel* saved_path_label = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* open_recording_button = nullptr;
    QPushButton* watch_station_button = nullptr;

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
    // The sensors' distance for this run: A − B also in nT/m.
    SensorSpacingField* spacing_field = nullptr;
    ASDSpectrumPanel* asd_spectrum = nullptr;
    QTabWidget* plot_tabs = nullptr;
    // The cards as tabs, and the part of the side column that scrolls on its own.
    QTabWidget* sensor_tabs = nullptr;
    QScrollArea* control_scroll = nullptr;

    QFrame* gradiometer_setup_bar = nullptr;
    QLabel* wiring_rule_label = nullptr;
    QLabel* sync_status_label = nullptr;
    QLabel* timestamp_distance_label = nullptr;
    QLabel* timestamp_interval_label = nullptr;
    QLabel* timestamp_phase_label = nullptr;
    QPushButton* sync_help_button = nullptr;
    QPushButton* about_button = nullptr;
    QLabel* timestamp_alignment_label = nullptr;
    QPushButton* sync_button = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_ui();
    QFrame* _build_recording_bar();
    QFrame* _build_command_bar();
    QFrame* _build_timestamp_sync_box();
    void _connect_cards();
    void _connect_session();

    SensorPanel* _card(SensorId sensor) const;
    bool _port_available(const QString& port, SensorPanel* requester) const;

    // The cards as the session's sensors.
    bool send_sync_trigger(SensorId sensor) override;
    void note_sync_complete(SensorId sensor) override;

    // Command bar.
    std::pair<QString, std::vector<SensorPanel*>> _selected_command_targets() const;
    bool _route_command(const QByteArray& command, const QString& description);
    void _update_command_controls();

    // Gradiometer setup bar.
    void _render_timestamp_sync_status(const TimestampSyncStatus& status, bool gate_open);
    void _show_verdict_look(const TimestampSyncStatus& status, bool gate_open);
    // The verdict's texts: the figures and the judgement.
    void _render_timing_texts(const TimestampSyncStatus& status);
    // A new verdict: a changed judgement is shown at once, new figures once a frame.
    void _take_timestamp_sync_status(const TimestampSyncStatus& status, bool gate_open);
    void _show_gate(const GateDecision& gate, const TimestampSyncStatus& status);
    void _show_sync_status(const SyncStatus& status);

    // Recording controls.
    RecordingDialogs _default_recording_dialogs();
    void _set_recording_indicator(bool active,
                                  const QString& inactive_text = QStringLiteral("Not recording"));
    void _update_recording_elapsed();
    void _show_recording_progress(std::int64_t rows);
    void _show_recording_stall(const RecordingStallMonitor::Stall& stall);
    void _show_recording_failure(const QString& error);
    void _show_session_log_failure(const QString& error);
    void _set_recording_warning(bool warning);
    // The recording status with the session log's failure, if any, after it.
    QString _with_log_failure(const QString& text) const;
    OpenRecordingDialog _default_open_recording_dialog();
    // Drops of recordings and the keys people try first: Ctrl+O, F1, Ctrl+E.
    void _install_shortcuts();

    GradiometerSession* _session = nullptr;
    QTimer* _recording_elapsed_timer = nullptr;
    PortLister _port_lister;
    PortList _simulated_ports;
    RecordingDialogs _recording_dialogs;
    OpenRecordingDialog _open_recording_dialog;
    WatchStationAsk _watch_station_dialog;
    QString _session_log_error;
    // The timing verdict the readouts show, to skip rendering it again unchanged.
    std::optional<TimestampSyncStatus> _rendered_timing;
    // The newest verdict whose figures wait for the frame's end to be shown.
    std::optional<TimestampSyncStatus> _pending_timing;
    QTimer* _timing_frame = nullptr;
};
