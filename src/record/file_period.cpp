/*
 * Holds the bounds of the UTC day or hour that a recording file covers and tells when a time has
 * left them. begin() must come before check(), as both bounds start at zero. After Change::next
 * they stay put, and check() repeats that answer until begin() is called again.
 */
#include "file_period.h"

#include <QDateTime>
#include <limits>

namespace {

constexpr qint64 MS_PER_HOUR = 3600LL * 1000;
constexpr qint64 MS_PER_DAY = 24 * MS_PER_HOUR;

qint64 period_ms(SplitPeriod split) {
    return split == SplitPeriod::hour ? MS_PER_HOUR : MS_PER_DAY;
}

// Floor division, for times before the epoch as well.
qint64 period_start(SplitPeriod split, qint64 utc_ms) {
    const qint64 length = period_ms(split);
    // Division rounds toward zero: with an hour split, -1 first gives 0, which is too late, and
    // then -3600000.
    qint64 start = utc_ms / length * length;
    if (start > utc_ms) start -= length;
    return start;
}

}  // namespace

void FilePeriod::begin(qint64 utc_ms) {
    _stepped_back = false;
    if (_split == SplitPeriod::none) {
        _start_ms = std::numeric_limits<qint64>::min();
        _end_ms = std::numeric_limits<qint64>::max();
        return;
    }
    _start_ms = period_start(_split, utc_ms);
    _end_ms = _start_ms + period_ms(_split);
}

FilePeriod::Change FilePeriod::check(qint64 utc_ms) {
    if (utc_ms >= _end_ms) return Change::next;
    if (utc_ms >= _start_ms) {
        _stepped_back = false;
        return Change::none;
    }
    if (_stepped_back) return Change::none;
    _stepped_back = true;
    return Change::stepped_back;
}

QString FilePeriod::label_for(SplitPeriod split, qint64 utc_ms) {
    if (split == SplitPeriod::none) return QString();
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(utc_ms, Qt::UTC);
    return time.toString(split == SplitPeriod::day ? QStringLiteral("yyyy-MM-dd")
                                                   : QStringLiteral("yyyy-MM-dd'T'HH"));
}
