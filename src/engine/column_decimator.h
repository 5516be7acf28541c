#pragma once

#include <cmath>
#include <iterator>
#include <limits>

// Reduces a dense series with ascending keys to what one pixel column can show: per column the
// smallest and the largest finite sample, in the order they occur (one point where they are the
// same sample), so that every peak survives and the line between columns still runs the right
// way. A non-finite value breaks the line: it is kept as one NaN point (runs of them as one),
// so a gap stays a gap. The series' first and last samples are kept as well, so that the line
// starts and ends where the data do.
//
// Columns are given by the caller as two functions, so that linear and logarithmic axes alike
// cost one call per column rather than one per sample:
//   long column_of(double key)       the column a key falls into
//   double column_end(long column)   the first key of the next column
// Points are any type with public double members key and value, reached through random-access
// iterators; output gets push_back()ed copies of input points (a NaN point is a copy of the
// non-finite sample with value NaN).
template <typename Iterator, typename Output, typename ColumnOf, typename ColumnEnd>
void decimate_to_columns(Iterator begin, Iterator end, Output& output, ColumnOf column_of,
                         ColumnEnd column_end) {
    using Point = typename Output::value_type;
    bool open = false;  // a column with finite samples is being collected
    bool gap = false;   // the last point put out is a NaN
    bool first_of_series = true;
    double boundary = 0.0;
    // The column's first sample and its extremes, as positions: the inner loop copies nothing.
    Iterator first = begin;
    Iterator low = begin;
    Iterator high = begin;
    double low_value = 0.0;
    double high_value = 0.0;
    const auto flush = [&] {
        if (!open) return;
        if (first_of_series && first != low && first != high) output.push_back(*first);
        const bool low_leads = !(high < low);
        output.push_back(low_leads ? *low : *high);
        if (low != high) output.push_back(low_leads ? *high : *low);
        first_of_series = false;
        open = false;
        gap = false;
    };
    for (Iterator it = begin; it != end; ++it) {
        if (open) {
            // The column's samples in one tight loop. Noisy data set new extremes at random, so
            // the extremes are taken without branches (ties keep the earlier sample).
            for (; it != end && it->key < boundary; ++it) {
                const double value = it->value;
                if (!std::isfinite(value)) break;
                const bool lower = value < low_value;
                const bool higher = value > high_value;
                low = lower ? it : low;
                low_value = lower ? value : low_value;
                high = higher ? it : high;
                high_value = higher ? value : high_value;
            }
            if (it == end) break;
        }
        const double value = it->value;
        if (!std::isfinite(value)) {
            flush();
            if (!gap) {
                Point hole = *it;
                hole.value = std::numeric_limits<double>::quiet_NaN();
                output.push_back(hole);
                gap = true;
            }
            continue;
        }
        flush();
        boundary = column_end(column_of(it->key));
        open = true;
        first = low = high = it;
        low_value = high_value = value;
    }
    // The series' last sample ends its line wherever it lies in its column (an open column
    // means the last sample is finite and belongs to it).
    const Iterator last = open ? std::prev(end) : end;
    const bool tail = open && last != low && last != high;
    flush();
    if (tail) output.push_back(*last);
}
