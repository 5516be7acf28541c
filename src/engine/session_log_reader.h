#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// One row of a session log read back.
struct SessionEvent {
    // pc_time_utc as milliseconds since 1970-01-01T00:00:00Z.
    std::int64_t utc_ms = 0;
    QString event;
    QString sensor;
    QString detail;
};

struct SessionLogRead {
    std::vector<SessionEvent> events;
    // Why the log was refused, naming the line; empty when it was read.
    QString error;
    // A last row cut short (the program ended while writing it) is left out and named here.
    QString warning;
};

// Reads the session log format that SessionLog writes: the header
// "pc_time_utc,event,sensor,detail", then one event per record with RFC 4180 quoting (a quoted
// detail may hold commas, doubled quotes and line ends), CR LF or LF line ends.
SessionLogRead parse_session_log(const QByteArray& bytes);
SessionLogRead read_session_log(const QString& path);
