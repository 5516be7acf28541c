#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

#include "gradiometer_gate.h"
#include "session_log.h"

class SensorController;

// What a recording's session log keeps of one sensor's set-up at the start, as the driver of
// the session knows it.
struct SensorSetup {
    std::optional<QString> port;
    std::optional<int> baudrate;
    std::optional<QString> serial_number;
    std::optional<QByteArray> last_filter_command;
    // The status lines of its last answer to the settings query.
    QStringList settings_reply;
};

// The set-up of a sensor as its controller knows it, with the baud rate of its connection.
SensorSetup sensor_setup(const SensorController& controller, std::optional<int> baudrate);

// The events of one recording in its session log, in the log's words: start (the program and
// each sensor's set-up), gate closures and reopenings with the device timestamps either side,
// commands, connection changes and errors, and stop. A reopening is written with the first
// pair after it, when the next timestamp written is known. Write failures end the log and are
// kept in error(); the recording goes on without it.
class RecordingEvents {
public:
    struct Stop {
        std::int64_t rows = 0;
        int interruptions = 0;
        double seconds_without_pairs = 0.0;
        // Empty when every row reached the file.
        QString error;
    };

    // Opens the log beside the recording and writes the start events.
    void begin(const QString& recording_path, const std::array<SensorSnapshot, 2>& sensors,
               const std::array<SensorSetup, 2>& setups, const GateDecision& gate);
    void gate_changed(const GateDecision& gate);
    void pair_written(std::uint64_t timestamp_ms);
    void command_sent(SensorId sensor, const QByteArray& command);
    void connection_changed(SensorId sensor, bool connected);
    void connection_error(SensorId sensor, const QString& message);
    // The broker refused what the station publishes; the recording goes on.
    void not_published(const QString& reason);
    // The sensor connected for a column reports another serial number than the header's.
    void sensor_replaced(SensorId sensor, const QString& recorded_serial,
                         const QString& connected_serial);
    void end(const Stop& stop);

    bool active() const { return _active; }
    // Why the log could not be written; empty while it is.
    const QString& error() const { return _error; }
    const SessionLog& log() const { return _log; }
    // Test seam: the wall clock of the events.
    void set_clock(SessionLog::Clock clock) { _log.set_clock(std::move(clock)); }
    void set_log_listener(SessionLog::Listener listener) { _log.set_listener(std::move(listener)); }

    // How a command reads in the log: its name, if the application has one for it, and its
    // bytes as sent.
    static QString describe_command(const QByteArray& command);

private:
    void _append(const QString& event, const std::optional<SensorId>& sensor,
                 const QString& detail);
    void _write_pending_reopening(const QString& detail);

    SessionLog _log;
    bool _active = false;
    QString _error;
    bool _gate_open = false;
    std::optional<std::uint64_t> _last_written_ms;
    // The gate reopened and no pair has been written since.
    bool _reopening_pending = false;
};
