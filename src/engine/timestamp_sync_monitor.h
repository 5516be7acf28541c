#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "norv_measurement.h"
#include "shared_limits.h"
#include "sorted_window.h"

// Verdict on the two device clocks. Only three flag combinations occur:
// waiting (ready false, needs_sync false), needs sync (true, true) and
// aligned (true, false).
struct TimestampSyncStatus {
    bool ready = false;
    std::optional<double> distance_ms;
    std::optional<std::int64_t> sample_interval_ms;
    std::optional<std::int64_t> phase_offset_ms;
    bool needs_sync = false;
    QString reason;

    bool operator==(const TimestampSyncStatus& other) const {
        return ready == other.ready && distance_ms == other.distance_ms &&
               sample_interval_ms == other.sample_interval_ms &&
               phase_offset_ms == other.phase_offset_ms && needs_sync == other.needs_sync &&
               reason == other.reason;
    }
    bool operator!=(const TimestampSyncStatus& other) const { return !(*this == other); }
};

namespace test_support {
class TimestampSyncMonitorProbe;
}

// Compares the device millisecond clocks of sensors "A" and "B": their
// distance measured against the host clock, their sample intervals and their
// sample phases. GUI thread only.
class TimestampSyncMonitor {
public:
    static constexpr std::int64_t TIMESTAMP_MODULUS = DEVICE_TIMESTAMP_MODULUS;
    static constexpr double DISTANCE_LIMIT_MS = 1000.0;
    static constexpr std::int64_t MAX_NORMAL_STEP_MS = 10000;
    static constexpr std::size_t WINDOW_SIZE = 64;
    static constexpr std::size_t MIN_STEPS_FOR_INTERVAL = 3;

    TimestampSyncMonitor();

    // Takes one reading of "A" or "B"; readings without a timestamp and other
    // letters change nothing. The valid flag plays no part.
    TimestampSyncStatus add(const QString& sensor, const NORVMeasurement& measurement);
    TimestampSyncStatus status() const;
    // Forgets one sensor and the shared distance window; other letters are ignored.
    void clear_sensor(const QString& sensor);
    void clear();

private:
    friend class test_support::TimestampSyncMonitorProbe;

    struct SensorClock {
        std::optional<NORVMeasurement> latest;
        std::optional<std::uint64_t> last_timestamp;
        SortedWindow<std::int64_t> steps{WINDOW_SIZE};
    };

    // Median step of the sensor's window, ties to even; absent below three steps.
    std::optional<std::int64_t> _sample_interval(const QString& sensor) const;
    void _record_clock_distance();
    // ((first - second + 2^31) mod 2^32) - 2^31, in the range -2^31 .. 2^31 - 1.
    static std::int64_t _signed_circular_difference(std::int64_t first, std::int64_t second);
    std::optional<std::int64_t> _sample_interval(int index) const;
    std::optional<double> _distance() const;

    std::array<SensorClock, 2> _sensors;
    SortedWindow<double> _clock_distances{WINDOW_SIZE};
};
