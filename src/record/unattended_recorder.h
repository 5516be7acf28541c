#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "file_period.h"
#include "gradiometer_session.h"
#include "recorder_metrics.h"
#include "recorder_options.h"
#include "recording_files.h"
#include "retention.h"
#include "sensor_id.h"
#include "timer_source.h"

class SensorController;
class SensorLink;

// The window's workflow without a window: opens both ports, lets the controllers query the
// sensors, sets the Master and then the Slave with confirmation, enables the millisecond
// timestamps, sets the data rate, sends the sync trigger and waits for the timing to be OK,
// then records exact pairs through the gradiometer session until the duration is over or it
// is stopped. A sensor lost while recording is opened again every RECONNECT_INTERVAL_MS and
// the workflow runs again; the recording stays open meanwhile, unless the sensor that came back
// reports another serial number: its readings then go to a new file. With a split, a new file
// starts at each UTC day or hour. GUI thread only.
class UnattendedRecorder : public QObject, private SensorCommands {
    Q_OBJECT
public:
    using Clock = std::function<double()>;
    using UtcClock = std::function<QDateTime()>;
    // Bytes free to this user on the file system of the folder; absent when unknown.
    using FreeSpace = std::function<std::optional<qint64>(const QString& folder)>;

    struct Settings {
        QString port_a;
        QString port_b;
        int baudrate = RecorderOptions::DEFAULT_BAUDRATE;
        std::optional<int> data_rate_ms;
        SensorId master = SensorId::a;
        // The chosen file; the recording's own name follows from it.
        QString selected_path;
        std::optional<int> duration_ms;
        int sync_timeout_ms = RecorderOptions::DEFAULT_SYNC_TIMEOUT_S * 1000;
        SplitPeriod split = SplitPeriod::none;
        // Split files of periods more than this many days before today are removed.
        std::optional<int> keep_days;
        // Below this much free space the oldest split files go (with retention), then the run
        // ends as a write failure.
        std::optional<qint64> min_free_bytes;
    };

    enum class Stage {
        idle,
        opening,
        settling,  // the controllers learn each sensor's role and data rate
        master_role,
        slave_role,
        timestamps,
        data_rate,
        syncing,
        recording,
        reconnecting,
        finished,
    };

    static constexpr int RECONNECT_INTERVAL_MS = 3000;
    static constexpr int PROGRESS_INTERVAL_MS = 1000;
    // A gate closed this long while recording, by the sensors' settings or by clocks that need
    // a sync, has the workflow run again.
    static constexpr int REPAIR_DELAY_MS = 5000;
    // Each setup step but the sync gets this long.
    static constexpr int STEP_TIMEOUT_MS = 15000;
    // A sync trigger the sensors did not confirm is sent again this long after the session gave
    // up waiting for its confirmation, until the sync time-out: a sync cable plugged in again is
    // found within about two seconds, however long it was out.
    static constexpr int SYNC_RETRY_MS = 500;
    // A split waits for the pair under way to complete, so that no reading is parted from its
    // partner; a pair that cannot complete (one sensor silent) holds it no longer than this.
    static constexpr int SPLIT_GRACE_MS = 1000;

    // The names under which the recorder asks its timer source for its timers.
    static constexpr char STEP_TIMER[] = "recorder_step_timeout";
    static constexpr char SYNC_TIMER[] = "recorder_sync_timeout";
    static constexpr char SYNC_RETRY_TIMER[] = "recorder_sync_retry";
    static constexpr char RECONNECT_TIMER[] = "recorder_reconnect";
    static constexpr char REPAIR_TIMER[] = "recorder_repair";
    static constexpr char PROGRESS_TIMER[] = "recorder_progress";
    static constexpr char DURATION_TIMER[] = "recorder_duration";

    // The timers must outlive the recorder.
    UnattendedRecorder(Settings settings, TimerSource& timers, Clock clock,
                       QObject* parent = nullptr);
    ~UnattendedRecorder() override;

    void start();
    // Ends the run: a recording is closed with its last row complete.
    void stop();

    Stage stage() const { return _stage; }
    const GradiometerSession& session() const { return *_session; }
    // The serial number in the running file's header for that sensor; absent before the first
    // file or when the sensor reported none.
    std::optional<QString> file_serial(SensorId sensor) const {
        return _file_serials[sensor_index(sensor)];
    }
    // Times a sensor was lost while recording.
    int sensor_losses() const { return _sensor_losses; }
    // Pairs written to every file of the run.
    std::int64_t rows_written() const;

    // The state and counts of the run, for monitoring.
    RecorderMetrics metrics() const;
    // Free space on the output file system, or absent when unknown.
    std::optional<qint64> free_bytes() const;
    // The file being written; empty between files and before the first.
    QString current_file() const;

    // Hears each row written, in every file of the run, exactly as written.
    void set_row_listener(CSVRecorder::RowListener listener) {
        _session->set_row_listener(std::move(listener));
    }

    // Hears every byte written to the session logs of the run, exactly as written.
    void set_session_log_listener(SessionLog::Listener listener) {
        _session->set_session_log_listener(std::move(listener));
    }
    // The broker refused the station's publication: said in the session log of the open file.
    void note_not_published(const QString& reason) { _session->on_not_published(reason); }

    // Test seam: the UTC wall clock of the file periods and the session logs.
    void set_utc_clock(UtcClock clock);
    // Test seam: how free space is measured.
    void set_free_space(FreeSpace free_space) { _free_space = std::move(free_space); }

signals:
    // What happened, for the operator: the workflow's steps, the sensors' messages, losses.
    void event(const QString& text);
    // Once every PROGRESS_INTERVAL_MS while a recording runs.
    void progress(const QString& line);
    // The recording opened this file (each file of a split or a replaced sensor).
    void recording_started(const QString& path);
    // A file of the recording is complete: the recording moved on to its next file.
    void file_completed(const QString& path);
    // The run is over; sent once.
    void finished(RecorderExit exit, const QString& summary);

private:
    struct Sensor;

    void _wire(Sensor& sensor);
    void _report(Sensor& sensor, SensorChange change);
    void _open(Sensor& sensor);
    void _on_opened(Sensor& sensor);
    void _on_connection_error(Sensor& sensor, const QString& message);
    void _on_closed(Sensor& sensor);
    void _retry_lost_sensors();
    void _on_gate(const GateDecision& gate, const TimestampSyncStatus& status);
    void _repair();

    // Runs the workflow as far as the sensors' states allow.
    void _advance();
    void _advance_once();
    void _enter(Stage stage);
    // The controller answered the role request of the current step with another role.
    bool _role_request_refused();
    void _step_timed_out();
    void _sync_timed_out();
    void _on_sync_available(bool available);
    void _retry_sync_trigger();
    // What a progress line says the recorder waits for while it is not recording.
    QString _waiting_text();
    // A step failed: ends the run before the recording began, or tries again later.
    void _fail(RecorderExit exit, const QString& reason);
    void _start_or_resume_recording();
    // Opens the file of that name; false when it failed and the run ended.
    bool _open_file(const RecordingFiles::Name& name);
    // Ends the file with its stop event, then the event that says why; false when the last
    // rows could not be written and the run ended.
    bool _close_file(const QString& event, const QString& sensor, const QString& detail);
    void _add_file_to_totals(const RecordingSummary& summary);
    // Before each reading reaches the session: the next file when a period boundary passed.
    void _split_if_due();
    void _on_serial_number(Sensor& sensor);
    // Removes the files retention no longer keeps.
    void _prune();
    // Frees space below the floor by retention, or ends the run; false when it ended.
    bool _check_free_space();
    void _finish(RecorderExit exit, const QString& summary);
    // note, when given, replaces what the line says of the current state.
    void _print_progress(const QString& note = QString());

    Sensor& _sensor(SensorId id) { return *_sensors[sensor_index(id)]; }
    Sensor& _master() { return _sensor(_settings.master); }
    Sensor& _slave() {
        return _sensor(_settings.master == SensorId::a ? SensorId::b : SensorId::a);
    }
    bool _both_connected() const;

    // SensorCommands
    bool send_sync_trigger(SensorId sensor) override;
    void note_sync_complete(SensorId sensor) override;

    const Settings _settings;
    TimerSource& _timers;
    Clock _clock;
    std::array<std::unique_ptr<Sensor>, 2> _sensors;
    GradiometerSession* _session = nullptr;  // Qt child

    Stage _stage = Stage::idle;
    bool _advancing = false;
    bool _advance_again = false;
    bool _role_requested = false;
    bool _role_check_queued = false;
    bool _recording_begun = false;
    bool _gate_open = false;
    QString _last_sync_text;
    // Sync triggers sent in the current syncing step.
    int _sync_triggers = 0;
    int _sensor_losses = 0;
    UtcClock _utc_clock = &QDateTime::currentDateTimeUtc;

    // The files of the run.
    RecordingFiles _files;
    Retention _retention;
    FreeSpace _free_space;
    FilePeriod _period;
    RecordingFiles::Name _file_name;
    // The serial numbers in the open file's header.
    std::array<std::optional<QString>, 2> _file_serials;
    // The last valid timestamp of each sensor handed to the session: equal between pairs.
    std::array<std::optional<std::uint64_t>, 2> _last_timestamp;
    // The current file was closed and its rows and spells added to the totals below.
    bool _file_counted = false;
    int _files_opened = 0;
    double _recording_started_at = 0.0;
    RecordingSummary _totals;
    // Spells without pairs reported by the open file's stall watch and ended since.
    double _ended_stall_seconds = 0.0;
    std::optional<RecordingStallMonitor::Stall> _stall;
    std::int64_t _progress_rows = 0;
    double _progress_at = 0.0;

    std::unique_ptr<ControllerTimer> _step_timer;
    std::unique_ptr<ControllerTimer> _sync_timer;
    std::unique_ptr<ControllerTimer> _sync_retry_timer;
    std::unique_ptr<ControllerTimer> _reconnect_timer;
    std::unique_ptr<ControllerTimer> _repair_timer;
    std::unique_ptr<ControllerTimer> _progress_timer;
    std::unique_ptr<ControllerTimer> _duration_timer;
};
