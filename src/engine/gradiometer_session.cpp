/*
 * Ties two sensors to one gate, one sync workflow and one recording. Calls from outside update the
 * stored snapshots or the monitor, then the gate is evaluated and pushed to the views, the
 * recorder, the event log and the stall monitor. The sync status is a small state machine in
 * _sync_notice, moved by role reports, sync events, the time-out and the gate. A recording starts
 * the stall watch and the session log together; stopping it or a failed write ends both. State is
 * stored before the signals that announce it, because receivers may read it back.
 */
#include "gradiometer_session.h"

#include <QFileInfo>
#include <QTimer>
#include <utility>

#include "monotonic_clock.h"

GradiometerSession::GradiometerSession(SensorCommands& sensors, QObject* parent)
    : QObject(parent), _commands(sensors), _clock([] { return monotonic_seconds(); }) {
    // The session is the timer's context object, so Qt drops the pending action when the session
    // is destroyed and the captured pointer is not used afterwards.
    _single_shot = [this](int delay_ms, std::function<void()> action) {
        QTimer::singleShot(delay_ms, Qt::PreciseTimer, this, std::move(action));
    };
    // Owned by the session through its parent. It is only set up here; start_recording starts it
    // and _end_stall_watch stops it.
    _stall_timer = new QTimer(this);
    _stall_timer->setInterval(RECORDING_STALL_CHECK_MS);
    _stall_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(_stall_timer, &QTimer::timeout, this, [this] { check_recording_stall(); });
}

GradiometerSession::~GradiometerSession() = default;

void GradiometerSession::set_clock(Clock clock) { _clock = std::move(clock); }

void GradiometerSession::set_single_shot(SingleShot single_shot) {
    _single_shot = std::move(single_shot);
}

// Computes the gate afresh from the stored snapshots and emits nothing, so asking has no effect on
// views or recorder.
GateDecision GradiometerSession::gate() const {
    return gradiometer_gate(_sensors[0], _sensors[1], _monitor.status(), checked_serials());
}

RecordedSerials GradiometerSession::checked_serials() const {
    RecordedSerials checked;
    // Outside a recording both entries are absent, and the serial number test of the gate cannot
    // close it.
    if (!_recorder.active()) return checked;
    for (std::size_t i = 0; i < checked.size(); ++i) {
        // A sensor whose driver has never reported a serial number is left out. Otherwise the gate
        // would wait for an answer that does not come and stay closed for the whole recording.
        if (_serial_reported[i]) checked[i] = _recorded_serials[i];
    }
    return checked;
}

// The order is what makes the gate trustworthy: the monitor has taken the reading before the
// gate is evaluated, and the gate is decided before the views and the recorder see the reading,
// so the reading that opens the gate is the first one offered for pairing.
void GradiometerSession::on_measurement(SensorId sensor, const NORVMeasurement& measurement) {
    const TimestampSyncStatus status = _monitor.add(sensor_letter(sensor), measurement);
    _update_gate(status, true);
    emit measurement_routed(sensor, measurement);
    _record(sensor, measurement);
}

void GradiometerSession::on_sensor_state(SensorId sensor, const SensorSnapshot& state,
                                         SensorChange change) {
    // Compares with the old snapshot, so it must run before the assignment below. Repeated reports
    // of the same connection state are not logged.
    if (state.connected != _sensor(sensor).connected && _recorder.active()) {
        _events.connection_changed(sensor, state.connected);
        _check_session_log();
    }
    // Stored before the switch, since the handlers called there read _sensors and not the
    // argument.
    _sensor(sensor) = state;
    switch (change) {
        case SensorChange::connection:
            _update_sync_controls();
            break;
        case SensorChange::sync_role:
            // The sync controls learn of a role change before the gate does.
            _update_sync_controls();
            _update_gate(_monitor.status(), false);
            break;
        case SensorChange::timestamp_state:
            _on_timestamp_state(sensor);
            break;
        case SensorChange::data_rate:
        case SensorChange::sync_clock_lost:
            _update_gate(_monitor.status(), false);
            break;
        case SensorChange::serial_number:
            // Set before the two calls below, which reach checked_serials and would skip this
            // sensor otherwise. Nothing in the session clears it again, so later recordings are
            // checked from their start.
            _serial_reported[static_cast<std::size_t>(sensor_index(sensor))] = true;
            _log_replaced_sensors();
            _update_gate(_monitor.status(), false);
            break;
    }
}

void GradiometerSession::_log_replaced_sensors() {
    const RecordedSerials checked = checked_serials();
    for (const SensorId id : BOTH_SENSORS) {
        const auto i = static_cast<std::size_t>(sensor_index(id));
        const std::optional<QString>& reported = _sensors[i].serial_number;
        if (!checked[i] || !_sensors[i].connected || !reported) continue;
        const QString serial = reported->trimmed();
        // Only the latest replacement is remembered. With 12 recorded, a report of 15 is logged
        // and a second 15 is not; 16 is logged, and so is a 15 that follows it.
        if (serial == checked[i]->trimmed() || _logged_replacements[i] == serial) continue;
        _logged_replacements[i] = serial;
        _events.sensor_replaced(id, checked[i]->trimmed(), serial);
        _check_session_log();
    }
}

void GradiometerSession::_on_timestamp_state(SensorId sensor) {
    const TimestampState state = _sensor(sensor).timestamp_state;
    emit timestamp_state_changed(sensor, state);
    if (state != TimestampState::available) {
        // The monitor forgets this sensor's readings before its status is taken below, so the gate
        // is not judged on timing from before the timestamps went away.
        _monitor.clear_sensor(sensor_letter(sensor));
    }
    _update_gate(_monitor.status(), true);
}

// The status comes from the caller, so the gate and both signals describe the same moment. The
// recorder has the new gate when this returns, which on_measurement relies on before it records
// the reading.
void GradiometerSession::_update_gate(const TimestampSyncStatus& status, bool timing_changed) {
    const GateDecision gate = gradiometer_gate(_sensors[0], _sensors[1], status, checked_serials());
    // The parameter has the same name as the signal and hides it; this-> reaches the signal.
    if (timing_changed) emit this->timing_changed(status, gate.enabled);
    emit gate_changed(gate, status);
    _recorder.set_gradiometer_enabled(gate.enabled);
    if (_recorder.active()) {
        _events.gate_changed(gate);
        _check_session_log();
    }
    // The stall monitor gets the reason along with the state, and the slowest interval just below,
    // each time the gate is evaluated.
    _stall_monitor.set_gate(gate.enabled, gate.reason);
    _stall_monitor.set_sample_interval_ms(
        slowest_sample_interval_ms(_sensors[0], _sensors[1], status));
    _follow_gate_in_sync_status(gate);
}

// A sync confirmation stays on show only while the gate agrees with it. The monitor's own
// verdict closes the gate for a while after every sync (it measures the cadence anew); that
// replaces the confirmation only once the gate had opened since.
void GradiometerSession::_follow_gate_in_sync_status(const GateDecision& gate) {
    // After a sync the monitor's closing leaves the confirmation alone. Once the gate has opened,
    // the next closing of any kind replaces it; a closing by the settings, such as differing data
    // rates, replaces it at once. The notices none, waiting and cable_fault are not touched here.
    if (_sync_notice == SyncNotice::complete && gate.enabled) {
        _gate_opened_since_sync_complete = true;
    } else if (_sync_notice == SyncNotice::complete &&
               (!gate.closed_by_monitor || _gate_opened_since_sync_complete)) {
        _sync_notice = SyncNotice::gate_closed;
        _show_sync_status(gate.reason, false, true);
    } else if (_sync_notice == SyncNotice::gate_closed) {
        if (gate.enabled) {
            // The confirmation comes back with the gate. The flag is set as well, so the next
            // closing by the monitor replaces the text without delay.
            _sync_notice = SyncNotice::complete;
            _gate_opened_since_sync_complete = true;
            _show_sync_status(sync_text::complete(), true, false);
        } else if (_sync_status.text != gate.reason) {
            // The gate is evaluated with every reading; comparing the text first keeps an
            // unchanged reason from being sent again each time.
            _show_sync_status(gate.reason, false, true);
        }
    }
}

void GradiometerSession::_update_sync_controls() {
    const SensorSnapshot& a = _sensors[0];
    const SensorSnapshot& b = _sensors[1];
    const SyncReadiness readiness = sync_readiness(a, b);
    _set_sync_available(readiness.master.has_value());
    // A Slave that lost its input clock is soon returned to Master; the cable stays the cause
    // until the operator sets a Slave again, syncs, or a sensor goes away.
    if (_sync_notice == SyncNotice::cable_fault && a.connected && b.connected &&
        !slave_requested(a, b)) {
        // The notice stays cable_fault, so further role or connection reports keep showing the
        // cable until the condition above fails.
        _show_sync_status(sync_text::needs_clock(), false, true);
        return;
    }
    // Drops a waiting or complete notice too. A time-out still under way then finds nothing to
    // replace.
    _sync_notice = SyncNotice::none;
    _show_sync_status(readiness.text, false, false);
}

bool GradiometerSession::sync_sensors() {
    const SyncReadiness readiness = sync_readiness(_sensors[0], _sensors[1]);
    // The trigger is sent only when a Master exists. Both failures return before the monitor or
    // the status is touched.
    if (!readiness.master || !_commands.send_sync_trigger(*readiness.master)) {
        return false;
    }
    // The gate is not evaluated here; the next reading evaluates it against the cleared monitor.
    _monitor.clear();
    // Taken after the clearing, so the views see the emptied monitor. The gate in this signal is
    // for display; recorder and stall monitor are not told here.
    const TimestampSyncStatus status = _monitor.status();
    emit timing_changed(
        status, gradiometer_gate(_sensors[0], _sensors[1], status, checked_serials()).enabled);
    // Withdrawn while an answer is awaited. A sync event, the time-out or a role or connection
    // report decides it anew.
    _set_sync_available(false);
    _sync_notice = SyncNotice::waiting;
    // The confirmation of an earlier sync, if any, keeps its look until this one is answered.
    _show_sync_status(sync_text::waiting_for_confirmation(_sensor(*readiness.master).name),
                      _sync_status.complete, false);
    // Never cancelled: a later trigger's wait may be ended by an earlier trigger's time-out.
    _single_shot(SYNC_CONFIRMATION_TIMEOUT_MS, [this] { _sync_confirmation_timeout(); });
    return true;
}

void GradiometerSession::_sync_confirmation_timeout() {
    // Anything that replaced the waiting text in the meantime wins.
    if (_sync_notice == SyncNotice::waiting) {
        _sync_notice = SyncNotice::none;
        _show_sync_status(sync_text::no_confirmation(), false, false);
    }
    // Runs even when the text was replaced, and asks for the readiness again because roles or
    // connections may have changed during the wait.
    _set_sync_available(sync_readiness(_sensors[0], _sensors[1]).master.has_value());
}

void GradiometerSession::on_sync_event(SensorId /*sensor*/, SyncEvent event) {
    // Either sensor may report an event, at any time, not only after a trigger.
    if (event == SyncEvent::complete) {
        // Both sensors learn that their timing is fresh.
        for (const SensorId sensor : BOTH_SENSORS) _commands.note_sync_complete(sensor);
        _sync_notice = SyncNotice::complete;
        // The gate has to open once after this sync before a closing by the monitor counts against
        // the confirmation.
        _gate_opened_since_sync_complete = false;
        _show_sync_status(sync_text::complete(), true, false);
    } else if (event == SyncEvent::needs_clock) {
        _sync_notice = SyncNotice::cable_fault;
        _show_sync_status(sync_text::needs_clock(), false, true);
    }
    // Reached for every event, including those that change no text, so a withdrawn sync offer is
    // decided again.
    _set_sync_available(sync_readiness(_sensors[0], _sensors[1]).master.has_value());
}

void GradiometerSession::_set_sync_available(bool available) {
    _sync_available = available;
    emit sync_available_changed(available);
}

void GradiometerSession::_show_sync_status(const QString& text, bool complete, bool warning) {
    // Stored first, so a receiver that calls sync_status() from the signal gets the new value.
    _sync_status = {text, complete, warning};
    emit sync_status_changed(_sync_status);
}

void GradiometerSession::on_command_sent(SensorId sensor, const QByteArray& command) {
    if (!_recorder.active()) return;
    // Each logging call is followed by _check_session_log, because a failure is noticed by reading
    // the error afterwards.
    _events.command_sent(sensor, command);
    _check_session_log();
}

void GradiometerSession::on_not_published(const QString& reason) {
    if (!_recorder.active()) return;
    _events.not_published(reason);
    _check_session_log();
}

void GradiometerSession::on_connection_error(SensorId sensor, const QString& message) {
    if (!_recorder.active()) return;
    _events.connection_error(sensor, message);
    _check_session_log();
}

void GradiometerSession::set_session_log_clock(SessionLog::Clock clock) {
    _events.set_clock(std::move(clock));
}

QStringList GradiometerSession::existing_recording_files(const QString& selected_path) {
    // The log's path is derived from the recording's path, not from the selected one, so both
    // names belong to the file that would be opened.
    const QString recording = CSVRecorder::output_path(selected_path);
    QStringList existing;
    for (const QString& path : {recording, SessionLog::path_for(recording)}) {
        if (QFileInfo::exists(path)) existing << path;
    }
    return existing;
}

QString GradiometerSession::start_recording(const QString& selected_path,
                                            const std::optional<QString>& sensor_a_serial,
                                            const std::optional<QString>& sensor_b_serial) {
    // Filled by position: the third member takes the serial number and the others stay empty. A
    // change to the order of the members has to be followed here.
    const SensorSetup a{std::nullopt, std::nullopt, sensor_a_serial, std::nullopt, {}};
    const SensorSetup b{std::nullopt, std::nullopt, sensor_b_serial, std::nullopt, {}};
    return start_recording(selected_path, a, b);
}

QString GradiometerSession::start_recording(const QString& selected_path,
                                            const SensorSetup& sensor_a,
                                            const SensorSetup& sensor_b) {
    // If this throws, nothing below runs: no serial numbers are replaced, no log is begun and no
    // stall watch is started.
    const QString path =
        _recorder.start(selected_path, sensor_a.serial_number, sensor_b.serial_number);
    // Lets the new recording report a log failure of its own, even if the previous one already
    // did.
    _session_log_failure_reported = false;
    // The header's serial numbers, as the recorder writes them: a blank one holds no sensor.
    const std::array<const SensorSetup*, 2> setups = {&sensor_a, &sensor_b};
    for (std::size_t i = 0; i < setups.size(); ++i) {
        const std::optional<QString>& serial = setups[i]->serial_number;
        _recorded_serials[i].reset();
        // A serial number " 12 " is kept as "12"; one of blanks only stays absent, and its column
        // then accepts either sensor.
        if (serial && !serial->trimmed().isEmpty()) _recorded_serials[i] = serial->trimmed();
        _logged_replacements[i].reset();
    }
    // Follows the loop because gate() reads the recorded serial numbers set there, and they count
    // only while the recorder is active.
    _events.begin(path, _sensors, {sensor_a, sensor_b}, gate());
    _check_session_log();
    _recording_started_at = _clock();
    _stall_reported = false;
    // Takes the same instant as the elapsed time, so both count from one start.
    _stall_monitor.start(*_recording_started_at);
    _stall_timer->start();
    return path;
}

RecordingSummary GradiometerSession::stop_recording() {
    RecordingSummary summary;
    // Read before the stop. It keeps the log from being ended a second time when a write failure
    // has already ended the recording, or when none was running.
    const bool was_active = _recorder.active();
    // A sensor held to the recording's serial number may pass the gate once it has ended.
    const RecordedSerials checked = checked_serials();
    summary.path = _recorder.stop();
    // Ends the watch before its totals are read for the summary and for the log.
    _end_stall_watch();
    summary.error = _recorder.last_error();
    summary.rows = _recorder.rows();
    summary.interruptions = _stall_monitor.interruptions();
    summary.seconds_without_pairs = _stall_monitor.seconds_without_pairs();
    if (was_active) _end_session_log(summary.error);
    summary.session_log_error = _events.error();
    // Needed only if a serial number was being checked; those tests have just dropped out, and the
    // gate may differ without any new report from a sensor.
    if (checked != RecordedSerials{}) _update_gate(_monitor.status(), false);
    return summary;
}

void GradiometerSession::_end_session_log(const QString& error) {
    _events.end({_recorder.rows(), _stall_monitor.interruptions(),
                 _stall_monitor.seconds_without_pairs(), error});
    _check_session_log();
}

void GradiometerSession::_check_session_log() {
    // One signal per recording: start_recording resets the flag, and later events with the same
    // error stay silent.
    if (_events.error().isEmpty() || _session_log_failure_reported) return;
    _session_log_failure_reported = true;
    emit session_log_failed(_events.error());
}

std::optional<double> GradiometerSession::recording_elapsed_seconds() const {
    // Absent as well after a write failure, since _end_stall_watch has reset the start time.
    if (!_recording_started_at || !_recorder.active()) return std::nullopt;
    return _clock() - *_recording_started_at;
}

void GradiometerSession::_record(SensorId sensor, const NORVMeasurement& measurement) {
    const QString letter = sensor_letter(sensor);
    // Activity and row count are kept from before the call, because add_measurement can change
    // both and only the difference tells what happened.
    const bool was_active = _recorder.active();
    const std::int64_t rows_before = _recorder.rows();
    // Stalls are timed by when the readings arrived, not by when this thread got to them.
    if (was_active) {
        _stall_monitor.reading_received(letter, measurement.host_time,
                                        measurement.timestamp_ms.has_value());
    }
    const bool recorded = _recorder.add_measurement(letter, measurement);
    // Three outcomes: the recorder went inactive, which is a failure; the row count moved, which
    // is a written pair; or neither, as when a reading is still without its partner.
    if (was_active && !recorded && !_recorder.active()) {
        // A write failure stopped the recorder.
        _end_stall_watch();
        // Watch and log are closed before the signal, so a receiver finds the recording fully
        // ended.
        _end_session_log(_recorder.last_error());
        emit recording_failed(_recorder.last_error());
    } else if (recorded && _recorder.rows() != rows_before) {
        _stall_monitor.pair_written(measurement.host_time);
        if (measurement.timestamp_ms) _events.pair_written(*measurement.timestamp_ms);
        _check_session_log();
        // Going from 99 to 100 rows reports progress, 100 to 101 does not. After a reported stall
        // the first new row is reported whatever its number.
        if (_stall_reported || _recorder.rows() % RECORDING_PROGRESS_ROWS == 0) {
            _stall_reported = false;
            emit recording_progress(_recorder.rows());
        }
    }
}

void GradiometerSession::check_recording_stall() {
    if (!_recorder.active()) return;
    const std::optional<RecordingStallMonitor::Stall> stall = _stall_monitor.stall(_clock());
    if (stall) {
        _stall_reported = true;
        emit recording_stalled(*stall);
    } else if (_stall_reported) {
        // The stall can end without a row passing through _record first. Whichever of the two sees
        // it clears the flag, so the recovery is reported once.
        _stall_reported = false;
        emit recording_progress(_recorder.rows());
    }
}

// Also runs when stop_recording follows a write failure, so it must stand being called twice. It
// does not clear the monitor's totals itself; stop_recording reads them afterwards.
void GradiometerSession::_end_stall_watch() {
    _stall_monitor.stop(_clock());
    _stall_timer->stop();
    _stall_reported = false;
    _recording_started_at.reset();
}
