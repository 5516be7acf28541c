/*
 * Turns noise spectra into band figures: which bins a band holds, their mean and RMS noise, and
 * how far the difference of two sensors suppresses what both see. band_noise takes its index range
 * from band_bins and tests every bin with BandBins::contains, so the edge rule is applied in one
 * place. Its results are the input of common_mode_rejection_db, while rejection_spectrum matches
 * bins by frequency and needs no resolution. Nothing is kept between calls; unusable input gives
 * an empty optional or a left-out point.
 */
#include "band_noise.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Bins of different spectra at the same frequency come from the same length and rate, so they
// agree to rounding; this much relative difference still counts as the same bin.
constexpr double SAME_BIN_TOLERANCE = 1e-9;

bool same_frequency(double x, double y) {
    // The tolerance scales with the larger frequency: near 50 Hz it is 5e-8 Hz. Two zeros still
    // match because the comparison includes equality.
    return std::abs(x - y) <= SAME_BIN_TOLERANCE * std::max(std::abs(x), std::abs(y));
}

}  // namespace

bool BandBins::contains(double frequency_hz, double resolution_hz) const {
    // Rounding to the nearest index absorbs the error in the stored frequency; a NaN index fails
    // both comparisons and is outside.
    const double index = std::round(frequency_hz / resolution_hz);
    return index >= static_cast<double>(first) && index <= static_cast<double>(last);
}

std::optional<BandBins> band_bins(double resolution_hz, double low_hz, double high_hz) {
    if (!std::isfinite(resolution_hz) || resolution_hz <= 0.0) return std::nullopt;
    if (!std::isfinite(low_hz) || !std::isfinite(high_hz) || high_hz < low_hz) return std::nullopt;
    const double first = std::ceil(low_hz / resolution_hz - BAND_EDGE_TOLERANCE_BINS);
    // In doubles 0.3 / 0.1 falls just below 3, so a plain floor would drop bin 3 from a band
    // ending at 0.3 Hz; the tolerance keeps it.
    const double last = std::floor(high_hz / resolution_hz + BAND_EDGE_TOLERANCE_BINS);
    // Beyond this no spectrum has bins; the clamp keeps the conversion defined.
    constexpr double LIMIT = 1e15;
    // A band between two centres gives first above last: 2.2 to 2.8 Hz at 1 Hz spacing yields 3
    // and 2, which contains no bin.
    return BandBins{static_cast<long long>(std::clamp(first, -LIMIT, LIMIT)),
                    static_cast<long long>(std::clamp(last, -LIMIT, LIMIT))};
}

std::optional<BandNoise> band_noise(const Spectrum& spectrum, double resolution_hz, double low_hz,
                                    double high_hz) {
    const std::optional<BandBins> bins_in_band = band_bins(resolution_hz, low_hz, high_hz);
    if (!bins_in_band) return std::nullopt;
    const std::size_t size = std::min(spectrum.frequencies.size(), spectrum.values.size());
    double asd_sum = 0.0;
    double power = 0.0;
    int bins = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const double frequency = spectrum.frequencies[i];
        if (!bins_in_band->contains(frequency, resolution_hz)) continue;
        const double asd = spectrum.values[i];
        asd_sum += asd;
        // ASD squared times the bin width is the bin's power: 2 nT/sqrt(Hz) over 0.5 Hz adds 2
        // nT².
        power += asd * asd * resolution_hz;
        ++bins;
    }
    // Also guards the division by the bin count below.
    if (bins == 0) return std::nullopt;
    return BandNoise{asd_sum / bins, std::sqrt(power), bins};
}

std::optional<double> common_mode_rejection_db(const BandNoise& a, const BandNoise& b,
                                               const BandNoise& difference) {
    const double common = (a.rms_nt + b.rms_nt) / 2.0;
    if (!std::isfinite(common) || !std::isfinite(difference.rms_nt)) return std::nullopt;
    // Keeps zero out of the division and the logarithm.
    if (common <= 0.0 || difference.rms_nt <= 0.0) return std::nullopt;
    return 20.0 * std::log10(common / difference.rms_nt);
}

Spectrum rejection_spectrum(const Spectrum& a, const Spectrum& b, const Spectrum& difference) {
    Spectrum rejection;
    std::size_t ib = 0;
    std::size_t id = 0;
    const std::size_t size_a = std::min(a.frequencies.size(), a.values.size());
    const std::size_t size_b = std::min(b.frequencies.size(), b.values.size());
    const std::size_t size_d = std::min(difference.frequencies.size(), difference.values.size());
    // A merge over three lists with ascending frequencies: ib and id only move forward, so each
    // list is walked once.
    for (std::size_t ia = 0; ia < size_a; ++ia) {
        const double frequency = a.frequencies[ia];
        while (ib < size_b && b.frequencies[ib] < frequency &&
               !same_frequency(b.frequencies[ib], frequency)) {
            ++ib;
        }
        while (id < size_d && difference.frequencies[id] < frequency &&
               !same_frequency(difference.frequencies[id], frequency)) {
            ++id;
        }
        // Once B or the difference has run out, no later frequency of A can find a partner.
        if (ib == size_b || id == size_d) break;
        if (!same_frequency(b.frequencies[ib], frequency) ||
            !same_frequency(difference.frequencies[id], frequency)) {
            continue;
        }
        const double common = (a.values[ia] + b.values[ib]) / 2.0;
        const double ratio = common / difference.values[id];
        // A zero in the difference makes the ratio infinite or NaN, so that frequency gets no
        // point.
        if (std::isfinite(ratio) && ratio > 0.0) {
            rejection.frequencies.push_back(frequency);
            rejection.values.push_back(20.0 * std::log10(ratio));
        }
    }
    return rejection;
}
