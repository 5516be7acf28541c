#pragma once

#include <cstddef>
#include <vector>

// ASD against time and frequency on a grid of cells no finer than the pixels it is drawn on.
// Columns split [from_s, to_s] into equal widths, rows split [low_hz, high_hz] into equal
// heights, each row centred on its bins.
struct Spectrogram {
    int columns = 0;
    int rows = 0;
    // Outer edges of the grid.
    double from_s = 0.0;
    double to_s = 0.0;
    double low_hz = 0.0;
    double high_hz = 0.0;
    // values[column * rows + row] in nT/sqrt(Hz); NaN where no segment falls in the column.
    std::vector<double> values;
    // Bin spacing of the segments' spectra (0 when none was accepted).
    double resolution_hz = 0.0;
    // Segments drawn, and segments refused (uneven spacing or an invalid sample).
    int used_segments = 0;
    int skipped_segments = 0;

    double value(int column, int row) const {
        return values[static_cast<std::size_t>(column) * static_cast<std::size_t>(rows) +
                      static_cast<std::size_t>(row)];
    }
    // The cell that holds a time or a frequency, or -1 outside the grid.
    int column_of(double time_s) const;
    int row_of(double frequency_hz) const;
    // Centre of a column, of a row.
    double column_time_s(int column) const;
    double row_frequency_hz(int row) const;
};

// The spectrogram of rows [begin, end) of (times_s, values) between from_s and to_s: the rows
// are cut into consecutive segments of point_count samples that start again after every gap
// (gap_starts: rows that follow a gap, ascending), so that no segment bridges one; a remainder
// shorter than a segment is left out. Each segment's ASD comes from calculate_asd (Hann window,
// its cached transform plans) and falls into the column that holds its centre; a column averages
// its segments in power. There are at most max_columns columns, and no more than the span holds
// segments (sample_interval_s sets a segment's length in time); a row holds one bin or, where
// the bins outnumber max_rows, the largest of its bins, so that a narrow line keeps its height.
Spectrogram compute_spectrogram(const std::vector<double>& times_s,
                                const std::vector<double>& values,
                                const std::vector<std::size_t>& gap_starts, std::size_t begin,
                                std::size_t end, int point_count, double from_s, double to_s,
                                double sample_interval_s, int max_columns, int max_rows);
