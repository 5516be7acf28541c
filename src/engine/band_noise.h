#pragma once

#include <optional>
#include <vector>

#include "asd_computation.h"

// Noise of one spectrum within a frequency band [low_hz, high_hz], bin centres inclusive.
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
