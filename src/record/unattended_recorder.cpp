/*
 * Runs a two-sensor recording unattended: it opens both ports, brings the pair to its roles,
 * millisecond timestamps and data rate, triggers a sync and records once the session's gate opens.
 * Controller signals call _advance(), which tests whether the current stage is done; _enter() then
 * sends the next stage's commands and arms its timeout. Readings pass from link to controller to
 * session. Before recording has begun, a sensor or set-up failure ends the run; afterwards it
 * leads to the reconnecting stage and the steps are taken again, while a write failure still ends
 * it. _finish() closes the run with the totals, and handlers check for the finished stage.
 */
#include "unattended_recorder.h"

#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>
#include <cmath>
#include <utility>

#include "csv_text.h"
#include "sensor_controller.h"
#include "sensor_link.h"
#include "session_log.h"

// One port with its controller and the recorder's own notes on it. It lives behind a unique_ptr,
// so its address stays the same; the lambdas in _wire() keep a raw pointer to it.
struct UnattendedRecorder::Sensor {
    SensorId id;
    QString name;  // as the session and the messages name it, "Sensor A"
    QString port;
    // Declared before the controller that sends through it.
    std::unique_ptr<SensorLink> link;
    std::unique_ptr<SensorController> controller;
    // The controller's latest app_message. The failure texts of the role and data rate steps quote
    // it as the reason.
    QString last_message;
    // Lost while recording and not yet opened again.
    bool lost = false;
    // Back after a loss: its readings wait until its serial number shows it is the same sensor.
    bool awaiting_serial = false;
    // As the port's reader last judged the data; absent while the port is closed.
    std::optional<StreamHealth> stream_health;
};

namespace {

// A role the sensor has reported, as opposed to one being set or verified.
bool role_settled(SyncRole role) {
    // The two failed roles count as settled because they are final answers: settling can go on and
    // request the role anew, and _role_request_refused() can tell a refusal from a request still
    // under way.
    switch (role) {
        case SyncRole::master:
        case SyncRole::slave:
        case SyncRole::other:
        case SyncRole::slave_failed:
        case SyncRole::recovery_failed:
            return true;
        default:
            return false;
    }
}

// Cuts to whole seconds, and anything not above zero reads 00:00:00. For example 3725.9 gives
// 01:02:05. Two digits are the minimum width, so 100 hours read 100:00:00 and do not wrap.
QString elapsed_text(double seconds) {
    const long long total = seconds > 0.0 ? static_cast<long long>(seconds) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600, 2, 10, QLatin1Char('0'))
        .arg((total % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

// "1 interruption", "2 interruptions".
QString count_text(long long count, const QString& singular, const QString& plural) {
    // The C locale keeps the digits the same whatever locale the program runs in. Zero takes the
    // plural.
    return QStringLiteral("%1 %2").arg(QLocale::c().toString(count),
                                       count == 1 ? singular : plural);
}

QString verdict_text(const TimestampSyncStatus& status) {
    // Tested before ready, so a status with both flags set reads as NEEDS SYNC.
    if (status.needs_sync) return QStringLiteral("NEEDS SYNC");
    if (status.ready) return QStringLiteral("TIMING OK");
    return QStringLiteral("WAITING");
}

}  // namespace

// Builds and wires the parts but opens no port; that is left to start(). The initialisers after
// _settings read the member and not the parameter, which has been moved from by then, so _settings
// has to stay declared ahead of them.
UnattendedRecorder::UnattendedRecorder(Settings settings, TimerSource& timers, Clock clock,
                                       QObject* parent)
    : QObject(parent),
      _settings(std::move(settings)),
      _timers(timers),
      _clock(std::move(clock)),
      _files(_settings.selected_path),
      _retention(_files, _settings.keep_days),
      _free_space([](const QString& folder) -> std::optional<qint64> {
          // Takes a folder and answers for the volume that holds it. bytesAvailable() counts what
          // the current user may use, which can be less than what is free. No value means unknown,
          // and _check_free_space() does not stop a recording for that.
          const QStorageInfo storage(folder);
          if (!storage.isValid()) return std::nullopt;
          return storage.bytesAvailable();
      }),
      _period(_settings.split) {
    // Registers the type so that finished() can carry it through a queued connection. The static
    // makes the registration run once, however many recorders are created.
    static const int registered = qRegisterMetaType<RecorderExit>();
    Q_UNUSED(registered);
    // As a Qt child the session is deleted by the QObject base class, after this class's own
    // members are gone.
    _session = new GradiometerSession(*this, this);
    _session->set_clock(_clock);
    // The session's delayed actions run on the same timer source as the recorder's own timers, so
    // whoever supplies that source controls both.
    _session->set_single_shot([this](int delay_ms, std::function<void()> action) {
        _timers.call_later(delay_ms, std::move(action));
    });

    for (const SensorId id : BOTH_SENSORS) {
        auto sensor = std::make_unique<Sensor>();
        sensor->id = id;
        sensor->name = QStringLiteral("Sensor %1").arg(sensor_letter(id));
        sensor->port = id == SensorId::a ? _settings.port_a : _settings.port_b;
        sensor->link = std::make_unique<SensorLink>();
        sensor->controller = std::make_unique<SensorController>(*sensor->link, _timers, _clock);
        _sensors[sensor_index(id)] = std::move(sensor);
    }
    // Done in a second loop, once both entries are filled: the handlers look at the pair through
    // _both_connected(), which dereferences both.
    for (const SensorId id : BOTH_SENSORS) _wire(_sensor(id));

    QObject::connect(_session, &GradiometerSession::gate_changed, this,
                     [this](const GateDecision& gate, const TimestampSyncStatus& status) {
                         _on_gate(gate, status);
                     });
    QObject::connect(
        _session, &GradiometerSession::sync_status_changed, this, [this](const SyncStatus& status) {
            // Both sensors report a completed sync; it is said once.
            if ((_stage == Stage::syncing || _recording_begun) && status.text != _last_sync_text) {
                emit event(QStringLiteral("Sync: %1").arg(status.text));
            }
            // Kept even when nothing was told. A text first seen before the syncing stage is
            // therefore not announced there unless another text came in between.
            _last_sync_text = status.text;
        });
    QObject::connect(_session, &GradiometerSession::sync_available_changed, this,
                     [this](bool available) { _on_sync_available(available); });
    // Holds the latest report of the stall now running. It is added to the ended stalls when pairs
    // are written again.
    QObject::connect(_session, &GradiometerSession::recording_stalled, this,
                     [this](const RecordingStallMonitor::Stall& stall) { _stall = stall; });
    // Pairs are being written again, so the running stall moves to the ended ones. After a stall
    // last reported at 4 s and a later one at 3 s, the open file has 7 s without pairs in
    // metrics().
    QObject::connect(_session, &GradiometerSession::recording_progress, this, [this](std::int64_t) {
        if (_stall) _ended_stall_seconds += _stall->seconds;
        _stall.reset();
    });
    QObject::connect(_session, &GradiometerSession::session_log_failed, this,
                     [this](const QString& error) {
                         emit event(QStringLiteral("The session log could not be written: %1; the "
                                                   "recording goes on.")
                                        .arg(error));
                     });
    QObject::connect(_session, &GradiometerSession::recording_failed, this,
                     [this](const QString& error) {
                         _finish(RecorderExit::write_failure,
                                 QStringLiteral("Writing the recording failed: %1").arg(error));
                     });

    _step_timer = _timers.create_timer(QLatin1String(STEP_TIMER), STEP_TIMEOUT_MS, true,
                                       [this] { _step_timed_out(); });
    _sync_timer = _timers.create_timer(QLatin1String(SYNC_TIMER), _settings.sync_timeout_ms, true,
                                       [this] { _sync_timed_out(); });
    _sync_retry_timer = _timers.create_timer(QLatin1String(SYNC_RETRY_TIMER), SYNC_RETRY_MS, true,
                                             [this] { _retry_sync_trigger(); });
    _reconnect_timer = _timers.create_timer(QLatin1String(RECONNECT_TIMER), RECONNECT_INTERVAL_MS,
                                            true, [this] { _retry_lost_sensors(); });
    _repair_timer = _timers.create_timer(QLatin1String(REPAIR_TIMER), REPAIR_DELAY_MS, true,
                                         [this] { _repair(); });
    // The free space is looked at first. When that check ends the run it has already printed a
    // last line with the reason, so no ordinary line follows.
    _progress_timer =
        _timers.create_timer(QLatin1String(PROGRESS_TIMER), PROGRESS_INTERVAL_MS, false, [this] {
            if (_check_free_space()) _print_progress();
        });
    // The 0 stands in for a missing duration and is not used, because the timer is started only
    // when a duration was given.
    _duration_timer = _timers.create_timer(
        QLatin1String(DURATION_TIMER), _settings.duration_ms.value_or(0), true, [this] { stop(); });
}

// Tells no totals and emits no finished(); both come from _finish().
UnattendedRecorder::~UnattendedRecorder() {
    // The session's signals must not reach a recorder whose members are going.
    QObject::disconnect(_session, nullptr, this, nullptr);
    for (const SensorId id : BOTH_SENSORS) {
        Sensor& sensor = _sensor(id);
        // Disconnected before the link is stopped, so that the closing of the port does not run
        // _on_closed() on a recorder being destroyed.
        QObject::disconnect(sensor.link.get(), nullptr, this, nullptr);
        QObject::disconnect(sensor.controller.get(), nullptr, this, nullptr);
        sensor.link->stop();
    }
}

// Connects one sensor's link, controller and recorder. Status lines and write results go straight
// from the link to the controller. Port events and readings come through the recorder, because the
// workflow and the session have to hear of them as well.
void UnattendedRecorder::_wire(Sensor& sensor) {
    SensorLink* link = sensor.link.get();
    SensorController* controller = sensor.controller.get();
    Sensor* s = &sensor;
    QObject::connect(link, &SensorLink::opened, this, [this, s] { _on_opened(*s); });
    // The controller takes a reading first, so that a timestamp state it changes reaches the
    // session before the reading does.
    QObject::connect(link, &SensorLink::measurement_received, this,
                     [this, s](const NORVMeasurement& measurement) {
                         s->controller->on_measurement(measurement);
                         // The controller's signals can have ended the run during the call above.
                         // A sensor whose serial number is awaited still feeds its controller, but
                         // the session sees none of its readings.
                         if (_stage == Stage::finished || s->awaiting_serial) return;
                         // Looked at before the reading is passed on, so the reading that sets off
                         // a split lands in the new file. A split that fails ends the run, hence
                         // the second test of the stage.
                         _split_if_due();
                         if (_stage == Stage::finished) return;
                         _session->on_measurement(s->id, measurement);
                         if (measurement.valid && measurement.timestamp_ms) {
                             // Noted for _split_if_due(), which takes equal last timestamps of
                             // both sensors as a finished pair. Readings that are invalid or carry
                             // no timestamp cannot complete a pair and are left out.
                             _last_timestamp[sensor_index(s->id)] = measurement.timestamp_ms;
                         }
                     });
    QObject::connect(link, &SensorLink::status_line_received, controller,
                     &SensorController::on_status_line);
    QObject::connect(link, &SensorLink::command_written, controller,
                     &SensorController::on_command_written);
    QObject::connect(link, &SensorLink::command_write_failed, controller,
                     &SensorController::on_command_write_failed);
    QObject::connect(link, &SensorLink::connection_error, this, [this, s](const QString& message) {
        // The session hears of the error first, since the handler after it may end the run and
        // with it the recording.
        if (_stage != Stage::finished) _session->on_connection_error(s->id, message);
        _on_connection_error(*s, message);
    });
    QObject::connect(link, &SensorLink::closed, this, [this, s] {
        s->stream_health.reset();
        _on_closed(*s);
    });
    QObject::connect(link, &SensorLink::stream_health, this,
                     [s](StreamHealth health) { s->stream_health = health; });

    // The session is told before the workflow moves, here and in the next two handlers: the
    // syncing stage decides by the session's gate, which must have seen the change by then.
    QObject::connect(controller, &SensorController::sync_role_changed, this, [this, s] {
        _report(*s, SensorChange::sync_role);
        _advance();
    });
    QObject::connect(controller, &SensorController::timestamp_state_changed, this, [this, s] {
        _report(*s, SensorChange::timestamp_state);
        _advance();
    });
    QObject::connect(controller, &SensorController::data_rate_changed, this, [this, s] {
        _report(*s, SensorChange::data_rate);
        _advance();
    });
    QObject::connect(controller, &SensorController::serial_number_changed, this,
                     [this, s] { _on_serial_number(*s); });
    // Does not call _advance(), as no stage waits for it. _enter() looks at the flag when the
    // Slave's role is next set up.
    QObject::connect(controller, &SensorController::sync_clock_lost_changed, this,
                     [this, s] { _report(*s, SensorChange::sync_clock_lost); });
    QObject::connect(controller, &SensorController::command_sent, this,
                     [this, s](const QByteArray& command) {
                         if (_stage != Stage::finished) _session->on_command_sent(s->id, command);
                     });
    QObject::connect(controller, &SensorController::sync_event, this, [this, s](SyncEvent e) {
        if (_stage != Stage::finished) _session->on_sync_event(s->id, e);
    });
    QObject::connect(controller, &SensorController::app_message, this,
                     [this, s](const QString& message) {
                         s->last_message = message;
                         if (_stage != Stage::finished) {
                             emit event(QStringLiteral("%1: %2").arg(s->name, message));
                         }
                     });
}

// Sends the sensor's whole state, not just the part that changed, so the session need not put it
// together from single reports; the change says what caused it. After the end of the run the
// session is told nothing more.
void UnattendedRecorder::_report(Sensor& sensor, SensorChange change) {
    if (_stage == Stage::finished) return;
    const SensorController& controller = *sensor.controller;
    SensorSnapshot snapshot;
    snapshot.name = sensor.name;
    snapshot.connected = controller.connected_port().has_value();
    snapshot.sync_role = controller.sync_role();
    snapshot.timestamp_state = controller.timestamp_state();
    snapshot.data_rate_ms = controller.data_rate_ms();
    snapshot.sync_clock_lost = controller.sync_clock_lost();
    _session->on_sensor_state(sensor.id, snapshot, change);
}

// The recorder holds no sync logic of its own for a single sensor. The command and its success are
// the controller's.
bool UnattendedRecorder::send_sync_trigger(SensorId sensor) {
    return _sensor(sensor).controller->send_sync_trigger();
}

void UnattendedRecorder::note_sync_complete(SensorId sensor) {
    _sensor(sensor).controller->note_sync_complete();
}

bool UnattendedRecorder::_both_connected() const {
    for (const auto& sensor : _sensors) {
        if (!sensor->controller->connected_port()) return false;
    }
    return true;
}

// ---- Ports ----

void UnattendedRecorder::start() {
    // The stage never returns to idle, so a recorder makes one run and a second call does nothing.
    if (_stage != Stage::idle) return;
    // Set before a port is opened, so that whatever the links report finds the run under way. One
    // step timeout covers both ports.
    _stage = Stage::opening;
    _step_timer->start();
    for (const SensorId id : BOTH_SENSORS) {
        Sensor& sensor = _sensor(id);
        emit event(QStringLiteral("Opening %1 on %2 at %3 baud…")
                       .arg(sensor.name, sensor.port)
                       .arg(_settings.baudrate));
        _open(sensor);
    }
}

void UnattendedRecorder::_open(Sensor& sensor) {
    // A worker is still there while a port is open or an attempt is running. The reconnect timer
    // can fire during a slow attempt, and this keeps the port from being opened twice.
    if (sensor.link->has_worker()) return;
    // Comes before open(), so the controller knows of the attempt before the link can report its
    // outcome.
    sensor.controller->on_connecting();
    sensor.link->open(sensor.port, _settings.baudrate);
}

void UnattendedRecorder::_on_opened(Sensor& sensor) {
    // The controller takes in the open port first, because the report and _both_connected() below
    // read the connection from it.
    sensor.controller->on_opened(sensor.port);
    _report(sensor, SensorChange::connection);
    if (_stage == Stage::finished) return;
    if (sensor.lost) {
        sensor.lost = false;
        // Another sensor may have been plugged into the port: nothing of it is recorded under
        // the serial number of the file's header.
        sensor.awaiting_serial = _file_serials[sensor_index(sensor.id)].has_value();
        emit event(QStringLiteral("%1 is back on %2; setting the pair up again.")
                       .arg(sensor.name, sensor.port));
    }
    // The last missing port ends the wait at once, without waiting for the reconnect timer. If the
    // other port is still closed, _advance() has nothing to do in this stage and the retries go
    // on.
    if (_stage == Stage::reconnecting && _both_connected()) {
        _reconnect_timer->stop();
        _enter(Stage::settling);
    } else {
        _advance();
    }
}

// Ends the run while nothing has been recorded. Later it only notes the loss; the change of stage
// and the next attempt to open the port are left to _on_closed().
void UnattendedRecorder::_on_connection_error(Sensor& sensor, const QString& message) {
    if (_stage == Stage::finished) return;
    if (!_recording_begun) {
        _finish(RecorderExit::sensor_error,
                QStringLiteral("%1 (%2): %3").arg(sensor.name, sensor.port, message));
        return;
    }
    if (sensor.lost) return;  // a failed attempt to open it again
    // Marks the loss so that it is counted and told once: when the port closes after this error,
    // _on_closed() finds the flag set, and _sensor_losses has risen by one, not two.
    sensor.lost = true;
    ++_sensor_losses;
    emit event(QStringLiteral("%1 lost (%2): %3 Opening it again every %4 s while the recording "
                              "lasts.")
                   .arg(sensor.name, sensor.port, message)
                   .arg(RECONNECT_INTERVAL_MS / 1000));
}

// Where a lost sensor turns the workflow to reconnecting. The recording file is not closed here,
// so a sensor that returns can continue in it.
void UnattendedRecorder::_on_closed(Sensor& sensor) {
    sensor.controller->on_closed();
    _report(sensor, SensorChange::connection);
    if (_stage == Stage::finished) return;
    if (!_recording_begun) {
        _finish(RecorderExit::sensor_error,
                QStringLiteral("%1 (%2): the port closed.").arg(sensor.name, sensor.port));
        return;
    }
    // True when the port closed with no error before it. After an error, or a failed attempt to
    // open the port again, the loss is already known.
    if (!sensor.lost) {
        sensor.lost = true;
        ++_sensor_losses;
        emit event(QStringLiteral("%1 lost (%2): the port closed. Opening it again every %3 s "
                                  "while the recording lasts.")
                       .arg(sensor.name, sensor.port)
                       .arg(RECONNECT_INTERVAL_MS / 1000));
    }
    // The set-up step that was under way cannot finish without this sensor, so its timers must not
    // report a failure on top of the loss.
    _step_timer->stop();
    _sync_timer->stop();
    _sync_retry_timer->stop();
    _repair_timer->stop();
    _stage = Stage::reconnecting;
    // An attempt that fails and closes again comes back through here, which starts the wait for
    // the next one.
    _reconnect_timer->start();
}

void UnattendedRecorder::_retry_lost_sensors() {
    if (_stage != Stage::reconnecting) return;
    // Both ports can be open here: _fail() uses the same stage and timer for a set-up step that
    // did not succeed, and then the steps are simply taken again.
    if (_both_connected()) {
        _enter(Stage::settling);
        return;
    }
    for (const SensorId id : BOTH_SENSORS) {
        Sensor& sensor = _sensor(id);
        if (!sensor.controller->connected_port()) _open(sensor);
    }
}

// ---- Workflow ----

void UnattendedRecorder::_advance() {
    // A step's own commands report state changes synchronously; they are looked at once the
    // step has been taken.
    if (_advancing) {
        // A nested call leaves a note instead of recursing. Several reports during one step lead
        // to a single further look.
        _advance_again = true;
        return;
    }
    _advancing = true;
    // _enter() ends with a call to _advance(), which inside this loop sets the flag. With a pair
    // that already has the right settings, one call thus walks from settling through both roles,
    // timestamps and data rate to syncing.
    do {
        _advance_again = false;
        _advance_once();
    } while (_advance_again);
    _advancing = false;
}

// Takes at most one step: it tests what the current stage waits for and enters the next one when
// that holds. A stage whose condition does not hold stays until a later report or its timeout.
void UnattendedRecorder::_advance_once() {
    switch (_stage) {
        case Stage::opening:
            if (_both_connected()) _enter(Stage::settling);
            break;
        case Stage::settling: {
            // Both sensors must have reported a settled role and a data rate, and neither may be
            // waiting for its serial number. Commands sent earlier would rest on settings not yet
            // known.
            bool known = true;
            for (const auto& sensor : _sensors) {
                known = known && role_settled(sensor->controller->sync_role()) &&
                        sensor->controller->data_rate_ms().has_value() && !sensor->awaiting_serial;
            }
            if (known) _enter(Stage::master_role);
            break;
        }
        case Stage::master_role:
        case Stage::slave_role: {
            const bool master_step = _stage == Stage::master_role;
            const Sensor& sensor = master_step ? _master() : _slave();
            const SyncRole wanted = master_step ? SyncRole::master : SyncRole::slave;
            const SyncRole role = sensor.controller->sync_role();
            // The role alone is not enough. A Slave set again after losing its input clock may
            // still report Slave from before, so the request has to be done with too.
            if (role == wanted && !sensor.controller->pending_role()) {
                _enter(master_step ? Stage::slave_role : Stage::timestamps);
            } else if (_role_request_refused() && !_role_check_queued) {
                // The controller says why right after the role it reports: the failure is
                // told once that message is in.
                _role_check_queued = true;
                // Remembered for the delayed check, which must not blame a later stage for this
                // refusal.
                const Stage stage = _stage;
                _timers.call_later(0, [this, stage] {
                    _role_check_queued = false;
                    // Looked at again because the role may have been confirmed, or the workflow
                    // have moved on or ended, since the check was queued.
                    if (_stage != stage || !_role_request_refused()) return;
                    const bool master = _stage == Stage::master_role;
                    const Sensor& refused = master ? _master() : _slave();
                    // A missing input clock says more than the recovery that followed it.
                    const SyncStatus& sync = _session->sync_status();
                    _fail(RecorderExit::sync_failure,
                          QStringLiteral("%1 could not be set to %2: %3")
                              .arg(refused.name,
                                   capitalised_text(master ? SyncRole::master : SyncRole::slave),
                                   sync.warning ? sync.text : refused.last_message));
                });
            }
            break;
        }
        case Stage::timestamps: {
            bool available = true;
            for (const auto& sensor : _sensors) {
                SensorController& controller = *sensor->controller;
                // Sent just to a sensor known to have no millisecond timestamps. In other states
                // the stage waits for the next report.
                if (controller.timestamp_state() == TimestampState::missing) {
                    controller.enable_ms_timestamp();
                }
                available = available && controller.timestamp_state() == TimestampState::available;
            }
            if (available) _enter(Stage::data_rate);
            break;
        }
        case Stage::data_rate: {
            // Without a requested rate both tests below are passed over, and the sensors keep the
            // rates they have.
            const std::optional<int> target = _settings.data_rate_ms;
            SensorController& master = *_master().controller;
            SensorController& slave = *_slave().controller;
            // The Slave runs on the Master's clock: it follows once the Master has the rate.
            if (target && master.data_rate_ms() != target) break;
            if (target && slave.data_rate_ms() != target) {
                // While the controller does not offer its rate controls nothing is sent. The next
                // reported change comes through here again, and the step timeout bounds the wait.
                if (slave.device_controls().rate_controls) slave.set_data_rate(*target);
                break;
            }
            _enter(Stage::syncing);
            break;
        }
        case Stage::syncing:
            // The gate decides, not the confirmed sync alone: the timing has to be accepted before
            // the recording starts or resumes.
            if (_session->gate().enabled) _enter(Stage::recording);
            break;
        // These stages are left through timers, port events or the gate, not by a condition tested
        // here.
        case Stage::idle:
        case Stage::recording:
        case Stage::reconnecting:
        case Stage::finished:
            break;
    }
}

// True when a role was asked for, nothing is pending any more and the sensor settled on something
// else. A request for Slave that ends in slave_failed counts; one still being set or verified does
// not, because that role is not settled.
bool UnattendedRecorder::_role_request_refused() {
    if (_stage != Stage::master_role && _stage != Stage::slave_role) return false;
    const bool master_step = _stage == Stage::master_role;
    const SensorController& controller = *(master_step ? _master() : _slave()).controller;
    const SyncRole wanted = master_step ? SyncRole::master : SyncRole::slave;
    return _role_requested && !controller.pending_role() && controller.sync_role() != wanted &&
           role_settled(controller.sync_role());
}

// Makes a stage current, sends its commands and then calls _advance(), in case its condition holds
// already.
void UnattendedRecorder::_enter(Stage stage) {
    _stage = stage;
    // Timers of the stage being left must not fire into the new one. The reconnect timer is not
    // among them: the reconnecting stage is left either by that timer itself or by _on_opened(),
    // which stops it.
    _step_timer->stop();
    _sync_timer->stop();
    _sync_retry_timer->stop();
    _repair_timer->stop();
    switch (stage) {
        case Stage::settling:
            emit event(QStringLiteral("Both ports open; asking the sensors for their settings…"));
            _step_timer->start();
            break;
        case Stage::master_role:
        case Stage::slave_role: {
            const bool master_step = stage == Stage::master_role;
            Sensor& sensor = master_step ? _master() : _slave();
            const SyncRole wanted = master_step ? SyncRole::master : SyncRole::slave;
            // Cleared so that a request made in an earlier stage cannot be read as refused in this
            // one.
            _role_requested = false;
            // A Slave that lost its input clock is trusted again only once its role is set
            // again and a sync follows.
            const bool clock_lost = !master_step && sensor.controller->sync_clock_lost();
            // A sensor that already has its role, with no lost clock, gets no command, and the
            // _advance() at the end moves straight on.
            if (sensor.controller->sync_role() != wanted || clock_lost) {
                emit event(
                    QStringLiteral("Setting %1 to %2…").arg(sensor.name, capitalised_text(wanted)));
                if (master_step) {
                    sensor.controller->set_master();
                } else {
                    sensor.controller->set_slave();
                }
                // From here on a settled role other than the wanted one counts as a refusal. It is
                // set after the command has been given, and the _advance() at the end looks at the
                // outcome.
                _role_requested = true;
            }
            _step_timer->start();
            break;
        }
        case Stage::timestamps:
            _step_timer->start();
            break;
        case Stage::data_rate:
            if (const std::optional<int> target = _settings.data_rate_ms) {
                SensorController& master = *_master().controller;
                // The Master is given its rate here, the Slave later in _advance_once().
                if (master.data_rate_ms() != target) {
                    emit event(QStringLiteral("Setting the data rate to %1 ms…").arg(*target));
                    master.set_data_rate(*target);
                }
            }
            _step_timer->start();
            break;
        case Stage::syncing:
            emit event(
                QStringLiteral("Sending the sync trigger and waiting for the timing to be "
                               "OK…"));
            // Runs from the first trigger and is not restarted by repeated ones, so the timeout
            // bounds the whole stage however many triggers are sent.
            _sync_timer->start();
            _sync_triggers = 1;
            if (!_session->sync_sensors()) {
                _fail(RecorderExit::sync_failure,
                      QStringLiteral("The sync trigger could not be sent: %1")
                          .arg(_session->sync_status().text));
                // Leaves without _advance(), as _fail() has already chosen the next stage.
                return;
            }
            break;
        case Stage::recording:
            _start_or_resume_recording();
            return;
        default:
            break;
    }
    // Needed because a condition that already holds brings no further signal; without this look
    // the stage would sit until its timeout.
    _advance();
}

// Turns a stage that took too long into a failure that names the sensor and what was missing.
// Whether that ends the run or starts the set-up again is decided in _fail().
void UnattendedRecorder::_step_timed_out() {
    const QString seconds = QString::number(STEP_TIMEOUT_MS / 1000);
    switch (_stage) {
        case Stage::opening:
            for (const SensorId id : BOTH_SENSORS) {
                const Sensor& sensor = _sensor(id);
                if (!sensor.controller->connected_port()) {
                    _fail(RecorderExit::sensor_error,
                          QStringLiteral("%1 (%2): the port did not open within %3 s.")
                              .arg(sensor.name, sensor.port, seconds));
                    return;
                }
            }
            break;
        case Stage::settling:
            for (const SensorId id : BOTH_SENSORS) {
                Sensor& sensor = _sensor(id);
                if (sensor.awaiting_serial) {
                    // Nothing tells it apart from the sensor that was there.
                    sensor.awaiting_serial = false;
                    emit event(QStringLiteral("%1 reported no serial number; it is taken to be "
                                              "the sensor it was.")
                                   .arg(sensor.name));
                }
                const SensorController& controller = *sensor.controller;
                if (!role_settled(controller.sync_role()) || !controller.data_rate_ms()) {
                    _fail(
                        RecorderExit::sensor_error,
                        QStringLiteral("%1 (%2) did not report its %3 within %4 s.")
                            .arg(sensor.name, sensor.port,
                                 role_settled(controller.sync_role()) ? QStringLiteral("data rate")
                                                                      : QStringLiteral("sync mode"),
                                 seconds));
                    return;
                }
            }
            // With roles and data rates known, only an awaited serial number can have held the
            // stage, and that wait has just been given up. So the workflow can go on.
            _advance();
            break;
        case Stage::master_role:
        case Stage::slave_role: {
            const bool master_step = _stage == Stage::master_role;
            const Sensor& sensor = master_step ? _master() : _slave();
            _fail(RecorderExit::sync_failure,
                  QStringLiteral("%1 did not confirm %2 within %3 s (%4): %5")
                      .arg(sensor.name,
                           capitalised_text(master_step ? SyncRole::master : SyncRole::slave),
                           seconds, to_text(sensor.controller->sync_role()), sensor.last_message));
            break;
        }
        case Stage::timestamps:
            for (const SensorId id : BOTH_SENSORS) {
                const Sensor& sensor = _sensor(id);
                if (sensor.controller->timestamp_state() != TimestampState::available) {
                    _fail(RecorderExit::sync_failure,
                          QStringLiteral("%1 sends no millisecond timestamps (%2) after %3 s.")
                              .arg(sensor.name, to_text(sensor.controller->timestamp_state()),
                                   seconds));
                    return;
                }
            }
            break;
        case Stage::data_rate:
            _fail(RecorderExit::sync_failure,
                  QStringLiteral("The data rate of %1 ms was not reached within %2 s: %3")
                      .arg(_settings.data_rate_ms.value_or(0))
                      .arg(seconds, _master().last_message));
            break;
        default:
            break;
    }
}

void UnattendedRecorder::_sync_timed_out() {
    if (_stage != Stage::syncing) return;
    const SyncStatus& sync = _session->sync_status();
    const GateDecision gate = _session->gate();
    QString reason = QStringLiteral("timing not OK within %1 s: %2")
                         .arg(_settings.sync_timeout_ms / 1000)
                         .arg(gate.reason);
    // Added only while the sync is unconfirmed. With a confirmed sync the gate's reason is the
    // whole story.
    if (!sync.complete) reason += QStringLiteral(" Sync status: %1").arg(sync.text);
    _fail(RecorderExit::sync_failure, reason);
}

void UnattendedRecorder::_on_sync_available(bool available) {
    // The session offers the trigger again once it gave up waiting for a confirmation.
    if (_stage != Stage::syncing || !available || _session->sync_status().complete) return;
    // Left alone when already running, so repeated signals do not push the next trigger further
    // away.
    if (!_sync_retry_timer->is_active()) _sync_retry_timer->start();
}

void UnattendedRecorder::_retry_sync_trigger() {
    // The confirmation may have come during the delay, and then a further trigger is not wanted.
    if (_stage != Stage::syncing || _session->sync_status().complete) return;
    // True at the first repeat only, because the counter is raised below. The message appears once
    // for each time the syncing stage is entered, and later triggers show up in the progress
    // line's count.
    if (_sync_triggers == 1) {
        emit event(QStringLiteral("The sync was not confirmed (%1); sending the trigger again "
                                  "until it is.")
                       .arg(_session->sync_status().text));
    }
    ++_sync_triggers;
    if (!_session->sync_sensors()) {
        _fail(RecorderExit::sync_failure, QStringLiteral("The sync trigger could not be sent: %1")
                                              .arg(_session->sync_status().text));
    }
}

// Ends the run before the first file. After that the recording is worth keeping alive: the open
// file stays as it is and the whole set-up is tried again after the reconnect interval.
void UnattendedRecorder::_fail(RecorderExit exit, const QString& reason) {
    if (!_recording_begun) {
        _finish(exit, reason);
        return;
    }
    emit event(
        QStringLiteral("%1 Trying again in %2 s.").arg(reason).arg(RECONNECT_INTERVAL_MS / 1000));
    _step_timer->stop();
    _sync_timer->stop();
    _sync_retry_timer->stop();
    // Used although both ports may be open. _retry_lost_sensors() then finds nothing to open and
    // enters settling.
    _stage = Stage::reconnecting;
    _reconnect_timer->start();
}

// Handles three cases: the first start, a resume in the file that is still open, and a resume in a
// new file after the old one was closed for a replaced sensor.
void UnattendedRecorder::_start_or_resume_recording() {
    const qint64 now_ms = _utc_clock().toMSecsSinceEpoch();
    const QString period = FilePeriod::label_for(_settings.split, now_ms);
    if (!_recording_begun) {
        // Without a split the first file is the chosen one; with it, a restart within a period
        // continues in the period's next part file.
        const RecordingFiles::Name name =
            _settings.split == SplitPeriod::none
                ? RecordingFiles::Name{QString(), 1, _settings.selected_path}
                : _files.first_free(period);
        _period.begin(now_ms);
        // _open_file() has already ended the run when it returns false, so the steps below must
        // not mark a recording as begun or start timers.
        if (!_open_file(name)) return;
        // The turning point for failures: from here on, lost sensors and failed set-up steps are
        // retried instead of ending the run.
        _recording_begun = true;
        // Taken over silently, so that _on_gate() tells just the changes that follow.
        _gate_open = _session->gate().enabled;
        _recording_started_at = _clock();
        _progress_rows = 0;
        _progress_at = _recording_started_at;
        _progress_timer->start();
        // The duration counts from the first file, not from start(), and goes on through
        // interruptions because no resume restarts it.
        if (_settings.duration_ms) _duration_timer->start();
        // After the file is open, since both checks hand current_file() to the retention, and it
        // is empty before that.
        _prune();
        _check_free_space();
        return;
    }
    // A file not yet counted into the totals is still open, and the recording goes on in it.
    if (!_file_counted) {
        emit event(QStringLiteral("Timing OK again; recording resumes."));
        return;
    }
    // The file was closed for a replaced sensor.
    const RecordingFiles::Name name =
        period == _file_name.period ? _files.next_part(_file_name) : _files.first_free(period);
    _period.begin(now_ms);
    if (!_open_file(name)) return;
    emit event(QStringLiteral("Timing OK again; recording resumes."));
}

// Opens a file with the settings the controllers hold at this moment. False means that the run has
// been finished with a write failure.
bool UnattendedRecorder::_open_file(const RecordingFiles::Name& name) {
    const SensorSetup a = sensor_setup(*_sensor(SensorId::a).controller, _settings.baudrate);
    const SensorSetup b = sensor_setup(*_sensor(SensorId::b).controller, _settings.baudrate);
    QString path;
    try {
        path = _session->start_recording(name.selected_path, a, b);
    } catch (const CSVRecorderError& error) {
        _finish(RecorderExit::write_failure,
                QStringLiteral("The recording could not start: %1").arg(error.message()));
        return false;
    }
    // The state of the file changes only after the session has accepted it.
    _file_name = name;
    // Kept to recognise the sensor after a loss: _on_serial_number() compares a returning sensor
    // with these, not with what it reported in between.
    _file_serials = {a.serial_number, b.serial_number};
    // Two absent timestamps compare equal, so until the first reading a new file counts as
    // standing between pairs.
    _last_timestamp = {};
    _file_counted = false;
    ++_files_opened;
    emit recording_started(path);
    if (const std::optional<QString> log = _session->recording_events().log().path()) {
        emit event(QStringLiteral("Session log: %1").arg(*log));
    }
    return true;
}

// Closes the current file, adds it to the totals and writes one more line to its log. True also
// when no file was open; false when a write error ended the run, so callers must not open another
// file.
bool UnattendedRecorder::_close_file(const QString& event_name, const QString& sensor,
                                     const QString& detail) {
    if (_file_counted) return true;
    // Fetched before the recording is stopped, while the log belongs to the file being closed.
    const std::optional<QString> log_path = _session->recording_events().log().path();
    const RecordingSummary summary = _session->stop_recording();
    // Counted before the error is examined: _finish() would otherwise stop the same recording and
    // add it a second time.
    _add_file_to_totals(summary);
    // The summary just added covers this file's time without pairs, so the running figures start
    // again from zero. Kept, they would count twice in metrics().
    _ended_stall_seconds = 0.0;
    _stall.reset();
    if (!summary.error.isEmpty()) {
        _finish(RecorderExit::write_failure,
                QStringLiteral("Writing the recording failed: %1").arg(summary.error));
        return false;
    }
    // After the stop event, which the session writes: the log of a finished file is not
    // written again otherwise.
    if (log_path && summary.session_log_error.isEmpty()) {
        SessionLog log;
        log.set_clock(_utc_clock);
        if (!log.open_to_append(*log_path) || !log.append(event_name, sensor, detail)) {
            emit event(
                QStringLiteral("The session log could not be written: %1").arg(log.last_error()));
        }
    }
    // Comes after the extra log line, so a receiver finds the log with it already in place.
    if (summary.path) emit file_completed(*summary.path);
    return true;
}

void UnattendedRecorder::_add_file_to_totals(const RecordingSummary& summary) {
    // Marks the file as contained in the totals; _open_file() clears it for the next one. Readers
    // of the live counters test it first.
    _file_counted = true;
    _totals.path = summary.path;
    _totals.rows += summary.rows;
    _totals.interruptions += summary.interruptions;
    _totals.seconds_without_pairs += summary.seconds_without_pairs;
    // An empty error does not overwrite an earlier one, so a problem in one file is still told at
    // the end.
    if (!summary.error.isEmpty()) _totals.error = summary.error;
    if (!summary.session_log_error.isEmpty()) _totals.session_log_error = summary.session_log_error;
}

// Closed files plus the open one: with 100 rows in the totals and 40 in the recorder it gives 140.
// Once the file is counted the total itself is 140, and the recorder's 40 are left out.
std::int64_t UnattendedRecorder::rows_written() const {
    return _totals.rows + (_file_counted ? 0 : _session->recorder().rows());
}

// This wall clock sets the file periods, retention dates and log times. Elapsed time and rates
// come from _clock instead, so a wall clock that is set anew does not disturb them.
void UnattendedRecorder::set_utc_clock(UtcClock clock) {
    _utc_clock = std::move(clock);
    _session->set_session_log_clock(_utc_clock);
}

// Called for each reading passed to the session, before that reading is recorded. So a split waits
// for the first reading after the boundary and no timer is needed for it.
void UnattendedRecorder::_split_if_due() {
    if (_settings.split == SplitPeriod::none || _file_counted || !_session->recorder().active()) {
        return;
    }
    const qint64 now_ms = _utc_clock().toMSecsSinceEpoch();
    switch (_period.check(now_ms)) {
        case FilePeriod::Change::none:
            return;
        case FilePeriod::Change::stepped_back:
            emit event(QStringLiteral("The wall clock stepped back to %1, before the period of "
                                      "this file (%2); the recording stays in it.")
                           .arg(csv_text::utc_time(QDateTime::fromMSecsSinceEpoch(now_ms, Qt::UTC)),
                                _period.label()));
            return;
        case FilePeriod::Change::next:
            break;
    }
    // Equal last timestamps mean both sensors have delivered the same instant, a clean place to
    // cut. Outside gradiometer mode there are no pairs to keep together, and any reading will do.
    const bool between_pairs =
        !_session->recorder().gradiometer_enabled() || _last_timestamp[0] == _last_timestamp[1];
    // Waits for the pair to be completed, but for no longer than the grace time after the period's
    // end; otherwise a silent sensor could hold the split off for good. Until the split is made,
    // later readings come back here.
    if (!between_pairs && now_ms - _period.end_ms() < SPLIT_GRACE_MS) return;
    const RecordingFiles::Name next =
        _files.first_free(FilePeriod::label_for(_settings.split, now_ms));
    const QString next_file = QFileInfo(CSVRecorder::output_path(next.selected_path)).fileName();
    emit event(QStringLiteral("A new UTC %1 begins: the recording continues in %2.")
                   .arg(_settings.split == SplitPeriod::day ? QStringLiteral("day")
                                                            : QStringLiteral("hour"),
                        next_file));
    // Readings of one sensor can wait for the other's across the boundary.
    _session->carry_pairing_into_next_recording();
    // The old file's log names the file that follows. No single sensor caused this, so that field
    // stays empty.
    if (!_close_file(QStringLiteral("split"), QString(), next_file)) return;
    // Begins the period with the time tested above and not a new reading of the clock, so the
    // period matches the label in the file's name.
    _period.begin(now_ms);
    if (!_open_file(next)) return;
    _prune();
    _check_free_space();
}

void UnattendedRecorder::_prune() {
    const QDate today = _utc_clock().date();
    for (const QString& path : _retention.prune(today, current_file())) {
        // Reading keep_days here relies on prune() returning no paths when no number of days was
        // set.
        emit event(
            QStringLiteral("Removed %1: older than %2 days.").arg(path).arg(*_settings.keep_days));
    }
}

// False means that the run was ended for lack of space, and the caller should do nothing more.
// With no limit set, or after the end, there is nothing to check.
bool UnattendedRecorder::_check_free_space() {
    if (!_settings.min_free_bytes || _stage == Stage::finished) return true;
    const qint64 floor = *_settings.min_free_bytes;
    std::optional<qint64> free = free_bytes();
    // Removes the oldest recording, measures again and repeats as needed. With a floor of 1000 MB
    // and 900 MB free, two removals of 60 MB each give 1020 MB and end the loop. It also ends when
    // nothing is left to remove or the space can no longer be read.
    while (free && *free < floor) {
        const QStringList removed = _retention.remove_oldest(current_file());
        if (removed.isEmpty()) break;
        emit event(
            QStringLiteral("Free space %1 is below --min-free %2: removed %3.")
                .arg(size_text(*free), size_text(floor), removed.join(QStringLiteral(" and "))));
        free = free_bytes();
    }
    if (!free || *free >= floor) return true;
    const QString reason = QStringLiteral("free space %1 is below --min-free %2")
                               .arg(size_text(*free), size_text(floor));
    // Printed before _finish(), because _print_progress() stays silent once the run is over.
    _print_progress(QStringLiteral("stopped: %1").arg(reason));
    _finish(RecorderExit::write_failure,
            QStringLiteral("The recording stopped: %1 on the file system of %2.")
                .arg(reason, QFileInfo(_settings.selected_path).absolutePath()));
    return false;
}

// Gathers the state at the moment of the call and changes nothing. The free space is measured anew
// each time.
RecorderMetrics UnattendedRecorder::metrics() const {
    RecorderMetrics metrics;
    metrics.pairs_written = rows_written();
    metrics.interruptions = _totals.interruptions;
    metrics.seconds_without_pairs = _totals.seconds_without_pairs;
    // The totals hold closed files, so the open file's figures are added from the session. After
    // the file is counted they are in the totals already.
    if (_recording_begun && !_file_counted) {
        metrics.interruptions += _session->recording_interruptions();
        metrics.seconds_without_pairs += _ended_stall_seconds + (_stall ? _stall->seconds : 0.0);
    }
    metrics.gate_open = _session->gate().enabled;
    metrics.timing_ok = _session->monitor().status().ready;
    metrics.disk_free_bytes = free_bytes();
    for (const auto& sensor : _sensors) {
        RecorderMetrics::Sensor& out = metrics.sensors[sensor_index(sensor->id)];
        out.connected = sensor->controller->connected_port().has_value();
        out.stream_health = sensor->stream_health;
    }
    metrics.recording_file = current_file();
    return metrics;
}

std::optional<qint64> UnattendedRecorder::free_bytes() const {
    // Asks for the folder of the file actually written, which output_path() derives from the
    // chosen path.
    return _free_space(QFileInfo(CSVRecorder::output_path(_settings.selected_path)).absolutePath());
}

QString UnattendedRecorder::current_file() const {
    if (!_session->recorder().active()) return QString();
    return _session->recorder().path().value_or(QString());
}

// Settles whether a sensor that came back is the one the file was begun with. Serial numbers
// reported at other times change nothing here.
void UnattendedRecorder::_on_serial_number(Sensor& sensor) {
    const std::optional<QString> serial = sensor.controller->serial_number();
    if (!sensor.awaiting_serial || !serial) return;
    sensor.awaiting_serial = false;
    const std::optional<QString>& recorded = _file_serials[sensor_index(sensor.id)];
    // Blanks around the number do not make it another sensor.
    if (recorded && recorded->trimmed() != serial->trimmed()) {
        emit event(QStringLiteral("%1 replaced: serial %2 is now %3; its readings go to a new "
                                  "file once the pair is set up again.")
                       .arg(sensor.name, *recorded, *serial));
        // The file's header names the old serial number, so the file ends here. No new one is
        // opened yet: _start_or_resume_recording() does that when the set-up has been gone through
        // again.
        _close_file(QStringLiteral("sensor replaced"), sensor_letter(sensor.id),
                    QStringLiteral("old serial %1; new serial %2").arg(*recorded, *serial));
        if (_stage == Stage::finished) return;
    }
    // The serial number may have been the last thing the settling stage waited for.
    _advance();
}

void UnattendedRecorder::_on_gate(const GateDecision& gate, const TimestampSyncStatus& status) {
    if (_recording_begun && gate.enabled != _gate_open && _stage != Stage::finished) {
        emit event(gate.enabled ? QStringLiteral("Gate open: exact pairs are recorded.")
                                : QStringLiteral("Gate closed: %1").arg(gate.reason));
    }
    _gate_open = gate.enabled;
    // An open gate is what the syncing stage waits for, so this call can start or resume the
    // recording before the next line tests the stage.
    if (_stage == Stage::syncing) _advance();
    if (_stage != Stage::recording) return;
    // A gate closed by the sensors' settings, or by clocks that need a sync, is not left to
    // an operator: after a while the pair is set up again. The monitor measuring its cadence
    // anew is waited for.
    if (gate.enabled) {
        _repair_timer->stop();
    } else if ((!gate.closed_by_monitor || status.needs_sync) && !_repair_timer->is_active()) {
        // Not restarted while it runs, so further reports of a closed gate do not put the repair
        // off.
        _repair_timer->start();
    }
}

void UnattendedRecorder::_repair() {
    const GateDecision gate = _session->gate();
    // Looked at again because the gate may have opened since. With a port missing, the
    // reconnecting stage takes care of the pair instead.
    if (_stage != Stage::recording || gate.enabled || !_both_connected()) return;
    emit event(QStringLiteral("The gate stayed closed for %1 s (%2); setting the pair up again.")
                   .arg(REPAIR_DELAY_MS / 1000)
                   .arg(gate.reason));
    // Starts from settling and not from the trigger, so roles, timestamps and data rate are
    // checked too. The file stays open meanwhile.
    _enter(Stage::settling);
}

void UnattendedRecorder::_print_progress(const QString& note) {
    if (_stage == Stage::finished) return;
    const double now = _clock();
    const std::int64_t rows = rows_written();
    const double span = now - _progress_at;
    // The rate covers the time since the previous line, not the whole run: 200 new pairs in 10 s
    // give 20 pairs/s. With no time passed it is 0, which avoids a division by zero.
    const double rate = span > 0.0 ? static_cast<double>(rows - _progress_rows) / span : 0.0;
    _progress_rows = rows;
    _progress_at = now;
    QString line =
        QStringLiteral("%1  %2  %3 pairs/s  %4  %5")
            .arg(elapsed_text(now - _recording_started_at),
                 count_text(rows, QStringLiteral("pair"), QStringLiteral("pairs")),
                 QString::number(std::lround(rate)),
                 count_text(_totals.interruptions +
                                (_file_counted ? 0 : _session->recording_interruptions()),
                            QStringLiteral("interruption"), QStringLiteral("interruptions")),
                 verdict_text(_session->monitor().status()));
    // One remark at most follows the figures: the caller's note first, then what the set-up waits
    // for, then a running stall.
    if (!note.isEmpty()) {
        line += QStringLiteral("  (%1)").arg(note);
    } else if (_stage != Stage::recording) {
        line += QStringLiteral("  (%1)").arg(_waiting_text());
    } else if (_stall) {
        line += QStringLiteral("  (no pairs for %1 s)").arg(std::lround(_stall->seconds));
    }
    emit progress(line);
}

QString UnattendedRecorder::_waiting_text() {
    switch (_stage) {
        case Stage::reconnecting:
            // Without both ports open it waits for a sensor; with both open a set-up step has
            // failed and is about to be repeated.
            if (!_both_connected()) return QStringLiteral("waiting for the sensors");
            return QStringLiteral("setting the pair up again in %1 s")
                .arg(RECONNECT_INTERVAL_MS / 1000);
        case Stage::opening:
            return QStringLiteral("waiting for the ports to open");
        case Stage::settling:
            return QStringLiteral("waiting for the sensors' settings");
        case Stage::master_role:
            return QStringLiteral("waiting for %1 to confirm Master").arg(_master().name);
        case Stage::slave_role:
            return QStringLiteral("waiting for %1 to confirm Slave").arg(_slave().name);
        case Stage::timestamps:
            return QStringLiteral("waiting for millisecond timestamps");
        case Stage::data_rate:
            return QStringLiteral("waiting for the data rate of %1 ms")
                .arg(_settings.data_rate_ms.value_or(0));
        case Stage::syncing:
            if (!_session->sync_status().complete) {
                return QStringLiteral("waiting for the sync confirmation, trigger %1")
                    .arg(_sync_triggers);
            }
            return QStringLiteral("waiting for the timing to be OK: %1")
                .arg(_session->gate().reason);
        default:
            return QStringLiteral("setting up again");
    }
}

// The ordinary end, also called by the duration timer. It counts as success even before the
// recording began, and the text then says that nothing was recorded.
void UnattendedRecorder::stop() {
    if (_stage == Stage::finished) return;
    _finish(RecorderExit::success,
            _recording_begun ? QString() : QStringLiteral("Stopped before the recording began."));
}

void UnattendedRecorder::_finish(RecorderExit exit, const QString& summary) {
    if (_stage == Stage::finished) return;
    // Set before anything is closed, so the signals set off by stopping the session and the links
    // find the run finished and cannot start a retry or a second end.
    _stage = Stage::finished;
    for (ControllerTimer* timer :
         {_step_timer.get(), _sync_timer.get(), _sync_retry_timer.get(), _reconnect_timer.get(),
          _repair_timer.get(), _progress_timer.get(), _duration_timer.get()}) {
        timer->stop();
    }
    QString text = summary;
    if (_recording_begun) {
        // The file may be counted already, for example when _close_file() met a write error and
        // called this.
        if (!_file_counted) {
            const RecordingSummary last = _session->stop_recording();
            _add_file_to_totals(last);
            // An error in closing the last file turns a success into a write failure. A run that
            // ends for another reason keeps its own code and text, as that came first.
            if (!last.error.isEmpty() && exit == RecorderExit::success) {
                exit = RecorderExit::write_failure;
                text = QStringLiteral("Writing the recording failed: %1").arg(last.error);
            }
        }
        const QString where = _files_opened > 1 ? QStringLiteral("%1 files, the last %2")
                                                      .arg(_files_opened)
                                                      .arg(_totals.path.value_or(QString()))
                                                : _totals.path.value_or(QString());
        const QString saved =
            QStringLiteral("Saved %1 in %2; %3, %4 s without pairs, %5.")
                .arg(count_text(_totals.rows, QStringLiteral("exact timestamp pair"),
                                QStringLiteral("exact timestamp pairs")),
                     where,
                     count_text(_totals.interruptions, QStringLiteral("interruption"),
                                QStringLiteral("interruptions")),
                     QString::number(_totals.seconds_without_pairs, 'f', 1),
                     count_text(_sensor_losses, QStringLiteral("sensor loss"),
                                QStringLiteral("sensor losses")));
        // The reason, if there is one, stands on the first line and the totals follow on the next.
        // An ordinary stop shows the totals alone.
        text = text.isEmpty() ? saved : QStringLiteral("%1\n%2").arg(text, saved);
        if (!_totals.session_log_error.isEmpty()) {
            text += QStringLiteral("\nThe session log is incomplete: %1")
                        .arg(_totals.session_log_error);
        }
    }
    // Done for a run that never recorded as well, since its ports may be open or still opening.
    for (const SensorId id : BOTH_SENSORS) _sensor(id).link->stop();
    // Emitted last, when the file is closed, the totals are complete and the links have been told
    // to stop.
    emit finished(exit, text);
}
