#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// Minimum and maximum of any index range of a long series in logarithmic time, so that a plot
// of millions of samples draws one (min, max) pair per pixel column at any zoom. Non-finite
// values (gaps, invalid samples) are ignored; a range without a finite value gives NaN, NaN.
class MinMaxPyramid {
public:
    // The smallest block kept; shorter stretches are scanned directly.
    static constexpr std::size_t BASE_BLOCK = 16;

    // values must outlive the pyramid and stay unchanged.
    explicit MinMaxPyramid(const std::vector<double>& values);

    // Of values[begin, end); begin and end are clamped to the series.
    std::pair<double, double> range(std::size_t begin, std::size_t end) const;

private:
    struct Level {
        std::size_t block = 0;
        std::vector<double> minima;
        std::vector<double> maxima;
    };

    // The series itself stays with its owner, which keeps it alive and unchanged meanwhile.
    const std::vector<double>& _values;
    std::vector<Level> _levels;
};
