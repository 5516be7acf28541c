#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "csv_recorder.h"
#include "gradiometer_gate.h"
#include "norv_measurement.h"
#include "recording_events.h"
#include "recording_stall_monitor.h"
#include "sensor_id.h"
#include "timestamp_sync_monitor.h"

class QTimer;

// What the session asks of the two sensors. The window answers through its cards; a program
// without widgets answers through its sensor controllers.
class SensorCommands {
public:
    virtual ~SensorCommands() = default;
    // Queues the sync trigger at a confirmed Master; false when refused or not queued.
    virtual bool send_sync_trigger(SensorId sensor) = 0;
    // The sensors reported a completed sync: the sensor's timing is fresh again.
    virtual void note_sync_complete(SensorId sensor) = 0;
};

// Which report of a sensor a state update answers. Each is acted on as such even when nothing
// changed: a repeated role report, for instance, replaces a sync confirmation.
// A driver that reports serial_number has its sensors held to the serial numbers in a running
// recording's header; one that never does is not checked.
enum class SensorChange {
    connection,
    sync_role,
    timestamp_state,
    data_rate,
    sync_clock_lost,
    serial_number
};

// What the sync status shows.
struct SyncStatus {
    QString text;
    bool complete = false;  // a confirmed sync
    bool warning = false;   // a fault the operator has to act on
};

// How a recording ended.
struct RecordingSummary {
    std::optional<QString> path;
    // Why rows were lost at the final flush; empty when all reached the file.
    QString error;
    std::int64_t rows = 0;
    // Spells without pairs longer than the stall threshold, and their total length.
    int interruptions = 0;
    double seconds_without_pairs = 0.0;
    // Why the session log beside the recording was not written in full; empty when it was.
    QString session_log_error;
};

// The gradiometer of two sensors, without widgets: routes each reading through the timestamp
// sync monitor, the gate and on to the views and the recorder, runs the sync workflow and the
// recording with its stall watch. It is fed by plain calls from whatever drives the sensors
// and tells its views through signals. GUI thread only.
class GradiometerSession : public QObject {
    Q_OBJECT
public:
    // Seconds on the monotonic host clock.
    using Clock = std::function<double()>;
    // Runs the action once after the delay.
    using SingleShot = std::function<void(int delay_ms, std::function<void()> action)>;

    static constexpr int SYNC_CONFIRMATION_TIMEOUT_MS = 1500;
    // Progress is reported at every multiple of this row count.
    static constexpr int RECORDING_PROGRESS_ROWS = 100;
    // How often a running recording is checked for a stall.
    static constexpr int RECORDING_STALL_CHECK_MS = 250;

    explicit GradiometerSession(SensorCommands& sensors, QObject* parent = nullptr);
    ~GradiometerSession() override;

    // What the sensors report. A sensor reports a changed timestamp state before the reading
    // that changed it.
    void on_measurement(SensorId sensor, const NORVMeasurement& measurement);
    void on_sensor_state(SensorId sensor, const SensorSnapshot& state, SensorChange change);
    void on_sync_event(SensorId sensor, SyncEvent event);
    // What the connections report for the session log of a running recording.
    void on_command_sent(SensorId sensor, const QByteArray& command);
    void on_connection_error(SensorId sensor, const QString& message);
    // The broker refused the recording's publication.
    void on_not_published(const QString& reason);

    // Sync workflow: sends the trigger through the confirmed Master. False when there is no
    // pair or the Master did not queue it; nothing changes then.
    bool sync_sensors();
    bool sync_available() const { return _sync_available; }
    const SyncStatus& sync_status() const { return _sync_status; }

    // Recording, with its session log beside it. start_recording returns the opened file and
    // throws CSVRecorderError when the recording cannot start; a session log that cannot be
    // written is reported by session_log_failed and never stops the recording.
    QString start_recording(const QString& selected_path, const SensorSetup& sensor_a,
                            const SensorSetup& sensor_b);
    // The same with no more of the set-up than the serial numbers.
    QString start_recording(const QString& selected_path,
                            const std::optional<QString>& sensor_a_serial,
                            const std::optional<QString>& sensor_b_serial);
    // The files a recording for the chosen path would replace: the recording and its session
    // log, those that exist.
    static QStringList existing_recording_files(const QString& selected_path);
    RecordingSummary stop_recording();
    // The next stop_recording and start_recording continue the pairing: a reading that waits
    // for its partner at the change is paired into the next file.
    void carry_pairing_into_next_recording() { _recorder.carry_pending_into_next_file(); }
    // Absent unless recording.
    std::optional<double> recording_elapsed_seconds() const;
    // Run every RECORDING_STALL_CHECK_MS while recording.
    void check_recording_stall();
    // Interruptions of the current (or last) recording that have ended.
    int recording_interruptions() const { return _stall_monitor.interruptions(); }

    const SensorSnapshot& sensor(SensorId sensor) const { return _sensors[sensor_index(sensor)]; }
    const TimestampSyncMonitor& monitor() const { return _monitor; }
    const CSVRecorder& recorder() const { return _recorder; }
    // Hears each row the recording writes, in every file.
    void set_row_listener(CSVRecorder::RowListener listener) {
        _recorder.set_row_listener(std::move(listener));
    }
    const RecordingEvents& recording_events() const { return _events; }
    // Hears every byte written to the session logs, with the log's path.
    void set_session_log_listener(SessionLog::Listener listener) {
        _events.set_log_listener(std::move(listener));
    }
    // The gate as it stands now.
    GateDecision gate() const;
    // The serial numbers the running recording holds its sensors to: those of its header, for
    // the sensors whose serial numbers are reported.
    RecordedSerials checked_serials() const;

    // Test seams: the host clock of the recording and its stall watch, and the timer of the
    // sync confirmation.
    void set_clock(Clock clock);
    void set_single_shot(SingleShot single_shot);
    // Test seam: the wall clock of the session log.
    void set_session_log_clock(SessionLog::Clock clock);

signals:
    // The monitor's status changed (a reading, a timestamp state or a sync trigger); gate_open
    // is the gate for that status.
    void timing_changed(const TimestampSyncStatus& status, bool gate_open);
    // The gate was evaluated; sent on every evaluation, also when nothing changed.
    void gate_changed(const GateDecision& gate, const TimestampSyncStatus& status);
    // A reading for the views, after the gate has seen it.
    void measurement_routed(SensorId sensor, const NORVMeasurement& measurement);
    void timestamp_state_changed(SensorId sensor, TimestampState state);
    void sync_status_changed(const SyncStatus& status);
    // Whether SYNC SENSORS is offered; sent whenever it is decided.
    void sync_available_changed(bool available);
    // Pairs written so far: at every RECORDING_PROGRESS_ROWS, and when pairs flow again after
    // a stall was reported.
    void recording_progress(std::int64_t rows);
    // Sent at every check while no pairs are written.
    void recording_stalled(const RecordingStallMonitor::Stall& stall);
    // A write failure stopped the recording.
    void recording_failed(const QString& error);
    // The session log of the running recording could not be written; the recording goes on.
    void session_log_failed(const QString& error);

private:
    // What the sync status keeps showing beyond the role texts.
    enum class SyncNotice { none, waiting, complete, cable_fault, gate_closed };

    SensorSnapshot& _sensor(SensorId sensor) { return _sensors[sensor_index(sensor)]; }
    void _on_timestamp_state(SensorId sensor);
    // Logs a sensor that reports another serial number than its recorded column, once.
    void _log_replaced_sensors();
    // Evaluates and pushes the gate; with timing_changed, the monitor's status is new to the
    // views as well.
    void _update_gate(const TimestampSyncStatus& status, bool timing_changed);
    void _follow_gate_in_sync_status(const GateDecision& gate);
    void _update_sync_controls();
    void _sync_confirmation_timeout();
    void _set_sync_available(bool available);
    void _show_sync_status(const QString& text, bool complete, bool warning);
    void _record(SensorId sensor, const NORVMeasurement& measurement);
    void _end_stall_watch();
    void _end_session_log(const QString& error);
    // Reports a session log failure that the last event brought, once.
    void _check_session_log();

    SensorCommands& _commands;
    std::array<SensorSnapshot, 2> _sensors;
    TimestampSyncMonitor _monitor;
    CSVRecorder _recorder;
    RecordingStallMonitor _stall_monitor;
    RecordingEvents _events;
    bool _session_log_failure_reported = false;
    // The serial numbers of the recording's header, whether each sensor's serial number is
    // reported at all, and the replacing serial numbers already logged.
    RecordedSerials _recorded_serials;
    std::array<bool, 2> _serial_reported{};
    std::array<std::optional<QString>, 2> _logged_replacements;

    SyncNotice _sync_notice = SyncNotice::none;
    bool _gate_opened_since_sync_complete = false;
    SyncStatus _sync_status{QStringLiteral("Connect both sensors."), false, false};
    bool _sync_available = false;

    std::optional<double> _recording_started_at;
    bool _stall_reported = false;
    QTimer* _stall_timer = nullptr;

    Clock _clock;
    SingleShot _single_shot;
};
