#pragma once

#include <array>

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

struct NamedCommand {
    const char* label;
    const char* command;
};

// The filters in the order the command bar offers them, with the names it shows.
inline constexpr std::array<NamedCommand, 7> FILTERS = {{
    {"Filters off", FILTERS_OFF},
    {"60 Hz notch", NOTCH_60_HZ},
    {"50 Hz notch", NOTCH_50_HZ},
    {"High-pass 10 Hz", HIGH_PASS_10_HZ},
    {"High-pass 20 Hz", HIGH_PASS_20_HZ},
    {"Low-pass 10 Hz", LOW_PASS_10_HZ},
    {"Low-pass 20 Hz", LOW_PASS_20_HZ},
}};

// The application's other commands, with the names a session log gives them.
inline constexpr std::array<NamedCommand, 8> DEVICE_COMMANDS = {{
    {"Master mode", SELECT_MASTER},
    {"Slave mode", SELECT_SLAVE},
    {"mode query", QUERY_MODE},
    {"sync trigger", SYNC_TRIGGER},
    {"settings query", QUERY_SETTINGS},
    {"reboot", REBOOT},
    {"timestamp toggle", TOGGLE_MS_TIMESTAMP},
    {"next data rate", NEXT_DATA_RATE},
}};

}  // namespace norv_commands
