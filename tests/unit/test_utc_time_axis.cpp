#include <QDateTime>
#include <QtTest>
#include <cmath>
#include <vector>

#include "monotonic_clock.h"
#include "utc_time_axis.h"

namespace {

double utc_s(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC)
                      .toMSecsSinceEpoch()) /
           1000.0;
}

}  // namespace

class UtcTimeAxisTest : public QObject {
    Q_OBJECT
private slots:
    void stepLeavesRoomForEveryLabel_data();
    void stepLeavesRoomForEveryLabel();
    void ticksSitOnRoundUtcTimes();
    void labelsNameTheDateAcrossMidnight_data();
    void labelsNameTheDateAcrossMidnight();
    void liveAxisReadsTheLatestArrival();
    void recordingAxisReadsItsRows();
};

void UtcTimeAxisTest::stepLeavesRoomForEveryLabel_data() {
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("pixels");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<double>("step");
    // The live windows (10, 30, 60 s) on a narrow and on a wide plot, with a label and its gap
    // 76 px wide.
    QTest::newRow("10 s, narrow") << 10.0 << 520.0 << 76.0 << 2.0;
    QTest::newRow("10 s, wide") << 10.0 << 1400.0 << 76.0 << 1.0;
    QTest::newRow("30 s, narrow") << 30.0 << 520.0 << 76.0 << 5.0;
    QTest::newRow("30 s, wide") << 30.0 << 1400.0 << 76.0 << 2.0;
    QTest::newRow("60 s, very narrow") << 60.0 << 400.0 << 76.0 << 15.0;
    QTest::newRow("60 s, wide") << 60.0 << 1400.0 << 76.0 << 5.0;
    QTest::newRow("exactly one spacing per step") << 30.0 << 456.0 << 76.0 << 5.0;
    QTest::newRow("a zoom below a second") << 0.05 << 520.0 << 100.0 << 0.01;
    QTest::newRow("an hour") << 3600.0 << 800.0 << 100.0 << 600.0;
    QTest::newRow("two days") << 172800.0 << 200.0 << 100.0 << 86400.0;
    QTest::newRow("room for one label only") << 10.0 << 60.0 << 76.0 << 15.0;
}

void UtcTimeAxisTest::stepLeavesRoomForEveryLabel() {
    QFETCH(double, span);
    QFETCH(double, pixels);
    QFETCH(double, spacing);
    QFETCH(double, step);
    QCOMPARE(utc_axis::tick_step_s(span, pixels, spacing), step);
    // Neighbouring ticks lie at least the spacing apart, wherever the span starts.
    for (const double start : {utc_s(2026, 12, 18, 2, 0, 0), utc_s(2026, 12, 18, 2, 0, 0, 1)}) {
        const std::vector<double> ticks = utc_axis::ticks(start, start + span, step);
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            QVERIFY((ticks[i] - ticks[i - 1]) * pixels / span >= spacing - 1e-6);
        }
    }
}

void UtcTimeAxisTest::ticksSitOnRoundUtcTimes() {
    const double from = utc_s(2026, 12, 18, 2, 7, 58, 300);
    const std::vector<double> ticks = utc_axis::ticks(from, from + 10.0, 2.0);
    QCOMPARE(ticks.size(), std::size_t{5});
    QCOMPARE(utc_axis::tick_label(ticks.front(), 2.0, false), QStringLiteral("02:08:00"));
    QCOMPARE(utc_axis::tick_label(ticks.back(), 2.0, false), QStringLiteral("02:08:08"));
    // Below a second the label carries the digits the step needs.
    QCOMPARE(utc_axis::tick_label(utc_s(2026, 12, 18, 2, 8, 0, 250), 0.05, false),
             QStringLiteral("02:08:00.25"));
    QCOMPARE(utc_axis::tick_label(utc_s(2026, 12, 18, 2, 8, 0, 200), 0.2, false),
             QStringLiteral("02:08:00.2"));
    QCOMPARE(utc_axis::tick_label(utc_s(2026, 12, 18, 2, 8, 0, 5), 0.005, false),
             QStringLiteral("02:08:00.005"));
}

void UtcTimeAxisTest::labelsNameTheDateAcrossMidnight_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("crosses");
    QTest::newRow("within a day") << utc_s(2026, 12, 18, 23, 59, 0)
                                  << utc_s(2026, 12, 18, 23, 59, 59) << false;
    QTest::newRow("over midnight")
        << utc_s(2026, 12, 18, 23, 59, 50) << utc_s(2026, 12, 19, 0, 0, 10) << true;
    QTest::newRow("from midnight on")
        << utc_s(2026, 12, 19, 0, 0, 0) << utc_s(2026, 12, 19, 0, 0, 30) << false;
}

void UtcTimeAxisTest::labelsNameTheDateAcrossMidnight() {
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, crosses);
    QCOMPARE(utc_axis::crosses_midnight(from, to), crosses);
    QCOMPARE(utc_axis::tick_label(utc_s(2026, 12, 19, 0, 0, 0), 5.0, true),
             QStringLiteral("00:00:00\n2026-12-19"));
}

void UtcTimeAxisTest::liveAxisReadsTheLatestArrival() {
    HostUtcAnchor anchor;
    QVERIFY(!anchor.utc_at(1.0));
    const double noon = utc_s(2026, 12, 18, 12, 0, 0);
    anchor.note_arrival(10.0, noon);
    QCOMPARE(*anchor.utc_at(4.0), noon - 6.0);
    QCOMPARE(*anchor.time_at(noon + 1.5), 11.5);
    // A later arrival moves the anchor: the axis follows the host clock, not the first reading.
    anchor.note_arrival(20.0, noon + 10.25);
    QCOMPARE(*anchor.utc_at(20.0), noon + 10.25);
    anchor.clear();
    QVERIFY(!anchor.known());
    // The host's UTC of a reading that arrived a second ago.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QVERIFY(std::abs(utc_axis::host_utc_s(monotonic_seconds() - 1.0) - (now - 1.0)) < 0.5);
}

void UtcTimeAxisTest::recordingAxisReadsItsRows() {
    // Rows written in a burst: the host times bunch, the device times do not.
    const std::int64_t noon_ms =
        QDateTime(QDate(2026, 12, 18), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    const std::vector<double> times = {0.0, 0.001, 0.002, 10.0};
    const std::vector<std::int64_t> utc = {noon_ms, noon_ms + 16, noon_ms + 16, noon_ms + 10003};
    QCOMPARE(*recording_utc::utc_at(times, utc, 0.0), double(noon_ms) / 1000.0);
    // The nearest row's UTC, moved by the distance from it.
    QCOMPARE(*recording_utc::utc_at(times, utc, 9.0), double(noon_ms + 10003) / 1000.0 - 1.0);
    QVERIFY(std::abs(*recording_utc::time_at(times, utc, double(noon_ms + 10003) / 1000.0) - 10.0) <
            1e-6);
    // Between rows the nearer one decides: within the burst's 16 ms of the device's time.
    QVERIFY(std::abs(*recording_utc::time_at(times, utc, double(noon_ms) / 1000.0 + 5.0) - 5.0) <
            0.02);
    QVERIFY(!recording_utc::utc_at({}, {}, 1.0));
}

QTEST_GUILESS_MAIN(UtcTimeAxisTest)
#include "test_utc_time_axis.moc"
