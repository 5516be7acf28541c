/*
 * Checks how the main window turns card states, sync events and timestamped readings into its sync
 * controls, timing readouts and the gate that lets the A − B difference be plotted and recorded. A
 * test first sets the state of both sensor cards, then routes readings into the session or emits a
 * card's sync event, and finally compares label texts, dynamic properties and object names. The
 * window is the one object the tests share, and it is built anew for each data row, so no state
 * passes between rows. Order matters within a test: readings feed the session's monitor, and a
 * later card report can close the gate at once, while new figures wait for the end of a frame. The
 * last test bypasses the session and feeds the spectrum panel directly.
 */
#include <qcustomplot.h>

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>
#include <cmath>
#include <memory>

#include "asd_panel.h"
#include "band_noise_panel.h"
#include "main_window.h"
#include "main_window_fixture.h"
#include "sensor_controller_probe.h"
#include "sensor_panel.h"
#include "serial_connection.h"
#include "time_series_panel.h"

using test_support::CardState;
using test_support::report;
// Lets CardState travel in a QVariant, which addColumn and QFETCH need. The macro specialises a Qt
// template, so it must stand at global scope and before the first use of the type in a data table.
Q_DECLARE_METATYPE(test_support::CardState)

namespace {

// The tests compare this text in full, so a change of wording in the window has to be repeated
// here and in the "needs clock" data row, which spells it out again.
const QString NEEDS_CLOCK_TEXT =
    QStringLiteral("Slave needs an input clock. Check the Sync_Out → Sync_In cable.");
// Judges the clocks alone: the tests expect this text even while roles or data rates keep the gate
// closed.
const QString ALIGNED_VERDICT =
    QStringLiteral("TIMING OK — Timestamp cadence and sample phase are aligned.");

// A dynamic property that was never set reads as an invalid QVariant, which toBool() turns into
// false, so "not complete" also covers a label that has had no confirmation yet.
bool complete(const MainWindow& window) {
    return window.sync_status_label->property("complete").toBool();
}

// Read apart from complete() because the two are separate properties: the tests check that a
// confirmation which gives way to a warning leaves the first false and the second true.
bool warning(const MainWindow& window) {
    return window.sync_status_label->property("warning").toBool();
}

// Routes count readings of A and B 8 ms apart, B's timestamps offset_ms later than A's.
void route_offset_pairs(MainWindow& window, int count, std::uint64_t first_timestamp_ms,
                        int offset_ms, double first_host_time, bool with_b = true) {
    // With count 10, first_timestamp_ms 1000 and offset_ms 3, A gets 1000, 1008 … 1072 and B gets
    // 1003, 1011 … 1075. A count of 0 routes nothing.
    for (int i = 0; i < count; ++i) {
        NORVMeasurement reading;
        reading.value_nt = 49000.0;
        reading.timestamp_ms = first_timestamp_ms + static_cast<std::uint64_t>(i) * 8;
        reading.host_time = first_host_time + i * 0.008;
        // A has to be routed before the shift below, because the same object is reused for B. The
        // host time stays equal for both, so a pair differs in its card timestamps and not in its
        // arrival time.
        window.session().on_measurement(SensorId::a, reading);
        *reading.timestamp_ms += offset_ms;
        if (with_b) window.session().on_measurement(SensorId::b, reading);
    }
}

// A card's sync status message, as the card reports it.
void sync_event(SensorPanel* card, const char* event) {
    // The text must be one that sync_event_from_text() can parse, since its result is dereferenced
    // unchecked. Emitting the card's own signal takes the window through its real connection
    // without a serial port.
    emit card->sync_event(*sync_event_from_text(QString::fromLatin1(event)));
}

// What ends the cable hint after the Slave lost its input clock.
enum class CableHintEnd { slave_set_again, sensor_disconnected, sync_confirmed };

}  // namespace

// Placed after the unnamed namespace is closed, since the macro's template specialisation cannot
// be made inside it, and before the data function that uses the type as a column.
Q_DECLARE_METATYPE(CableHintEnd)

class MainWindowSyncTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest finds these private slots through the meta-object and runs them by name. A slot
    // ending in _data supplies the rows of the test with the same name before the suffix, so the
    // two must be renamed together; initTestCase, init and cleanup are names that QtTest reserves.
    void initTestCase();
    void init();
    void cleanup();
    void rolesDecideTheSyncControls_data();
    void rolesDecideTheSyncControls();
    void syncEventsAreShownFromEitherCard_data();
    void syncEventsAreShownFromEitherCard();
    void refusedTriggerChangesNothing();
    void timingReadouts_data();
    void timingReadouts();
    void figuresShownLaterKeepTheGatesLook();
    void gate_data();
    void gate();
    void verdictIsNotShownAsGoodWhileTheGateIsClosed();
    void staleSyncConfirmationGivesWayToTheClosedGate_data();
    void staleSyncConfirmationGivesWayToTheClosedGate();
    void syncConfirmationOutlastsTheMeasuringAfterASync();
    void cableHintOutlastsTheReturnToMaster_data();
    void cableHintOutlastsTheReturnToMaster();
    void lostInputClockClosesTheGateUntilRoleAndSyncAreConfirmed();
    void settledRoleChangeMarksTheAverage_data();
    void settledRoleChangeMarksTheAverage();

private:
    // Holds a window from init() to cleanup() and is null outside that span.
    std::unique_ptr<MainWindow> window;
};

// Runs once, ahead of the first init(), so the registration is done before a window exists.
void MainWindowSyncTest::initTestCase() { register_serial_metatypes(); }

// QtTest calls this before each data row, not just before each test function, so a row starts with
// no roles, clocks or messages left from the row before.
void MainWindowSyncTest::init() { window = test_support::make_portless_window(); }

// Runs after a failed row too. Destroying the window here keeps its destructor inside the lifetime
// of the application object that QTEST_MAIN creates.
void MainWindowSyncTest::cleanup() { window.reset(); }

void MainWindowSyncTest::rolesDecideTheSyncControls_data() {
    QTest::addColumn<bool>("b_connected");
    QTest::addColumn<QString>("role_a");
    QTest::addColumn<QString>("role_b");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("text");
    QTest::newRow("A master, B slave")
        << true << "master"
        << "slave" << true
        << "Ready: Sensor A MASTER (SCB Sync Out) → Sensor B SLAVE (SCB Sync In)";
    QTest::newRow("B master, A slave")
        << true << "slave"
        << "master" << true
        << "Ready: Sensor B MASTER (SCB Sync Out) → Sensor A SLAVE (SCB Sync In)";
    // A role that is still being verified does not count as Slave yet, so the button stays off
    // although the pair may be about to become valid.
    QTest::newRow("slave still verifying")
        << true << "master"
        << "verifying_slave" << false
        << "Roles are determined by the cable: SCB Sync Out = Master; SCB Sync In = Slave.";
    QTest::newRow("both master")
        << true << "master"
        << "master" << false
        << "INVALID: both sensors report MASTER. Follow the wiring: the SCB Sync In sensor must "
           "be Slave.";
    QTest::newRow("both slave")
        << true << "slave"
        << "slave" << false
        << "Both sensors report SLAVE. Follow the wiring: the SCB Sync Out sensor must be Master.";
    // B still carries the role "slave" here, which would make a valid pair with A. The row shows
    // that a missing connection outranks the roles.
    QTest::newRow("B not connected") << false << "master"
                                     << "slave" << false << "Connect both sensors.";
}

void MainWindowSyncTest::rolesDecideTheSyncControls() {
    QFETCH(bool, b_connected);
    QFETCH(QString, role_a);
    QFETCH(QString, role_b);
    QFETCH(bool, enabled);
    QFETCH(QString, text);
    // The confirmation is sent before the roles are set, so the checks below show that setting the
    // cards replaces both its text and its complete property.
    sync_event(window->sensor_a, "complete");
    test_support::set_cards(*window, {true, role_a}, {b_connected, role_b});
    QCOMPARE(window->sync_button->isEnabled(), enabled);
    QCOMPARE(window->sync_status_label->text(), text);
    QVERIFY(!complete(*window));
}

void MainWindowSyncTest::syncEventsAreShownFromEitherCard_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("complete");
    QTest::newRow("complete") << "complete"
                              << "Sensors sync complete." << true;
    QTest::newRow("needs clock")
        << "needs_clock"
        << "Slave needs an input clock. Check the Sync_Out → Sync_In cable." << false;
}

void MainWindowSyncTest::syncEventsAreShownFromEitherCard() {
    QFETCH(QString, event);
    QFETCH(QString, text);
    QFETCH(bool, complete);
    test_support::set_cards(*window, {true, "master"}, {true, "slave"});
    // As while a trigger waits for its answer.
    window->sync_button->setEnabled(false);
    // Sent from B, the Slave, while other tests send theirs from A. The signal is emitted directly
    // because the event is a QString here and the helper takes a character pointer.
    emit window->sensor_b->sync_event(*sync_event_from_text(event));
    QCOMPARE(window->sync_status_label->text(), text);
    // The leading :: is needed because QFETCH has declared a local bool named complete, which
    // hides the helper function.
    QCOMPARE(::complete(*window), complete);
    // Both outcomes end the wait for an answer, so a failed sync has to give the button back just
    // as a completed one does.
    QVERIFY(window->sync_button->isEnabled());
}

void MainWindowSyncTest::refusedTriggerChangesNothing() {
    // The Master card has no worker, so it cannot queue the trigger.
    test_support::set_cards(*window, {true, "master"}, {true, "slave"});
    // Ten pairs bring the monitor to ready before the trigger, so there is a measured state that a
    // refused trigger could wrongly discard.
    test_support::route_pairs(*window, 10);
    const QString distance = window->timestamp_distance_label->text();
    window->sync_sensors();
    QVERIFY(window->sync_button->isEnabled());
    QCOMPARE(
        window->sync_status_label->text(),
        QStringLiteral("Ready: Sensor A MASTER (SCB Sync Out) → Sensor B SLAVE (SCB Sync In)"));
    QCOMPARE(window->timestamp_distance_label->text(), distance);
    // No readings follow the trigger, so a monitor that had been started anew could not be ready
    // here.
    QVERIFY(window->session().monitor().status().ready);
}

void MainWindowSyncTest::timingReadouts_data() {
    QTest::addColumn<int>("pairs");
    QTest::addColumn<bool>("with_b");
    QTest::addColumn<int>("offset_ms");  // B's timestamps later than A's
    QTest::addColumn<int>("rate_b");     // A reports 8 ms
    QTest::addColumn<QStringList>("metrics");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("object_name");
    // The dash stands for a figure that is not known yet, which keeps it apart from a measured
    // zero such as "Phase: 0 ms".
    const QStringList nothing{"Distance: — ms", "Interval: — ms", "Phase: — ms"};
    QTest::newRow("one sensor only")
        << 5 << false << 0 << 8 << nothing << "WAITING FOR MS TIMESTAMPS FROM BOTH SENSORS."
        << "timestampAlignmentWaiting";
    // Two pairs give a single 8 ms step, too little for an interval or a phase, while the distance
    // can already be shown.
    QTest::newRow("measuring the cadence")
        << 2 << true << 0 << 8 << QStringList{"Distance: 0.0 ms", "Interval: — ms", "Phase: — ms"}
        << "MEASURING TIMESTAMP CADENCE…"
        << "timestampAlignmentWaiting";
    // At 1234 ms the distance is beyond the 1000 ms limit named in the verdict. The phase then
    // stays a dash, although 1234 leaves a remainder of 2 on an 8 ms interval.
    QTest::newRow("clocks far apart")
        << 10 << true << 1234 << 8
        << QStringList{"Distance: 1,234.0 ms", "Interval: 8 ms", "Phase: — ms"}
        << "NEEDS SYNC — Timestamp distance is over 1000 ms."
        << "timestampAlignmentBad";
    // The distance of 3 ms is far below the 1000 ms limit, but it is not a multiple of the 8 ms
    // interval, so the samples never fall together and the verdict is still bad.
    QTest::newRow("phases apart") << 10 << true << 3 << 8
                                  << QStringList{"Distance: 3.0 ms", "Interval: 8 ms",
                                                 "Phase: 3 ms"}
                                  << "NEEDS SYNC — Sample phases differ by 3 ms at a 8 ms interval."
                                  << "timestampAlignmentBad";
    QTest::newRow("aligned") << 10 << true << 0 << 8
                             << QStringList{"Distance: 0.0 ms", "Interval: 8 ms", "Phase: 0 ms"}
                             << ALIGNED_VERDICT << "timestampAlignmentGood";
    // The verdict judges the clocks; it does not look good beside a gate closed for the rates.
    QTest::newRow("aligned, data rates differ")
        << 10 << true << 0 << 4 << QStringList{"Distance: 0.0 ms", "Interval: 8 ms", "Phase: 0 ms"}
        << ALIGNED_VERDICT << "timestampAlignmentWaiting";
}

void MainWindowSyncTest::timingReadouts() {
    QFETCH(int, pairs);
    QFETCH(bool, with_b);
    QFETCH(int, offset_ms);
    QFETCH(int, rate_b);
    QFETCH(QStringList, metrics);
    QFETCH(QString, verdict);
    QFETCH(QString, object_name);
    // B's rate is what its card reports; the readings below come 8 ms apart whatever it says. With
    // rate_b 4 the clocks therefore still measure as aligned at 8 ms while the reported rates
    // disagree.
    test_support::set_cards(*window, {true, "master", "available", 8},
                            {true, "slave", "available", rate_b});
    route_offset_pairs(*window, pairs, 1000, offset_ms, 100.0, with_b);
    // New figures under an unchanged judgement are shown at the frame's end.
    QTRY_COMPARE(QStringList({window->timestamp_distance_label->text(),
                              window->timestamp_interval_label->text(),
                              window->timestamp_phase_label->text()}),
                 metrics);
    QCOMPARE(window->timestamp_alignment_label->text(), verdict);
    // The object name carries the label's look, so the tests read it in place of colours.
    QCOMPARE(window->timestamp_alignment_label->objectName(), object_name);
}

// New figures wait for the frame's end; a gate that closes meanwhile keeps its look after it.
void MainWindowSyncTest::figuresShownLaterKeepTheGatesLook() {
    test_support::set_cards(*window, {true, "master", "available", 8},
                            {true, "slave", "available", 8});
    route_offset_pairs(*window, 10, 1000, 0, 100.0);
    // Waits until the first figures are on screen, so the later check for a different distance has
    // a known text to start from.
    QTRY_COMPARE(window->timestamp_distance_label->text(), QStringLiteral("Distance: 0.0 ms"));
    QCOMPARE(window->timestamp_alignment_label->objectName(),
             QStringLiteral("timestampAlignmentGood"));
    // B's readings arrive 2 ms later on this computer's clock: a new distance under the same
    // judgement.
    for (int i = 10; i < 60; ++i) {
        NORVMeasurement reading;
        reading.value_nt = 49000.0;
        // Continues the series from above: i = 10 gives 1080 ms at host time 100.080, right after
        // the last routed pair at 1072 ms.
        reading.timestamp_ms = 1000 + static_cast<std::uint64_t>(i) * 8;
        reading.host_time = 100.0 + i * 0.008;
        window->session().on_measurement(SensorId::a, reading);
        // The timestamp stays the same and just the arrival moves, for example from 100.080 to
        // 100.082. The phase is untouched, so the judgement holds while the distance changes.
        reading.host_time += 0.002;
        window->session().on_measurement(SensorId::b, reading);
    }
    // B's data rate changes before the frame ends: the gate closes at once.
    test_support::set_cards(*window, {true, "master", "available", 8},
                            {true, "slave", "available", 4});
    // Compared without waiting: no events have been processed since the loop, so the new distance
    // is still pending when the look has already changed.
    QCOMPARE(window->timestamp_alignment_label->objectName(),
             QStringLiteral("timestampAlignmentWaiting"));
    // Runs the event loop until the pending figures appear. The look is checked again afterwards
    // because that late update could otherwise bring back the good look from before the gate
    // closed.
    QTRY_VERIFY(window->timestamp_distance_label->text() != QStringLiteral("Distance: 0.0 ms"));
    QCOMPARE(window->timestamp_alignment_label->objectName(),
             QStringLiteral("timestampAlignmentWaiting"));
}

void MainWindowSyncTest::gate_data() {
    QTest::addColumn<CardState>("a");
    QTest::addColumn<CardState>("b");
    QTest::addColumn<int>("pairs");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("reason");   // empty: the monitor's own reason
    QTest::addColumn<QString>("readout");  // the A − B readout; empty while pairs are shown
    QTest::addColumn<bool>("call_to_action");
    const QString available = QStringLiteral("available");
    const CardState master{true, "master", available, 8};
    const CardState slave{true, "slave", available, 8};
    const QString call_for_sync = QStringLiteral("A − B: not plotting — SYNC SENSORS");
    // The call to action stays on with the gate open. It is off in the rows where the roles, the
    // timestamps or the data rates stand in the way.
    QTest::newRow("aligned pair opens the gate")
        << master << slave << 10 << true << "Enabled: exact timestamp pairs at 8 ms data rate."
        << QString() << true;
    QTest::newRow("two Masters close it even when aligned")
        << master << master << 10 << false
        << "Invalid configuration: both sensors are Master. Verify the SCB wiring and set the "
           "Sync In sensor to Slave."
        << "A − B: not plotting — both sensors are Master" << false;
    // No pairs are routed, matching a Slave whose card reports its timestamps as missing.
    QTest::newRow("timestamps missing") << master << CardState{true, "slave", "missing", 8} << 0
                                        << false << "MS timestamps are required from both sensors."
                                        << "A − B: not plotting — MS timestamps missing" << false;
    // The rates that the cards report are enough to close the gate before a reading arrives. The
    // text names A's rate first, here 4 ms and then 8 ms.
    QTest::newRow("rates differ before any cadence")
        << CardState{true, "master", available, 4} << slave << 0 << false
        << "Data rates differ: 4 ms vs 8 ms."
        << "A − B: not plotting — data rates differ" << false;
    QTest::newRow("monitor still waiting")
        << master << slave << 0 << false << QString() << call_for_sync << true;
}

void MainWindowSyncTest::gate() {
    QFETCH(CardState, a);
    QFETCH(CardState, b);
    QFETCH(int, pairs);
    QFETCH(bool, enabled);
    QFETCH(QString, reason);
    QFETCH(QString, readout);
    QFETCH(bool, call_to_action);
    const auto redraw = [this] {
        // Calls the slot by name through the meta-object, so a rename shows up at run time and not
        // when compiling. The direct connection runs it before the call returns, so the label read
        // next is already redrawn.
        QMetaObject::invokeMethod(window->time_series, "_refresh_curves", Qt::DirectConnection);
        return window->time_series->value_difference_label()->text();
    };
    test_support::set_cards(*window, a, b);
    test_support::route_pairs(*window, pairs);
    // Has to follow the routing, since the monitor's reason depends on the readings it has seen.
    if (reason.isEmpty()) reason = window->session().monitor().status().reason;
    QCOMPARE(window->time_series->gradiometer_enabled(), enabled);
    QCOMPARE(window->time_series->plot_difference_tooltip(), reason);
    // The plot and the recorder each keep their own switch, and both must follow the gate, or the
    // recording would not match what is shown.
    QCOMPARE(window->session().recorder().gradiometer_enabled(), enabled);
    if (!readout.isEmpty()) QCOMPARE(redraw(), readout);
    // Only the look follows the gate: the button keeps its name and is offered for any pair.
    QCOMPARE(window->sync_button->property("callToAction").toBool(), call_to_action);
    QCOMPARE(window->sync_button->objectName(), QStringLiteral("syncButtonProminent"));
    // Depends on the roles alone. With rates of 4 and 8 ms the button is still enabled for a
    // Master and Slave pair, though it does not call for action.
    QCOMPARE(window->sync_button->isEnabled(), a.role == "master" && b.role == "slave");

    // A disconnect of B closes it again and forgets B's clock.
    test_support::set_cards(*window, a, {false, "unknown", "unknown", {}});
    // In the first row the gate was open until now, so this checks a real closing; in the other
    // rows it checks that the disconnect does not open it.
    QVERIFY(!window->time_series->gradiometer_enabled());
    QVERIFY(!window->session().recorder().gradiometer_enabled());
    QCOMPARE(window->timestamp_alignment_label->text(),
             QStringLiteral("WAITING FOR MS TIMESTAMPS FROM BOTH SENSORS."));
    QCOMPARE(redraw(), QStringLiteral("A − B: not plotting — MS timestamps missing"));
    QVERIFY(!window->sync_button->property("callToAction").toBool());
    QVERIFY(!window->sync_button->isEnabled());
    // The title and the tooltip keep the whole reason.
    QCOMPARE(window->time_series->title_difference()->text(),
             QStringLiteral("Gradiometer A − B — NOT PLOTTING: MS timestamps are required from "
                            "both sensors. — SYNC SENSORS"));
}

void MainWindowSyncTest::verdictIsNotShownAsGoodWhileTheGateIsClosed() {
    // Two Masters with perfect timing: the verdict keeps its text, not its good look.
    test_support::set_cards(*window, {true, "master", "available", 8},
                            {true, "master", "available", 8});
    test_support::route_pairs(*window, 10);
    QVERIFY(!window->time_series->gradiometer_enabled());
    // The roles keep the gate closed here, not the clocks, so the text and the look have to
    // disagree.
    QCOMPARE(window->timestamp_alignment_label->text(), ALIGNED_VERDICT);
    QCOMPARE(window->timestamp_alignment_label->objectName(),
             QStringLiteral("timestampAlignmentWaiting"));

    // The role change opens the gate; the look follows without waiting for a reading.
    report(*window, SensorId::b, {true, "slave", "available", 8}, {SensorChange::sync_role});
    QVERIFY(window->time_series->gradiometer_enabled());
    QCOMPARE(window->timestamp_alignment_label->objectName(),
             QStringLiteral("timestampAlignmentGood"));
}

void MainWindowSyncTest::staleSyncConfirmationGivesWayToTheClosedGate_data() {
    QTest::addColumn<CardState>("b");
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("phase_offset_ms");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("verdict");
    const QString available = QStringLiteral("available");
    QTest::newRow("data rates differ") << CardState{true, "slave", available, 4} << 10 << 0
                                       << "Data rates differ: 8 ms vs 4 ms." << ALIGNED_VERDICT;
    QTest::newRow("Slave's timestamps missing") << CardState{true, "slave", "missing", 8} << 0 << 0
                                                << "MS timestamps are required from both sensors."
                                                << "WAITING FOR MS TIMESTAMPS FROM BOTH SENSORS.";
    // Reported rates, timestamps and roles are all fine in this row; just the routed readings,
    // with B 3 ms later, close the gate.
    QTest::newRow("sample phases drift apart")
        << CardState{true, "slave", available, 8} << 10 << 3
        << "Sample phases differ by 3 ms at a 8 ms interval."
        << "NEEDS SYNC — Sample phases differ by 3 ms at a 8 ms interval.";
}

void MainWindowSyncTest::staleSyncConfirmationGivesWayToTheClosedGate() {
    QFETCH(CardState, b);
    QFETCH(int, readings);
    QFETCH(int, phase_offset_ms);
    QFETCH(QString, reason);
    QFETCH(QString, verdict);
    // Rate and timestamp reports of the Slave, without a role or connection change.
    const auto report_b = [this](const CardState& state) {
        report(*window, SensorId::b, state,
               {SensorChange::data_rate, SensorChange::timestamp_state});
    };
    test_support::open_gate(*window);
    sync_event(window->sensor_a, "complete");
    test_support::route_pairs(*window, 2, 1080, 8, 100.08);
    // The confirmation must still stand with the gate open, or the checks below would not show it
    // giving way.
    QCOMPARE(window->sync_status_label->text(), QStringLiteral("Sensors sync complete."));

    // Leaves out role and connection changes on purpose, since setting the roles replaces the
    // confirmation by itself and would hide the effect of the gate.
    report_b(b);
    // Two pairs from 1080 ms end at 1088, so 1096 continues the cadence. Ten readings then end at
    // 1168, and the pairs routed from 1176 further down follow without a gap.
    route_offset_pairs(*window, readings, 1096, phase_offset_ms, 100.096);
    QVERIFY(!window->time_series->gradiometer_enabled());
    QCOMPARE(window->sync_status_label->text(), reason);
    QVERIFY(warning(*window));
    QVERIFY(!complete(*window));
    QCOMPARE(window->timestamp_alignment_label->text(), verdict);
    // The rows end in different looks, waiting or bad, so the test just rules out the good one.
    QVERIFY(window->timestamp_alignment_label->objectName() !=
            QStringLiteral("timestampAlignmentGood"));

    // Once the gate opens again, so does the confirmation.
    report_b({true, "slave", "available", 8});
    test_support::route_pairs(*window, 10, 1176, 8, 100.176);
    QVERIFY(window->time_series->gradiometer_enabled());
    QCOMPARE(window->sync_status_label->text(), QStringLiteral("Sensors sync complete."));
    QVERIFY(complete(*window));
    QVERIFY(!warning(*window));
    QCOMPARE(window->timestamp_alignment_label->objectName(),
             QStringLiteral("timestampAlignmentGood"));
}

void MainWindowSyncTest::syncConfirmationOutlastsTheMeasuringAfterASync() {
    test_support::open_gate(*window);
    // As after a sync trigger, the monitor starts anew (here both sensors' timestamps went away
    // and came back); the confirmation may come before the next reading.
    const CardState master{true, "master", "available", 8};
    const CardState slave{true, "slave", "available", 8};
    // Both sensors leave the available state before either returns, which makes the monitor drop
    // what it had measured; the check for not ready below confirms that.
    report(*window, SensorId::a, {true, "master", "enabling", 8}, {SensorChange::timestamp_state});
    report(*window, SensorId::b, {true, "slave", "enabling", 8}, {SensorChange::timestamp_state});
    report(*window, SensorId::a, master, {SensorChange::timestamp_state});
    report(*window, SensorId::b, slave, {SensorChange::timestamp_state});
    QVERIFY(!window->session().monitor().status().ready);
    sync_event(window->sensor_b, "complete");
    test_support::route_pairs(*window, 2, 2000, 8, 101.0);
    // Two pairs are too few to open the gate. A gate closed because measuring is still under way
    // must not replace the confirmation, unlike one closed for differing rates, missing timestamps
    // or a phase error.
    QVERIFY(!window->time_series->gradiometer_enabled());
    QCOMPARE(window->sync_status_label->text(), QStringLiteral("Sensors sync complete."));
    QVERIFY(complete(*window));
    // Goes on from the two pairs above: 2000 + 2 × 8 = 2016 ms, and 101.0 + 0.016 = 101.016 s.
    test_support::route_pairs(*window, 10, 2016, 8, 101.016);
    QVERIFY(window->time_series->gradiometer_enabled());
    QCOMPARE(window->sync_status_label->text(), QStringLiteral("Sensors sync complete."));
    QVERIFY(!warning(*window));
}

void MainWindowSyncTest::cableHintOutlastsTheReturnToMaster_data() {
    QTest::addColumn<CableHintEnd>("end");
    QTest::addColumn<QString>("text");
    QTest::newRow("Slave set again")
        << CableHintEnd::slave_set_again
        << "Roles are determined by the cable: SCB Sync Out = Master; SCB Sync In = Slave.";
    QTest::newRow("sensor disconnected")
        << CableHintEnd::sensor_disconnected << "Connect both sensors.";
    QTest::newRow("sync confirmed") << CableHintEnd::sync_confirmed << "Sensors sync complete.";
}

void MainWindowSyncTest::cableHintOutlastsTheReturnToMaster() {
    QFETCH(CableHintEnd, end);
    QFETCH(QString, text);
    const CardState master{true, "master"};
    test_support::set_cards(*window, master, {true, "slave"});
    sync_event(window->sensor_b, "needs_clock");
    QCOMPARE(window->sync_status_label->text(), NEEDS_CLOCK_TEXT);
    QVERIFY(warning(*window));

    // The protective return to Master, then a later mode report of the same role.
    for (const QString role : {"slave_failed", "setting_master", "master", "master"}) {
        // The role "master" comes twice in the list, because a repeated report of an unchanged
        // role must not clear the hint either.
        test_support::set_cards(*window, master, {true, role});
        QCOMPARE(window->sync_status_label->text(), NEEDS_CLOCK_TEXT);
        QVERIFY(warning(*window));
    }
    // Both cards are Master by now, which would normally show the INVALID text. The hint takes
    // precedence in the label, but the button still follows the roles.
    QVERIFY(!window->sync_button->isEnabled());

    switch (end) {
        case CableHintEnd::slave_set_again:
            // The attempt to become Slave is enough to end the hint; the role does not have to be
            // settled first.
            test_support::set_cards(*window, master, {true, "setting_slave"});
            break;
        case CableHintEnd::sensor_disconnected:
            test_support::set_cards(*window, master, {false});
            break;
        case CableHintEnd::sync_confirmed:
            sync_event(window->sensor_a, "complete");
            break;
    }
    QCOMPARE(window->sync_status_label->text(), text);
    QVERIFY(!warning(*window));
    // The hint does not come back with the next role change.
    test_support::set_cards(*window, master, {true, "master"});
    // With two Masters and no hint, the ordinary role message is due. Seeing it proves that the
    // hint was dropped and not merely covered for a moment.
    QVERIFY(window->sync_status_label->text().startsWith(QStringLiteral("INVALID")));
}

// The Slave reports that it lost its input clock while the monitor still finds the clocks
// aligned (its own clock runs on).
void MainWindowSyncTest::lostInputClockClosesTheGateUntilRoleAndSyncAreConfirmed() {
    test_support::open_gate(*window);
    QVERIFY(window->session().recorder().gradiometer_enabled());
    const QString reason = QStringLiteral(
        "Sensor B lost its sync input clock. Check the sync cable, set the roles again, then press "
        "SYNC SENSORS.");
    // The last field marks the input clock as lost. The role stays "slave" and the timestamps stay
    // available, so nothing else in the state could close the gate.
    const CardState lost{true, "slave", "available", 8, true};

    report(*window, SensorId::b, lost, {SensorChange::sync_clock_lost});
    // Checked before another reading is routed: the report itself closes the gate.
    QVERIFY(!window->session().recorder().gradiometer_enabled());
    QCOMPARE(window->time_series->plot_difference_tooltip(), reason);
    test_support::route_pairs(*window, 10, 1080);
    // The monitor being ready while the gate is closed shows that the gate needs both aligned
    // clocks and a Slave that has not lost its input clock.
    QVERIFY(window->session().monitor().status().ready);
    QVERIFY(!window->time_series->gradiometer_enabled());
    QCOMPARE(window->time_series->plot_difference_tooltip(), reason);

    // A sync that the card does not count (its role was not confirmed again) changes nothing;
    // nor does the role's confirmation alone.
    sync_event(window->sensor_a, "complete");
    // Each batch of ten pairs covers 80 ms, so the starts at 1080, 1160, 1240 and 1320 form one
    // unbroken series and the monitor has no cause of its own to close the gate.
    test_support::route_pairs(*window, 10, 1160);
    QVERIFY(!window->session().recorder().gradiometer_enabled());
    // Reports a role change while the state still carries the lost mark, so confirming the role is
    // tested apart from clearing the mark.
    report(*window, SensorId::b, lost, {SensorChange::sync_role});
    test_support::route_pairs(*window, 10, 1240);
    QVERIFY(!window->session().recorder().gradiometer_enabled());

    // The card counts the next sync: its timing is trusted again.
    report(*window, SensorId::b, {true, "slave", "available", 8}, {SensorChange::sync_clock_lost});
    test_support::route_pairs(*window, 10, 1320);
    // Aligned pairs were routed all along, so the cleared mark is what makes the difference here.
    QVERIFY(window->session().recorder().gradiometer_enabled());
    QCOMPARE(window->time_series->plot_difference_tooltip(),
             QStringLiteral("Enabled: exact timestamp pairs at 8 ms data rate."));
}

void MainWindowSyncTest::settledRoleChangeMarksTheAverage_data() {
    QTest::addColumn<QVector<int>>("roles");
    QTest::addColumn<bool>("mixed");
    // Stores the roles as ints because QVector<int> is a type that QVariant already handles, which
    // saves declaring another metatype. The test casts them back.
    const auto sequence = [](std::initializer_list<SyncRole> roles) {
        QVector<int> values;
        for (const SyncRole role : roles) values << int(role);
        return values;
    };
    // There is no earlier settled role to differ from, so finding the first one does not mark the
    // average.
    QTest::newRow("first role found") << sequence({SyncRole::master}) << false;
    // The steps between are passing states. What counts is the settled role at each end, Master
    // and then Slave.
    QTest::newRow("master to slave") << sequence({SyncRole::master, SyncRole::setting_slave,
                                                  SyncRole::verifying_slave, SyncRole::slave})
                                     << true;
    // The attempt passes through other states but settles on Slave again, so the averaged data
    // still belongs to one role.
    QTest::newRow("failed attempt, same role")
        << sequence({SyncRole::slave, SyncRole::setting_master, SyncRole::recovery_failed,
                     SyncRole::slave})
        << false;
}

void MainWindowSyncTest::settledRoleChangeMarksTheAverage() {
    QFETCH(QVector<int>, roles);
    QFETCH(bool, mixed);
    ASDSpectrumPanel* asd = window->asd_spectrum;
    // The smallest point count keeps the number of readings needed for a spectrum low.
    asd->point_count_spin->setValue(ASDSpectrumPanel::MIN_POINT_COUNT);
    for (int i = 0; i < 4 * ASDSpectrumPanel::MIN_POINT_COUNT; ++i) {
        NORVMeasurement reading;
        // The sine gives the field some variation, since a constant value would leave the spectrum
        // nothing but its offset.
        reading.value_nt = 49000.0 + std::sin(0.7 * i);
        reading.timestamp_ms = 1000 + std::uint64_t(i) * 8;
        reading.host_time = 100.0 + i * 0.008;
        asd->add_measurement(QStringLiteral("B"), reading);
    }
    // Computes the spectrum now instead of waiting for a timer, so an average exists before the
    // roles change and there is something to mark.
    asd->refresh_spectra();
    for (const int role : roles) {
        // Sets the role on the controller itself, so the change has to reach the panel through the
        // window's own connections.
        test_support::SensorControllerProbe::set_sync_role(window->sensor_b->controller(),
                                                           SyncRole(role));
    }
    const QString notice = asd->band_noise->notice_label()->text();
    QCOMPARE(notice.contains(QStringLiteral("B (a role change)")), mixed);
}

// Creates the application object that widgets need and runs the slots. The generated .moc is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowSyncTest)
#include "test_main_window_sync.moc"
