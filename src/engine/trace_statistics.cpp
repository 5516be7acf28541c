#include "trace_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double NOT_DEFINED = std::numeric_limits<double>::quiet_NaN();
constexpr double SECONDS_PER_HOUR = 3600.0;

}  // namespace

void TraceStatisticsAccumulator::add(double time_s, double value_nt) {
    if (!std::isfinite(time_s) || !std::isfinite(value_nt)) return;
    ++_count;
    const double n = static_cast<double>(_count);
    const double dt = time_s - _mean_t;
    const double dv = value_nt - _mean_v;
    _mean_t += dt / n;
    _mean_v += dv / n;
    // The second factor uses the updated mean: this is Welford's update of the co-moments.
    _m2_t += dt * (time_s - _mean_t);
    _m2_v += dv * (value_nt - _mean_v);
    _co_tv += dt * (value_nt - _mean_v);
    _sum_squares += value_nt * value_nt;
    if (_count == 1 || value_nt < _min) _min = value_nt;
    if (_count == 1 || value_nt > _max) _max = value_nt;
}

double TraceStatisticsAccumulator::mean_nt() const { return _count > 0 ? _mean_v : NOT_DEFINED; }

double TraceStatisticsAccumulator::peak_to_peak_nt() const {
    return _count > 0 ? _max - _min : NOT_DEFINED;
}

double TraceStatisticsAccumulator::rms_nt() const {
    return _count > 0 ? std::sqrt(_sum_squares / static_cast<double>(_count)) : NOT_DEFINED;
}

double TraceStatisticsAccumulator::standard_deviation_nt() const {
    if (_count < 2) return NOT_DEFINED;
    return std::sqrt(std::max(0.0, _m2_v) / static_cast<double>(_count - 1));
}

double TraceStatisticsAccumulator::trend_nt_per_hour() const {
    if (_count < 2 || !(_m2_t > 0.0)) return NOT_DEFINED;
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
