/*
 * Turns what happens during a recording into lines of its session log. begin() opens the log and
 * writes the set-up; from then on events go through _append(), which writes only while _active is
 * set and clears it at the first failed write. A gate reopening is held back as a flag until
 * pair_written(), the next closure or end() supplies its detail, so it can appear later than it
 * happened. end() writes the stop line and closes the log.
 */
#include "recording_events.h"

#include "norv_commands.h"
#include "number_format.h"
#include "sensor_controller.h"
#include "sensor_states.h"
#include "version.h"

namespace {

QString or_unknown(const std::optional<QString>& text) {
    return text && !text->trimmed().isEmpty() ? text->trimmed() : QStringLiteral("unknown");
}

QString timestamp_text(std::uint64_t timestamp_ms) {
    return QStringLiteral("%1 ms").arg(timestamp_ms);
}

QString setup_text(const SensorSnapshot& sensor, const SensorSetup& setup) {
    const QString baud = setup.baudrate ? QString::number(*setup.baudrate) : QStringLiteral("?");
    const QString rate = sensor.data_rate_ms ? QStringLiteral("%1 ms").arg(*sensor.data_rate_ms)
                                             : QStringLiteral("unknown");
    const QString filter = setup.last_filter_command
                               ? RecordingEvents::describe_command(*setup.last_filter_command)
                               : QStringLiteral("none sent");
    // One arg() call fills all six markers in a single pass, so a "%1" inside a port or serial
    // text stays as it is.
    return QStringLiteral("port %1; baud %2; serial %3; role %4; data rate %5; last filter %6")
        .arg(or_unknown(setup.port), baud, or_unknown(setup.serial_number),
             capitalised_text(sensor.sync_role), rate, filter);
}

}  // namespace

// The baud rate is kept only while a port is connected; without one it stays empty and
// setup_text() prints "?".
SensorSetup sensor_setup(const SensorController& controller, std::optional<int> baudrate) {
    const std::optional<QString> port = controller.connected_port();
    return SensorSetup{port, port ? baudrate : std::nullopt, controller.serial_number(),
                       controller.last_filter_command(), controller.settings_reply()};
}

// The whole command is compared, filters first, so only an exact match gets a name: T reads sync
// trigger "T", while TT reads ASCII command "TT".
QString RecordingEvents::describe_command(const QByteArray& command) {
    QString bytes = QStringLiteral("\"");
    for (const char c : command) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes are spelled out; the rest is what was typed or sent.
        bytes += byte < 0x20 || byte == 0x7f
                     ? QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'))
                     : QString(QLatin1Char(c));
    }
    bytes += QLatin1Char('"');
    for (const norv_commands::NamedCommand& named : norv_commands::FILTERS) {
        if (command == named.command) return QStringLiteral("%1 %2").arg(named.label, bytes);
    }
    for (const norv_commands::NamedCommand& named : norv_commands::DEVICE_COMMANDS) {
        if (command == named.command) return QStringLiteral("%1 %2").arg(named.label, bytes);
    }
    return QStringLiteral("ASCII command %1").arg(bytes);
}

void RecordingEvents::begin(const QString& recording_path,
                            const std::array<SensorSnapshot, 2>& sensors,
                            const std::array<SensorSetup, 2>& setups, const GateDecision& gate) {
    // Clears what an earlier recording left, so that its error, last timestamp or held-back
    // reopening cannot show up in this log.
    _error.clear();
    _last_written_ms.reset();
    _reopening_pending = false;
    // The start line already tells this state, so gate_changed() writes only departures from it.
    _gate_open = gate.enabled;
    _active = _log.open(SessionLog::path_for(recording_path));
    if (!_active) {
        _error = _log.last_error();
        return;
    }
    const QString gate_text = gate.enabled
                                  ? QStringLiteral("gate open")
                                  : QStringLiteral("gate closed; reason %1").arg(gate.reason);
    _append(QStringLiteral("start"), std::nullopt,
            QStringLiteral("program Vantrel %1; %2").arg(app_version(), gate_text));
    for (const SensorId sensor : BOTH_SENSORS) {
        const auto i = static_cast<std::size_t>(sensor_index(sensor));
        _append(QStringLiteral("sensor"), sensor, setup_text(sensors[i], setups[i]));
        for (const QString& line : setups[i].settings_reply) {
            _append(QStringLiteral("settings"), sensor, line);
        }
    }
}

// A decision that leaves the gate as it was is dropped, even when its reason differs.
void RecordingEvents::gate_changed(const GateDecision& gate) {
    if (!_active || gate.enabled == _gate_open) return;
    _gate_open = gate.enabled;
    if (gate.enabled) {
        _reopening_pending = true;
        return;
    }
    // A reopening still held must be written first, or the log would show two closures in a row
    // with no opening between them. With no pair in between, the new closure names the same last
    // timestamp as the one before.
    _write_pending_reopening(QStringLiteral("no pair written before the gate closed again"));
    const QString last =
        _last_written_ms ? timestamp_text(*_last_written_ms) : QStringLiteral("none");
    _append(QStringLiteral("gate closed"), std::nullopt,
            QStringLiteral("last timestamp written %1; reason %2").arg(last, gate.reason));
}

// With 5000 as the last pair before a closure and 5400 as the first after it, the log reads "last
// timestamp written 5000 ms", then "next timestamp written 5400 ms".
void RecordingEvents::pair_written(std::uint64_t timestamp_ms) {
    _last_written_ms = timestamp_ms;
    _write_pending_reopening(
        QStringLiteral("next timestamp written %1").arg(timestamp_text(timestamp_ms)));
}

void RecordingEvents::_write_pending_reopening(const QString& detail) {
    if (!_reopening_pending) return;
    _reopening_pending = false;
    _append(QStringLiteral("gate opened"), std::nullopt, detail);
}

void RecordingEvents::command_sent(SensorId sensor, const QByteArray& command) {
    _append(QStringLiteral("command"), sensor, describe_command(command));
}

void RecordingEvents::connection_changed(SensorId sensor, bool connected) {
    _append(connected ? QStringLiteral("connected") : QStringLiteral("disconnected"), sensor,
            QString());
}

void RecordingEvents::connection_error(SensorId sensor, const QString& message) {
    _append(QStringLiteral("connection error"), sensor, message);
}

void RecordingEvents::not_published(const QString& reason) {
    _append(QStringLiteral("not published"), std::nullopt, reason);
}

void RecordingEvents::sensor_replaced(SensorId sensor, const QString& recorded_serial,
                                      const QString& connected_serial) {
    _append(QStringLiteral("sensor replaced"), sensor,
            QStringLiteral("recorded serial %1; connected serial %2")
                .arg(recorded_serial, connected_serial));
}

// Without effect if the log never opened, failed earlier or was already ended.
void RecordingEvents::end(const Stop& stop) {
    if (!_active) return;
    _write_pending_reopening(QStringLiteral("no pair written before the recording stopped"));
    const QString result = stop.error.isEmpty()
                               ? QStringLiteral("saved")
                               : QStringLiteral("write failed: %1").arg(stop.error);
    _append(QStringLiteral("stop"), std::nullopt,
            QStringLiteral("rows %1; interruptions %2; without pairs %3 s; result %4")
                .arg(QString::number(stop.rows), QString::number(stop.interruptions),
                     number_format::fixed(stop.seconds_without_pairs, 1, true), result));
    _log.close();
    _active = false;
}

// After a failed write later events are dropped, the stop line included, and _error keeps the
// reason until the next begin().
void RecordingEvents::_append(const QString& event, const std::optional<SensorId>& sensor,
                              const QString& detail) {
    if (!_active) return;
    if (!_log.append(event, sensor ? sensor_letter(*sensor) : QString(), detail)) {
        _error = _log.last_error();
        _active = false;
    }
}
