#include "reviewed_recording.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "shared_limits.h"

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// How far device and host may disagree about the length of a gap before the device timestamps
// are taken to have restarted: the host stamps rows as they arrive, in bursts.
constexpr double DEVICE_HOST_AGREEMENT_S = 1.0;
// The narrowest gap when the rows show no interval at all.
constexpr double MIN_GAP_S = 0.002;

}  // namespace

std::vector<double> recording_timeline_s(const Recording& recording, const RecordingGaps& gaps) {
    const std::size_t n = recording.size();
    std::vector<double> times(n, 0.0);
    if (n == 0) return times;
    const double interval_s = double(gaps.sample_interval_ms) / 1000.0;
    const double min_gap_s = std::max(2.0 * interval_s, MIN_GAP_S);
    const auto device_s = [&](std::size_t from, std::size_t to) {
        return double((recording.timestamp_ms[to] - recording.timestamp_ms[from]) %
                      static_cast<std::uint64_t>(DEVICE_TIMESTAMP_MODULUS)) /
               1000.0;
    };
    auto next_gap = gaps.starts.begin();
    // Times within a stretch are counted from its first row, so that they do not gather the
    // rounding of a million additions.
    std::size_t stretch = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const bool gap = next_gap != gaps.starts.end() && *next_gap == i;
        if (!gap) {
            times[i] = times[stretch] + device_s(stretch, i);
            continue;
        }
        ++next_gap;
        stretch = i;
        const double device_step_s = device_s(i - 1, i);
        const double host_step_s = double(recording.utc_ms[i] - recording.utc_ms[i - 1]) / 1000.0;
        const double place = std::abs(device_step_s - host_step_s) <= DEVICE_HOST_AGREEMENT_S
                                 ? times[i - 1] + device_step_s
                                 : double(recording.utc_ms[i] - recording.utc_ms[0]) / 1000.0;
        times[i] = std::max(place, times[i - 1] + min_gap_s);
    }
    return times;
}

std::vector<PlotPoint> min_max_columns(const std::vector<double>& times_s,
                                       const std::vector<double>& values,
                                       const MinMaxPyramid& pyramid,
                                       const std::vector<std::size_t>& gap_starts, double from_s,
                                       double to_s, int columns) {
    std::vector<PlotPoint> points;
    const std::size_t n = std::min(times_s.size(), values.size());
    if (n == 0 || columns <= 0 || !(to_s > from_s)) return points;
    const auto times_end = times_s.begin() + static_cast<std::ptrdiff_t>(n);
    const auto index_of = [&](auto it) { return static_cast<std::size_t>(it - times_s.begin()); };
    const std::size_t inside_begin = index_of(std::lower_bound(times_s.begin(), times_end, from_s));
    const std::size_t inside_end = index_of(std::upper_bound(times_s.begin(), times_end, to_s));
    const std::size_t begin = inside_begin > 0 ? inside_begin - 1 : 0;
    const std::size_t end = inside_end < n ? inside_end + 1 : n;

    const auto is_gap = [&](std::size_t i) {
        return std::binary_search(gap_starts.begin(), gap_starts.end(), i);
    };
    const auto add_break = [&](std::size_t i) {
        points.push_back({0.5 * (times_s[i - 1] + times_s[i]), NOT_A_NUMBER});
    };
    const auto add_row = [&](std::size_t i) {
        points.push_back({times_s[i], std::isfinite(values[i]) ? values[i] : NOT_A_NUMBER});
    };

    if (end - begin <= 2 * static_cast<std::size_t>(columns)) {
        for (std::size_t i = begin; i < end; ++i) {
            if (i > begin && is_gap(i)) add_break(i);
            add_row(i);
        }
        return points;
    }

    // Rows [a, b) without a gap inside, drawn at the time of their middle row.
    const auto add_range = [&](std::size_t a, std::size_t b) {
        if (a >= b) return;
        if (b - a == 1) {
            add_row(a);
            return;
        }
        const auto [low, high] = pyramid.range(a, b);
        const double x = times_s[a + (b - a) / 2];
        points.push_back({x, low});
        if (high != low) points.push_back({x, high});
    };
    // Rows [a, b): a break before it when a gap precedes it, and at every gap inside. Gaps after
    // the first inside are all drawn within this one column, so the rows between the first and
    // the last of them count as one stretch: no pixel would show the breaks among them.
    const auto add_piece = [&](std::size_t a, std::size_t b) {
        if (a >= b) return;
        if (a > begin && is_gap(a)) add_break(a);
        const auto first_gap = std::upper_bound(gap_starts.begin(), gap_starts.end(), a);
        const auto after_gaps = std::lower_bound(first_gap, gap_starts.end(), b);
        if (first_gap == after_gaps) {
            add_range(a, b);
            return;
        }
        const std::size_t g1 = *first_gap;
        const std::size_t gk = *(after_gaps - 1);
        add_range(a, g1);
        add_break(g1);
        if (gk > g1) {
            add_range(g1, gk);
            add_break(gk);
        }
        add_range(gk, b);
    };

    add_piece(begin, inside_begin);
    const double width = (to_s - from_s) / columns;
    std::size_t column_begin = inside_begin;
    for (int c = 0; c < columns; ++c) {
        const std::size_t column_end =
            c + 1 == columns ? inside_end
                             : index_of(std::lower_bound(
                                   times_s.begin() + static_cast<std::ptrdiff_t>(column_begin),
                                   times_s.begin() + static_cast<std::ptrdiff_t>(inside_end),
                                   from_s + (c + 1) * width));
        add_piece(column_begin, column_end);
        column_begin = column_end;
    }
    add_piece(inside_end, end);
    return points;
}

ReviewedRecording::ReviewedRecording(Recording recording) : _recording(std::move(recording)) {
    // Two pyramids on a thread of their own while the time axis and the third are made here:
    // the two take about as long as the rest.
    std::thread pyramids([this] {
        _pyramid_a.emplace(_recording.a_nt);
        _pyramid_b.emplace(_recording.b_nt);
    });
    _gaps = find_gaps(_recording.timestamp_ms);
    _times_s = recording_timeline_s(_recording, _gaps);
    _pyramid_difference.emplace(_recording.difference_nt);
    pyramids.join();
}

const std::vector<double>& ReviewedRecording::values(Trace trace) const {
    switch (trace) {
        case Trace::a:
            return _recording.a_nt;
        case Trace::b:
            return _recording.b_nt;
        case Trace::difference:
            break;
    }
    return _recording.difference_nt;
}

double ReviewedRecording::first_time_s() const { return _times_s.empty() ? 0.0 : _times_s.front(); }

double ReviewedRecording::last_time_s() const { return _times_s.empty() ? 0.0 : _times_s.back(); }

std::pair<std::size_t, std::size_t> ReviewedRecording::rows_between(double from_s,
                                                                    double to_s) const {
    const auto begin = std::lower_bound(_times_s.begin(), _times_s.end(), from_s);
    const auto end = std::upper_bound(begin, _times_s.end(), to_s);
    return {static_cast<std::size_t>(begin - _times_s.begin()),
            static_cast<std::size_t>(end - _times_s.begin())};
}

std::size_t ReviewedRecording::nearest_row(double time_s) const {
    const auto after = std::lower_bound(_times_s.begin(), _times_s.end(), time_s);
    if (after == _times_s.begin()) return 0;
    if (after == _times_s.end()) return _times_s.size() - 1;
    const auto before = after - 1;
    const auto index = static_cast<std::size_t>(before - _times_s.begin());
    return time_s - *before <= *after - time_s ? index : index + 1;
}

std::vector<PlotPoint> ReviewedRecording::plot_points(Trace trace, double from_s, double to_s,
                                                      int columns) const {
    const MinMaxPyramid& pyramid = trace == Trace::a   ? *_pyramid_a
                                   : trace == Trace::b ? *_pyramid_b
                                                       : *_pyramid_difference;
    return min_max_columns(_times_s, values(trace), pyramid, _gaps.starts, from_s, to_s, columns);
}

std::array<TraceStatistics, 3> ReviewedRecording::statistics(std::size_t begin,
                                                             std::size_t end) const {
    std::array<TraceStatisticsAccumulator, 3> accumulators;
    end = std::min(end, size());
    if (begin >= end) begin = end;
    // Recorded values are finite, so all rows go through the shared pass; the loop below only
    // takes over should one not be.
    begin += TraceStatisticsAccumulator::add_rows(
        _times_s.data() + begin,
        {_recording.a_nt.data() + begin, _recording.b_nt.data() + begin,
         _recording.difference_nt.data() + begin},
        end - begin, accumulators);
    for (std::size_t i = begin; i < end; ++i) {
        accumulators[0].add(_times_s[i], _recording.a_nt[i]);
        accumulators[1].add(_times_s[i], _recording.b_nt[i]);
        accumulators[2].add(_times_s[i], _recording.difference_nt[i]);
    }
    return {TraceStatistics::from(accumulators[0]), TraceStatistics::from(accumulators[1]),
            TraceStatistics::from(accumulators[2])};
}

SegmentAveragedSpectrum ReviewedRecording::spectrum(Trace trace, std::size_t begin, std::size_t end,
                                                    int point_count) const {
    return segment_averaged_asd(_times_s, values(trace), begin, end, point_count);
}

std::size_t ReviewedRecording::memory_bytes() const {
    const auto bytes = [](const auto& column) {
        return column.capacity() * sizeof(typename std::decay_t<decltype(column)>::value_type);
    };
    std::size_t total = bytes(_recording.utc_ms) + bytes(_recording.timestamp_ms) +
                        bytes(_recording.a_nt) + bytes(_recording.b_nt) +
                        bytes(_recording.difference_nt) + bytes(_times_s) + bytes(_gaps.starts);
    // Each pyramid keeps a minimum and a maximum per block, at every level from the base block
    // up to the largest block the series fills.
    for (std::size_t block = MinMaxPyramid::BASE_BLOCK; block <= size(); block *= 2) {
        total += 3 * 2 * (size() / block) * sizeof(double);
    }
    return total;
}
