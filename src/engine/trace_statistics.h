#pragma once

#include <array>
#include <cstddef>

// Statistics of one trace over a span of samples, gathered in one pass so that a view can feed
// it straight from its buffers. Samples with a non-finite time or value (invalid readings, gaps)
// are skipped.
class TraceStatisticsAccumulator {
public:
    void add(double time_s, double value_nt);
    // Adds rows [0, count) of three traces sampled at the same times to fresh accumulators, one
    // per trace: the very figures that add() gives, with the moments of the time, which all
    // three share, worked out once. Stops before the first row with a non-finite time or value
    // (there the traces' counts part) and returns how many rows it added.
    static std::size_t add_rows(const double* times_s, const std::array<const double*, 3>& values,
                                std::size_t count,
                                std::array<TraceStatisticsAccumulator, 3>& accumulators);

    std::size_t count() const { return _count; }
    // Nothing defined without samples: these return NaN then.
    double mean_nt() const;
    double peak_to_peak_nt() const;
    double rms_nt() const;
    // Need two samples (the trend also needs two distinct times); NaN otherwise.
    double standard_deviation_nt() const;
    double trend_nt_per_hour() const;

private:
    std::size_t _count = 0;
    // Running means and co-moments (Welford), stable for values near 50,000 nT that vary by
    // fractions of a nanotesla.
    double _mean_t = 0.0;
    double _mean_v = 0.0;
    double _m2_t = 0.0;
    double _m2_v = 0.0;
    double _co_tv = 0.0;
    double _sum_squares = 0.0;
    double _min = 0.0;
    double _max = 0.0;
};

// The figures the statistics strip shows for one trace.
struct TraceStatistics {
    std::size_t count = 0;
    double mean_nt = 0.0;
    double standard_deviation_nt = 0.0;
    double peak_to_peak_nt = 0.0;
    double trend_nt_per_hour = 0.0;
    double rms_nt = 0.0;

    static TraceStatistics from(const TraceStatisticsAccumulator& accumulator);
};
