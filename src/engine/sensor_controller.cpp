/*
 * Follows one sensor over a serial connection and steers its sync role, data rate, timestamps and
 * reboots. Commands go out through the sink, and their effect is judged from what comes back:
 * status lines report mode, rate, serial number and errors, while measurements prove that data
 * still flows. A requested role is therefore declared in two steps, first a matching mode report
 * and then a later measurement, with a timer ending the wait. on_opened and on_closed bracket a
 * connection, and a generation counter drops delayed calls left over from an earlier one. When a
 * sensor in Slave operation loses its data or reports an ISR error, the controller sends it back
 * to Master by itself.
 */
#include "sensor_controller.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "monotonic_clock.h"
#include "norv_commands.h"
#include "number_format.h"
#include "status_messages.h"

namespace {

// Whatever is not master maps to the Slave variant, so only master or slave may be passed in, as
// set_master and set_slave do.
SyncRole setting(SyncRole role) {
    return role == SyncRole::master ? SyncRole::setting_master : SyncRole::setting_slave;
}

// Falls back to the Slave variant in the same way, which is why _apply_mode_report handles the
// role "other" in a branch of its own before it can get here.
SyncRole verifying(SyncRole role) {
    return role == SyncRole::master ? SyncRole::verifying_master : SyncRole::verifying_slave;
}

}  // namespace

// Members are initialised in the order of their declaration, so _own_timers has to be declared
// ahead of _timers, which binds to the object it points at.
SensorController::SensorController(SensorCommandSink& sink, QObject* parent)
    : QObject(parent),
      _sink(sink),
      _own_timers(std::make_unique<QtTimerSource>(this)),
      _timers(*_own_timers),
      _clock(&monotonic_seconds) {
    _create_timers();
}

// Takes timers and clock from the caller, so that time can be driven from outside. The sink and
// the timer source have to outlive their use here.
SensorController::SensorController(SensorCommandSink& sink, TimerSource& timers, Clock clock,
                                   QObject* parent)
    : QObject(parent), _sink(sink), _timers(timers), _clock(std::move(clock)) {
    _create_timers();
}

SensorController::~SensorController() = default;

void SensorController::_create_timers() {
    // A function-local static is initialised once per process, so further controllers skip the
    // registration. Qt needs these types registered to carry them as arguments through queued
    // connections.
    static const int registered = [] {
        qRegisterMetaType<std::optional<int>>();
        qRegisterMetaType<std::optional<QString>>();
        qRegisterMetaType<DeviceControls>();
        qRegisterMetaType<SyncRole>();
        qRegisterMetaType<TimestampState>();
        qRegisterMetaType<SyncEvent>();
        return 0;
    }();
    Q_UNUSED(registered);

    // The flag after the interval is true for the time-outs that fire once per start and false for
    // the two periodic checks, the Slave watch and the data flow.
    _data_rate_timeout =
        _timers.create_timer(QLatin1String(DATA_RATE_TIMER), DATA_RATE_ACK_TIMEOUT_MS, true,
                             [this] { _abort_data_rate_change(); });
    _role_command_timeout = _timers.create_timer(QLatin1String(ROLE_TIMER), ROLE_COMMAND_TIMEOUT_MS,
                                                 true, [this] { _on_role_command_timeout(); });
    // The watch runs for the controller's life; unarmed or unconnected, a tick does nothing.
    _slave_data_watch_timer =
        _timers.create_timer(QLatin1String(SLAVE_WATCH_TIMER), SLAVE_WATCH_INTERVAL_MS, false,
                             [this] { _check_slave_data_continuity(); });
    _slave_data_watch_timer->start();
    _reboot_recovery_timer =
        _timers.create_timer(QLatin1String(REBOOT_RECOVERY_TIMER), REBOOT_RECOVERY_MS, true,
                             [this] { _finish_reboot_recovery(); });
    _reboot_data_check_timer =
        _timers.create_timer(QLatin1String(REBOOT_DATA_CHECK_TIMER), REBOOT_DATA_CHECK_MS, true,
                             [this] { _check_reboot_data_recovery(); });
    _reboot_query_timer =
        _timers.create_timer(QLatin1String(REBOOT_QUERY_TIMER), REBOOT_QUERY_RETRY_MS, true,
                             [this] { _retry_reboot_queries(); });
    // The interval given here is a placeholder: _ask_unverified_slave sets one that suits the
    // current data rate before each start.
    _mode_query_timeout =
        _timers.create_timer(QLatin1String(MODE_QUERY_TIMER), MIN_ROLE_CONFIRMATION_MS, true,
                             [this] { _on_mode_query_timeout(); });
    // Not started here, unlike the Slave watch: on_opened starts it and on_closed stops it.
    _data_flow_timer =
        _timers.create_timer(QLatin1String(DATA_FLOW_TIMER), DATA_FLOW_CHECK_INTERVAL_MS, false,
                             [this] { _check_data_flow(); });
}

// Stored times such as _opened_at are subtracted from later clock readings, so a clock set in
// mid-connection has to count from the same origin as the old one.
void SensorController::set_clock(Clock clock) { _clock = std::move(clock); }

// Without a port the sink is not even asked, and the false result looks the same to the caller as
// a refusal by the sink.
bool SensorController::_send_sensor_command(const QByteArray& command) {
    return _connected_port && _send_to_sink(command);
}

bool SensorController::_send_to_sink(const QByteArray& command) {
    // A refused command must leave no trace: the bookkeeping below and command_sent apply to
    // accepted commands alone.
    if (!_sink.send(command)) return false;
    if (command == norv_commands::QUERY_SETTINGS) {
        // A new settings query starts the collection afresh, dropping whatever had arrived for the
        // previous one.
        _collecting_settings_reply = true;
        _settings_reply.clear();
        _mode_answers_in_settings_reply = 0;
    } else if (command == norv_commands::QUERY_MODE) {
        // A mode query changes nothing: the settings lines still arriving belong to the reply,
        // its own answer does not.
        if (_collecting_settings_reply) ++_mode_answers_in_settings_reply;
    } else {
        // Any other command may change what the sensor reports, so later lines are no longer
        // added. The lines gathered so far are kept.
        _collecting_settings_reply = false;
    }
    // Remembers the latest filter command accepted by the sink, since on_closed deliberately
    // leaves it in place for the next connection.
    for (const norv_commands::NamedCommand& filter : norv_commands::FILTERS) {
        if (command == filter.command) _last_filter_command = command;
    }
    // Tells of acceptance by the sink, not of the write itself, which comes back later through
    // on_command_written or on_command_write_failed.
    emit command_sent(command);
    return true;
}

bool SensorController::send_command(const QByteArray& command, const QString& description) {
    if (!_send_sensor_command(command)) return false;
    emit app_message(QStringLiteral("Queued: %1").arg(description));
    return true;
}

void SensorController::_call_later_on_this_connection(int delay_ms,
                                                      std::function<void()> function) {
    // Opening and closing both raise the generation. A call scheduled in generation 5 is dropped
    // once the port closes (6), and also after it has been opened again (7), so it cannot act on
    // the wrong connection.
    const std::uint64_t connection = _connection_generation;
    _timers.call_later(delay_ms, [this, connection, function = std::move(function)] {
        if (connection == _connection_generation) function();
    });
}

// ---- Connection ----

void SensorController::on_connecting() { _set_timestamp_state(TimestampState::unknown); }

void SensorController::on_opened(const QString& port) {
    _connected_port = port;
    // Has to come before the delayed queries are scheduled below, or they would carry the old
    // generation and be dropped.
    ++_connection_generation;
    _set_device_controls({true, true, true});
    _serial_number.reset();
    emit serial_number_changed(_serial_number);
    _set_sync_role(SyncRole::unknown);
    // Gives _check_data_flow a starting point, so that a sensor which sends nothing at all after
    // opening is noticed too.
    _opened_at = _clock();
    _data_flow_timer->start();
    _call_later_on_this_connection(ROLE_QUERY_DELAY_MS, [this] { query_sync_role(); });
    _call_later_on_this_connection(SETTINGS_QUERY_DELAY_MS, [this] { query_settings(); });
}

void SensorController::on_closed() {
    // Cleared ahead of the signals below, so that a command requested from a slot during the close
    // is refused by _send_sensor_command.
    _connected_port.reset();
    ++_connection_generation;
    _set_device_controls({});
    _data_rate_timeout->stop();
    _reboot_recovery_timer->stop();
    _reboot_data_check_timer->stop();
    _end_reboot_follow_up();
    _mode_query_timeout->stop();
    _data_flow_timer->stop();
    _opened_at.reset();
    // An empty value means no silence to report; without it the last silence would stay on display
    // after the close.
    _set_data_silence(std::nullopt);

    _clear_pending_role();
    _last_scalar_received_at.reset();
    _disarm_slave_data_watch();
    _protective_master_recovery = false;
    // A command left in this list would be compared with the first writes of the next connection
    // and put its bookkeeping out of step.
    _role_commands_unwritten.clear();
    _protective_recovery_reason.clear();
    _slave_verification_query_due = false;
    _mode_query_outstanding = false;

    _data_rate_ms.reset();
    // Also disarms a data-rate continuation that is still scheduled: that call is not tied to the
    // connection generation, but it returns when there is no target.
    _target_data_rate_ms.reset();
    emit current_rate_text_changed(QStringLiteral("Current: unknown"));

    _serial_number.reset();
    emit serial_number_changed(_serial_number);
    // The next connection asks again; the filter stays set in the sensor.
    _settings_reply.clear();
    _collecting_settings_reply = false;
    _mode_answers_in_settings_reply = 0;

    emit data_rate_changed(std::nullopt);
    emit app_message(QStringLiteral("Ready"));
    _timestamp_missing_streak = 0;
    _set_timestamp_state(TimestampState::unknown);
    _set_sync_role(SyncRole::unknown);
}

void SensorController::_set_device_controls(DeviceControls controls) {
    // Unchanged controls raise no signal, so callers can set them freely without checking first.
    if (controls == _device_controls) return;
    _device_controls = controls;
    emit device_controls_changed(controls);
}

void SensorController::_restore_device_controls() {
    // All three controls follow the connection: all enabled with a port, all disabled without one.
    const bool connected = _connected_port.has_value();
    _set_device_controls({connected, connected, connected});
}

// ---- Measurements and status lines ----

void SensorController::on_measurement(const NORVMeasurement& measurement) {
    // Any measurement counts as a sign of life here, valid or not. The Slave watch, the data-flow
    // check and the test for a recent stream all read this time.
    _last_scalar_received_at = _clock();
    _set_data_silence(std::nullopt);
    // Stricter than the line above: a frame that is not valid does not prove that the sensor came
    // back from its reboot.
    if (_counting_frames_after_reboot && measurement.valid) ++_frames_after_reboot_wait;
    // The second step of a role change. _apply_mode_report has seen the matching report, and this
    // measurement shows that the stream survived the switch.
    if (_pending_role && _pending_role_confirmed) {
        // Copied first, because _clear_pending_role empties the optional. Clearing comes before
        // the signals, so a slot that reacts to the new role can already request another.
        const SyncRole role = *_pending_role;
        _clear_pending_role();
        _set_sync_role(role);
        _restore_device_controls();
        if (role == SyncRole::master && _protective_master_recovery) {
            _protective_master_recovery = false;
            emit app_message(QStringLiteral(
                "Protective recovery succeeded: Master mode confirmed and scalar data resumed."));
        } else {
            emit app_message(
                QStringLiteral("%1 mode confirmed; scalar data continued after the mode response.")
                    .arg(capitalised_text(role)));
        }
    } else if (_reported_role_waiting_for_stream) {
        // The role came from a report without a pending request while the stream was quiet; the
        // first measurement since then settles it.
        const SyncRole role = *_reported_role_waiting_for_stream;
        _reported_role_waiting_for_stream.reset();
        _set_sync_role(role);
        emit app_message(
            QStringLiteral("%1 mode confirmed with live scalar data.").arg(capitalised_text(role)));
    }
    // Placed after the role handling, because _set_sync_role withdraws the query once the role is
    // no longer verifying_slave. A request in progress has its own confirmation and needs no
    // query.
    if (_slave_verification_query_due && !_pending_role) _ask_unverified_slave();
    // Runs before the measurement is passed on, so that receivers already find the matching
    // timestamp state.
    _track_timestamp(measurement);
    emit measurement_received(measurement);
}

void SensorController::on_status_line(const QString& line) {
    // Passed on before it is interpreted, so the raw line comes ahead of the messages it causes.
    // The tests below are independent of each other, and one line may satisfy several.
    emit status_line_received(line);
    // Keeps the answer to a separate mode query out of the settings reply. With one mode query
    // sent during the collection the count is 1: the first mode line is left out and brings it to
    // 0, and a second mode line is appended.
    if (_collecting_settings_reply && _mode_answers_in_settings_reply > 0 &&
        status_messages::mode_report(line)) {
        --_mode_answers_in_settings_reply;
    } else if (_collecting_settings_reply && _settings_reply.size() < SETTINGS_REPLY_MAX_LINES) {
        // The size limit matters because a reply has no recognised end: lines are added until the
        // limit or until another command stops the collection.
        _settings_reply.append(line);
    }
    // Decided once, before anything below changes the state.
    const bool slave_active = _slave_operation_active();

    if (status_messages::has_isr_error(line)) {
        // Only an active Slave operation justifies taking over the sensor; otherwise the error is
        // reported and the mode left alone.
        if (slave_active) {
            _start_protective_master_recovery(QStringLiteral(
                "Slave mode failed: sensor reported ISR.Er1 and scalar streaming cannot be "
                "trusted. Connect the sync cable before retrying."));
        } else {
            emit app_message(
                QStringLiteral("Sensor reported ISR.Er1, but no Slave transition is active; no "
                               "protective mode change was sent."));
        }
    }

    // Comes after the error check, so a line holding both an error and a mode report is judged
    // against the Master request that the error has just started.
    if (const std::optional<int> mode = status_messages::mode_report(line)) {
        _apply_mode_report(status_messages::role_for_mode(*mode));
    }

    if (const std::optional<QString> run = status_messages::data_rate_run(line)) {
        _apply_data_rate_report(*run);
    }

    if (const std::optional<QString> serial = status_messages::serial_number(line)) {
        _serial_number = *serial;
        emit serial_number_changed(_serial_number);
    }

    if (const std::optional<SyncEvent> event = status_messages::sync_event(line)) {
        if (*event == SyncEvent::needs_clock) {
            // Only a sensor in Slave mode waits for an input clock, whatever this controller
            // thought its role was: its timing is not to be trusted from here on.
            _note_sync_clock_lost();
            if (slave_active) {
                // Starts the countdown that _check_slave_data_continuity evaluates. If the watch
                // is already armed, its start time stays as it was.
                _arm_slave_data_watch();
                emit app_message(QStringLiteral(
                    "Slave sensor reports that it needs an input clock. Watching for scalar data "
                    "for five seconds before taking protective action."));
            } else {
                emit app_message(QStringLiteral(
                    "Sensor reported a missing input clock, but no Slave transition is active; no "
                    "protective mode change was sent."));
            }
        }
        // Sent last, so that receivers find the clock loss and the watch already recorded.
        emit sync_event(*event);
    }
}

// Three cases: a report that contradicts the pending request ends it as failed; a matching one
// starts the wait for a measurement; without a request the reported role is adopted, at once if
// data is flowing and otherwise after the next measurement.
void SensorController::_apply_mode_report(SyncRole reported) {
    // Read before it is cleared, because it decides further down whether the confirmation deserves
    // a message.
    const bool answers_query = _mode_query_outstanding;
    _mode_query_outstanding = false;
    _mode_query_timeout->stop();
    // The watch follows what the sensor says it is, not what was asked of it, so it is set before
    // the cases are told apart.
    if (reported == SyncRole::slave) {
        _arm_slave_data_watch();
    } else {
        _disarm_slave_data_watch();
    }
    if (_pending_role && *_pending_role != reported) {
        const SyncRole requested = *_pending_role;
        _clear_pending_role();
        // Kept in a local because the flag must be cleared before the signals go out, while the
        // outcome and the message still depend on it.
        const bool protective = _protective_master_recovery;
        _protective_master_recovery = false;
        _set_sync_role(protective ? SyncRole::recovery_failed : reported);
        _restore_device_controls();
        if (protective) {
            emit app_message(
                QStringLiteral("Protective Master recovery failed: sensor reports %1 mode.")
                    .arg(capitalised_text(reported)));
        } else {
            emit app_message(QStringLiteral("Mode change failed: requested %1, sensor reports %2.")
                                 .arg(capitalised_text(requested), capitalised_text(reported)));
        }
    } else if (_pending_role) {
        // Not yet a success: on_measurement completes the change, or the time-out restarted below
        // gives it up.
        _pending_role_confirmed = true;
        _set_sync_role(verifying(reported));
        emit app_message(QStringLiteral("Sensor reported %1 mode; waiting for the next scalar "
                                        "packet before declaring success.")
                             .arg(capitalised_text(reported)));
        // A full interval begins at the report.
        _role_command_timeout->start();
    } else if (reported != SyncRole::other) {
        // Data received within the recent window is proof enough when no change was requested, so
        // there is no need to wait for another packet.
        if (_scalar_stream_is_recent()) {
            _reported_role_waiting_for_stream.reset();
            _set_sync_role(reported);
            // A mode report can arrive unasked or repeatedly; only the answer to the query from
            // _ask_unverified_slave is worth announcing.
            if (answers_query) {
                emit app_message(QStringLiteral("%1 mode confirmed with live scalar data.")
                                     .arg(capitalised_text(reported)));
            }
        } else {
            // Remembered for on_measurement, which declares the role with the next reading. No
            // time-out is started for this wait.
            _reported_role_waiting_for_stream = reported;
            _set_sync_role(verifying(reported));
            emit app_message(QStringLiteral("Sensor reports %1 mode; waiting for live scalar "
                                            "data to verify operation.")
                                 .arg(capitalised_text(reported)));
        }
    } else {
        // A mode that is neither Master nor Slave needs no proof by data, so an earlier role still
        // waiting for the stream is dropped.
        _reported_role_waiting_for_stream.reset();
        _set_sync_role(SyncRole::other);
    }
}

void SensorController::on_command_written(const QByteArray& command) {
    // Written commands are compared with the oldest role command not yet written, which relies on
    // the writes being reported in the order they were queued.
    const bool own_role_command =
        !_role_commands_unwritten.empty() && _role_commands_unwritten.front() == command;
    // Say a Slave request is followed by a protective Master before either is written. The write
    // of the Slave command leaves one entry and returns without a message; the write of the Master
    // command empties the list and is announced.
    if (own_role_command) {
        _role_commands_unwritten.pop_front();
        // The request has already ended or given way to a later one (an ISR error and a mode
        // report on one line, say): its outcome stays on the line instead of a wait that nothing
        // is waiting for.
        if (!_role_commands_unwritten.empty() || !_pending_role) return;
    }
    if (command == norv_commands::REBOOT) {
        emit app_message(QStringLiteral(
            "Reboot command written to the serial port; waiting 3 seconds before restoring "
            "controls."));
    } else if (command == norv_commands::SELECT_SLAVE) {
        emit app_message(
            QStringLiteral("Slave command written; waiting for mode response and scalar data."));
    } else if (command == norv_commands::SELECT_MASTER) {
        if (_protective_master_recovery) {
            const QString written = QStringLiteral(
                "Protective Master command written; waiting for Master MS Mode:1 and resumed "
                "scalar data.");
            // The cause of the recovery stays in view.
            emit app_message(own_role_command
                                 ? QStringLiteral("%1 %2").arg(_protective_recovery_reason, written)
                                 : written);
        } else {
            emit app_message(QStringLiteral(
                "Master command written; waiting for mode response and scalar data."));
        }
    }
}

void SensorController::on_command_write_failed(const QByteArray& command, const QString& error) {
    // Worked out before the flags are cleared below, since it decides whether the role ends as
    // recovery_failed.
    const bool protective = command == norv_commands::SELECT_MASTER && _protective_master_recovery;
    // The failed command will not be reported as written, so its entry has to go here, or it would
    // block the match for each later role command.
    if (!_role_commands_unwritten.empty() && _role_commands_unwritten.front() == command) {
        _role_commands_unwritten.pop_front();
    }
    // A failed write, of whatever command, ends the waits for role, mode query and reboot, and
    // with them the Slave watch.
    _clear_pending_role();
    _protective_master_recovery = false;
    _slave_verification_query_due = false;
    _mode_query_outstanding = false;
    _mode_query_timeout->stop();
    _disarm_slave_data_watch();
    _reboot_recovery_timer->stop();
    _reboot_data_check_timer->stop();
    _end_reboot_follow_up();
    _restore_device_controls();
    if (protective) _set_sync_role(SyncRole::recovery_failed);
    emit app_message(
        QStringLiteral("Serial write failed for %1: %2").arg(bytes_literal(command), error));
}

// ---- Sync role ----

void SensorController::set_master() {
    _request_sync_role(SyncRole::master, norv_commands::SELECT_MASTER);
}

void SensorController::set_slave() {
    _request_sync_role(SyncRole::slave, norv_commands::SELECT_SLAVE);
}

// Leaves _mode_query_outstanding alone, unlike _ask_unverified_slave: a missing answer raises no
// message, and a role adopted with live data is taken over quietly.
void SensorController::query_sync_role() { _send_sensor_command(norv_commands::QUERY_MODE); }

bool SensorController::send_sync_trigger() {
    // Requires a confirmed Master: setting_master and verifying_master are refused as well. False
    // can also mean that the command was not accepted.
    if (_sync_role != SyncRole::master) return false;
    return _send_sensor_command(norv_commands::SYNC_TRIGGER);
}

int SensorController::_rate_for_timing_ms() const {
    // A rate of 0, to which a report of 0.4 ms would round, is treated like an unknown one, as it
    // would shrink the derived windows to nothing but their margins.
    return _data_rate_ms && *_data_rate_ms != 0 ? *_data_rate_ms : DEFAULT_DATA_RATE_MS;
}

int SensorController::_confirmation_interval_ms() const {
    // Widened before doubling: a rate of 2,000,000,000 ms would give 4,000,000,000, beyond a
    // 32-bit int. The clamp then brings it back to the largest int, and short intervals up to the
    // minimum.
    const long long interval =
        static_cast<long long>(_rate_for_timing_ms()) * 2 + ROLE_CONFIRMATION_MARGIN_MS;
    return static_cast<int>(
        std::clamp<long long>(interval, MIN_ROLE_CONFIRMATION_MS, std::numeric_limits<int>::max()));
}

double SensorController::_recent_stream_window_s() const {
    // Two and a half sample periods tolerate a late or lost reading: at 1000 ms that is 2.5 s. At
    // fast rates the fixed minimum takes over.
    return std::max(MIN_RECENT_STREAM_S, _rate_for_timing_ms() * 2.5 / 1000.0);
}

bool SensorController::_scalar_stream_is_recent() const {
    // Without a reading on this connection the stream counts as not recent.
    return _last_scalar_received_at &&
           _clock() - *_last_scalar_received_at <= _recent_stream_window_s();
}

bool SensorController::_slave_operation_active() const {
    // An armed watch counts as Slave operation even if the role shown is something else, because
    // the sensor has reported Slave mode or a missing clock. An empty pending role compares
    // unequal to slave.
    return _pending_role == SyncRole::slave || _sync_role == SyncRole::setting_slave ||
           _sync_role == SyncRole::verifying_slave || _sync_role == SyncRole::slave ||
           _slave_watch_started_at.has_value();
}

// Ends the wait in all its parts, including its timer. Callers that still need the requested role
// must copy it first, and the protective flag is left for them to handle.
void SensorController::_clear_pending_role() {
    _pending_role.reset();
    _pending_role_confirmed = false;
    _reported_role_waiting_for_stream.reset();
    _role_command_timeout->stop();
}

void SensorController::_request_sync_role(SyncRole role, const QByteArray& command) {
    // One user request at a time. Protective recovery does not pass through here, so it can
    // replace a Slave request that is still waiting.
    if (_pending_role) {
        emit app_message(QStringLiteral("A mode change is already waiting for confirmation."));
        return;
    }
    // Sent before any state changes, so a refusal leaves role, controls and watch as they were.
    if (!_send_sensor_command(command)) {
        emit app_message(QStringLiteral("Mode command could not be queued."));
        return;
    }
    // Recorded in the order of sending; on_command_written and on_command_write_failed take
    // entries off the front.
    _role_commands_unwritten.push_back(command);
    _pending_role = role;
    _pending_role_confirmed = false;
    _reported_role_waiting_for_stream.reset();
    _protective_master_recovery = false;
    // A Master request ends the Slave operation the watch guards; a Slave request keeps it.
    if (role == SyncRole::master) _disarm_slave_data_watch();
    DeviceControls controls = _device_controls;
    controls.role_buttons = false;
    _set_device_controls(controls);
    _set_sync_role(setting(role));
    emit app_message(QStringLiteral("%1 command queued; waiting for the sensor's mode response "
                                    "and continued scalar data…")
                         .arg(capitalised_text(role)));
    // Worked out anew for each request, since the data rate may have changed since the last one.
    _role_command_timeout->set_interval(_confirmation_interval_ms());
    _role_command_timeout->start();
}

void SensorController::_on_role_command_timeout() {
    if (!_pending_role) return;
    // Copied because clearing the request empties it, while the branches below depend on which
    // role was asked for.
    const SyncRole requested = *_pending_role;
    _clear_pending_role();
    if (requested == SyncRole::slave) {
        // No protective action from the time-out itself: only the watch or ISR.Er1 start one.
        _set_sync_role(_slave_watch_started_at ? SyncRole::verifying_slave : SyncRole::unknown);
        // Lets the next measurement trigger a single mode query. It has to follow _set_sync_role,
        // and it reads the role just set, so the query is due only while the watch is still armed.
        _slave_verification_query_due = _sync_role == SyncRole::verifying_slave;
        _restore_device_controls();
        emit app_message(QStringLiteral(
            "Slave mode has not yet been verified. Protective Master is triggered only by ISR.Er1 "
            "or a five-second loss of scalar data while the sensor is identified as Slave."));
        return;
    }
    const bool protective = _protective_master_recovery;
    _protective_master_recovery = false;
    _set_sync_role(protective ? SyncRole::recovery_failed : SyncRole::unknown);
    _restore_device_controls();
    if (protective) {
        emit app_message(QStringLiteral(
            "Protective Master command was sent, but Master mode and continued scalar data were "
            "not confirmed. Reboot or power-cycle this sensor."));
    } else {
        emit app_message(QStringLiteral("%1 mode was not confirmed by both a matching mode "
                                        "response and continued scalar data. Controls restored.")
                             .arg(capitalised_text(requested)));
    }
}

void SensorController::_arm_slave_data_watch() {
    // The first start time is kept, so repeated reports do not postpone the action: armed at 10 s
    // and reported again at 13 s, a sensor without data is acted on from 15 s, not 18 s.
    if (!_slave_watch_started_at) _slave_watch_started_at = _clock();
}

void SensorController::_disarm_slave_data_watch() { _slave_watch_started_at.reset(); }

void SensorController::_check_slave_data_continuity() {
    // While a recovery is running its own time-out decides the outcome, so the watch must not
    // start a second one.
    if (!_slave_watch_started_at || !_connected_port || _protective_master_recovery) return;
    // Counts from the later of arming and latest reading. Armed at 10 s with the last reading at 8
    // s, the five seconds run from 10; with a reading at 12 s they run from 12.
    double reference = *_slave_watch_started_at;
    if (_last_scalar_received_at && *_last_scalar_received_at >= reference) {
        reference = *_last_scalar_received_at;
    }
    if (_clock() - reference >= SLAVE_SCALAR_TIMEOUT_S) {
        _start_protective_master_recovery(QStringLiteral(
            "No continuous scalar magnetic data has been received from the Slave sensor for five "
            "seconds."));
    }
}

void SensorController::_start_protective_master_recovery(const QString& message) {
    // A second trigger during a running recovery is only reported. Sending Master again would also
    // restart the confirmation wait.
    if (_protective_master_recovery && _pending_role == SyncRole::master) {
        emit app_message(
            QStringLiteral("%1 Protective Master recovery is already underway.").arg(message));
        return;
    }
    _note_sync_clock_lost();
    // Replaces whatever request was pending, a Slave request included; its late write is then
    // passed over in on_command_written.
    _clear_pending_role();
    _disarm_slave_data_watch();
    // Set before the attempt to send, so that slave_failed is what remains if the Master command
    // cannot be queued. The controls are restored for the same case.
    _set_sync_role(SyncRole::slave_failed);
    _restore_device_controls();
    if (!_send_sensor_command(norv_commands::SELECT_MASTER)) {
        emit app_message(QStringLiteral("%1 Protective Master command could not be queued; "
                                        "reboot or power-cycle this sensor.")
                             .arg(message));
        return;
    }
    // Set only after the command was accepted. From here on a confirmation, mismatch or time-out
    // is reported as the outcome of the recovery rather than of a user request.
    _protective_master_recovery = true;
    // Kept for on_command_written, which repeats it so that the later message does not hide why
    // the mode was changed.
    _protective_recovery_reason = message;
    _role_commands_unwritten.push_back(norv_commands::SELECT_MASTER);
    _pending_role = SyncRole::master;
    DeviceControls controls = _device_controls;
    controls.role_buttons = false;
    _set_device_controls(controls);
    _set_sync_role(SyncRole::setting_master);
    emit app_message(QStringLiteral("%1 Protective Master command queued; waiting for Master MS "
                                    "Mode:1 and resumed scalar data.")
                         .arg(message));
    _role_command_timeout->set_interval(_confirmation_interval_ms());
    _role_command_timeout->start();
}

void SensorController::_note_sync_clock_lost() {
    // A role confirmed before the loss does not count.
    _role_confirmed_since_clock_loss = false;
    // The loss is latched: further losses raise no signal, though each one still voids the
    // confirmation above.
    if (_sync_clock_lost) return;
    _sync_clock_lost = true;
    emit sync_clock_lost_changed(true);
}

void SensorController::note_sync_complete() {
    // The loss is lifted only in this order: loss, then a role confirmed as Master or Slave, then
    // a completed sync. A sync that completes before the role is confirmed changes nothing.
    if (!_sync_clock_lost || !_role_confirmed_since_clock_loss) return;
    _sync_clock_lost = false;
    _role_confirmed_since_clock_loss = false;
    emit sync_clock_lost_changed(false);
}

void SensorController::_ask_unverified_slave() {
    // Cleared before sending, so each expired Slave request leads to one query at most, even if
    // the command is refused.
    _slave_verification_query_due = false;
    if (!_send_sensor_command(norv_commands::QUERY_MODE)) return;
    // Marks the next mode report as the answer, which makes _apply_mode_report announce it and
    // stop the time-out.
    _mode_query_outstanding = true;
    _mode_query_timeout->set_interval(_confirmation_interval_ms());
    _mode_query_timeout->start();
}

void SensorController::_on_mode_query_timeout() {
    if (!_mode_query_outstanding) return;
    _mode_query_outstanding = false;
    // The role may have been settled by other means in the meantime; then the missing answer no
    // longer matters.
    if (_sync_role != SyncRole::verifying_slave) return;
    emit app_message(QStringLiteral(
        "Slave mode could not be verified: the sensor did not answer the mode query. Press SYNC "
        "IN → SLAVE again."));
}

// Emits even when the role stays the same, so receivers have to cope with repeats. Setting any
// role but Master or Slave also takes back a confirmation gained since a clock loss.
void SensorController::_set_sync_role(SyncRole role) {
    _sync_role = role;
    // Only a mode report gives "master" or "slave".
    _role_confirmed_since_clock_loss =
        _sync_clock_lost && (role == SyncRole::master || role == SyncRole::slave);
    // The query exists to settle an unverified Slave, so any other role makes it pointless.
    if (role != SyncRole::verifying_slave) _slave_verification_query_due = false;
    emit sync_role_changed(role);
}

// ---- Timestamps ----

void SensorController::_track_timestamp(const NORVMeasurement& measurement) {
    // A single reading with a timestamp is enough to declare the field available, while declaring
    // it missing takes an unbroken run without one.
    if (measurement.timestamp_ms) {
        _timestamp_missing_streak = 0;
        // _set_timestamp_state emits on each call, so the test keeps a steady stream from raising
        // a signal per reading.
        if (_timestamp_state != TimestampState::available) {
            _set_timestamp_state(TimestampState::available);
        }
    } else {
        ++_timestamp_missing_streak;
        // While the toggle travels, the readings the sensor sent before it took the "m" still
        // arrive without a timestamp, many of them at fast data rates: only the time-out gives
        // up on the toggle, or a second press would turn the timestamps off again.
        if (_timestamp_missing_streak >= TIMESTAMP_MISSING_STREAK &&
            _timestamp_state != TimestampState::missing &&
            _timestamp_state != TimestampState::enabling) {
            _set_timestamp_state(TimestampState::missing);
        }
    }
}

void SensorController::enable_ms_timestamp() {
    // Pressing again while the toggle is under way does nothing, since the state is then
    // "enabling".
    if (_timestamp_state != TimestampState::missing) return;
    // "m" toggles the field, so it goes straight to the worker and only from "missing".
    if (!_send_to_sink(norv_commands::TOGGLE_MS_TIMESTAMP)) return;
    _timestamp_missing_streak = 0;
    _set_timestamp_state(TimestampState::enabling);
    // Two things can end "enabling" on an open connection: the first reading with a timestamp, or
    // this time-out, which returns to "missing" and so allows another attempt.
    _call_later_on_this_connection(TIMESTAMP_ENABLE_TIMEOUT_MS,
                                   [this] { _timestamp_enable_timeout(); });
}

void SensorController::_timestamp_enable_timeout() {
    // If a timestamp has arrived meanwhile the state is "available" and stays so.
    if (_connected_port && _timestamp_state == TimestampState::enabling) {
        _set_timestamp_state(TimestampState::missing);
    }
}

void SensorController::_set_timestamp_state(TimestampState state) {
    _timestamp_state = state;
    emit timestamp_state_changed(state);
}

// ---- Data rate ----

void SensorController::_apply_data_rate_report(const QString& run) {
    const std::optional<double> value = status_messages::data_rate_value(run);
    // Ties go to the even integer under the default rounding mode.
    const double rounded = value ? std::nearbyint(*value) : 0.0;
    // The range is tested on the double, because converting a value beyond the range of int is
    // undefined behaviour.
    if (!value || rounded > std::numeric_limits<int>::max()) {
        // An unreadable report changes nothing; a change waiting for it times out as usual.
        emit app_message(
            QStringLiteral("Ignored an unreadable data-rate report: \"%1\".").arg(run));
        return;
    }
    // Held as a whole number for comparison with the selectable rates, so 2.5 would become 2 and
    // 3.5 become 4, whereas the text below is made from the unrounded value.
    _data_rate_ms = static_cast<int>(rounded);
    emit current_rate_text_changed(
        QStringLiteral("Current: %1 ms").arg(number_format::general(*value)));
    emit data_rate_changed(_data_rate_ms);
    // During a change each report acknowledges the last step and leads to the next one, after a
    // short delay.
    if (_target_data_rate_ms) {
        _data_rate_timeout->stop();
        // Two reports close together schedule two continuations; the second must not send a
        // command while the first one's is still unacknowledged.
        _timers.call_later(DATA_RATE_CONTINUE_DELAY_MS, [this] {
            if (!_data_rate_timeout->is_active()) _continue_data_rate_change();
        });
    }
}

void SensorController::set_data_rate(int target_ms) {
    // The rate is reached by stepping through a fixed cycle, so a target outside it could not be
    // hit and is ignored.
    if (std::find(DATA_RATES_MS.begin(), DATA_RATES_MS.end(), target_ms) == DATA_RATES_MS.end()) {
        return;
    }
    _target_data_rate_ms = target_ms;
    _data_rate_attempts = 0;
    DeviceControls controls = _device_controls;
    controls.rate_controls = false;
    _set_device_controls(controls);
    // Without a known rate there is nothing to compare with the target, so the settings are
    // queried first; the report that comes back carries the change on through
    // _apply_data_rate_report.
    if (!_data_rate_ms) {
        emit app_message(QStringLiteral("Querying current data rate…"));
        if (_send_sensor_command(norv_commands::QUERY_SETTINGS)) {
            _data_rate_timeout->start();
        } else {
            _abort_data_rate_change(QStringLiteral("Sensor is not connected."));
        }
        return;
    }
    _continue_data_rate_change();
}

void SensorController::_continue_data_rate_change() {
    // Reached from a delayed call as well, by which time a close, reboot or abort may have cleared
    // either value.
    if (!_target_data_rate_ms || !_data_rate_ms) return;
    if (*_data_rate_ms == *_target_data_rate_ms) {
        _finish_data_rate_change();
        return;
    }
    // As many steps as the cycle has rates: more cannot reach a rate of the cycle.
    if (_data_rate_attempts >= static_cast<int>(DATA_RATES_MS.size())) {
        _abort_data_rate_change(QStringLiteral("Could not reach the selected data rate."));
        return;
    }
    // Counted per step, not per report. In a cycle of five rates, for example, attempts 0 to 4
    // each send a step and a sixth is refused.
    ++_data_rate_attempts;
    emit app_message(QStringLiteral("Changing data rate: %1 ms → %2 ms…")
                         .arg(*_data_rate_ms)
                         .arg(*_target_data_rate_ms));
    if (_send_sensor_command(norv_commands::NEXT_DATA_RATE)) {
        // Each step gets a full time-out of its own, so a long change is not cut short as a whole.
        _data_rate_timeout->start();
    } else {
        _abort_data_rate_change(QStringLiteral("Data-rate command could not be sent."));
    }
}

void SensorController::_end_data_rate_change() {
    _data_rate_timeout->stop();
    // Without a target, a late report or a continuation still scheduled no longer sends a step.
    _target_data_rate_ms.reset();
    DeviceControls controls = _device_controls;
    // Touches the rate controls alone, so role buttons locked by a pending mode change stay
    // locked.
    controls.rate_controls = _connected_port.has_value();
    _set_device_controls(controls);
}

void SensorController::_finish_data_rate_change() {
    _end_data_rate_change();
    emit app_message(QStringLiteral("Data rate set to %1 ms.")
                         .arg(_data_rate_ms ? QString::number(*_data_rate_ms) : QString()));
}

void SensorController::_abort_data_rate_change(const QString& reason) {
    _end_data_rate_change();
    // An empty reason stands for the time-out, whose timer calls this without an argument.
    emit app_message(reason.isEmpty() ? QStringLiteral("No data-rate acknowledgement received.")
                                      : reason);
}

void SensorController::query_settings() { _send_sensor_command(norv_commands::QUERY_SETTINGS); }

// ---- Reboot ----

void SensorController::reboot() {
    // If the command is not accepted, nothing below happens and the current state stays valid.
    if (!send_command(norv_commands::REBOOT, QStringLiteral("reboot requested"))) return;
    _clear_pending_role();
    _protective_master_recovery = false;
    _slave_verification_query_due = false;
    _mode_query_outstanding = false;
    _mode_query_timeout->stop();
    _disarm_slave_data_watch();
    // Forgotten because the follow-up uses an empty rate, like an unknown role, to tell that the
    // sensor has not answered yet.
    _data_rate_ms.reset();
    _target_data_rate_ms.reset();
    emit current_rate_text_changed(QStringLiteral("Current: rebooting…"));
    _set_sync_role(SyncRole::unknown);
    _set_device_controls({});
    // Ends the retries and the frame count of an earlier reboot before both timers start over.
    _end_reboot_follow_up();
    // Both timers run from now: this one restores the controls and sends the queries, the other
    // later judges whether data came back.
    _reboot_recovery_timer->start();
    _reboot_data_check_timer->start();
    emit data_rate_changed(std::nullopt);
}

void SensorController::_finish_reboot_recovery() {
    if (!_connected_port) return;
    _restore_device_controls();
    emit app_message(QStringLiteral("Reboot wait complete; controls restored and sensor queried."));
    query_sync_role();
    query_settings();
    // Frames read before now may have left the sensor before it rebooted.
    _frames_after_reboot_wait = 0;
    // on_measurement counts from here on, and _check_reboot_data_recovery reads the result.
    _counting_frames_after_reboot = true;
    _reboot_query_retries = 0;
    _reboot_query_timer->start();
}

void SensorController::_retry_reboot_queries() {
    if (!_connected_port) return;
    // Any role other than unknown means that a report or a new request has come in, so the mode
    // need not be asked for again.
    const bool mode_missing = _sync_role == SyncRole::unknown && !_pending_role;
    const bool rate_missing = !_data_rate_ms;
    // The chain ends when both answers are in or the retries are used up, because the timer is
    // restarted only below.
    if ((!mode_missing && !rate_missing) || _reboot_query_retries >= REBOOT_QUERY_RETRIES) return;
    ++_reboot_query_retries;
    // Only what is still missing is asked for, so an answered query is not repeated.
    if (mode_missing) query_sync_role();
    if (rate_missing) query_settings();
    _reboot_query_timer->start();
}

// Also resets the frame count, so a caller that needs the count has to read it first.
void SensorController::_end_reboot_follow_up() {
    _reboot_query_timer->stop();
    _counting_frames_after_reboot = false;
    _frames_after_reboot_wait = 0;
}

void SensorController::_check_reboot_data_recovery() {
    if (!_connected_port) return;
    // Read before the follow-up is ended, which sets the count to zero.
    const bool resumed = _frames_after_reboot_wait > 0;
    _end_reboot_follow_up();
    // Data without a mode report leaves the role open, so the user is asked to set it rather than
    // told that all is well.
    if (resumed && _sync_role == SyncRole::unknown && !_pending_role) {
        emit app_message(QStringLiteral(
            "Sensor data resumed after reboot, but the sensor has not reported its sync mode. "
            "Set its role with SYNC OUT → MASTER or SYNC IN → SLAVE."));
    } else if (resumed) {
        emit app_message(QStringLiteral("Sensor data resumed after reboot."));
    } else {
        emit app_message(QStringLiteral(
            "Reboot was sent but no NORV data resumed within 10 seconds. Restore the Slave input "
            "clock or power-cycle the sensor, then reconnect the COM port."));
    }
}

// ---- Data flow ----

void SensorController::_check_data_flow() {
    if (!_connected_port || !_opened_at) return;
    // Since the latest reading, or since the port opened when none has come.
    const double since = std::max(*_opened_at, _last_scalar_received_at.value_or(*_opened_at));
    const double silent_s = _clock() - since;
    // Gaps within the recent window are normal at the current rate and clear any silence shown.
    if (silent_s <= _recent_stream_window_s()) {
        _set_data_silence(std::nullopt);
        return;
    }
    // Whole seconds keep the signal quiet between ticks: 3.2 s and 3.9 s both give 3, and
    // _set_data_silence ignores the repeat. The upper limit keeps the conversion within the range
    // of int.
    _set_data_silence(
        static_cast<int>(std::min<double>(std::floor(silent_s), std::numeric_limits<int>::max())));
}

void SensorController::_set_data_silence(std::optional<int> silent_s) {
    // Two empty values compare equal, so clearing the silence on each measurement costs no signal
    // while data flows.
    if (silent_s == _data_silence_s) return;
    _data_silence_s = silent_s;
    emit data_silence_changed(silent_s);
}
