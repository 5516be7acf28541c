/*
 * Drives a RecordingStallMonitor with hand-picked times in seconds, so no test waits on a real
 * clock. Gate state and sample interval are set first, then start() fixes the zero point,
 * pair_written() and reading_received() report what arrived, and stall(now) is asked for a
 * verdict. The totals are read after stop(), which also ends a gap still running. The table tests
 * build a new monitor for each row; the last test keeps one monitor across two recordings to see
 * what start() resets.
 */
#include <QtTest>

#include "recording_stall_monitor.h"

using Cause = RecordingStallMonitor::Cause;
Q_DECLARE_METATYPE(RecordingStallMonitor::Cause)
Q_DECLARE_METATYPE(QList<double>)

namespace {

// "Never" in the time columns: nothing of that kind since the start at 0 s.
constexpr double NEVER = -1.0;
// Passed to set_gate() as the reason for a closed gate and expected back word for word in the
// stall's gate_reason.
const QString CLOSED_REASON = QStringLiteral("MS timestamps are required from both sensors.");

// What a sensor delivered in the last second before the check.
enum class Delivered { timestamped, untimed, nothing };

}  // namespace

// Must stand outside the unnamed namespace, because the macro specializes a Qt template at global
// scope. Without it addColumn and QFETCH could not carry the enum.
Q_DECLARE_METATYPE(Delivered)

class RecordingStallMonitorTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: the one ending in _data fills a table, then its namesake runs
    // once per row. Renaming one without the other breaks the link.
    void stallAndItsCause_data();
    void stallAndItsCause();
    void oneSensorAtFaultIsNamedWhateverClosedTheGate_data();
    void oneSensorAtFaultIsNamedWhateverClosedTheGate();
    void interruptionsAreCountedWithTheirLength_data();
    void interruptionsAreCountedWithTheirLength();
    // Has no table, since its checks build on one another: the same monitor goes from idle to
    // running, stopped and running again.
    void onlyARunningRecordingStallsAndEachStartsAfresh();
};

// The time columns hold the last pair, the last reading of A, the last reading of B and the moment
// of the check, all in seconds from a start at 0. Rows that expect no stall still need a cause to
// fill the column, but it is not compared.
void RecordingStallMonitorTest::stallAndItsCause_data() {
    QTest::addColumn<bool>("gate_open");
    QTest::addColumn<double>("interval_ms");  // 0: no interval known
    QTest::addColumn<double>("pair_at");
    QTest::addColumn<double>("a_at");
    QTest::addColumn<double>("b_at");
    QTest::addColumn<double>("now");
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<Cause>("cause");
    // clang-format off
    QTest::newRow("pairs flowing") << true << 8.0 << 10.0 << 10.0 << 10.0 << 10.9 << false << Cause::no_matching_timestamps;
    // The limit itself is still fine: 11.0 - 10.0 is exactly 1 s, and a stall needs more than
    // that.
    QTest::newRow("exactly one second is no stall yet") << true << 8.0 << 10.0 << 10.0 << 10.0 << 11.0 << false << Cause::no_matching_timestamps;
    // Both sensors delivered 0.1 s before the check, so the closed gate alone explains the 1.5 s
    // without a pair.
    QTest::newRow("gate closed") << false << 8.0 << 10.0 << 11.4 << 11.4 << 11.5 << true << Cause::gate_closed;
    QTest::newRow("gate closed outranks silent sensors") << false << 8.0 << 10.0 << 10.0 << 10.0 << 12.0 << true << Cause::gate_closed;
    // A was heard 0.1 s before the check, B 2 s before it, so B is the one named.
    QTest::newRow("Sensor B stopped, gate open") << true << 8.0 << 10.0 << 11.9 << 10.0 << 12.0 << true << Cause::no_readings_from_b;
    QTest::newRow("Sensor A stopped, gate open") << true << 8.0 << 10.0 << 10.0 << 11.9 << 12.0 << true << Cause::no_readings_from_a;
    QTest::newRow("both stopped") << true << 8.0 << 10.0 << 10.0 << 10.0 << 12.0 << true << Cause::no_readings;
    QTest::newRow("readings without matching timestamps") << true << 8.0 << 10.0 << 11.9 << 11.9 << 12.0 << true << Cause::no_matching_timestamps;
    // With no pair yet, the start takes the place of the last pair: 1.5 s at the check, which is
    // over the limit.
    QTest::newRow("no pair since the start") << true << 8.0 << NEVER << 1.4 << 1.4 << 1.5 << true << Cause::no_matching_timestamps;
    QTest::newRow("silent since the start") << true << 8.0 << NEVER << NEVER << 1.4 << 1.5 << true << Cause::no_readings_from_a;
    // At 2000 ms the limit grows to five intervals, 10 s. Here 19.0 - 10.0 gives 9 s, still under
    // it; the next row reaches 10.5 s and stalls.
    QTest::newRow("slow rate: four intervals are no stall") << true << 2000.0 << 10.0 << 18.0 << 18.0 << 19.0 << false << Cause::no_matching_timestamps;
    QTest::newRow("slow rate: past five intervals") << true << 2000.0 << 10.0 << 20.0 << 20.0 << 20.5 << true << Cause::no_matching_timestamps;
    // The limit for a silent sensor must grow with the interval as well. A was last heard 2.5 s
    // before the check, more than a second but little over one interval, so the blame stays with
    // the timestamps and not with A.
    QTest::newRow("slow rate: a sensor silent for one interval is not stopped") << true << 2000.0 << 10.0 << 18.0 << 20.4 << 20.5 << true << Cause::no_matching_timestamps;
    // Five intervals of 1 ms would be 5 ms, but the limit does not drop below 1 s; the 1.1 s here
    // exceed it.
    QTest::newRow("fast rate keeps the one-second minimum") << true << 1.0 << 10.0 << 11.0 << 11.0 << 11.1 << true << Cause::no_matching_timestamps;
    QTest::newRow("unknown rate keeps the minimum") << true << 0.0 << 10.0 << 11.0 << 11.0 << 11.1 << true << Cause::no_matching_timestamps;
    // clang-format on
}

void RecordingStallMonitorTest::stallAndItsCause() {
    QFETCH(bool, gate_open);
    QFETCH(double, interval_ms);
    QFETCH(double, pair_at);
    QFETCH(double, a_at);
    QFETCH(double, b_at);
    QFETCH(double, now);
    QFETCH(bool, stalled);
    QFETCH(Cause, cause);

    RecordingStallMonitor monitor;
    monitor.set_gate(gate_open, gate_open ? QStringLiteral("Enabled") : CLOSED_REASON);
    // For a 0 the setter is not called at all, so the monitor is tested in the state it has when
    // no rate was ever reported.
    if (interval_ms > 0) monitor.set_sample_interval_ms(interval_ms);
    monitor.start(0.0);
    // In time order, as they would arrive.
    QList<std::pair<double, int>> events;
    // NEVER is negative and fails this test, so such an event is left out instead of being
    // reported at -1 s. The second member tells the kinds apart: 0 a pair, 1 a reading of A, 2 a
    // reading of B.
    if (pair_at >= 0) events.append({pair_at, 0});
    if (a_at >= 0) events.append({a_at, 1});
    if (b_at >= 0) events.append({b_at, 2});
    std::sort(events.begin(), events.end());
    for (const auto& [at, kind] : events) {
        if (kind == 0) monitor.pair_written(at);
        if (kind == 1) monitor.reading_received(QStringLiteral("A"), at);
        if (kind == 2) monitor.reading_received(QStringLiteral("B"), at);
    }

    const auto stall = monitor.stall(now);
    // Compared before the early return, so a missing stall fails a row that expects one instead of
    // slipping through.
    QCOMPARE(stall.has_value(), stalled);
    if (!stall) return;
    QCOMPARE(stall->cause, cause);
    // The clamp turns NEVER into the start time: with now at 1.5 the expected length is 1.5 - 0,
    // not 1.5 + 1.
    QCOMPARE(stall->seconds, now - std::max(0.0, pair_at));
    QCOMPARE(stall->gate_reason, cause == Cause::gate_closed ? CLOSED_REASON : QString());
}

// A fault of exactly one sensor takes precedence over a closed gate. If both sensors are at fault,
// or neither is, the closed gate remains the cause.
void RecordingStallMonitorTest::oneSensorAtFaultIsNamedWhateverClosedTheGate_data() {
    QTest::addColumn<bool>("gate_open");
    QTest::addColumn<Delivered>("a");
    QTest::addColumn<Delivered>("b");
    QTest::addColumn<Cause>("cause");
    const Delivered fine = Delivered::timestamped;
    const Delivered untimed = Delivered::untimed;
    const Delivered nothing = Delivered::nothing;
    // clang-format off
    QTest::newRow("gate closed, B stopped") << false << fine << nothing << Cause::no_readings_from_b;
    QTest::newRow("gate closed, A stopped") << false << nothing << fine << Cause::no_readings_from_a;
    QTest::newRow("gate closed, B without timestamps") << false << fine << untimed << Cause::no_timestamps_from_b;
    QTest::newRow("gate closed, A without timestamps") << false << untimed << fine << Cause::no_timestamps_from_a;
    // The untimed sensor is named here, not the more general no_matching_timestamps, although B's
    // readings do keep arriving.
    QTest::newRow("gate open, B without timestamps") << true << fine << untimed << Cause::no_timestamps_from_b;
    QTest::newRow("gate closed, both fine") << false << fine << fine << Cause::gate_closed;
    QTest::newRow("gate closed, both stopped") << false << nothing << nothing << Cause::gate_closed;
    // The two faults need not be alike: A silent and B untimed still count as both at fault.
    QTest::newRow("gate closed, both at fault") << false << nothing << untimed << Cause::gate_closed;
    // clang-format on
}

void RecordingStallMonitorTest::oneSensorAtFaultIsNamedWhateverClosedTheGate() {
    QFETCH(bool, gate_open);
    QFETCH(Delivered, a);
    QFETCH(Delivered, b);
    QFETCH(Cause, cause);
    RecordingStallMonitor monitor;
    monitor.set_gate(gate_open, gate_open ? QStringLiteral("Enabled") : CLOSED_REASON);
    monitor.set_sample_interval_ms(8.0);
    monitor.start(0.0);
    // The last pair is 2 s old at the check at 12.0, so all rows stall and differ only in the
    // cause.
    monitor.pair_written(10.0);
    // Each sensor gets a reading at 10.0, so "nothing" means it fell silent, not that it was never
    // heard. The second reading, 0.1 s before the check, carries a timestamp or not as the row
    // asks.
    const auto deliver = [&monitor](const QString& sensor, Delivered delivered) {
        monitor.reading_received(sensor, 10.0);
        if (delivered != Delivered::nothing) {
            monitor.reading_received(sensor, 11.9, delivered == Delivered::timestamped);
        }
    };
    deliver(QStringLiteral("A"), a);
    deliver(QStringLiteral("B"), b);
    const auto stall = monitor.stall(12.0);
    QVERIFY(stall.has_value());
    QCOMPARE(stall->cause, cause);
    // A named sensor leaves the reason empty even while the gate is closed.
    QCOMPARE(stall->gate_reason, cause == Cause::gate_closed ? CLOSED_REASON : QString());
}

// Gaps are measured from start to first pair, from pair to pair and from last pair to stop. One
// over the limit counts as an interruption and adds its full length, not just the part beyond the
// limit.
void RecordingStallMonitorTest::interruptionsAreCountedWithTheirLength_data() {
    QTest::addColumn<double>("interval_ms");
    QTest::addColumn<QList<double>>("pairs");
    QTest::addColumn<double>("stop_at");
    QTest::addColumn<int>("interruptions");
    QTest::addColumn<double>("seconds");
    // clang-format off
    QTest::newRow("steady pairs") << 8.0 << QList<double>{0.5, 1.0, 1.5, 2.0} << 2.5 << 0 << 0.0;
    QTest::newRow("one gap, from pair to pair") << 8.0 << QList<double>{0.5, 3.0, 3.5} << 4.0 << 1 << 2.5;
    QTest::newRow("gap at the start") << 8.0 << QList<double>{2.0, 2.5} << 3.0 << 1 << 2.0;
    QTest::newRow("gap still running at the stop") << 8.0 << QList<double>{0.5} << 5.0 << 1 << 4.5;
    // 0.5 to 2.0 gives 1.5 s and 2.5 to 6.0 gives 3.5 s, together 5.0. The 0.5 s at the start and
    // the 0.2 s before the stop stay below the limit and add nothing.
    QTest::newRow("two gaps add up") << 8.0 << QList<double>{0.5, 2.0, 2.5, 6.0} << 6.2 << 2 << 5.0;
    QTest::newRow("no pair at all") << 8.0 << QList<double>{} << 25.4 << 1 << 25.4;
    // At 1000 ms the limit is 5 s, so even the 3 s between 2.0 and 5.0 pass.
    QTest::newRow("gaps of a slow rate are no interruption") << 1000.0 << QList<double>{1.0, 2.0, 5.0} << 5.5 << 0 << 0.0;
    // clang-format on
}

void RecordingStallMonitorTest::interruptionsAreCountedWithTheirLength() {
    QFETCH(double, interval_ms);
    QFETCH(QList<double>, pairs);
    QFETCH(double, stop_at);
    QFETCH(int, interruptions);
    QFETCH(double, seconds);
    RecordingStallMonitor monitor;
    monitor.set_sample_interval_ms(interval_ms);
    monitor.set_gate(true, QStringLiteral("Enabled"));
    monitor.start(0.0);
    // stall() is never called here: the counting must work from the pairs and the stop alone,
    // without anyone polling.
    for (const double at : pairs) monitor.pair_written(at);
    monitor.stop(stop_at);
    QCOMPARE(monitor.interruptions(), interruptions);
    QCOMPARE(monitor.seconds_without_pairs(), seconds);
}

void RecordingStallMonitorTest::onlyARunningRecordingStallsAndEachStartsAfresh() {
    RecordingStallMonitor monitor;
    monitor.set_gate(false, CLOSED_REASON);
    // A closed gate and a late time are not enough; before start() there is nothing that could
    // stall.
    QVERIFY(!monitor.stall(100.0).has_value());

    monitor.start(100.0);
    // No interval was set, so the one-second minimum applies and 2 s after the start is a stall.
    QVERIFY(monitor.stall(102.0).has_value());
    monitor.stop(103.0);
    QCOMPARE(monitor.interruptions(), 1);
    QVERIFY(!monitor.stall(104.0).has_value());
    // A second stop adds nothing.
    monitor.stop(110.0);
    // 103 - 100 from the first stop; counting on to the second one would give 10.
    QCOMPARE(monitor.seconds_without_pairs(), 3.0);

    // The gate's state carries over; the counts and the clock start again.
    monitor.start(200.0);
    QCOMPARE(monitor.interruptions(), 0);
    QCOMPARE(monitor.seconds_without_pairs(), 0.0);
    // Half a second after the new start. Had the clock kept running from the first recording, this
    // would already be a stall.
    QVERIFY(!monitor.stall(200.5).has_value());
    const auto stall = monitor.stall(201.5);
    QVERIFY(stall.has_value());
    QCOMPARE(stall->cause, Cause::gate_closed);
    QCOMPARE(stall->seconds, 1.5);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below supplies
// the meta-object code for the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(RecordingStallMonitorTest)
#include "test_recording_stall_monitor.moc"
