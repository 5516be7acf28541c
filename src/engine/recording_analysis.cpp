#include "recording_analysis.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "shared_limits.h"

namespace {

// Segments of one recording at one rate share their bins; a segment at another rate (the rate
// was changed mid-recording) or with a dropped bin cannot be averaged with the others.
bool same_bins(const Spectrum& x, const Spectrum& y) {
    constexpr double TOLERANCE = 1e-9;
    if (x.frequencies.size() != y.frequencies.size()) return false;
    if (x.frequencies.empty()) return true;
    return std::abs(x.frequencies.front() - y.frequencies.front()) <=
               TOLERANCE * y.frequencies.front() &&
           std::abs(x.frequencies.back() - y.frequencies.back()) <=
               TOLERANCE * y.frequencies.back();
}

}  // namespace

RecordingGaps find_gaps(const std::vector<std::uint64_t>& timestamps_ms) {
    RecordingGaps gaps;
    if (timestamps_ms.size() < 2) return gaps;
    const auto step = [&](std::size_t i) {
        return static_cast<std::int64_t>((timestamps_ms[i] - timestamps_ms[i - 1]) %
                                         static_cast<std::uint64_t>(DEVICE_TIMESTAMP_MODULUS));
    };
    // The interval is the step seen most often; a recording has only a few distinct steps.
    std::map<std::int64_t, std::size_t> counts;
    // Steps come in long runs of the same one: a run is counted at its end, not step by step.
    std::int64_t run_step = step(1);
    std::size_t run_length = 0;
    for (std::size_t i = 1; i < timestamps_ms.size(); ++i) {
        const std::int64_t this_step = step(i);
        if (this_step != run_step) {
            counts[run_step] += run_length;
            run_step = this_step;
            run_length = 0;
        }
        ++run_length;
    }
    counts[run_step] += run_length;
    gaps.sample_interval_ms =
        std::max_element(counts.begin(), counts.end(), [](const auto& x, const auto& y) {
            return x.second < y.second;
        })->first;
    for (std::size_t i = 1; i < timestamps_ms.size(); ++i) {
        if (step(i) != gaps.sample_interval_ms) gaps.starts.push_back(i);
    }
    return gaps;
}

SegmentAveragedSpectrum segment_averaged_asd(const std::vector<double>& times_s,
                                             const std::vector<double>& values, std::size_t begin,
                                             std::size_t end, int point_count) {
    SegmentAveragedSpectrum result;
    end = std::min({end, times_s.size(), values.size()});
    if (point_count <= 0 || begin >= end) return result;
    const auto length = static_cast<std::size_t>(point_count);
    std::vector<AsdSample> segment;
    segment.reserve(length);
    std::vector<double> power_sum;
    for (std::size_t start = begin; start + length <= end; start += length) {
        segment.clear();
        for (std::size_t i = start; i < start + length; ++i) {
            segment.emplace_back(times_s[i], values[i]);
        }
        const std::optional<Spectrum> spectrum = calculate_asd(segment, point_count);
        if (!spectrum || (result.used_segments > 0 && !same_bins(*spectrum, result.spectrum))) {
            ++result.skipped_segments;
            continue;
        }
        if (result.used_segments == 0) {
            result.spectrum.frequencies = spectrum->frequencies;
            power_sum.assign(spectrum->values.size(), 0.0);
        }
        for (std::size_t k = 0; k < power_sum.size(); ++k) {
            power_sum[k] += spectrum->values[k] * spectrum->values[k];
        }
        ++result.used_segments;
    }
    result.spectrum.values.resize(power_sum.size());
    for (std::size_t k = 0; k < power_sum.size(); ++k) {
        result.spectrum.values[k] = std::sqrt(power_sum[k] / result.used_segments);
    }
    return result;
}
