#pragma once

#include <qcustomplot.h>

#include <functional>
#include <optional>

// Ticks a time axis at round UTC times and labels them "HH:mm:ss" (the date below where the
// shown span crosses midnight), while the axis keeps its own seconds. The owner says how its
// seconds map to UTC and back; as many ticks as the axis has room for at the labels' width, and
// none whose label would reach past the plot's edges.
class UtcAxisTicker : public QCPAxisTicker {
public:
    using Mapping = std::function<std::optional<double>(double)>;

    // Without date_line the date is never added (an axis too short for a second line).
    UtcAxisTicker(QCPAxis* axis, Mapping utc_at, Mapping time_at, bool date_line = true);

    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks,
                  QVector<QString>* tickLabels) override;

private:
    static constexpr int LABEL_GAP_PX = 16;
    // Room kept free beside a label that ends at the plot's edge.
    static constexpr int EDGE_PX = 2;

    QCPAxis* _axis = nullptr;
    Mapping _utc_at;
    Mapping _time_at;
    bool _date_line = true;
};
