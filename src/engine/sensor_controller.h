#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "norv_measurement.h"
#include "sensor_command_sink.h"
#include "sensor_states.h"
#include "timer_source.h"

// Which device controls of a sensor may be used: the two role buttons, the data-rate choice
// with its SET RATE, and the reboot.
struct DeviceControls {
    bool role_buttons = false;
    bool rate_controls = false;
    bool reboot = false;

    bool operator==(const DeviceControls& other) const {
        return role_buttons == other.role_buttons && rate_controls == other.rate_controls &&
               reboot == other.reboot;
    }
    bool operator!=(const DeviceControls& other) const { return !(*this == other); }
};

namespace test_support {
class SensorControllerProbe;
}

Q_DECLARE_METATYPE(DeviceControls)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QString>)

// The logic of one sensor, without widgets: sync role requests with confirmation and time-outs,
// protective Master recovery with its slave-data watch, the interpretation of status lines,
// millisecond-timestamp availability, data-rate stepping, reboot and the serial number.
//
// The connection feeds it through the on_... calls, in the order the worker delivered them; it
// sends commands through its sink and tells its state upward by signal. Each delayed call
// belongs to the connection that scheduled it.
class SensorController : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<double()>;

    // The sensor's data rates (ms per sample), in the order of its own cycle.
    static constexpr std::array<int, 10> DATA_RATES_MS = {1, 2, 4, 8, 16, 32, 64, 128, 1000, 2000};
    static constexpr double SLAVE_SCALAR_TIMEOUT_S = 5.0;

    static constexpr int DEFAULT_DATA_RATE_MS = 4;
    static constexpr int DATA_RATE_ACK_TIMEOUT_MS = 1200;
    static constexpr int DATA_RATE_CONTINUE_DELAY_MS = 60;
    static constexpr int ROLE_COMMAND_TIMEOUT_MS = 2000;
    static constexpr int MIN_ROLE_CONFIRMATION_MS = 3000;
    static constexpr int ROLE_CONFIRMATION_MARGIN_MS = 1500;
    static constexpr double MIN_RECENT_STREAM_S = 2.0;
    static constexpr int SLAVE_WATCH_INTERVAL_MS = 250;
    static constexpr int REBOOT_RECOVERY_MS = 3000;
    static constexpr int REBOOT_DATA_CHECK_MS = 10000;
    static constexpr int ROLE_QUERY_DELAY_MS = 200;
    static constexpr int SETTINGS_QUERY_DELAY_MS = 350;
    static constexpr int TIMESTAMP_ENABLE_TIMEOUT_MS = 2000;
    static constexpr int TIMESTAMP_MISSING_STREAK = 5;
    // A sensor still booting at the end of the reboot wait is asked again this often, at most
    // REBOOT_QUERY_RETRIES times before the data check gives its verdict.
    static constexpr int REBOOT_QUERY_RETRY_MS = 2000;
    static constexpr int REBOOT_QUERY_RETRIES = 3;
    static constexpr int DATA_FLOW_CHECK_INTERVAL_MS = 1000;
    // The most status lines kept of one answer to the settings query.
    static constexpr int SETTINGS_REPLY_MAX_LINES = 32;

    // The names under which the controller asks its timer source for its timers.
    static constexpr char DATA_RATE_TIMER[] = "data_rate_timeout";
    static constexpr char ROLE_TIMER[] = "role_command_timeout";
    static constexpr char SLAVE_WATCH_TIMER[] = "slave_data_watch_timer";
    static constexpr char REBOOT_RECOVERY_TIMER[] = "reboot_recovery_timer";
    static constexpr char REBOOT_DATA_CHECK_TIMER[] = "reboot_data_check_timer";
    static constexpr char REBOOT_QUERY_TIMER[] = "reboot_query_timer";
    static constexpr char MODE_QUERY_TIMER[] = "mode_query_timeout";
    static constexpr char DATA_FLOW_TIMER[] = "data_flow_timer";

    // Runs on precise Qt timers and the monotonic clock.
    explicit SensorController(SensorCommandSink& sink, QObject* parent = nullptr);
    // Runs on the given timers, which must outlive the controller, and the given clock.
    SensorController(SensorCommandSink& sink, TimerSource& timers, Clock clock,
                     QObject* parent = nullptr);
    ~SensorController() override;

    void set_clock(Clock clock);

    // What the connection reports.
    void on_connecting();
    void on_opened(const QString& port);
    void on_measurement(const NORVMeasurement& measurement);
    void on_status_line(const QString& line);
    void on_command_written(const QByteArray& command);
    void on_command_write_failed(const QByteArray& command, const QString& error);
    void on_closed();

    // What the operator and the window ask for.
    void set_master();
    void set_slave();
    void query_sync_role();
    // Sends the sync trigger through a confirmed Master only; whether it was queued.
    bool send_sync_trigger();
    void enable_ms_timestamp();
    // Steps the sensor to target_ms, one of DATA_RATES_MS.
    void set_data_rate(int target_ms);
    void reboot();
    void query_settings();
    // Queues any command and says so on the application line; whether it was queued.
    bool send_command(const QByteArray& command,
                      const QString& description = QStringLiteral("ASCII command"));
    // The sensors reported a completed sync (through either sensor).
    void note_sync_complete();

    std::optional<QString> connected_port() const { return _connected_port; }
    SyncRole sync_role() const { return _sync_role; }
    // The role of a mode command that is neither confirmed nor given up.
    std::optional<SyncRole> pending_role() const { return _pending_role; }
    bool slave_watch_armed() const { return _slave_watch_started_at.has_value(); }
    bool protective_recovery_active() const { return _protective_master_recovery; }
    TimestampState timestamp_state() const { return _timestamp_state; }
    std::optional<int> data_rate_ms() const { return _data_rate_ms; }
    std::optional<QString> serial_number() const { return _serial_number; }
    DeviceControls device_controls() const { return _device_controls; }
    // The sensor reported that it lost its input clock (or its Slave operation failed), and no
    // sync has completed since with its role confirmed again: its timing cannot be trusted.
    bool sync_clock_lost() const { return _sync_clock_lost; }
    // The last filter command handed to the sensor, whichever control sent it.
    std::optional<QByteArray> last_filter_command() const { return _last_filter_command; }
    // The status lines that followed the last settings query of this connection, up to the
    // next command other than a mode query (whose answer is left out) or
    // SETTINGS_REPLY_MAX_LINES.
    const QStringList& settings_reply() const { return _settings_reply; }

signals:
    // Every measurement, after the controller's own bookkeeping.
    void measurement_received(const NORVMeasurement& measurement);
    // Every status line, before it is interpreted.
    void status_line_received(const QString& line);
    void sync_role_changed(SyncRole role);
    void timestamp_state_changed(TimestampState state);
    void data_rate_changed(std::optional<int> rate_ms);
    // "Current: …", the text that goes with the data rate.
    void current_rate_text_changed(const QString& text);
    void serial_number_changed(const std::optional<QString>& serial_number);
    // The application's own message about this sensor; each replaces the last.
    void app_message(const QString& message);
    void device_controls_changed(DeviceControls controls);
    void sync_event(SyncEvent event);
    void sync_clock_lost_changed(bool lost);
    // Whole seconds without a reading on an open port, once that is longer than a reading
    // takes; no value while data flow.
    void data_silence_changed(std::optional<int> silent_s);
    // Every command handed to the connection, whichever control or logic sent it.
    void command_sent(const QByteArray& command);

private:
    // Tests of the window put a controller into states that only a sensor leads to.
    friend class test_support::SensorControllerProbe;

    void _create_timers();
    // Queues the bytes while a port is connected.
    bool _send_sensor_command(const QByteArray& command);

    void _request_sync_role(SyncRole role, const QByteArray& command);
    void _on_role_command_timeout();
    void _apply_mode_report(SyncRole reported);
    void _check_slave_data_continuity();
    void _arm_slave_data_watch();
    void _disarm_slave_data_watch();
    bool _scalar_stream_is_recent() const;
    void _start_protective_master_recovery(const QString& message);
    void _note_sync_clock_lost();
    void _on_mode_query_timeout();
    // After a Slave time-out that left "verifying_slave": one mode query once data flow.
    void _ask_unverified_slave();
    // Forgets the request that waits for confirmation and stops its timer.
    void _clear_pending_role();
    void _set_sync_role(SyncRole role);
    int _rate_for_timing_ms() const;
    int _confirmation_interval_ms() const;
    double _recent_stream_window_s() const;
    bool _slave_operation_active() const;

    void _set_device_controls(DeviceControls controls);
    // Every device control usable exactly while a port is connected.
    void _restore_device_controls();

    void _track_timestamp(const NORVMeasurement& measurement);
    void _timestamp_enable_timeout();
    void _set_timestamp_state(TimestampState state);

    void _apply_data_rate_report(const QString& run);
    void _continue_data_rate_change();
    void _finish_data_rate_change();
    void _abort_data_rate_change(const QString& reason = QString());
    void _end_data_rate_change();

    void _finish_reboot_recovery();
    void _retry_reboot_queries();
    void _check_reboot_data_recovery();
    // Forgets the reboot's queries and its count of fresh readings.
    void _end_reboot_follow_up();

    void _check_data_flow();
    void _set_data_silence(std::optional<int> silent_s);

    // The one way to the sink: every command sent is told upward from here.
    bool _send_to_sink(const QByteArray& command);

    // Calls function after delay_ms if the connection of now is still the current one.
    void _call_later_on_this_connection(int delay_ms, std::function<void()> function);

    SensorCommandSink& _sink;
    std::unique_ptr<TimerSource> _own_timers;
    TimerSource& _timers;
    Clock _clock;

    std::optional<QString> _connected_port;
    // Counts openings and closings, so that a delayed call can tell its connection has ended.
    std::uint64_t _connection_generation = 0;
    std::optional<double> _opened_at;
    std::optional<int> _data_silence_s;
    DeviceControls _device_controls;

    TimestampState _timestamp_state = TimestampState::unknown;
    int _timestamp_missing_streak = 0;

    SyncRole _sync_role = SyncRole::unknown;
    std::optional<SyncRole> _pending_role;
    bool _pending_role_confirmed = false;
    std::optional<SyncRole> _reported_role_waiting_for_stream;
    std::optional<double> _last_scalar_received_at;
    std::optional<double> _slave_watch_started_at;
    bool _protective_master_recovery = false;
    QString _protective_recovery_reason;
    // Role bytes that requests and protective recoveries queued, oldest first, whose writes
    // have not yet been reported; a report speaks only for a request that is still waiting.
    std::deque<QByteArray> _role_commands_unwritten;
    bool _slave_verification_query_due = false;
    bool _mode_query_outstanding = false;
    bool _sync_clock_lost = false;
    bool _role_confirmed_since_clock_loss = false;

    std::optional<QString> _serial_number;
    std::optional<QByteArray> _last_filter_command;
    QStringList _settings_reply;
    bool _collecting_settings_reply = false;
    // Mode queries sent while the settings reply is collected, whose answers are not part of it.
    int _mode_answers_in_settings_reply = 0;

    std::optional<int> _data_rate_ms;
    std::optional<int> _target_data_rate_ms;
    int _data_rate_attempts = 0;
    // Valid readings handled since the reboot wait ended: older frames may predate the reboot.
    qint64 _frames_after_reboot_wait = 0;
    bool _counting_frames_after_reboot = false;
    int _reboot_query_retries = 0;

    std::unique_ptr<ControllerTimer> _data_rate_timeout;
    std::unique_ptr<ControllerTimer> _role_command_timeout;
    std::unique_ptr<ControllerTimer> _slave_data_watch_timer;
    std::unique_ptr<ControllerTimer> _reboot_recovery_timer;
    std::unique_ptr<ControllerTimer> _reboot_data_check_timer;
    std::unique_ptr<ControllerTimer> _reboot_query_timer;
    std::unique_ptr<ControllerTimer> _mode_query_timeout;
    std::unique_ptr<ControllerTimer> _data_flow_timer;
};
