#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "asd_computation.h"

// Where a recording's pairs do not follow each other at the sample interval: the rows that
// start a gap, and the interval itself.
struct RecordingGaps {
    // The most common step between consecutive device timestamps, in ms (0 for fewer than two
    // rows).
    std::int64_t sample_interval_ms = 0;
    // Indices i > 0 where the step from row i − 1 is not the sample interval: missing pairs,
    // a re-sync, an interruption. Ascending.
    std::vector<std::size_t> starts;
};

// Steps are taken modulo 2^32, as the device counter wraps.
RecordingGaps find_gaps(const std::vector<std::uint64_t>& timestamps_ms);

// Spectrum of a stretch averaged over non-overlapping segments of point_count samples.
struct SegmentAveragedSpectrum {
    Spectrum spectrum;
    // Segments averaged, and segments left out because they cross a gap or hold an invalid
    // sample.
    int used_segments = 0;
    int skipped_segments = 0;
};

// Splits [begin, end) of (times_s, values) into consecutive segments of point_count samples
// (a shorter remainder is dropped), computes each one's ASD with calculate_asd, which refuses a
// segment that is not evenly spaced or holds a non-finite sample, and averages the accepted
// ones in power. times_s and values must be of equal length.
SegmentAveragedSpectrum segment_averaged_asd(const std::vector<double>& times_s,
                                             const std::vector<double>& values, std::size_t begin,
                                             std::size_t end, int point_count);
