#pragma once

// The single-byte commands that the application writes to a NORV sensor. Each is written as it
// stands: no line ending, no separator, no echo awaited.
namespace norv_commands {

// Wired Master mode: the sensor whose SCB has the sync cable on Sync Out.
inline constexpr char SELECT_MASTER[] = " ";
// Wired Slave mode: the sensor whose SCB has the sync cable on Sync In.
inline constexpr char SELECT_SLAVE[] = "!";
// Reports the current sync mode ("MS Mode: <digit>").
inline constexpr char QUERY_MODE[] = "\"";
// Starts the wired sync of the two sensors; sent only through the confirmed Master.
inline constexpr char SYNC_TRIGGER[] = "T";
// Prints the start-up settings, among them the current data rate.
inline constexpr char QUERY_SETTINGS[] = "s";
// Reboots the sensor.
inline constexpr char REBOOT[] = "e";
// Toggles the millisecond timestamp field of the data lines.
inline constexpr char TOGGLE_MS_TIMESTAMP[] = "m";
// Moves to the next data rate of the sensor's own cycle of rates.
inline constexpr char NEXT_DATA_RATE[] = "}";

// Filters, sent from the command bar.
inline constexpr char FILTERS_OFF[] = "{";
inline constexpr char NOTCH_60_HZ[] = "u";
inline constexpr char NOTCH_50_HZ[] = "v";
inline constexpr char HIGH_PASS_10_HZ[] = "w";
inline constexpr char HIGH_PASS_20_HZ[] = "x";
inline constexpr char LOW_PASS_10_HZ[] = "y";
inline constexpr char LOW_PASS_20_HZ[] = "z";

}  // namespace norv_commands
