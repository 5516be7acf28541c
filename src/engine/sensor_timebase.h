#pragma once

#include <cstdint>
#include <optional>

#include "norv_measurement.h"
#include "shared_limits.h"

// Maps one sensor's raw device millisecond timestamps onto a view's timeline
// seconds. Consecutive readings advance by the device's own step so that
// bursty delivery keeps the true spacing; a step that cannot be a sample step
// re-anchors at the host arrival time.
class SensorTimebase {
public:
    static constexpr std::int64_t TIMESTAMP_MODULUS = DEVICE_TIMESTAMP_MODULUS;
    static constexpr std::int64_t MAX_EXPECTED_STEP_MS = 10000;

    void clear();
    // Timeline seconds of the reading, or nothing when it has no timestamp.
    std::optional<double> map_time(const NORVMeasurement& measurement, double app_origin);

private:
    std::optional<std::uint64_t> _last_timestamp_ms;
    std::int64_t _device_elapsed_ms = 0;
    double _timeline_anchor = 0.0;
};
