/*
 * Judges from their readings whether two sensors' millisecond clocks agree. add stores a reading,
 * updates that sensor's window of timestamp steps and then the shared window of clock distances;
 * status works out the verdict afresh from the medians of these windows and the two latest
 * timestamps. Steps and distances are taken modulo 2^32, so a counter that wraps does not look
 * like a jump.
 */
#include "timestamp_sync_monitor.h"

#include <QLatin1String>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sensor_id.h"

namespace {

constexpr std::uint64_t MODULUS_MASK = 0xFFFFFFFFu;
constexpr std::uint64_t HALF_MODULUS = std::uint64_t{1} << 31;

// (value mod 2^32) of a difference, never negative: unsigned wrap-around
// modulo 2^64 keeps the low 32 bits exact for any signed operands.
std::uint64_t wrap_difference(std::uint64_t first, std::uint64_t second) {
    return (first - second) & MODULUS_MASK;
}

}  // namespace

TimestampSyncMonitor::TimestampSyncMonitor() = default;

TimestampSyncStatus TimestampSyncMonitor::add(const QString& sensor,
                                              const NORVMeasurement& measurement) {
    const int index = sensor_index(sensor);
    if (index < 0 || !measurement.timestamp_ms) return status();

    SensorClock& clock = _sensors[index];
    const std::uint64_t timestamp = *measurement.timestamp_ms;
    // The first reading, or the first after clear_sensor, has no predecessor and yields no step.
    if (clock.last_timestamp) {
        // Going from 4294967290 to 4 across the wrap gives a step of 10.
        const auto step =
            static_cast<std::int64_t>(wrap_difference(timestamp, *clock.last_timestamp));
        // A step back by 1 ms wraps to 4294967295 and so lands here too. A repeated timestamp
        // gives step 0, which is kept out of the cadence.
        if (step > MAX_NORMAL_STEP_MS) {
            // A jump (or a step backwards) starts the cadence and distance anew.
            clock.steps.clear();
            // Distances from before the jump describe the old relation of the clocks. The other
            // sensor keeps its steps, as its own cadence is unaffected.
            _clock_distances.clear();
        } else if (step > 0) {
            clock.steps.append(step);
        }
    }
    // Stored after a jump as well, so that the next step is measured from the new position.
    clock.last_timestamp = timestamp;
    clock.latest = measurement;
    // Needs the new reading in latest, so it comes after the assignment.
    _record_clock_distance();
    return status();
}

void TimestampSyncMonitor::_record_clock_distance() {
    const SensorClock& a = _sensors[0];
    const SensorClock& b = _sensors[1];
    if (!a.latest || !b.latest) return;

    // Subtracting the host time makes readings taken at different moments comparable. With A at
    // 5000 ms on host second 2.0 and B at 5600 ms on host second 2.5, the offsets are 3000 and
    // 3100, a distance of -100 ms.
    const auto offset = [](const NORVMeasurement& m) {
        // nearbyint rounds halfway cases to the even integer.
        const auto host_ms = static_cast<std::int64_t>(std::nearbyint(m.host_time * 1000.0));
        return static_cast<std::int64_t>(
            wrap_difference(*m.timestamp_ms, static_cast<std::uint64_t>(host_ms)));
    };
    const std::int64_t distance = _signed_circular_difference(offset(*a.latest), offset(*b.latest));
    _clock_distances.append(static_cast<double>(distance));
}

std::int64_t TimestampSyncMonitor::_signed_circular_difference(std::int64_t first,
                                                               std::int64_t second) {
    // Shifting by half the modulus before the wrap and back after it gives the short way round
    // with its sign: first 2 and second 4294967295 give 3.
    const std::uint64_t shifted = wrap_difference(static_cast<std::uint64_t>(first) + HALF_MODULUS,
                                                  static_cast<std::uint64_t>(second));
    return static_cast<std::int64_t>(shifted) - static_cast<std::int64_t>(HALF_MODULUS);
}

std::optional<std::int64_t> TimestampSyncMonitor::_sample_interval(const QString& sensor) const {
    const int index = sensor_index(sensor);
    if (index < 0) return std::nullopt;
    return _sample_interval(index);
}

std::optional<std::int64_t> TimestampSyncMonitor::_sample_interval(int index) const {
    const SortedWindow<std::int64_t>& steps = _sensors[index].steps;
    if (steps.size() < MIN_STEPS_FOR_INTERVAL) return std::nullopt;
    const auto [lower, upper] = steps.middle_values();
    const std::int64_t sum = lower + upper;
    if (sum % 2 == 0) return sum / 2;
    // Halfway between two integers (steps are positive): take the even one.
    const std::int64_t below = sum / 2;
    // Middle steps 100 and 101 give 100, while 101 and 102 give 102.
    return below % 2 == 0 ? below : below + 1;
}

std::optional<double> TimestampSyncMonitor::_distance() const {
    if (_clock_distances.empty()) return std::nullopt;
    const auto [lower, upper] = _clock_distances.middle_values();
    // The sign is dropped only after the median, so distances scattering around zero cancel out
    // instead of adding up to an apparent gap.
    return std::abs((lower + upper) / 2.0);
}

// The checks run in order: both sensors present, distance, cadence known, equal intervals, equal
// phase. The first that fails sets the reason, and figures not reached stay empty.
TimestampSyncStatus TimestampSyncMonitor::status() const {
    TimestampSyncStatus result;
    const SensorClock& a = _sensors[0];
    const SensorClock& b = _sensors[1];
    if (!a.latest || !b.latest) {
        result.reason = QStringLiteral("Waiting for MS timestamps from both sensors.");
        return result;
    }

    const std::optional<double> distance = _distance();
    const std::optional<std::int64_t> interval_a = _sample_interval(0);
    const std::optional<std::int64_t> interval_b = _sample_interval(1);
    const bool intervals_known = interval_a && interval_b;
    result.distance_ms = distance;

    // Tested before the cadence, so a large gap is reported without waiting for three steps from
    // each sensor. Exactly 1000 ms still passes.
    if (distance && *distance > DISTANCE_LIMIT_MS) {
        result.ready = true;
        result.needs_sync = true;
        if (intervals_known && *interval_a == *interval_b) result.sample_interval_ms = interval_a;
        result.reason = QStringLiteral("Timestamp distance is over 1000 ms.");
        return result;
    }
    if (!intervals_known) {
        result.reason = QStringLiteral("Measuring timestamp cadence…");
        return result;
    }
    result.ready = true;
    if (*interval_a != *interval_b) {
        result.needs_sync = true;
        result.reason = QStringLiteral("Sensor intervals differ: %1 ms vs %2 ms.")
                            .arg(*interval_a)
                            .arg(*interval_b);
        return result;
    }

    // Only positive steps enter the windows, so the interval is at least 1 and the modulo below
    // never divides by zero.
    const std::int64_t interval = *interval_a;
    // Raw timestamps as parsed; both are non-negative, so % is the modulo.
    const auto phase_a = static_cast<std::int64_t>(*a.latest->timestamp_ms % interval);
    const auto phase_b = static_cast<std::int64_t>(*b.latest->timestamp_ms % interval);
    const std::int64_t raw = std::abs(phase_a - phase_b);
    // Phases lie on a circle one interval long. At 100 ms, phases 2 and 97 differ by 95 directly
    // but by 5 across the boundary, and 5 is taken.
    const std::int64_t phase_offset = std::min(raw, interval - raw);
    result.sample_interval_ms = interval;
    result.phase_offset_ms = phase_offset;
    if (phase_offset != 0) {
        result.needs_sync = true;
        result.reason = QStringLiteral("Sample phases differ by %1 ms at a %2 ms interval.")
                            .arg(phase_offset)
                            .arg(interval);
        return result;
    }
    result.reason = QStringLiteral("Timestamp cadence and sample phase are aligned.");
    return result;
}

void TimestampSyncMonitor::clear_sensor(const QString& sensor) {
    const int index = sensor_index(sensor);
    if (index < 0) return;
    _sensors[index].latest.reset();
    // Without this the next reading would be measured against a timestamp from before the
    // clearing.
    _sensors[index].last_timestamp.reset();
    _sensors[index].steps.clear();
    _clock_distances.clear();
}

void TimestampSyncMonitor::clear() {
    clear_sensor(QStringLiteral("A"));
    clear_sensor(QStringLiteral("B"));
    _clock_distances.clear();
}
