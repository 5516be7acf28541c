#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "sensor_states.h"

// What the recorder tells a monitoring system. The counts run from the recorder's start,
// across all its files.
struct RecorderMetrics {
    struct Sensor {
        bool connected = false;
        // Absent while the port is closed.
        std::optional<StreamHealth> stream_health;
    };

    std::int64_t pairs_written = 0;
    int interruptions = 0;
    double seconds_without_pairs = 0.0;
    bool gate_open = false;
    bool timing_ok = false;
    std::optional<std::int64_t> disk_free_bytes;
    std::array<Sensor, 2> sensors;
    // The file being written; empty between files.
    QString recording_file;
};
