#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

// Fixed-capacity FIFO: appending to a full buffer drops the oldest element.
// Storage is allocated once, so appends never allocate.
template <typename T>
class RingBuffer {
public:
    explicit RingBuffer(std::size_t capacity) : _data(capacity) {}

    void append(const T& value) {
        if (_data.empty()) return;
        _data[(_start + _size) % _data.size()] = value;
        if (_size < _data.size()) {
            ++_size;
        } else {
            _start = (_start + 1) % _data.size();
        }
    }
    void clear() {
        _start = 0;
        _size = 0;
    }

    std::size_t size() const { return _size; }
    std::size_t capacity() const { return _data.size(); }
    bool empty() const { return _size == 0; }
    bool full() const { return _size == _data.size(); }

    // Element i counted from the oldest (0) to the newest (size() - 1).
    const T& operator[](std::size_t i) const { return _data[(_start + i) % _data.size()]; }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[_size - 1]; }

    // The elements from the first-th oldest to the newest as at most two contiguous runs, oldest
    // first: for passes over many elements without an index computation per element.
    struct Run {
        const T* data = nullptr;
        std::size_t size = 0;
    };
    std::array<Run, 2> runs_from(std::size_t first) const {
        if (first >= _size) return {};
        const std::size_t begin = (_start + first) % _data.size();
        const std::size_t count = _size - first;
        const std::size_t head = std::min(count, _data.size() - begin);
        return {Run{_data.data() + begin, head}, Run{_data.data(), count - head}};
    }

    // Copies the contents, oldest first, into out (resized to size()).
    void copy_to(std::vector<T>& out) const {
        out.resize(_size);
        for (std::size_t i = 0; i < _size; ++i) out[i] = (*this)[i];
    }

private:
    std::vector<T> _data;
    std::size_t _start = 0;
    std::size_t _size = 0;
};
