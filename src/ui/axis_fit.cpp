/*
 * Fits an axis in two steps: range_of_curves or range_of_spectra gathers a smallest and largest
 * value into an optional range, and a setter widens that range and applies it. An empty range
 * passes through both steps and leaves the axis as it was. The gathering and set_with_margin read
 * the axis's scale type, so set_log_scale has to come before them.
 */
#include "axis_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace axis_fit {

void set_log_scale(QCPAxis* axis, bool logarithmic) {
    if (logarithmic) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    } else {
        axis->setScaleType(QCPAxis::stLinear);
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    }
}

std::optional<QCPRange> range_of(const std::vector<double>& values, bool positive_only) {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (const double value : values) {
        // NaN fails both tests: it is not above zero and does not equal itself.
        const bool counted = positive_only ? value > 0.0 : value == value;
        // A value that does not count is replaced by the bound so far, so it changes nothing and
        // the loop needs no jump. For 3, NaN and -1 the result is -1 to 3, or 3 to 3 with
        // positive_only.
        lowest = std::min(lowest, counted ? value : lowest);
        highest = std::max(highest, counted ? value : highest);
    }
    // When no value counted, the bounds are still +infinity and -infinity, and the comparison
    // fails.
    if (!(lowest <= highest)) return std::nullopt;
    return QCPRange(lowest, highest);
}

std::optional<QCPRange> range_of_curves(const QCPAxis* axis, const std::vector<QCPGraph*>& curves) {
    const QCP::SignDomain domain =
        axis->scaleType() == QCPAxis::stLogarithmic ? QCP::sdPositive : QCP::sdBoth;
    const bool keys = axis->orientation() == Qt::Horizontal;
    std::optional<QCPRange> total;
    for (QCPGraph* curve : curves) {
        if (!curve->visible()) continue;
        bool found = false;
        const QCPRange range =
            keys ? curve->getKeyRange(found, domain) : curve->getValueRange(found, domain);
        // A curve without data in the domain has no meaningful range; merging it would distort the
        // total.
        if (!found) continue;
        if (total) {
            total->expand(range);
        } else {
            total = range;
        }
    }
    return total;
}

std::optional<QCPRange> range_of_spectra(const QCPAxis* axis,
                                         const std::array<std::optional<Spectrum>, 3>& spectra) {
    const bool logarithmic = axis->scaleType() == QCPAxis::stLogarithmic;
    const bool keys = axis->orientation() == Qt::Horizontal;
    std::optional<QCPRange> total;
    for (const std::optional<Spectrum>& spectrum : spectra) {
        if (!spectrum) continue;
        const std::optional<QCPRange> range =
            range_of(keys ? spectrum->frequencies : spectrum->values, logarithmic);
        if (!range) continue;
        if (total) {
            total->expand(*range);
        } else {
            total = range;
        }
    }
    return total;
}

void set_with_margin(QCPAxis* axis, const std::optional<QCPRange>& data) {
    if (!data) return;
    QCPRange total = *data;
    if (axis->scaleType() == QCPAxis::stLogarithmic) {
        // A single value would give a factor of 1 and an empty range. 10 becomes 5 to 20 here.
        if (total.upper <= total.lower) {
            total.lower /= 2.0;
            total.upper *= 2.0;
        }
        // The margin is a ratio, so both bounds must be above zero. For 1 to 100 the factor is
        // 100^0.02, about 1.096, and the axis runs from about 0.912 to 109.6.
        const double factor = std::pow(total.upper / total.lower, SPAN_MARGIN);
        axis->setRange(total.lower / factor, total.upper * factor);
        return;
    }
    if (total.upper <= total.lower) {
        total.lower -= 0.5;
        total.upper += 0.5;
    }
    const double margin = total.size() * SPAN_MARGIN;
    axis->setRange(total.lower - margin, total.upper + margin);
}

namespace {

QCPRange padded(const QCPRange& values) {
    // For 0 to 10 the pad is 0.5, giving -0.5 to 10.5.
    const double pad = values.size() > 0.0 ? values.size() * VALUE_PADDING : FLAT_RANGE_HALF_NT;
    return QCPRange(values.lower - pad, values.upper + pad);
}

}  // namespace

void set_values(QCPAxis* axis, const std::optional<QCPRange>& values) {
    if (values) axis->setRange(padded(*values));
}

void follow_values(QCPAxis* axis, const std::optional<QCPRange>& values) {
    if (!values) return;
    const QCPRange wanted = padded(*values);
    const QCPRange shown = axis->range();
    // After a fit to 0 to 10 the axis shows -1.5 to 11.5, a span of 13. It is kept until the
    // padded curve leaves it or spans less than 7.8.
    if (shown.lower <= wanted.lower && wanted.upper <= shown.upper &&
        wanted.size() >= VALUE_LEAST_FILL * shown.size()) {
        return;
    }
    // The room is a share of the unpadded span, so a flat curve gets none beyond its padding.
    const double room = values->size() * VALUE_HEADROOM;
    axis->setRange(wanted.lower - room, wanted.upper + room);
}

}  // namespace axis_fit
