/*
 * Places readings on a timeline by adding the device's own millisecond steps to an anchor taken
 * from host time. State carries over from reading to reading, so they must be passed in order of
 * arrival.
 */
#include "sensor_timebase.h"

void SensorTimebase::clear() {
    _last_timestamp_ms.reset();
    _device_elapsed_ms = 0;
    _timeline_anchor = 0.0;
}

std::optional<double> SensorTimebase::map_time(const NORVMeasurement& measurement,
                                               double app_origin) {
    const double host_elapsed = measurement.host_time - app_origin;
    // A reading without a timestamp leaves the state untouched; the next step then spans the gap.
    if (!measurement.timestamp_ms) return std::nullopt;
    const std::uint64_t timestamp = *measurement.timestamp_ms;
    if (!_last_timestamp_ms) {
        _last_timestamp_ms = timestamp;
        _timeline_anchor = host_elapsed;
        return host_elapsed;
    }
    // Unsigned wrap-around followed by reduction gives the non-negative
    // remainder modulo 2^32, also when the counter went backwards.
    const std::int64_t step = static_cast<std::int64_t>(
        (timestamp - *_last_timestamp_ms) % static_cast<std::uint64_t>(TIMESTAMP_MODULUS));
    _last_timestamp_ms = timestamp;
    // A wrap from 4294967290 to 4 gives a step of 10 and counts on; a counter 5 ms back gives
    // 4294967291 and re-anchors.
    if (step > MAX_EXPECTED_STEP_MS) {
        _device_elapsed_ms = 0;
        _timeline_anchor = host_elapsed;
    } else {
        _device_elapsed_ms += step;
    }
    return _timeline_anchor + static_cast<double>(_device_elapsed_ms) / 1000.0;
}
