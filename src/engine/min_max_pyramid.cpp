#include "min_max_pyramid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// A NaN operand is skipped, as by fmin and fmax, so NaN is the neutral start and the value of an
// empty range. Written out rather than calling them, which the compiler does not inline.
void widen(double& low, double& high, double low_in, double high_in) {
    if (low_in < low || std::isnan(low)) low = low_in;
    if (high_in > high || std::isnan(high)) high = high_in;
}

}  // namespace

MinMaxPyramid::MinMaxPyramid(const std::vector<double>& values) : _values(values) {
    std::size_t block = BASE_BLOCK;
    const std::vector<double>* below_min = nullptr;
    const std::vector<double>* below_max = nullptr;
    while (block <= values.size()) {
        Level level;
        level.block = block;
        const std::size_t count = values.size() / block;
        level.minima.assign(count, NOT_A_NUMBER);
        level.maxima.assign(count, NOT_A_NUMBER);
        for (std::size_t i = 0; i < count; ++i) {
            double low = NOT_A_NUMBER;
            double high = NOT_A_NUMBER;
            if (below_min == nullptr) {
                for (std::size_t j = i * block; j < (i + 1) * block; ++j) {
                    const double value = std::isfinite(values[j]) ? values[j] : NOT_A_NUMBER;
                    widen(low, high, value, value);
                }
            } else {
                widen(low, high, (*below_min)[2 * i], (*below_max)[2 * i]);
                widen(low, high, (*below_min)[2 * i + 1], (*below_max)[2 * i + 1]);
            }
            level.minima[i] = low;
            level.maxima[i] = high;
        }
        _levels.push_back(std::move(level));
        below_min = &_levels.back().minima;
        below_max = &_levels.back().maxima;
        block *= 2;
    }
}

std::pair<double, double> MinMaxPyramid::range(std::size_t begin, std::size_t end) const {
    end = std::min(end, _values.size());
    double low = NOT_A_NUMBER;
    double high = NOT_A_NUMBER;
    // The largest blocks that fit cover the middle (at most three of them, or a larger level
    // would have fitted); each side left over is shorter than one such block and is resolved by
    // the smaller levels in the same way, down to a short direct scan.
    for (auto level = _levels.rbegin(); level != _levels.rend(); ++level) {
        const std::size_t first = (begin + level->block - 1) / level->block;
        const std::size_t last = end / level->block;
        if (first >= last) continue;
        for (std::size_t i = first; i < last; ++i) {
            widen(low, high, level->minima[i], level->maxima[i]);
        }
        for (const auto& [from, to] : {std::make_pair(begin, first * level->block),
                                       std::make_pair(last * level->block, end)}) {
            if (from >= to) continue;
            const std::pair<double, double> side = range(from, to);
            widen(low, high, side.first, side.second);
        }
        return {low, high};
    }
    for (std::size_t j = begin; j < end; ++j) {
        const double value = std::isfinite(_values[j]) ? _values[j] : NOT_A_NUMBER;
        widen(low, high, value, value);
    }
    return {low, high};
}
