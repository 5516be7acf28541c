#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "ring_buffer.h"

// The latest values of a stream, up to a capacity, held both in arrival order and sorted, so that
// the middle values are read without sorting the window again for every new value. An append to
// a full window drops the oldest value. Values must be ordered by < (no NaN).
template <typename T>
class SortedWindow {
public:
    explicit SortedWindow(std::size_t capacity) : _arrivals(capacity) { _sorted.reserve(capacity); }

    void append(const T& value) {
        if (_arrivals.capacity() == 0) return;
        if (_arrivals.full()) {
            _sorted.erase(std::lower_bound(_sorted.begin(), _sorted.end(), _arrivals.front()));
        }
        _arrivals.append(value);
        _sorted.insert(std::upper_bound(_sorted.begin(), _sorted.end(), value), value);
    }
    void clear() {
        _arrivals.clear();
        _sorted.clear();
    }

    std::size_t size() const { return _arrivals.size(); }
    bool empty() const { return _arrivals.empty(); }

    // The two middle values, equal for an odd count. The window must not be empty.
    std::pair<T, T> middle_values() const {
        const std::size_t n = _sorted.size();
        const T& upper = _sorted[n / 2];
        return {n % 2 == 1 ? upper : _sorted[n / 2 - 1], upper};
    }

private:
    RingBuffer<T> _arrivals;
    std::vector<T> _sorted;
};
