#pragma once

#include <optional>
#include <vector>

#include "asd_computation.h"

// Which bins a band holds, decided on bin indices so that a bin centred exactly on an edge is in
// whatever rounding its frequency k·Δf carries: bins k from ceil(low/Δf − 1e-6) to
// floor(high/Δf + 1e-6), k counted from 0 Hz. The live view, the review and the exports all use it.
struct BandBins {
    long long first = 0;
    long long last = -1;
    bool contains(double frequency_hz, double resolution_hz) const;
};
inline constexpr double BAND_EDGE_TOLERANCE_BINS = 1e-6;
// The rule in words, for the README's readers and the band export.
inline constexpr char BAND_RULE_TEXT[] =
    "bins k with ceil(low/df - 1e-6) <= k <= floor(high/df + 1e-6), bin k at k*df; "
    "a bin centred on an edge is in the band";

// Nothing when the band is reversed or not finite, or the resolution is not a positive finite
// number. The range may be empty (last < first) when no bin centre lies in the band.
std::optional<BandBins> band_bins(double resolution_hz, double low_hz, double high_hz);

// Noise of one spectrum within a frequency band [low_hz, high_hz], by the bin rule above.
struct BandNoise {
    // Mean of the ASD values of the bins in the band, nT/sqrt(Hz).
    double mean_asd = 0.0;
    // Square root of the PSD (ASD squared) integrated over the band: each bin counts as a
    // rectangle of the resolution's width. nT.
    double rms_nt = 0.0;
    int bin_count = 0;
};

// Nothing when no bin lies in the band, the band is empty or reversed, or the resolution is not
// a positive finite number.
std::optional<BandNoise> band_noise(const Spectrum& spectrum, double resolution_hz, double low_hz,
                                    double high_hz);

// How much of the field common to both sensors the difference rejects in a band:
// 20 log10(mean(A's band RMS, B's band RMS) / (A − B)'s band RMS), in dB. Nothing when the
// difference's RMS is zero or a figure is not finite.
std::optional<double> common_mode_rejection_db(const BandNoise& a, const BandNoise& b,
                                               const BandNoise& difference);

// The rejection against frequency: 20 log10(mean(ASD_A, ASD_B) / ASD_A−B) at every frequency
// that all three spectra hold (the averaged spectra share their bins; a bin one of them dropped
// is left out).
Spectrum rejection_spectrum(const Spectrum& a, const Spectrum& b, const Spectrum& difference);
