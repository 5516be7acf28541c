#pragma once

#include <qcustomplot.h>

#include <array>
#include <optional>
#include <vector>

#include "asd_computation.h"

// Fitting a plot's axis to what it shows, with room at the edges: the spectra of the live view
// and the review, and the value axes of the time plots.
namespace axis_fit {

// Share of the data's span (or, on a logarithmic axis, of its decades) left free at each end.
inline constexpr double SPAN_MARGIN = 0.02;
// Share of a curve's span left free above and below it on a value axis.
inline constexpr double VALUE_PADDING = 0.05;
// Half-height of the value range around a flat curve, nT.
inline constexpr double FLAT_RANGE_HALF_NT = 0.5;
// Share of a curve's span added above and below its padding when a live value axis is refitted:
// the axis then holds still while the curve wanders within it, and a strip chart that keeps its
// pixels seldom has to draw them all again.
inline constexpr double VALUE_HEADROOM = 0.10;
// A live value axis is refitted once its padded curve fills less than this share of it.
inline constexpr double VALUE_LEAST_FILL = 0.6;

// A logarithmic axis with decade ticks, or a linear one.
void set_log_scale(QCPAxis* axis, bool logarithmic);

// The smallest and largest of values, only positive ones where positive_only; NaN is skipped.
// Nothing when no value counts. Written to run in vector registers: spectra hold tens of
// thousands of bins.
std::optional<QCPRange> range_of(const std::vector<double>& values, bool positive_only);

// The keys (a horizontal axis) or values (a vertical one) that the visible curves hold, in the
// axis's domain (positive only on a logarithmic axis).
std::optional<QCPRange> range_of_curves(const QCPAxis* axis, const std::vector<QCPGraph*>& curves);

// The frequencies (a horizontal axis) or values (a vertical one) of the spectra there are, in the
// axis's domain.
std::optional<QCPRange> range_of_spectra(const QCPAxis* axis,
                                         const std::array<std::optional<Spectrum>, 3>& spectra);

// Sets the axis to data with SPAN_MARGIN at each end; a single value is widened first (halved and
// doubled on a logarithmic axis, ±0.5 on a linear one). Leaves the axis alone without data.
void set_with_margin(QCPAxis* axis, const std::optional<QCPRange>& data);

// Sets a time plot's value axis to values with VALUE_PADDING above and below, or ±
// FLAT_RANGE_HALF_NT around a flat curve. Leaves the axis alone without values.
void set_values(QCPAxis* axis, const std::optional<QCPRange>& values);

// A live time plot's value axis: kept while the values with their padding lie within it and
// fill at least VALUE_LEAST_FILL of it, otherwise set to them with VALUE_PADDING and
// VALUE_HEADROOM above and below. Leaves the axis alone without values.
void follow_values(QCPAxis* axis, const std::optional<QCPRange>& values);

}  // namespace axis_fit
