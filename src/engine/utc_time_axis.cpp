/*
 * Picks and labels ticks at round UTC times, and converts between a view's own timeline and UTC.
 * The step from tick_step_s goes into ticks, which lists its multiples, and into tick_label, which
 * takes the number of decimals from it. HostUtcAnchor converts with a single offset that each
 * valid arrival replaces, whereas recording_utc looks up the nearest row for each conversion.
 */
#include "utc_time_axis.h"

#include <QDateTime>
#include <algorithm>
#include <array>
#include <cmath>

#include "monotonic_clock.h"

namespace utc_axis {

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;
// Ticks that land this close to a multiple of their step (in steps) count as on it: UTC seconds
// since the epoch carry rounding noise far below a millisecond.
constexpr double ON_STEP_TOLERANCE = 1e-6;
// Must stay in ascending order, since tick_step_s takes the first entry that is large enough.
constexpr std::array<double, 26> STEPS_S = {0.001,  0.002,  0.005,   0.01,    0.02,   0.05,  0.1,
                                            0.2,    0.5,    1.0,     2.0,     5.0,    10.0,  15.0,
                                            30.0,   60.0,   120.,    300.,    600.,   900.0, 1800.0,
                                            3600.0, 7200.0, 10800.0, 21600.0, 43200.0};

}  // namespace

double tick_step_s(double span_s, double pixels, double spacing_px) {
    // An empty, negative or NaN span or width falls back to the finest step; the negated
    // comparisons are what catch NaN.
    if (!(span_s > 0.0) || !std::isfinite(span_s) || !(pixels > 0.0)) return STEPS_S.front();
    // Ticks a step apart lie step * pixels / span_s pixels apart.
    const double smallest = span_s * std::max(spacing_px, 0.0) / pixels;
    // A span of 600 s across 1000 pixels with 100 pixels of spacing needs at least 60 s, and the
    // 60 s step is chosen.
    for (const double step : STEPS_S) {
        if (step >= smallest) return step;
    }
    // Beyond 12 h the step doubles in whole days, so a need of 3 days gives 4.
    double days = 1.0;
    while (days * SECONDS_PER_DAY < smallest) days *= 2.0;
    return days * SECONDS_PER_DAY;
}

std::vector<double> ticks(double from_s, double to_s, double step_s) {
    std::vector<double> result;
    if (!(step_s > 0.0) || !(to_s >= from_s) || !std::isfinite(from_s) || !std::isfinite(to_s)) {
        return result;
    }
    // Counts steps from the epoch, so ticks keep their UTC times as the view moves. From 12 to 31
    // with step 10, k runs from 2 to 3, giving 20 and 30. The tolerance keeps a tick that rounding
    // has pushed just outside an end.
    const double first = std::ceil(from_s / step_s - ON_STEP_TOLERANCE);
    const double last = std::floor(to_s / step_s + ON_STEP_TOLERANCE);
    // Multiplying each time avoids the error that repeated addition would build up.
    for (double k = first; k <= last; k += 1.0) result.push_back(k * step_s);
    return result;
}

bool crosses_midnight(double from_s, double to_s) {
    return std::floor(from_s / SECONDS_PER_DAY) != std::floor(to_s / SECONDS_PER_DAY);
}

QString tick_label(double utc_s, double step_s, bool with_date) {
    // Rounds to the millisecond; cutting off would show a tick a hair below .300 as .299.
    const QDateTime time =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(utc_s * 1000.0)), Qt::UTC);
    QString text = time.toString(QStringLiteral("HH:mm:ss"));
    const int decimals = step_s >= 1.0 ? 0 : step_s >= 0.1 ? 1 : step_s >= 0.01 ? 2 : 3;
    // The extra character is the point: with a step of 0.05 s, ".250" is cut to ".25".
    if (decimals > 0) text += time.toString(QStringLiteral(".zzz")).left(decimals + 1);
    if (with_date) text += QLatin1Char('\n') + time.toString(QStringLiteral("yyyy-MM-dd"));
    return text;
}

double host_utc_s(double host_time_s) {
    // Subtracts the reading's age on the monotonic clock from the present UTC, so a reading taken
    // 2 s ago gets now minus 2 s.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 -
           (monotonic_seconds() - host_time_s);
}

}  // namespace utc_axis

void HostUtcAnchor::note_arrival(double time_s, double utc_s) {
    // A non-finite argument leaves the previous offset in force.
    if (std::isfinite(time_s) && std::isfinite(utc_s)) _offset_s = utc_s - time_s;
}

std::optional<double> HostUtcAnchor::utc_at(double time_s) const {
    if (!_offset_s) return std::nullopt;
    return time_s + *_offset_s;
}

std::optional<double> HostUtcAnchor::time_at(double utc_s) const {
    if (!_offset_s) return std::nullopt;
    return utc_s - *_offset_s;
}

namespace recording_utc {

std::optional<double> utc_at(const std::vector<double>& times_s,
                             const std::vector<std::int64_t>& utc_ms, double time_s) {
    // Only rows present in both vectors are used.
    const std::size_t size = std::min(times_s.size(), utc_ms.size());
    if (size == 0 || !std::isfinite(time_s)) return std::nullopt;
    const auto end = times_s.begin() + static_cast<std::ptrdiff_t>(size);
    // The binary search needs times_s in ascending order.
    std::size_t row =
        static_cast<std::size_t>(std::lower_bound(times_s.begin(), end, time_s) - times_s.begin());
    // Picks the earlier neighbour when it is nearer or equally near, and the last row when time_s
    // lies beyond the end.
    if (row == size || (row > 0 && time_s - times_s[row - 1] <= times_s[row] - time_s)) {
        row = row > 0 ? row - 1 : 0;
    }
    // With rows at 0 s and 10 s, time 4 reads the UTC of the first row plus 4 s. Times outside the
    // recording extend from the end row in the same way.
    return double(utc_ms[row]) / 1000.0 + (time_s - times_s[row]);
}

std::optional<double> time_at(const std::vector<double>& times_s,
                              const std::vector<std::int64_t>& utc_ms, double utc_s) {
    const std::size_t size = std::min(times_s.size(), utc_ms.size());
    if (size == 0 || !std::isfinite(utc_s)) return std::nullopt;
    const double target_ms = utc_s * 1000.0;
    const auto end = utc_ms.begin() + static_cast<std::ptrdiff_t>(size);
    const auto after = std::lower_bound(utc_ms.begin(), end, target_ms,
                                        [](std::int64_t row, double t) { return double(row) < t; });
    std::size_t row = static_cast<std::size_t>(after - utc_ms.begin());
    // Nearness is judged by UTC here but by time in utc_at, so the two undo each other only where
    // both settle on the same row.
    if (row == size ||
        (row > 0 && target_ms - double(utc_ms[row - 1]) <= double(utc_ms[row]) - target_ms)) {
        row = row > 0 ? row - 1 : 0;
    }
    return times_s[row] + (target_ms - double(utc_ms[row])) / 1000.0;
}

}  // namespace recording_utc
