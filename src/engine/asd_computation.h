#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "ring_buffer.h"

// (time in seconds, value in nT); the value is NaN for an invalid reading.
using AsdSample = std::pair<double, double>;

// One-sided amplitude spectral density: frequencies (Hz, strictly increasing, > 0) and values
// (nT/sqrt(Hz), finite, > 0) of equal length. May hold no bins at all.
struct Spectrum {
    std::vector<double> frequencies;
    std::vector<double> values;
};

// ASD of the last point_count samples with a symmetric Hann window, or nothing when the stream
// is too short, holds a non-finite time or value, or is not uniformly spaced within 5 %.
// Transform plans are cached, so call from one thread only (the GUI thread).
std::optional<Spectrum> calculate_asd(const std::vector<AsdSample>& samples, int point_count);
std::optional<Spectrum> calculate_asd(const RingBuffer<AsdSample>& samples, int point_count);

// (bin frequency, bin value) of the bin nearest to the target; the lower bin wins a tie.
// Nothing when the arrays are empty or differ in length, or the target is not finite or lies
// outside [first, last] frequency.
std::optional<std::pair<double, double>> nearest_spectrum_value(
    const std::vector<double>& frequencies, const std::vector<double>& values,
    double target_frequency);
