/*
 * Checks two pieces that put magnetometer readings on a common timeline. SensorTimebase turns
 * device timestamps into seconds: the first timed reading is anchored at its host arrival time
 * minus the origin, later ones advance by device steps, and a step that is too long or goes
 * backward anchors again. ExactTimestampMatcher holds readings of A and B until the other sensor
 * delivers the same key, then returns A's time and the difference A minus B. Both keep state
 * between calls, so the order of calls within a test is part of what is tested, and each test
 * starts with fresh objects.
 */
#include <QtTest>
#include <cmath>
#include <optional>
#include <utility>

#include "exact_timestamp_matcher.h"
#include "sensor_timebase.h"

namespace {

// The field value is fixed because the timeline depends on the two times alone; std::nullopt makes
// a reading without a device timestamp.
NORVMeasurement reading(std::optional<std::uint64_t> timestamp_ms, double host_time) {
    NORVMeasurement measurement;
    measurement.value_nt = 50000.0;
    measurement.timestamp_ms = timestamp_ms;
    measurement.host_time = host_time;
    return measurement;
}

using Pair = std::optional<std::pair<double, double>>;

}  // namespace

// Qt Test calls each private slot as a test and runs a slot named X once per row of X_data, so the
// two names must stay in step.
class TimebaseMatcherTest : public QObject {
    Q_OBJECT
private slots:
    void timebaseSteps_data();
    void timebaseSteps();
    void timebaseWithoutTimestampChangesNothing();
    void timebaseClearAnchorsAnew();
    void timebasesOfTwoSensorsStartAtOwnArrival();

    void matcherPairsAsATimeAndAMinusB_data();
    void matcherPairsAsATimeAndAMinusB();
    void matcherReplacedKeyKeepsFirstPlace();
    void matcherEvictsEarliestBeyondCapacity();
    void matcherNeverPairsUnequalOrSameSensor();
    void matcherClearDropsPending();
};

void TimebaseMatcherTest::timebaseSteps_data() {
    // Timestamps and host arrival times (origin 100.0) of consecutive readings
    // and the timeline seconds expected for each.
    QTest::addColumn<QVector<qulonglong>>("timestamps");
    QTest::addColumn<QVector<double>>("host_times");
    QTest::addColumn<QVector<double>>("expected");
    // The second reading arrives 0.9 s after the first, yet the result is 0.004, since 1004 - 1000
    // is a 4 ms device step.
    QTest::newRow("first at origin, then device steps regardless of host time")
        << QVector<qulonglong>{1000, 1004, 1008} << QVector<double>{100.0, 100.9, 100.9}
        << QVector<double>{0.0, 0.004, 0.008};
    QTest::newRow("first reading after the origin")
        << QVector<qulonglong>{7} << QVector<double>{102.5} << QVector<double>{2.5};
    QTest::newRow("repeated timestamp maps to the same time")
        << QVector<qulonglong>{500, 500} << QVector<double>{100.0, 101.0}
        << QVector<double>{0.0, 0.0};
    // From 4294967294 the 32-bit counter takes 4 steps to reach 2, so the result is 0.004 and not
    // the 5.0 of the host clock.
    QTest::newRow("counter wrap is a short step")
        << QVector<qulonglong>{4294967294ULL, 2} << QVector<double>{100.0, 105.0}
        << QVector<double>{0.0, 0.004};
    // The limit is inclusive: 10000 ms still counts as a device step and gives 10.0, although the
    // host clock says 30.0.
    QTest::newRow("step of exactly 10000 is continuous")
        << QVector<qulonglong>{0, 10000} << QVector<double>{100.0, 130.0}
        << QVector<double>{0.0, 10.0};
    // One millisecond more gives 130.0 - 100.0 = 30.0 from the host clock, and the next device
    // step of 1 ms builds on that new anchor: 30.001.
    QTest::newRow("step of 10001 re-anchors at host time")
        << QVector<qulonglong>{0, 10001, 10002} << QVector<double>{100.0, 130.0, 130.0}
        << QVector<double>{0.0, 30.0, 30.001};
    QTest::newRow("backward step re-anchors")
        << QVector<qulonglong>{50000, 40000, 40010} << QVector<double>{100.0, 103.0, 103.0}
        << QVector<double>{0.0, 3.0, 3.01};
    // Modulo 2^32 a step of -1 is 4294967295, far beyond 10000, so even the smallest backward step
    // takes the host time.
    QTest::newRow("one millisecond backward re-anchors")
        << QVector<qulonglong>{5001, 5000} << QVector<double>{100.0, 100.5}
        << QVector<double>{0.0, 0.5};
    // 4294967296 + 3 reduces to 3, which lies 4 steps after 4294967295.
    QTest::newRow("timestamps above 2^32 step modulo 2^32")
        << QVector<qulonglong>{4294967295ULL, 4294967296ULL + 3} << QVector<double>{100.0, 100.0}
        << QVector<double>{0.0, 0.004};
    QTest::newRow("host time before the origin is kept negative")
        << QVector<qulonglong>{10} << QVector<double>{99.75} << QVector<double>{-0.25};
}

void TimebaseMatcherTest::timebaseSteps() {
    QFETCH(QVector<qulonglong>, timestamps);
    QFETCH(QVector<double>, host_times);
    QFETCH(QVector<double>, expected);
    SensorTimebase timebase;
    for (int i = 0; i < timestamps.size(); ++i) {
        // One timebase serves the whole row, so each result depends on the readings before it.
        const std::optional<double> time =
            timebase.map_time(reading(timestamps[i], host_times[i]), 100.0);
        QVERIFY(time.has_value());
        QVERIFY2(
            std::abs(*time - expected[i]) < 1e-9,
            qPrintable(QStringLiteral("reading %1: %2 != %3").arg(i).arg(*time).arg(expected[i])));
    }
}

void TimebaseMatcherTest::timebaseWithoutTimestampChangesNothing() {
    SensorTimebase timebase;
    // An untimed reading yields no time and sets no anchor; otherwise the next call could not
    // return its own host time, 2.0.
    QVERIFY(!timebase.map_time(reading(std::nullopt, 1.0), 0.0));
    QCOMPARE(*timebase.map_time(reading(1000, 2.0), 0.0), 2.0);
    QVERIFY(!timebase.map_time(reading(std::nullopt, 50.0), 0.0));
    // The step runs from 1000 to 1010 across the untimed reading: 2.0 + 0.010, with host time 60.0
    // ignored.
    QCOMPARE(*timebase.map_time(reading(1010, 60.0), 0.0), 2.01);
}

void TimebaseMatcherTest::timebaseClearAnchorsAnew() {
    SensorTimebase timebase;
    timebase.map_time(reading(1000, 0.0), 0.0);
    timebase.map_time(reading(1001, 0.0), 0.0);
    timebase.clear();
    // Without the clear, 1002 would continue the old anchor and give 0.002.
    QCOMPARE(*timebase.map_time(reading(1002, 7.5), 0.0), 7.5);
    QCOMPARE(*timebase.map_time(reading(1003, 9.0), 0.0), 7.501);
}

void TimebaseMatcherTest::timebasesOfTwoSensorsStartAtOwnArrival() {
    SensorTimebase a;
    SensorTimebase b;
    const double origin = 10.0;
    QCOMPARE(*a.map_time(reading(1000, 10.0), origin), 0.0);
    // Equal device timestamps do not share an anchor: b keeps its 0.03 s later arrival as a
    // constant offset, so 1001 gives 0.001 for a and 0.031 for b.
    QCOMPARE(*b.map_time(reading(1000, 10.03), origin), 0.03);
    QCOMPARE(*a.map_time(reading(1001, 10.5), origin), 0.001);
    QCOMPARE(*b.map_time(reading(1001, 10.5), origin), 0.031);
}

void TimebaseMatcherTest::matcherPairsAsATimeAndAMinusB_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<double>("first_value");
    QTest::addColumn<double>("first_elapsed");
    QTest::addColumn<QString>("second");
    QTest::addColumn<double>("second_value");
    QTest::addColumn<double>("second_elapsed");
    // Both rows hold the same two readings in opposite order, and both must give A's time 1.0 and
    // 5.0 - 2.0 = 3.0.
    QTest::newRow("A then B") << "A" << 5.0 << 1.0 << "B" << 2.0 << 1.2;
    QTest::newRow("B then A") << "B" << 2.0 << 1.2 << "A" << 5.0 << 1.0;
}

void TimebaseMatcherTest::matcherPairsAsATimeAndAMinusB() {
    QFETCH(QString, first);
    QFETCH(double, first_value);
    QFETCH(double, first_elapsed);
    QFETCH(QString, second);
    QFETCH(double, second_value);
    QFETCH(double, second_elapsed);
    ExactTimestampMatcher matcher;
    QVERIFY(!matcher.add(first, 100, first_value, first_elapsed));
    const Pair pair = matcher.add(second, 100, second_value, second_elapsed);
    QVERIFY(pair.has_value());
    QCOMPARE(pair->first, 1.0);
    QCOMPARE(pair->second, 3.0);
    QCOMPARE(matcher.pending_count("A"), std::size_t(0));
    QCOMPARE(matcher.pending_count("B"), std::size_t(0));

    // A non-finite value still pairs and consumes its partner.
    QVERIFY(!matcher.add(first, 200, first == "A" ? qQNaN() : 2.0, first_elapsed));
    // A carries the NaN in either row, so the difference is NaN while the time stays 1.0.
    const Pair nan_pair = matcher.add(second, 200, second == "A" ? qQNaN() : 2.0, second_elapsed);
    QVERIFY(nan_pair.has_value());
    QCOMPARE(nan_pair->first, 1.0);
    QVERIFY(std::isnan(nan_pair->second));
    QCOMPARE(matcher.pending_count(first), std::size_t(0));
}

void TimebaseMatcherTest::matcherReplacedKeyKeepsFirstPlace() {
    ExactTimestampMatcher matcher;
    matcher.add("A", 100, 5.0, 1.0);
    // The same key from the same sensor overwrites value and time: the pair becomes 1.1 and 6.0 -
    // 2.0 = 4.0.
    matcher.add("A", 100, 6.0, 1.1);
    const Pair pair = matcher.add("B", 100, 2.0, 1.2);
    QVERIFY(pair.has_value());
    QCOMPARE(pair->first, 1.1);
    QCOMPARE(pair->second, 4.0);
    QVERIFY(!matcher.add("A", 100, 7.0, 1.3));  // stored anew, waits for another B
    QCOMPARE(matcher.pending_count("A"), std::size_t(1));

    // 7 re-stored keeps its place ahead of 8, so it is the first to be evicted.
    ExactTimestampMatcher ordered;
    ordered.add("A", 7, 1.0, 0.0);
    ordered.add("A", 8, 1.0, 0.0);
    ordered.add("A", 7, 2.0, 0.0);
    // Adds MAX_PENDING - 1 new keys to 7 and 8, one more than fits, which forces exactly one
    // eviction.
    for (std::uint64_t t = 9; t < 9 + ExactTimestampMatcher::MAX_PENDING - 1; ++t) {
        ordered.add("A", t, 1.0, 0.0);
    }
    QCOMPARE(ordered.pending_count("A"), ExactTimestampMatcher::MAX_PENDING);
    // Had the second add moved 7 to the back, 8 would be gone instead and both checks would fail.
    QVERIFY(!ordered.add("B", 7, 0.0, 0.0));
    QVERIFY(ordered.add("B", 8, 0.0, 0.0).has_value());
}

void TimebaseMatcherTest::matcherEvictsEarliestBeyondCapacity() {
    ExactTimestampMatcher matcher;
    for (std::uint64_t t = 1; t <= 4097; ++t) QVERIFY(!matcher.add("A", t, 1.0, 0.0));
    QCOMPARE(matcher.pending_count("A"), std::size_t(4096));
    QVERIFY(!matcher.add("B", 1, 1.0, 0.0));  // 1 was evicted: stored, not paired
    QCOMPARE(matcher.pending_count("B"), std::size_t(1));
    // Key 2 is the oldest survivor and 4097 the newest; both still pair, so just one entry was
    // dropped.
    QVERIFY(matcher.add("B", 2, 1.0, 0.0).has_value());
    QVERIFY(matcher.add("B", 4097, 1.0, 0.0).has_value());
}

void TimebaseMatcherTest::matcherNeverPairsUnequalOrSameSensor() {
    ExactTimestampMatcher matcher;
    QVERIFY(!matcher.add("A", 1000, 1.0, 0.0));
    QVERIFY(!matcher.add("B", 1001, 1.0, 0.0));
    QVERIFY(!matcher.add("A", 1001 + 4294967296ULL, 1.0, 0.0));  // keys are not reduced
    QVERIFY(!matcher.add("A", 1000, 1.0, 0.0));
    QVERIFY(!matcher.add("C", 1001, 1.0, 0.0));
    // A holds 1000, stored twice under one key, and 1001 + 2^32, which did not match B's 1001. The
    // unknown sensor C neither pairs with B nor is stored.
    QCOMPARE(matcher.pending_count("A"), std::size_t(2));
    QCOMPARE(matcher.pending_count("B"), std::size_t(1));
    QCOMPARE(matcher.pending_count("C"), std::size_t(0));
}

void TimebaseMatcherTest::matcherClearDropsPending() {
    ExactTimestampMatcher matcher;
    matcher.add("A", 5, 1.0, 0.0);
    matcher.add("B", 6, 1.0, 0.0);
    matcher.clear();
    // Each add would complete a pair if the entry from before the clear were still pending.
    QVERIFY(!matcher.add("B", 5, 1.0, 0.0));
    QVERIFY(!matcher.add("A", 6, 1.0, 0.0));
}

QTEST_APPLESS_MAIN(TimebaseMatcherTest)
#include "test_timebase_matcher.moc"
