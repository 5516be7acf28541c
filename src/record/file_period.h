#pragma once

#include <QString>
#include <QtGlobal>

// The UTC period each recording file covers.
enum class SplitPeriod { none, day, hour };

// Which file period a UTC time falls in, and whether the wall clock has left the current one.
// Splits only move forward: a clock stepped back across the start of the period stays in it
// and is said once. Times are milliseconds since the epoch, UTC.
class FilePeriod {
public:
    enum class Change {
        none,
        // The time is in a later period: the next file starts.
        next,
        // The clock went back before the start of the period (said once per step).
        stepped_back,
    };

    explicit FilePeriod(SplitPeriod split) : _split(split) {}

    // The period holding utc_ms becomes the current one.
    void begin(qint64 utc_ms);
    Change check(qint64 utc_ms);

    SplitPeriod split() const { return _split; }
    qint64 start_ms() const { return _start_ms; }
    // The start of the next period; never reached without a split.
    qint64 end_ms() const { return _end_ms; }
    // "2026-12-16" for a day, "2026-12-16T05" for an hour, empty without a split.
    QString label() const { return label_for(_split, _start_ms); }
    static QString label_for(SplitPeriod split, qint64 utc_ms);

private:
    SplitPeriod _split;
    qint64 _start_ms = 0;
    qint64 _end_ms = 0;
    bool _stepped_back = false;
};
