/*
 * Pairs readings of two sensors by equal timestamp: a reading first looks in the other sensor's
 * map and is stored in its own only when no partner waits there, so either sensor may come first.
 */
#include "exact_timestamp_matcher.h"

void ExactTimestampMatcher::clear() {
    _pending_a.clear();
    _pending_b.clear();
}

std::optional<std::pair<double, double>> ExactTimestampMatcher::add(const QString& sensor,
                                                                    std::uint64_t timestamp_ms,
                                                                    double value_nt,
                                                                    double elapsed) {
    const bool is_a = sensor == QLatin1String("A");
    if (!is_a && sensor != QLatin1String("B")) return std::nullopt;
    PendingMap<Pending>& own = is_a ? _pending_a : _pending_b;
    PendingMap<Pending>& other = is_a ? _pending_b : _pending_a;
    if (const std::optional<Pending> partner = other.take(timestamp_ms)) {
        // With A at 7.0 and B at 5.0 both orders give 2.0, and the time is A's own in both.
        if (is_a) return std::make_pair(elapsed, value_nt - partner->value_nt);
        return std::make_pair(partner->elapsed, partner->value_nt - value_nt);
    }
    own.store(timestamp_ms, Pending{value_nt, elapsed});
    return std::nullopt;
}

std::size_t ExactTimestampMatcher::pending_count(const QString& sensor) const {
    if (sensor == QLatin1String("A")) return _pending_a.size();
    if (sensor == QLatin1String("B")) return _pending_b.size();
    return 0;
}
