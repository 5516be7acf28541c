#pragma once

#include "timestamp_sync_monitor.h"

namespace test_support {

// Test seam of TimestampSyncMonitor: the median step of one sensor's window and the circular
// difference, which the verdict only shows through its thresholds.
class TimestampSyncMonitorProbe {
public:
    static std::optional<std::int64_t> sample_interval(const TimestampSyncMonitor& monitor,
                                                       const QString& sensor) {
        return monitor._sample_interval(sensor);
    }
    static std::int64_t signed_circular_difference(std::int64_t first, std::int64_t second) {
        return TimestampSyncMonitor::_signed_circular_difference(first, second);
    }
};

}  // namespace test_support
