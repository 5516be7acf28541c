/*
 * Table-driven checks of the functions that decide whether gradiometer pairs may be recorded,
 * whether a sync can be offered, and how slow the sampling is. Each row builds two sensor
 * snapshots and, where needed, a monitor status, passes them to one function and compares the
 * decision and its exact wording. The builders default to a healthy sensor, so a row spells out
 * just what departs from that. No state is shared between rows, and several of them combine two
 * faults to fix which one is reported first.
 */
#include <QtTest>
#include <optional>

#include "gradiometer_gate.h"

// Needed for these types to travel through QTest::addColumn and QFETCH, which store values in
// QVariant. The declarations must stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(SensorSnapshot)
Q_DECLARE_METATYPE(TimestampSyncStatus)
Q_DECLARE_METATYPE(RecordedSerials)

namespace {

// The defaults describe a connected sensor with timestamps, an 8 ms data rate and its sync clock
// present.
SensorSnapshot sensor(const QString& name, const QString& role,
                      const QString& timestamp_state = QStringLiteral("available"),
                      std::optional<int> rate_ms = 8, bool clock_lost = false,
                      bool connected = true) {
    SensorSnapshot snapshot;
    snapshot.name = name;
    snapshot.connected = connected;
    // Both conversions return optionals that are dereferenced unchecked, so a row must use texts
    // the parsers know; a misspelt role would be undefined behaviour.
    snapshot.sync_role = *sync_role_from_text(role);
    snapshot.timestamp_state = *timestamp_state_from_text(timestamp_state);
    snapshot.data_rate_ms = rate_ms;
    snapshot.sync_clock_lost = clock_lost;
    return snapshot;
}

// Leaves connected at true; a row that needs a disconnected sensor calls sensor() or sets the
// field itself.
SensorSnapshot a(const QString& role, const QString& timestamp_state = QStringLiteral("available"),
                 std::optional<int> rate_ms = 8, bool clock_lost = false) {
    return sensor(QStringLiteral("Sensor A"), role, timestamp_state, rate_ms, clock_lost);
}

SensorSnapshot b(const QString& role, const QString& timestamp_state = QStringLiteral("available"),
                 std::optional<int> rate_ms = 8, bool clock_lost = false) {
    return sensor(QStringLiteral("Sensor B"), role, timestamp_state, rate_ms, clock_lost);
}

// A monitor with nothing to object to, so a closed gate in a row that uses it must come from the
// snapshots.
TimestampSyncStatus aligned() {
    TimestampSyncStatus status;
    status.ready = true;
    status.distance_ms = 0.5;
    status.sample_interval_ms = 8;
    status.phase_offset_ms = 0;
    status.reason = QStringLiteral("Timestamp cadence and sample phase are aligned.");
    return status;
}

// ready is not set and no interval is given, as before a cadence is known.
TimestampSyncStatus measuring() {
    TimestampSyncStatus status;
    status.distance_ms = 0.0;
    status.reason = QStringLiteral("Measuring timestamp cadence…");
    return status;
}

// Starts from aligned(), so ready stays true and needs_sync alone has to close the gate.
TimestampSyncStatus phases_apart() {
    TimestampSyncStatus status = aligned();
    status.needs_sync = true;
    status.phase_offset_ms = 3;
    status.reason = QStringLiteral("Sample phases differ by 3 ms at a 8 ms interval.");
    return status;
}

// The expected texts are compared in full, so a change of wording in the gate has to be repeated
// here.
const QString TWO_MASTERS = QStringLiteral(
    "Invalid configuration: both sensors are Master. Verify the SCB wiring and set the Sync In "
    "sensor to Slave.");
const QString NO_TIMESTAMPS = QStringLiteral("MS timestamps are required from both sensors.");
const QString OPEN_AT_8_MS = QStringLiteral("Enabled: exact timestamp pairs at 8 ms data rate.");
const QString B_CLOCK_LOST = QStringLiteral(
    "Sensor B lost its sync input clock. Check the sync cable, set the roles again, then press "
    "SYNC SENSORS.");

}  // namespace

// The tests come in pairs of a _data slot, which fills the table, and the slot that runs once per
// row; aSlaveRequestEndsTheCableHint needs no table.
class GradiometerGateTest : public QObject {
    Q_OBJECT
private slots:
    void gate_data();
    void gate();
    void closedGateCallsForASyncOnlyWhereOneCures_data();
    void closedGateCallsForASyncOnlyWhereOneCures();
    void recordedSensorMustStayTheOneOfItsColumn_data();
    void recordedSensorMustStayTheOneOfItsColumn();
    void syncReadiness_data();
    void syncReadiness();
    void aSlaveRequestEndsTheCableHint();
    void stallIntervalIsTheSlowestReported_data();
    void stallIntervalIsTheSlowestReported();
};

// Taken together the rows fix an order of precedence: a failed recovery, then a lost input clock,
// then two Masters, then missing timestamps. by_monitor is true just where the reason comes from
// the timestamp monitor.
void GradiometerGateTest::gate_data() {
    QTest::addColumn<SensorSnapshot>("first");
    QTest::addColumn<SensorSnapshot>("second");
    QTest::addColumn<TimestampSyncStatus>("status");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("by_monitor");
    const QString missing = QStringLiteral("missing");
    QTest::newRow("aligned pair opens the gate")
        << a("master") << b("slave") << aligned() << true << OPEN_AT_8_MS << false;
    QTest::newRow("two Masters close it even when aligned")
        << a("master") << b("master") << aligned() << false << TWO_MASTERS << false;
    // A role not yet confirmed is no proof of a wrong setup, so the aligned timestamps decide.
    QTest::newRow("unconfirmed roles pass")
        << a("unknown") << b("verifying_slave") << aligned() << true << OPEN_AT_8_MS << false;
    QTest::newRow("missing timestamps")
        << a("master") << b("slave", missing) << aligned() << false << NO_TIMESTAMPS << false;
    // b() leaves connected at true, so it is the unknown timestamp state that closes the gate
    // here.
    QTest::newRow("a disconnected sensor's timestamps are unknown")
        << a("master") << b("unknown", "unknown", std::nullopt) << aligned() << false
        << NO_TIMESTAMPS << false;
    // Two faults at once: A lacks timestamps and both are Master. The roles must be named first.
    QTest::newRow("two Masters come before missing timestamps")
        << a("master", missing) << b("master") << aligned() << false << TWO_MASTERS << false;
    // The monitor has no cadence yet, but 4 ms against 8 ms can be told from the reported rates
    // alone, so the closure is not the monitor's.
    QTest::newRow("rates differ before any cadence")
        << a("master", "available", 4) << b("slave") << measuring() << false
        << "Data rates differ: 4 ms vs 8 ms." << false;
    // Comparing rates takes two of them; with B's absent, A's 4 ms is no objection and the aligned
    // monitor opens the gate.
    QTest::newRow("absent rate leaves it to the monitor")
        << a("master", "available", 4) << b("slave", "available", std::nullopt) << aligned() << true
        << OPEN_AT_8_MS << false;
    // The monitor's own reason is passed on word for word.
    QTest::newRow("monitor still measuring") << a("master") << b("slave") << measuring() << false
                                             << "Measuring timestamp cadence…" << true;
    QTest::newRow("monitor finds the phases apart")
        << a("master") << b("slave") << phases_apart() << false
        << "Sample phases differ by 3 ms at a 8 ms interval." << true;
    QTest::newRow("failed protective recovery")
        << a("master") << b("recovery_failed") << aligned() << false
        << "Sensor B failed as Slave and did not return to Master. Reboot or power-cycle Sensor B."
        << false;
    // Same wording as for recovery_failed, with the name taken from the snapshot that failed.
    QTest::newRow("Slave failure whose recovery could not be sent")
        << a("slave_failed") << b("master") << aligned() << false
        << "Sensor A failed as Slave and did not return to Master. Reboot or power-cycle Sensor A."
        << false;
    // The monitor still reports alignment, so the sensor's own flag must be enough to close the
    // gate.
    QTest::newRow("lost input clock while the clocks still look aligned")
        << a("master") << b("slave", "available", 8, true) << aligned() << false << B_CLOCK_LOST
        << false;
    QTest::newRow("lost input clock comes before two Masters")
        << a("master") << b("master", "available", 8, true) << aligned() << false << B_CLOCK_LOST
        << false;
    QTest::newRow("failure comes before a lost clock")
        << a("master", "available", 8, true) << b("recovery_failed") << aligned() << false
        << "Sensor B failed as Slave and did not return to Master. Reboot or power-cycle Sensor B."
        << false;
}

void GradiometerGateTest::gate() {
    QFETCH(SensorSnapshot, first);
    QFETCH(SensorSnapshot, second);
    QFETCH(TimestampSyncStatus, status);
    QFETCH(bool, enabled);
    QFETCH(QString, reason);
    QFETCH(bool, by_monitor);
    // Called without recorded serial numbers, so the replacement check plays no part in this
    // table.
    const GateDecision gate = gradiometer_gate(first, second, status);
    QCOMPARE(gate.enabled, enabled);
    QCOMPARE(gate.reason, reason);
    QCOMPARE(gate.closed_by_monitor, by_monitor);
}

// sync_calls tells whether pressing SYNC SENSORS makes sense, and readout_note is the short hint
// beside it. Faults of roles, timestamps or rates get a note of their own, since a trigger would
// not cure them.
void GradiometerGateTest::closedGateCallsForASyncOnlyWhereOneCures_data() {
    QTest::addColumn<SensorSnapshot>("first");
    QTest::addColumn<SensorSnapshot>("second");
    QTest::addColumn<TimestampSyncStatus>("status");
    QTest::addColumn<QString>("readout_note");
    QTest::addColumn<bool>("sync_calls");
    const QString sync = QStringLiteral("SYNC SENSORS");
    // An open gate gives the same note and flag as one that a sync would cure.
    QTest::newRow("open") << a("master") << b("slave") << aligned() << sync << true;
    QTest::newRow("both Master") << a("master") << b("master") << aligned()
                                 << "both sensors are Master" << false;
    QTest::newRow("timestamps missing")
        << a("master") << b("slave", "missing") << aligned() << "MS timestamps missing" << false;
    QTest::newRow("a sensor not connected") << a("master") << b("unknown", "unknown", std::nullopt)
                                            << aligned() << "MS timestamps missing" << false;
    // Rates are compared before the monitor is asked: with measuring() alone the note would be
    // SYNC SENSORS, as in the next row.
    QTest::newRow("data rates differ") << a("master", "available", 8) << b("slave", "available", 4)
                                       << measuring() << "data rates differ" << false;
    QTest::newRow("monitor still measuring")
        << a("master") << b("slave") << measuring() << sync << true;
    QTest::newRow("phases apart") << a("master") << b("slave") << phases_apart() << sync << true;
    QTest::newRow("lost input clock, cured by roles and a sync")
        << a("master") << b("slave", "available", 8, true) << aligned() << sync << true;
}

void GradiometerGateTest::closedGateCallsForASyncOnlyWhereOneCures() {
    QFETCH(SensorSnapshot, first);
    QFETCH(SensorSnapshot, second);
    QFETCH(TimestampSyncStatus, status);
    QFETCH(QString, readout_note);
    QFETCH(bool, sync_calls);
    const GateDecision gate = gradiometer_gate(first, second, status);
    QCOMPARE(gate.readout_note, readout_note);
    QCOMPARE(gate.sync_calls, sync_calls);
}

// While a recording runs, each column belongs to one serial number. Only B varies here; A always
// reports the serial it was recorded with.
void GradiometerGateTest::recordedSensorMustStayTheOneOfItsColumn_data() {
    QTest::addColumn<RecordedSerials>("recorded");
    QTest::addColumn<QString>("serial_b");  // empty: not reported yet
    QTest::addColumn<bool>("b_connected");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("readout_note");
    const RecordedSerials both = {QStringLiteral("NORV-A-1001"), QStringLiteral("NORV-B-2002")};
    // With no recorded serials there is nothing to compare, so any sensor passes.
    QTest::newRow("not recording")
        << RecordedSerials{} << "NORV-B-7777" << true << true << OPEN_AT_8_MS << "SYNC SENSORS";
    QTest::newRow("the recorded sensor")
        << both << "NORV-B-2002" << true << true << OPEN_AT_8_MS << "SYNC SENSORS";
    // Surrounding spaces in the reported serial must not make the same sensor look replaced.
    QTest::newRow("reported with spaces")
        << both << " NORV-B-2002 " << true << true << OPEN_AT_8_MS << "SYNC SENSORS";
    // The check is made per column: A is still held to its serial while B's column accepts any.
    QTest::newRow("a column recorded without a serial number")
        << RecordedSerials{QStringLiteral("NORV-A-1001"), std::nullopt} << "NORV-B-7777" << true
        << true << OPEN_AT_8_MS << "SYNC SENSORS";
    QTest::newRow("another sensor") << both << "NORV-B-7777" << true << false
                                    << "Sensor B replaced: S/N NORV-B-7777, recorded NORV-B-2002. "
                                       "STOP & SAVE."
                                    << "Sensor B replaced";
    // Connected but silent about its serial: the gate stays closed until the answer comes, yet the
    // note does not call the sensor replaced.
    QTest::newRow("serial number still to come")
        << both << QString() << true << false
        << "Checking that Sensor B is still S/N NORV-B-2002 of the recording…"
        << "SYNC SENSORS";
    // Without a connection no answer can be expected, so the reason is the missing timestamps and
    // not the pending check.
    QTest::newRow("not connected: the timestamps decide")
        << both << QString() << false << false << NO_TIMESTAMPS << "MS timestamps missing";
}

void GradiometerGateTest::recordedSensorMustStayTheOneOfItsColumn() {
    QFETCH(RecordedSerials, recorded);
    QFETCH(QString, serial_b);
    QFETCH(bool, b_connected);
    QFETCH(bool, enabled);
    QFETCH(QString, reason);
    QFETCH(QString, readout_note);
    SensorSnapshot first = a("master");
    first.serial_number = QStringLiteral("NORV-A-1001");
    // A sensor that is not connected also has no known role, timestamps or rate; the flag itself
    // is set next because b() cannot clear it.
    SensorSnapshot second = b_connected ? b("slave") : b("unknown", "unknown", std::nullopt);
    second.connected = b_connected;
    // An empty text leaves serial_number untouched, which stands for a sensor that has not
    // answered yet.
    if (!serial_b.isEmpty()) second.serial_number = serial_b;
    // The monitor is aligned in every row, so serial numbers and connection alone decide.
    const GateDecision gate = gradiometer_gate(first, second, aligned(), recorded);
    QCOMPARE(gate.enabled, enabled);
    QCOMPARE(gate.reason, reason);
    QCOMPARE(gate.readout_note, readout_note);
    // In this table the flag follows from the note, so it needs no column of its own.
    QCOMPARE(gate.sync_calls, readout_note == QLatin1String("SYNC SENSORS"));
}

// A sync is offered only with one confirmed Master and one confirmed Slave, both connected. In
// every other row master is -1 and the text says what to do.
void GradiometerGateTest::syncReadiness_data() {
    QTest::addColumn<SensorSnapshot>("first");
    QTest::addColumn<SensorSnapshot>("second");
    QTest::addColumn<int>("master");  // -1: SYNC SENSORS not offered, else the sensor's index
    QTest::addColumn<QString>("text");
    const QString cable_rule =
        "Roles are determined by the cable: SCB Sync Out = Master; SCB Sync In = Slave.";
    QTest::newRow("A master, B slave")
        << a("master") << b("slave") << 0
        << "Ready: Sensor A MASTER (SCB Sync Out) → Sensor B SLAVE (SCB Sync In)";
    QTest::newRow("B master, A slave")
        << a("slave") << b("master") << 1
        << "Ready: Sensor B MASTER (SCB Sync Out) → Sensor A SLAVE (SCB Sync In)";
    // A role still being verified or set does not count as confirmed, so the general cable rule is
    // shown instead of an error.
    QTest::newRow("slave still verifying")
        << a("master") << b("verifying_slave") << -1 << cable_rule;
    QTest::newRow("Master still being set")
        << a("setting_master") << b("slave") << -1 << cable_rule;
    QTest::newRow("both master")
        << a("master") << b("master") << -1
        << "INVALID: both sensors report MASTER. Follow the wiring: the SCB Sync In sensor must "
           "be Slave.";
    QTest::newRow("both slave")
        << a("slave") << b("slave") << -1
        << "Both sensors report SLAVE. Follow the wiring: the SCB Sync Out sensor must be Master.";
    // Built with sensor() because b() has no connected parameter. Roles and timestamps are in
    // order, so the lost connection alone withholds the sync.
    QTest::newRow("B not connected")
        << a("master") << sensor("Sensor B", "slave", "available", 8, false, false) << -1
        << "Connect both sensors.";
}

void GradiometerGateTest::syncReadiness() {
    QFETCH(SensorSnapshot, first);
    QFETCH(SensorSnapshot, second);
    QFETCH(int, master);
    QFETCH(QString, text);
    const SyncReadiness readiness = sync_readiness(first, second);
    // The optional must be empty exactly where the table says -1, and the index is compared only
    // when there is one.
    QCOMPARE(readiness.master.has_value(), master >= 0);
    if (readiness.master) QCOMPARE(sensor_index(*readiness.master), master);
    QCOMPARE(readiness.text, text);
}

// Only a request in progress, setting_slave on either sensor, counts. A failed Slave or a Master
// request does not end the hint.
void GradiometerGateTest::aSlaveRequestEndsTheCableHint() {
    QVERIFY(slave_requested(a("master"), b("setting_slave")));
    QVERIFY(slave_requested(a("setting_slave"), b("master")));
    QVERIFY(!slave_requested(a("master"), b("slave_failed")));
    QVERIFY(!slave_requested(a("master"), b("setting_master")));
}

// The result is the largest of the two reported rates and the measured cadence, with absent values
// left out: 8, 8 and a measured 16 give 16.
void GradiometerGateTest::stallIntervalIsTheSlowestReported_data() {
    QTest::addColumn<int>("rate_a");  // 0: absent
    QTest::addColumn<int>("rate_b");
    QTest::addColumn<int>("measured");
    QTest::addColumn<double>("interval");  // 0: absent
    QTest::newRow("nothing known") << 0 << 0 << 0 << 0.0;
    QTest::newRow("one rate") << 0 << 1000 << 0 << 1000.0;
    QTest::newRow("the slower sensor") << 8 << 1000 << 0 << 1000.0;
    QTest::newRow("the monitor measured a slower cadence") << 8 << 8 << 16 << 16.0;
}

void GradiometerGateTest::stallIntervalIsTheSlowestReported() {
    QFETCH(int, rate_a);
    QFETCH(int, rate_b);
    QFETCH(int, measured);
    QFETCH(double, interval);
    // Turns the table's 0 into an absent rate, since 0 ms is no rate a sensor could report.
    const auto rate = [](int ms) { return ms > 0 ? std::optional<int>(ms) : std::nullopt; };
    TimestampSyncStatus status;
    // Left alone when nothing was measured, so the monitor adds no interval to the comparison.
    if (measured > 0) status.sample_interval_ms = measured;
    const std::optional<double> result = slowest_sample_interval_ms(
        a("master", "available", rate(rate_a)), b("slave", "available", rate(rate_b)), status);
    QCOMPARE(result.has_value(), interval > 0.0);
    if (result) QCOMPARE(*result, interval);
}

// These tests work on plain values and need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(GradiometerGateTest)
#include "test_gradiometer_gate.moc"
