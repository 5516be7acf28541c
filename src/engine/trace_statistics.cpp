/*
 * Gathers mean, spread, extremes, RMS and linear trend in one pass, without storing samples. add
 * folds in one sample and add_rows does the same for three traces at once; the getters turn the
 * running sums into figures, and TraceStatistics::from collects these in a plain struct. A change
 * to the arithmetic of add has to be made in add_rows too, or their results part.
 */
#include "trace_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double NOT_DEFINED = std::numeric_limits<double>::quiet_NaN();
constexpr double SECONDS_PER_HOUR = 3600.0;

}  // namespace

void TraceStatisticsAccumulator::add(double time_s, double value_nt) {
    // Tested before anything changes: one NaN let into the running means would stay in every later
    // figure.
    if (!std::isfinite(time_s) || !std::isfinite(value_nt)) return;
    ++_count;
    const double n = static_cast<double>(_count);
    // Both deviations are taken from the means before this sample. For values 1 and 3, the second
    // has dv 2, the mean moves to 2 and _m2_v grows by 2 * (3 - 2) = 2.
    const double dt = time_s - _mean_t;
    const double dv = value_nt - _mean_v;
    _mean_t += dt / n;
    _mean_v += dv / n;
    // The second factor uses the updated mean: this is Welford's update of the co-moments.
    _m2_t += dt * (time_s - _mean_t);
    _m2_v += dv * (value_nt - _mean_v);
    _co_tv += dt * (value_nt - _mean_v);
    _sum_squares += value_nt * value_nt;
    // The first sample sets both extremes; otherwise the initial 0 would remain the minimum of
    // values near 50,000.
    if (_count == 1 || value_nt < _min) _min = value_nt;
    if (_count == 1 || value_nt > _max) _max = value_nt;
}

std::size_t TraceStatisticsAccumulator::add_rows(
    const double* times_s, const std::array<const double*, 3>& values, std::size_t count,
    std::array<TraceStatisticsAccumulator, 3>& accumulators) {
    // The sums below start from zero and overwrite the accumulators at the end, so earlier samples
    // would be lost. If one accumulator already has samples, nothing is changed.
    for (const TraceStatisticsAccumulator& accumulator : accumulators) {
        if (accumulator._count != 0) return 0;
    }
    // The same operations in the same order as add(), on locals the compiler keeps in registers.
    double mean_t = 0.0;
    double m2_t = 0.0;
    std::array<double, 3> mean_v{};
    std::array<double, 3> m2_v{};
    std::array<double, 3> co_tv{};
    std::array<double, 3> sum_squares{};
    std::array<double, 3> low{};
    std::array<double, 3> high{};
    std::size_t i = 0;
    for (; i < count; ++i) {
        const double time_s = times_s[i];
        const std::array<double, 3> value = {values[0][i], values[1][i], values[2][i]};
        // The row is tested whole before a sum is touched, so all three traces end with the same
        // count i.
        if (!std::isfinite(time_s) || !std::isfinite(value[0]) || !std::isfinite(value[1]) ||
            !std::isfinite(value[2])) {
            break;
        }
        const double n = static_cast<double>(i + 1);
        const double dt = time_s - mean_t;
        mean_t += dt / n;
        m2_t += dt * (time_s - mean_t);
        for (std::size_t k = 0; k < 3; ++k) {
            const double dv = value[k] - mean_v[k];
            mean_v[k] += dv / n;
            m2_v[k] += dv * (value[k] - mean_v[k]);
            co_tv[k] += dt * (value[k] - mean_v[k]);
            sum_squares[k] += value[k] * value[k];
            if (i == 0 || value[k] < low[k]) low[k] = value[k];
            if (i == 0 || value[k] > high[k]) high[k] = value[k];
        }
    }
    for (std::size_t k = 0; k < 3; ++k) {
        TraceStatisticsAccumulator& accumulator = accumulators[k];
        accumulator._count = i;
        accumulator._mean_t = mean_t;
        accumulator._m2_t = m2_t;
        accumulator._mean_v = mean_v[k];
        accumulator._m2_v = m2_v[k];
        accumulator._co_tv = co_tv[k];
        accumulator._sum_squares = sum_squares[k];
        accumulator._min = low[k];
        accumulator._max = high[k];
    }
    return i;
}

double TraceStatisticsAccumulator::mean_nt() const { return _count > 0 ? _mean_v : NOT_DEFINED; }

double TraceStatisticsAccumulator::peak_to_peak_nt() const {
    return _count > 0 ? _max - _min : NOT_DEFINED;
}

double TraceStatisticsAccumulator::rms_nt() const {
    // Taken about zero, not about the mean, so a constant offset counts in full.
    return _count > 0 ? std::sqrt(_sum_squares / static_cast<double>(_count)) : NOT_DEFINED;
}

double TraceStatisticsAccumulator::standard_deviation_nt() const {
    if (_count < 2) return NOT_DEFINED;
    // Divides by n - 1, the sample form; the max keeps a negative sum from turning the root into
    // NaN.
    return std::sqrt(std::max(0.0, _m2_v) / static_cast<double>(_count - 1));
}

double TraceStatisticsAccumulator::trend_nt_per_hour() const {
    // Samples that all share one time leave _m2_t at 0 and define no slope. The negated test also
    // rejects NaN.
    if (_count < 2 || !(_m2_t > 0.0)) return NOT_DEFINED;
    // The least-squares slope in nT per second, scaled to an hour: a rise of 0.5 nT between two
    // samples 1800 s apart gives 1 nT per hour.
    return _co_tv / _m2_t * SECONDS_PER_HOUR;
}

TraceStatistics TraceStatistics::from(const TraceStatisticsAccumulator& accumulator) {
    TraceStatistics statistics;
    statistics.count = accumulator.count();
    statistics.mean_nt = accumulator.mean_nt();
    statistics.standard_deviation_nt = accumulator.standard_deviation_nt();
    statistics.peak_to_peak_nt = accumulator.peak_to_peak_nt();
    statistics.trend_nt_per_hour = accumulator.trend_nt_per_hour();
    statistics.rms_nt = accumulator.rms_nt();
    return statistics;
}
