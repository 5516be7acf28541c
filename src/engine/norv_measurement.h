#pragma once

#include <QMetaType>
#include <cstdint>
#include <optional>

// One scalar reading of a sensor, as parsed from one data line.
struct NORVMeasurement {
    double value_nt = 0.0;
    bool valid = true;
    std::optional<std::uint64_t> timestamp_ms;
    std::optional<std::uint64_t> counter;
    double host_time = 0.0;
};
Q_DECLARE_METATYPE(NORVMeasurement)
