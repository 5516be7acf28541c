/*
 * Cuts a recorded series into segments of equal length, takes the spectrum of each and gathers
 * them into a grid of time columns and frequency rows. The first usable segment fixes the
 * frequency axis, and later ones must match it or are skipped. Power is summed per cell along the
 * way and turned into a mean amplitude at the end. The Spectrogram methods convert between cells
 * and axis values using the limits stored in the result.
 */
#include "asd_spectrogram.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "asd_computation.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Bins of two segments agree when their first and last frequency do to this fraction.
constexpr double BIN_TOLERANCE = 1e-9;

// The size is compared first, so with bins above zero front() and back() are never reached on an
// empty spectrum.
bool same_grid(const Spectrum& spectrum, double first_hz, double last_hz, std::size_t bins) {
    return spectrum.frequencies.size() == bins &&
           std::abs(spectrum.frequencies.front() - first_hz) <= BIN_TOLERANCE * first_hz &&
           std::abs(spectrum.frequencies.back() - last_hz) <= BIN_TOLERANCE * last_hz;
}

// Gives the cell holding x, or -1 when x is outside the range or NaN, which fails both
// comparisons. With low 0, high 10 and 5 cells, 4 falls in cell 2; 10 itself would compute as 5
// and is pulled back to cell 4, so the upper edge belongs to the last cell.
int cell_of(double x, double low, double high, int count) {
    if (count <= 0 || !(x >= low && x <= high) || !(high > low)) return -1;
    const int cell = static_cast<int>((x - low) / (high - low) * count);
    return std::min(cell, count - 1);
}

}  // namespace

int Spectrogram::column_of(double time_s) const { return cell_of(time_s, from_s, to_s, columns); }

int Spectrogram::row_of(double frequency_hz) const {
    return cell_of(frequency_hz, low_hz, high_hz, rows);
}

// Gives the centre of the column, hence the half. The index is not range-checked, and the grid
// must have columns.
double Spectrogram::column_time_s(int column) const {
    return from_s + (column + 0.5) * (to_s - from_s) / columns;
}

double Spectrogram::row_frequency_hz(int row) const {
    return low_hz + (row + 0.5) * (high_hz - low_hz) / rows;
}

// Works on rows begin to end - 1. Unusable arguments give a default result; gap_starts must
// ascend, as neighbouring entries bound a stretch.
Spectrogram compute_spectrogram(const std::vector<double>& times_s,
                                const std::vector<double>& values,
                                const std::vector<std::size_t>& gap_starts, std::size_t begin,
                                std::size_t end, int point_count, double from_s, double to_s,
                                double sample_interval_s, int max_columns, int max_rows) {
    Spectrogram result;
    end = std::min({end, times_s.size(), values.size()});
    if (point_count <= 0 || begin >= end || !(to_s > from_s) || max_columns <= 0 || max_rows <= 0 ||
        !(sample_interval_s > 0.0)) {
        return result;
    }
    const auto length = static_cast<std::size_t>(point_count);
    // No more columns than segments fit in the span: a column at least a segment wide holds the
    // centre of one wherever the rows run without a gap.
    const double segment_s = point_count * sample_interval_s;
    // A 95 s span with 10 s segments gives 9 columns. A span shorter than one segment still gets
    // one column.
    const double fitting = std::floor((to_s - from_s) / segment_s);
    result.columns = static_cast<int>(std::clamp(fitting, 1.0, double(max_columns)));
    result.from_s = from_s;
    result.to_s = to_s;

    // The stretches between gaps, each cut into segments from its own first row.
    std::vector<std::size_t> stretch_starts = {begin};
    for (const std::size_t gap : gap_starts) {
        // A gap at begin adds nothing, since a stretch starts there already.
        if (gap > begin && gap < end) stretch_starts.push_back(gap);
    }
    stretch_starts.push_back(end);

    std::vector<AsdSample> segment;
    segment.reserve(length);
    std::vector<double> power;
    std::vector<int> counts(static_cast<std::size_t>(result.columns), 0);
    std::vector<std::size_t> row_of_bin;
    std::vector<double> largest;
    double first_hz = 0.0;
    double last_hz = 0.0;
    for (std::size_t s = 0; s + 1 < stretch_starts.size(); ++s) {
        const std::size_t stretch_end = stretch_starts[s + 1];
        // Rows left at the end of a stretch are dropped and not counted as skipped: 2500 rows at
        // 1000 per segment give two segments and leave 500 out.
        for (std::size_t start = stretch_starts[s]; start + length <= stretch_end;
             start += length) {
            segment.clear();
            for (std::size_t i = start; i < start + length; ++i) {
                segment.emplace_back(times_s[i], values[i]);
            }
            // This uses the shared transform cache, so the whole function is bound to the GUI
            // thread like calculate_asd itself. The constant length lets every segment reuse one
            // plan.
            const std::optional<Spectrum> spectrum = calculate_asd(segment, point_count);
            // calculate_asd leaves out bins that are not positive, so even segments of equal
            // length can differ in their bins. Adding such a segment would put power into the
            // wrong rows.
            if (!spectrum || spectrum->frequencies.empty() ||
                (result.used_segments > 0 &&
                 !same_grid(*spectrum, first_hz, last_hz, row_of_bin.size()))) {
                ++result.skipped_segments;
                continue;
            }
            const std::size_t bins = spectrum->frequencies.size();
            if (result.used_segments == 0) {
                first_hz = spectrum->frequencies.front();
                last_hz = spectrum->frequencies.back();
                // Bin k (1 … K) sits at k·Δf: the rows run from Δf/2 to (K + 1/2)·Δf.
                result.resolution_hz = first_hz;
                result.rows = static_cast<int>(std::min<std::size_t>(bins, max_rows));
                result.low_hz = 0.5 * first_hz;
                result.high_hz = last_hz + 0.5 * first_hz;
                row_of_bin.resize(bins);
                for (std::size_t b = 0; b < bins; ++b) {
                    // Spreads the bins evenly over the rows in integer arithmetic: with 8 bins and
                    // 4 rows, bins 0 and 1 go to row 0 and bins 6 and 7 to row 3. When rows equals
                    // bins, each bin has its own row.
                    row_of_bin[b] = b * static_cast<std::size_t>(result.rows) / bins;
                }
                power.assign(static_cast<std::size_t>(result.columns) *
                                 static_cast<std::size_t>(result.rows),
                             0.0);
            }
            const double centre = 0.5 * (times_s[start] + times_s[start + length - 1]);
            // A segment belongs to the column of its centre time. One centred outside the span is
            // counted in the nearest edge column.
            const int column =
                std::clamp(static_cast<int>((centre - from_s) / (to_s - from_s) * result.columns),
                           0, result.columns - 1);
            double* cells = power.data() + static_cast<std::size_t>(column) *
                                               static_cast<std::size_t>(result.rows);
            // Within a segment a row keeps its largest bin; across segments a column averages.
            largest.assign(static_cast<std::size_t>(result.rows), 0.0);
            for (std::size_t b = 0; b < bins; ++b) {
                // Amplitudes are squared here because the average over segments is taken in power.
                const double p = spectrum->values[b] * spectrum->values[b];
                double& row = largest[row_of_bin[b]];
                row = std::max(row, p);
            }
            for (int r = 0; r < result.rows; ++r) cells[r] += largest[static_cast<std::size_t>(r)];
            ++counts[static_cast<std::size_t>(column)];
            ++result.used_segments;
        }
    }
    if (result.used_segments == 0) {
        result.rows = 0;
        return result;
    }
    result.values.resize(power.size());
    for (int c = 0; c < result.columns; ++c) {
        const int count = counts[static_cast<std::size_t>(c)];
        for (int r = 0; r < result.rows; ++r) {
            const std::size_t cell =
                static_cast<std::size_t>(c) * static_cast<std::size_t>(result.rows) +
                static_cast<std::size_t>(r);
            // Amplitudes 3 and 4 in one cell give sqrt((9 + 16) / 2), about 3.54. NaN marks a
            // column that received no segment, which a zero would not distinguish from a measured
            // value.
            result.values[cell] = count > 0 ? std::sqrt(power[cell] / count) : NaN;
        }
    }
    return result;
}
