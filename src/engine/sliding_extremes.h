#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

// The smallest and largest value of a window that moves forward through a stream: values join
// at its end, numbered in order, and leave from its front by number. Each value is kept only
// while it may still become the window's extreme, so joining and leaving cost O(1) amortised
// rather than a pass over the window. Non-finite values are left out.
class SlidingExtremes {
public:
    void push(std::uint64_t number, double value) {
        if (!std::isfinite(value)) return;
        while (!_lows.empty() && _lows.back().value >= value) _lows.pop_back();
        _lows.push_back({number, value});
        while (!_highs.empty() && _highs.back().value <= value) _highs.pop_back();
        _highs.push_back({number, value});
    }
    // Values numbered before first leave the window.
    void drop_before(std::uint64_t first) {
        while (!_lows.empty() && _lows.front().number < first) _lows.pop_front();
        while (!_highs.empty() && _highs.front().number < first) _highs.pop_front();
    }
    void clear() {
        _lows.clear();
        _highs.clear();
    }
    // The smallest and largest finite value in the window; nothing when there is none.
    std::optional<std::pair<double, double>> range() const {
        if (_lows.empty()) return std::nullopt;
        return std::make_pair(_lows.front().value, _highs.front().value);
    }

private:
    struct Entry {
        std::uint64_t number = 0;
        double value = 0.0;
    };
    // Values rising from the front (lows) and falling from the front (highs).
    std::deque<Entry> _lows;
    std::deque<Entry> _highs;
};
