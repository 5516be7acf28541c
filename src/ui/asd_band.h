#pragma once

#include <optional>

#include "asd_computation.h"

class QCPGraph;
class QCPItemRect;
class QCustomPlot;

// What a spectrum plot shows of the band-noise figures, alike in the live view and the review:
// the band's shading behind the curves, and the common-mode rejection against frequency on the
// right axis.
namespace spectrum_band {

// Room above and below the rejection curve on its axis, dB.
inline constexpr double REJECTION_PADDING_DB = 3.0;

QCPItemRect* add_shading(QCustomPlot* plot);
void shade(QCPItemRect* shading, double low_hz, double high_hz);

// A dashed curve on the plot's right axis, hidden until show_rejection shows it.
QCPGraph* add_rejection_curve(QCustomPlot* plot);
// The rejection of A, B and A − B on the right axis where shown (the band panel asks for it) and
// all three spectra are there; else the curve, its legend entry and its axis are hidden.
void show_rejection(QCPGraph* curve, bool shown, const std::optional<Spectrum>& a,
                    const std::optional<Spectrum>& b, const std::optional<Spectrum>& difference);

}  // namespace spectrum_band
