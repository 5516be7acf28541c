#pragma once

#include <QString>
#include <optional>

#include "trace_statistics.h"

struct ParsedSensorSpacing;

// The distance between the two sensors, entered for a run, by which A − B also reads as a
// gradient in nT/m. Nothing keeps it between runs. The views and the exports only show what this
// computes, so that every figure in nT/m comes from the same division.
class SensorSpacing {
public:
    using Parsed = ParsedSensorSpacing;

    // A distance in metres greater than zero ("1.5", "0.75 m"); anything else is refused.
    static Parsed parse(const QString& text);
    // The same rule for a number; nothing when it is not a distance greater than zero.
    static std::optional<SensorSpacing> from_metres(double metres);

    double metres() const { return _metres; }
    // "1.5 m": the shortest decimal that reads back to the same distance.
    QString text() const;

    // A − B over the spacing. A non-finite difference (an invalid reading) stays non-finite.
    double gradient(double difference_nt) const { return difference_nt / _metres; }
    // The gradient as the readouts and cursors show it: "1.667 nT/m", or "invalid".
    QString gradient_text(double difference_nt) const;
    // The figures of A − B over the spacing: every figure scales with the values, the count
    // does not (trend in nT/m/h, RMS about zero in nT/m).
    TraceStatistics gradient_statistics(const TraceStatistics& difference) const;

private:
    explicit SensorSpacing(double metres) : _metres(metres) {}

    double _metres = 1.0;
};

// What the user typed, read: a spacing, or the reason in plain words why there is none.
struct ParsedSensorSpacing {
    std::optional<SensorSpacing> spacing;
    QString error;
};
