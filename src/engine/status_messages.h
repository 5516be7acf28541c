#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "sensor_states.h"

// Recognisers of the sensor's status messages. Each is tried on a whole status line and finds
// its message anywhere in it, ignoring ASCII case.
namespace status_messages {

// "ISR.Er1", the 1 not followed by a letter, digit or underscore.
bool has_isr_error(const QString& line);
// The digit of "MS Mode: <0-3>".
std::optional<int> mode_report(const QString& line);
// The role of a mode digit: master (1), slave (0), other (2, 3).
SyncRole role_for_mode(int mode);
// The run of digits and points after "#Data rate:", as text.
std::optional<QString> data_rate_run(const QString& line);
// The run read as a decimal number; nothing when it forms no finite number ("." or "1.2.3").
std::optional<double> data_rate_value(const QString& run);
// The value after "#Serial Number:".
std::optional<QString> serial_number(const QString& line);
// Complete for "sensors sync complete", else needs_clock for "needs input clock"; the first
// phrase wins when a line holds both.
std::optional<SyncEvent> sync_event(const QString& line);

}  // namespace status_messages

// Renders bytes as a bytes literal: b' ', b'e', b"it's", b'\x00\n'.
QString bytes_literal(const QByteArray& bytes);
