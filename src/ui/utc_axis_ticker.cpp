#include "utc_axis_ticker.h"

#include <QFontMetrics>
#include <algorithm>
#include <cmath>

#include "utc_time_axis.h"

UtcAxisTicker::UtcAxisTicker(QCPAxis* axis, Mapping utc_at, Mapping time_at, bool date_line)
    : _axis(axis),
      _utc_at(std::move(utc_at)),
      _time_at(std::move(time_at)),
      _date_line(date_line) {}

void UtcAxisTicker::generate(const QCPRange& range, const QLocale& locale, QChar formatChar,
                             int precision, QVector<double>& ticks, QVector<double>* subTicks,
                             QVector<QString>* tickLabels) {
    const std::optional<double> from = _utc_at(range.lower);
    const std::optional<double> to = _utc_at(range.upper);
    if (!from || !to || !(*to > *from)) {
        // No UTC known yet (no reading has arrived): the grid without labels, rather than
        // seconds under a UTC caption.
        QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
        if (tickLabels) tickLabels->fill(QString());
        return;
    }
    ticks.clear();
    if (subTicks) subTicks->clear();
    if (tickLabels) tickLabels->clear();

    const bool with_date = _date_line && utc_axis::crosses_midnight(*from, *to);
    const QFontMetrics metrics(_axis->tickLabelFont());
    // Digits are equally wide: a label of the finest step is as wide as any.
    const auto label_width = [&](double step) {
        int width = 0;
        for (const QString& line :
             utc_axis::tick_label(*from, step, with_date).split(QLatin1Char('\n'))) {
            width = std::max(width, metrics.horizontalAdvance(line));
        }
        return width;
    };
    const int pixels = std::max(1, _axis->axisRect()->width());
    // The widest labels (with decimals) belong to the finest steps: measure for the step chosen
    // with whole seconds first, then again if it came out finer.
    double step = utc_axis::tick_step_s(*to - *from, pixels, label_width(1.0) + LABEL_GAP_PX);
    if (step < 1.0) {
        step = utc_axis::tick_step_s(*to - *from, pixels, label_width(0.001) + LABEL_GAP_PX);
    }
    const int half = label_width(step) / 2;
    const int left = _axis->parentPlot()->rect().left() + EDGE_PX;
    const int right = _axis->parentPlot()->rect().right() - EDGE_PX;
    for (const double utc : utc_axis::ticks(*from, *to, step)) {
        const std::optional<double> time = _time_at(utc);
        if (!time) continue;
        const double x = _axis->coordToPixel(*time);
        if (x - half < left || x + half > right) continue;
        ticks.append(*time);
        if (tickLabels) tickLabels->append(utc_axis::tick_label(utc, step, with_date));
    }
}
