#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "min_max_pyramid.h"
#include "recording_analysis.h"
#include "recording_reader.h"
#include "trace_statistics.h"

// The time axis of a review, in seconds from the first row's UTC time. Within a stretch without a
// gap the rows follow their device timestamps, which are exact, rather than the host's write
// times, which arrive in bursts. Each stretch after a gap starts where its device timestamps
// place it when they agree with the host clock to within a second, else (the counter was reset)
// where its host time places it. A gap is at least two sample intervals wide, so that a spectrum
// segment never takes it for an even step, and the axis always ascends.
std::vector<double> recording_timeline_s(const Recording& recording, const RecordingGaps& gaps);

struct PlotPoint {
    double x = 0.0;
    double y = 0.0;
};

// The points that draw values over [from_s, to_s] of times_s (ascending) at a width of `columns`
// pixel columns: every row while there are few, else per column the minimum and the maximum
// (from the pyramid) of the rows that fall in it, never all rows. The row just outside each end
// is included, so the line runs to the edges. A point with a NaN value breaks the line at every
// gap (gap_starts: rows that follow a gap), also inside a column.
std::vector<PlotPoint> min_max_columns(const std::vector<double>& times_s,
                                       const std::vector<double>& values,
                                       const MinMaxPyramid& pyramid,
                                       const std::vector<std::size_t>& gap_starts, double from_s,
                                       double to_s, int columns);

// A recording loaded for review with what the views need of it: its gaps, its time axis and a
// min/max pyramid per trace. Holds references into itself, so it stays where it was made.
class ReviewedRecording {
public:
    enum class Trace { a, b, difference };
    static constexpr std::array<Trace, 3> TRACES = {Trace::a, Trace::b, Trace::difference};

    explicit ReviewedRecording(Recording recording);
    ReviewedRecording(const ReviewedRecording&) = delete;
    ReviewedRecording& operator=(const ReviewedRecording&) = delete;

    const Recording& recording() const { return _recording; }
    const RecordingGaps& gaps() const { return _gaps; }
    const std::vector<double>& times_s() const { return _times_s; }
    const std::vector<double>& values(Trace trace) const;
    std::size_t size() const { return _recording.size(); }

    // The axis's extent: [first, last] row time; [0, 0] without rows.
    double first_time_s() const;
    double last_time_s() const;
    // Rows whose time lies in [from_s, to_s], as [begin, end).
    std::pair<std::size_t, std::size_t> rows_between(double from_s, double to_s) const;
    // The row nearest to a time (the earlier on a tie); only with rows.
    std::size_t nearest_row(double time_s) const;

    std::vector<PlotPoint> plot_points(Trace trace, double from_s, double to_s, int columns) const;
    // A, B and A − B over rows [begin, end) against the time axis.
    std::array<TraceStatistics, 3> statistics(std::size_t begin, std::size_t end) const;
    // The spectrum of rows [begin, end) averaged over segments of point_count rows; a segment
    // that crosses a gap is skipped.
    SegmentAveragedSpectrum spectrum(Trace trace, std::size_t begin, std::size_t end,
                                     int point_count) const;

    // Bytes held for the rows and what the views derive from them.
    std::size_t memory_bytes() const;

private:
    Recording _recording;
    RecordingGaps _gaps;
    std::vector<double> _times_s;
    // Built over the columns above, which therefore never move or change; always set once
    // constructed (built side by side with the time axis).
    std::optional<MinMaxPyramid> _pyramid_a;
    std::optional<MinMaxPyramid> _pyramid_b;
    std::optional<MinMaxPyramid> _pyramid_difference;
};
