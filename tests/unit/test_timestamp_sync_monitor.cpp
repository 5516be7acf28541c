/*
 * Checks how TimestampSyncMonitor judges whether sensors A and B need their clocks synchronised.
 * Readings go in through add(), and the monitor derives a step interval per sensor and a distance
 * between the two device clocks, each measured against the host clock. status() combines these
 * into flags, optional numbers and a reason text. Most tests feed synthetic readings and compare
 * the status, while the probe reaches the interval of a single sensor and the circular subtraction
 * directly. The monitor accumulates history, so the number and order of readings fed before a
 * check matter.
 */
#include <QtTest>

#include "timestamp_sync_monitor.h"
#include "timestamp_sync_monitor_probe.h"

using Probe = test_support::TimestampSyncMonitorProbe;

namespace {

// Stands for an empty optional in the data tables. It cannot collide with an expected result,
// because the distances, intervals and phase offsets listed there are zero or more.
constexpr qint64 ABSENT = -1;

// The valid flag can be turned off to show that it does not affect timing. A reading without a
// timestamp is made by resetting the field afterwards.
NORVMeasurement reading(std::uint64_t timestamp_ms, double host_time, bool valid = true) {
    NORVMeasurement m;
    m.value_nt = 50000.0;
    m.valid = valid;
    m.timestamp_ms = timestamp_ms;
    m.host_time = host_time;
    return m;
}

// Feeds `count` readings whose device clock runs with the host clock, shifted
// by clock_ahead_ms (positive: the device clock is ahead of the host).
void feed(TimestampSyncMonitor& monitor, const QString& sensor, std::uint64_t first_ms,
          std::uint64_t step_ms, int count, qint64 clock_ahead_ms = 0) {
    for (int i = 0; i < count; ++i) {
        const std::uint64_t t = first_ms + std::uint64_t(i) * step_ms;
        // The host time is the device time minus the shift, in seconds: t = 20000 with
        // clock_ahead_ms = 5000 arrives at 15.0. With a shift of 0 both clocks read the same, so
        // the sensor adds nothing to the distance. A count of 0 feeds nothing.
        monitor.add(sensor, reading(t, (double(t) - double(clock_ahead_ms)) / 1000.0));
    }
}

// Flattens an optional to a plain double, so that one comparison covers both the value and its
// absence.
template <typename T>
double or_absent(const std::optional<T>& value) {
    return value ? double(*value) : double(ABSENT);
}

}  // namespace

// Each test function builds its own monitor, so no history passes from one test or data row to the
// next.
class TimestampSyncMonitorTest : public QObject {
    Q_OBJECT
private slots:
    void decisionTable_data();
    void decisionTable();
    void sampleIntervalMedian_data();
    void sampleIntervalMedian();
    void signedCircularDifference_data();
    void signedCircularDifference();
    void hostMillisecondsRoundHalfToEven_data();
    void hostMillisecondsRoundHalfToEven();
    void stepsAcrossTheCounterWrap();
    void repeatedTimestampAddsDistanceButNoStep();
    void jumpRestartsCadenceAndDistance_data();
    void jumpRestartsCadenceAndDistance();
    void clearSensorForgetsOneSensorAndTheDistances();
    void clearMakesTheMonitorNew();
    void ignoredReadingsChangeNothing();
};

void TimestampSyncMonitorTest::decisionTable_data() {
    QTest::addColumn<qint64>("a_first");
    QTest::addColumn<int>("a_step");
    QTest::addColumn<int>("a_count");
    QTest::addColumn<qint64>("b_first");
    QTest::addColumn<int>("b_step");
    QTest::addColumn<int>("b_count");
    QTest::addColumn<qint64>("b_clock_ahead_ms");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("needs_sync");
    QTest::addColumn<double>("distance");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<qint64>("phase");
    QTest::addColumn<QString>("reason");

    const QString waiting = "Waiting for MS timestamps from both sensors.";
    // The ellipsis is not ASCII, so the text is decoded explicitly as UTF-8 here and wherever it
    // is compared below.
    const QString measuring = QString::fromUtf8("Measuring timestamp cadence…");
    const QString aligned = "Timestamp cadence and sample phase are aligned.";
    const QString too_far = "Timestamp distance is over 1000 ms.";

    QTest::newRow("only A delivers") << qint64(20000) << 4 << 10 << qint64(0) << 4 << 0 << qint64(0)
                                     << false << false << -1.0 << ABSENT << ABSENT << waiting;
    // Three steps are needed per sensor, and n readings give n - 1 steps: A has 3 steps, B only 2.
    // The distance is already known at this point.
    QTest::newRow("B one step short")
        << qint64(20000) << 4 << 4 << qint64(20000) << 4 << 3 << qint64(0) << false << false << 0.0
        << ABSENT << ABSENT << measuring;
    // The phase stays absent even though both intervals are 4 ms, because a distance over the
    // limit settles the result first.
    QTest::newRow("far apart, cadence known")
        << qint64(20000) << 4 << 4 << qint64(20000) << 4 << 4 << qint64(5000) << true << true
        << 5000.0 << qint64(4) << ABSENT << too_far;
    // Distance takes precedence over cadence: with B's interval still unknown, the status is
    // already ready and asks for a sync.
    QTest::newRow("far apart, B cadence unknown")
        << qint64(20000) << 4 << 4 << qint64(20000) << 4 << 3 << qint64(5000) << true << true
        << 5000.0 << ABSENT << ABSENT << too_far;
    // The negative shift shows that the distance is reported as a magnitude. The common interval
    // is absent because 4 and 8 disagree, but the reason names the distance, not the intervals.
    QTest::newRow("far apart, intervals differ")
        << qint64(20000) << 4 << 4 << qint64(20000) << 8 << 4 << qint64(-5000) << true << true
        << 5000.0 << ABSENT << ABSENT << too_far;
    QTest::newRow("intervals differ")
        << qint64(20000) << 4 << 4 << qint64(20000) << 8 << 4 << qint64(0) << true << true << 0.0
        << ABSENT << ABSENT << "Sensor intervals differ: 4 ms vs 8 ms.";
    // The phase is the timestamp modulo the interval: 989 mod 4 = 1 and 1995 mod 4 = 3, so they
    // differ by 2. The different start times add no distance, since each sensor's host times
    // follow its own timestamps.
    QTest::newRow("phases differ")
        << qint64(989) << 4 << 4 << qint64(1995) << 4 << 4 << qint64(0) << true << true << 0.0
        << qint64(4) << qint64(2) << "Sample phases differ by 2 ms at a 4 ms interval.";
    // 20000 mod 8 = 0 and 20007 mod 8 = 7. The way round the 8 ms cycle is 1 ms, shorter than the
    // direct 7.
    QTest::newRow("phase offset is the shorter way round")
        << qint64(20000) << 8 << 4 << qint64(20007) << 8 << 4 << qint64(0) << true << true << 0.0
        << qint64(8) << qint64(1) << "Sample phases differ by 1 ms at a 8 ms interval.";
    QTest::newRow("aligned") << qint64(20000) << 4 << 4 << qint64(20000) << 4 << 4 << qint64(0)
                             << true << false << 0.0 << qint64(4) << qint64(0) << aligned;
    // The limit is inclusive, so 1000 still passes and the next row, 1001, is the first to fail.
    QTest::newRow("distance of exactly 1000 ms passes")
        << qint64(20000) << 4 << 4 << qint64(20000) << 4 << 4 << qint64(1000) << true << false
        << 1000.0 << qint64(4) << qint64(0) << aligned;
    QTest::newRow("1001 ms is over the limit")
        << qint64(20000) << 4 << 4 << qint64(20000) << 4 << 4 << qint64(1001) << true << true
        << 1001.0 << qint64(4) << ABSENT << too_far;
}

void TimestampSyncMonitorTest::decisionTable() {
    QFETCH(qint64, a_first);
    QFETCH(int, a_step);
    QFETCH(int, a_count);
    QFETCH(qint64, b_first);
    QFETCH(int, b_step);
    QFETCH(int, b_count);
    QFETCH(qint64, b_clock_ahead_ms);

    TimestampSyncMonitor monitor;
    // All of A's readings go in before B's first one, so the distance must come from B's readings
    // set against what A left behind.
    feed(monitor, "A", a_first, a_step, a_count);
    feed(monitor, "B", b_first, b_step, b_count, b_clock_ahead_ms);
    const TimestampSyncStatus status = monitor.status();

    QTEST(status.ready, "ready");
    QTEST(status.needs_sync, "needs_sync");
    QTEST(or_absent(status.distance_ms), "distance");
    QTEST(qint64(or_absent(status.sample_interval_ms)), "interval");
    QTEST(qint64(or_absent(status.phase_offset_ms)), "phase");
    QTEST(status.reason, "reason");
}

void TimestampSyncMonitorTest::sampleIntervalMedian_data() {
    QTest::addColumn<QVector<int>>("steps");
    QTest::addColumn<qint64>("interval");
    // Two steps are three readings, one short of what an interval needs; the next row adds the
    // third step.
    QTest::newRow("two steps are not enough") << QVector<int>{4, 4} << ABSENT;
    QTest::newRow("equal steps") << QVector<int>{4, 4, 4} << qint64(4);
    // Sorted, the steps are 3, 4, 9. A mean would give 5.33, so one odd step does not shift the
    // interval.
    QTest::newRow("odd count takes the middle") << QVector<int>{9, 3, 4} << qint64(4);
    // An even count averages the two middle steps, (4 + 5) / 2 = 4.5, and a half goes to the even
    // neighbour, 4. The next row, 5.5, goes up to 6 by the same rule.
    QTest::newRow("4.5 goes down to even") << QVector<int>{4, 5, 4, 5} << qint64(4);
    QTest::newRow("5.5 goes up to even") << QVector<int>{5, 6, 5, 6} << qint64(6);
    QVector<int> window_drop(64, 4);
    // The middle two of the 64 kept steps, the 32nd and 33rd in sorted order, are both 8. Over all
    // 97 steps the median would be 4, so the row fails if old steps are not dropped.
    window_drop += QVector<int>(33, 8);
    // Only the newest 64 steps count: 31 of 4 and 33 of 8.
    QTest::newRow("window keeps the newest 64 steps") << window_drop << qint64(8);
}

void TimestampSyncMonitorTest::sampleIntervalMedian() {
    QFETCH(QVector<int>, steps);
    TimestampSyncMonitor monitor;
    std::uint64_t t = 1000;
    // This first reading only gives the steps a starting point. The host time stays at 1.0
    // throughout, because the interval comes from device timestamps alone.
    monitor.add("A", reading(t, 1.0));
    for (int step : steps) {
        t += std::uint64_t(step);
        monitor.add("A", reading(t, 1.0));
    }
    QTEST(qint64(or_absent(Probe::sample_interval(monitor, "A"))), "interval");
    // Steps are kept per sensor, so A's readings give B no interval.
    QVERIFY(!Probe::sample_interval(monitor, "B"));
}

void TimestampSyncMonitorTest::signedCircularDifference_data() {
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("second");
    QTest::addColumn<qint64>("expected");
    // 1 - 4294967295 is -4294967294, and adding 2^32 gives 2: the short way round the counter,
    // with the sign telling which operand is ahead.
    QTest::newRow("A ahead across the wrap") << qint64(1) << qint64(4294967295) << qint64(2);
    QTest::newRow("B ahead across the wrap") << qint64(4294967295) << qint64(1) << qint64(-2);
    QTest::newRow("plain difference") << qint64(1500) << qint64(1000) << qint64(500);
    // Results range from -2^31 up to 2^31 - 1. Exactly half the circle could be read either way
    // and is taken as negative; the next row is the largest positive result.
    QTest::newRow("half the circle is negative")
        << qint64(2147483648) << qint64(0) << qint64(-2147483648);
    QTest::newRow("just under half") << qint64(2147483647) << qint64(0) << qint64(2147483647);
    QTest::newRow("negative operand") << qint64(-3) << qint64(5) << qint64(-8);
}

void TimestampSyncMonitorTest::signedCircularDifference() {
    QFETCH(qint64, first);
    QFETCH(qint64, second);
    QTEST(qint64(Probe::signed_circular_difference(first, second)), "expected");
}

void TimestampSyncMonitorTest::hostMillisecondsRoundHalfToEven_data() {
    QTest::addColumn<double>("host_time_a");
    QTest::addColumn<double>("distance");
    // 0.0025 s is 2.5 ms, which rounds to the even 2; rounding halves upward would give 3. The
    // next row, 3.5, goes to 4 under either rule, so this row tells them apart.
    QTest::newRow("2.5 goes to 2") << 0.0025 << 2.0;
    QTest::newRow("3.5 goes to 4") << 0.0035 << 4.0;
    QTest::newRow("2.6 goes to 3") << 0.0026 << 3.0;
}

void TimestampSyncMonitorTest::hostMillisecondsRoundHalfToEven() {
    QFETCH(double, host_time_a);
    TimestampSyncMonitor monitor;
    // Both device clocks read 1000 and B's host time is 0, so the distance equals A's rounded host
    // milliseconds: 1000 - 2 = 998 against 1000 gives 2.
    monitor.add("A", reading(1000, host_time_a));
    monitor.add("B", reading(1000, 0.0));
    QTEST(or_absent(monitor.status().distance_ms), "distance");
}

void TimestampSyncMonitorTest::stepsAcrossTheCounterWrap() {
    TimestampSyncMonitor monitor;
    // Both counters pass 2^32 - 1 and continue from 0: steps stay 4 ms.
    for (std::uint64_t t : {4294967286ull, 4294967290ull, 4294967294ull, 2ull, 6ull}) {
        // Five readings give four steps. The one from 4294967294 to 2 must count as 4 ms; taken as
        // a backward jump it would restart the cadence, leaving one step and no interval.
        monitor.add("A", reading(t, 10.0));
        monitor.add("B", reading(t, 10.0));
    }
    const TimestampSyncStatus status = monitor.status();
    QCOMPARE(status.reason, QString("Timestamp cadence and sample phase are aligned."));
    QCOMPARE(or_absent(status.sample_interval_ms), 4.0);
    QCOMPARE(or_absent(status.distance_ms), 0.0);

    // Device clocks just either side of the wrap are 2 ms apart, not 2^32 - 2.
    TimestampSyncMonitor near_wrap;
    near_wrap.add("A", reading(1, 0.0));
    near_wrap.add("B", reading(4294967295ull, 0.0));
    QCOMPARE(or_absent(near_wrap.status().distance_ms), 2.0);
}

void TimestampSyncMonitorTest::repeatedTimestampAddsDistanceButNoStep() {
    TimestampSyncMonitor monitor;
    // B goes first so that each A reading that follows has a partner to be measured against.
    monitor.add("B", reading(5000, 5.0));
    feed(monitor, "A", 5000, 4, 3);  // two steps, distances 0
    // Repeats 5008 at its original host time. If the zero step counted, A would have three steps
    // and an interval.
    monitor.add("A", reading(5008, 5.008));
    QVERIFY(!Probe::sample_interval(monitor, "A"));

    // The repeat arrives 9 s late on the host: its distance outweighs the rest.
    for (int i = 0; i < 5; ++i) monitor.add("A", reading(5008, 14.008));
    QVERIFY(!Probe::sample_interval(monitor, "A"));
    // Four distances of 0 came before and five of 9000 follow, so the middle one of the nine is
    // 9000. The five repeats still left A with two steps.
    QCOMPARE(or_absent(monitor.status().distance_ms), 9000.0);

    // The first new timestamp supplies the third step, 5012 - 5008 = 4, measured from the repeated
    // value.
    monitor.add("A", reading(5012, 14.012));
    QCOMPARE(or_absent(Probe::sample_interval(monitor, "A")), 4.0);
}

void TimestampSyncMonitorTest::jumpRestartsCadenceAndDistance_data() {
    QTest::addColumn<qint64>("jump_ms");
    QTest::addColumn<qint64>("host_advance_ms");
    QTest::addColumn<bool>("restarts");
    // The device clock falls back 100 ms while the host advances 4 ms, so A ends up 104 ms behind,
    // and that is the distance expected after the restart.
    QTest::newRow("backward step") << qint64(-100) << qint64(4) << true;
    // Device and host advance together here, so the restart comes from the step length alone and
    // the new distance is 0.
    QTest::newRow("pause over 10000 ms") << qint64(10004) << qint64(10004) << true;
    QTest::newRow("pause of 10000 ms is a normal step") << qint64(10000) << qint64(10000) << false;
}

void TimestampSyncMonitorTest::jumpRestartsCadenceAndDistance() {
    QFETCH(qint64, jump_ms);
    QFETCH(qint64, host_advance_ms);
    QFETCH(bool, restarts);
    TimestampSyncMonitor monitor;
    feed(monitor, "A", 40000, 4, 6);
    feed(monitor, "B", 40000, 4, 6);
    QVERIFY(!monitor.status().needs_sync && monitor.status().ready);

    // Six readings from 40000 in steps of 4 end at 40020, the point the jump is counted from.
    const std::uint64_t jumped = std::uint64_t(40020 + jump_ms);
    // How far A's clock is ahead of the host after the jump. Later feeds use the same shift, so
    // the restarted history stays consistent.
    const qint64 a_clock_ahead_ms = jump_ms - host_advance_ms;
    const TimestampSyncStatus status =
        monitor.add("A", reading(jumped, (40020 + host_advance_ms) / 1000.0));
    if (restarts) {
        QCOMPARE(status.reason, QString::fromUtf8("Measuring timestamp cadence…"));
        // A single distance, from the reading after the jump.
        QCOMPARE(or_absent(status.distance_ms), double(std::abs(a_clock_ahead_ms)));
        // Two further readings make two steps since the jump, still too few; the one at jumped +
        // 12 adds the third. An interval appearing earlier would mean that steps from before the
        // jump survived.
        feed(monitor, "A", jumped + 4, 4, 2, a_clock_ahead_ms);
        QVERIFY(!Probe::sample_interval(monitor, "A"));
        feed(monitor, "A", jumped + 12, 4, 1, a_clock_ahead_ms);
        QCOMPARE(or_absent(Probe::sample_interval(monitor, "A")), 4.0);
    } else {
        QCOMPARE(status.reason, QString("Timestamp cadence and sample phase are aligned."));
        // The 10000 ms step joins five steps of 4, and the median stays 4. The phase holds as
        // well, since 10000 is a multiple of 4.
        QCOMPARE(or_absent(Probe::sample_interval(monitor, "A")), 4.0);
    }
}

void TimestampSyncMonitorTest::clearSensorForgetsOneSensorAndTheDistances() {
    TimestampSyncMonitor monitor;
    feed(monitor, "A", 1000, 4, 5);
    feed(monitor, "B", 1000, 4, 5);

    // Clearing a name the monitor does not track leaves A, B and their distances as they were.
    monitor.clear_sensor("C");
    QCOMPARE(monitor.status().reason, QString("Timestamp cadence and sample phase are aligned."));

    monitor.clear_sensor("B");
    const TimestampSyncStatus waiting = monitor.status();
    QCOMPARE(waiting.reason, QString("Waiting for MS timestamps from both sensors."));
    // The distance goes along with B, as it describes both sensors, while A's interval in the next
    // check survives.
    QVERIFY(!waiting.ready && !waiting.needs_sync && !waiting.distance_ms);
    QCOMPARE(or_absent(Probe::sample_interval(monitor, "A")), 4.0);

    // The first B reading gives the only distance, from B's own clock.
    monitor.add("B", reading(1016, 1.016 - 2.0));
    const TimestampSyncStatus after = monitor.status();
    QCOMPARE(or_absent(after.distance_ms), 2000.0);
    QCOMPARE(after.reason, QString("Timestamp distance is over 1000 ms."));
    // B has a single reading and thus no step, so there is no common interval, although A still
    // has its own.
    QVERIFY(!after.sample_interval_ms);
}

void TimestampSyncMonitorTest::clearMakesTheMonitorNew() {
    TimestampSyncMonitor monitor;
    feed(monitor, "A", 1000, 4, 5);
    feed(monitor, "B", 1000, 4, 5);
    monitor.clear();

    const TimestampSyncStatus status = monitor.status();
    QVERIFY(!status.ready && !status.needs_sync);
    QVERIFY(!status.distance_ms && !status.sample_interval_ms && !status.phase_offset_ms);
    QCOMPARE(status.reason, QString("Waiting for MS timestamps from both sensors."));

    // No step is taken from readings before the clear.
    feed(monitor, "A", 1020, 4, 3);
    feed(monitor, "B", 1020, 4, 3);
    // The last reading before the clear was 1016, so a remembered one would make 1020 a third step
    // of 4 ms and the reason would already be the aligned one.
    QCOMPARE(monitor.status().reason, QString::fromUtf8("Measuring timestamp cadence…"));
}

void TimestampSyncMonitorTest::ignoredReadingsChangeNothing() {
    TimestampSyncMonitor monitor;
    NORVMeasurement untimed = reading(0, 1.0);
    untimed.timestamp_ms.reset();
    monitor.add("A", untimed);
    monitor.add("C", reading(1000, 1.0));
    // Sensor names are matched exactly, including case: neither "C" nor "a" stands in for a
    // missing sensor.
    monitor.add("a", reading(1000, 1.0));
    QCOMPARE(monitor.status().reason, QString("Waiting for MS timestamps from both sensors."));

    // Readings flagged invalid still carry usable timestamps.
    for (int i = 0; i < 4; ++i) {
        monitor.add("A", reading(1000 + 4 * i, 1.0 + 0.004 * i, false));
        monitor.add("B", reading(1000 + 4 * i, 1.0 + 0.004 * i, false));
        // Mixing in untimed readings shows that they do not interrupt B's cadence: its four timed
        // readings still give three steps of 4 ms.
        monitor.add("B", untimed);
    }
    QCOMPARE(monitor.status().reason, QString("Timestamp cadence and sample phase are aligned."));
}

// The generated main() makes this a test program of its own.
QTEST_APPLESS_MAIN(TimestampSyncMonitorTest)
#include "test_timestamp_sync_monitor.moc"
