#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "pending_map.h"
#include "shared_limits.h"

// Pairs A and B readings whose raw timestamps are exactly equal and yields
// (timeline time of the A reading, A - B).
class ExactTimestampMatcher {
public:
    static constexpr std::size_t MAX_PENDING = PENDING_PAIR_CAPACITY;

    void clear();
    // Returns (elapsed of the A reading, A - B) when this reading completed a
    // pair; otherwise stores it to wait for its partner.
    std::optional<std::pair<double, double>> add(const QString& sensor, std::uint64_t timestamp_ms,
                                                 double value_nt, double elapsed);

    std::size_t pending_count(const QString& sensor) const;

private:
    struct Pending {
        double value_nt = 0.0;
        double elapsed = 0.0;
    };
    PendingMap<Pending> _pending_a{MAX_PENDING};
    PendingMap<Pending> _pending_b{MAX_PENDING};
};
