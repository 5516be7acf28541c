/*
 * Drives one SensorController with no serial port and no real time: direct calls stand for the
 * port's status lines, readings and write reports, a sink collects the command bytes, and the
 * timers and clock move by hand. The table tests describe a scenario as a list of step strings,
 * which run_steps turns into those calls one after another; the test then compares role, latest
 * message, bytes sent, timers or controls. Order is the heart of it: a reading, for example,
 * confirms a role only after the mode report. State is kept in a Rig that each test function
 * builds afresh for each row, so rows do not influence each other.
 */
#include <QtTest>
#include <optional>

#include "manual_timers.h"
#include "norv_commands.h"
#include "sensor_controller.h"

namespace {

// Records what the controller sends; refuses everything while not accepting, as a worker that
// has stopped does.
class RecordingSink : public SensorCommandSink {
public:
    // Bytes are joined without a separator, so a test compares one run: a Slave request followed
    // by the protective Master command reads "! ".
    bool send(const QByteArray& command) override {
        // The refusal comes before the append, so sent holds accepted commands only and can be
        // compared with what command_sent reported.
        if (!accepting) return false;
        sent += command;
        return true;
    }

    // Grows over the whole life of the Rig unless a test clears it, so an expected value covers
    // everything sent since the last clear.
    QByteArray sent;
    bool accepting = true;
};

// How far a rig's connection has come when the test takes over.
enum class Start {
    // The test calls on_opened itself, or leaves it out to see what a controller without a
    // connection refuses.
    closed,
    opened,   // the post-connect queries still to come
    settled,  // the post-connect queries sent and forgotten
};

// A controller on timers and a clock that move only when told.
struct Rig {
    // The listeners are connected before on_opened, so whatever is signalled while opening is
    // caught too. A settled rig then clears sent and roles but not message;
    // setRateIgnoresRatesOutsideTheCycle relies on opening to leave message empty.
    explicit Rig(Start start = Start::settled) {
        QObject::connect(&controller, &SensorController::app_message, &controller,
                         [this](const QString& text) { message = text; });
        // Keeping the changes in order lets a test show that no role was signalled at all, and not
        // only that the role ended where it began.
        QObject::connect(&controller, &SensorController::sync_role_changed, &controller,
                         [this](SyncRole role) { roles << to_text(role); });
        if (start == Start::closed) return;
        controller.on_opened(QStringLiteral("/dev/ttyUSB0"));
        if (start == Start::opened) return;
        // Two queries fall due by this time, the mode query (the double quote) and then the
        // settings query (s). Without the two clears that follow, each expected byte string would
        // have to begin with them.
        timers.advance(SensorController::SETTINGS_QUERY_DELAY_MS);
        sink.sent.clear();
        roles.clear();
    }

    bool timer_active(const char* name) const { return timers.is_active(QLatin1String(name)); }
    // The result tells whether the timer was running; run_steps turns a false into a test failure,
    // so a scenario cannot expire a timer that was never started.
    bool fire(const char* name) { return timers.fire(QLatin1String(name)); }

    // The timers and the sink stand before the controller because members are built in the order
    // of declaration and its initializer uses both. They are destroyed after it for the same
    // reason, so its references stay valid for its whole life.
    test_support::ManualTimers timers;
    RecordingSink sink;
    SensorController controller{sink, timers, timers.clock()};
    QString message;  // the latest application message, empty before the first
    QStringList roles;
};

// Without a timestamp, timestamp_ms keeps its default, and it is such readings that lead the
// controller to the missing state. The valid flag keeps its default as well; rebootVerdict clears
// it on its own copy.
NORVMeasurement reading(bool timestamped = true) {
    NORVMeasurement measurement;
    measurement.value_nt = 49000.0;
    if (timestamped) measurement.timestamp_ms = 1000;
    return measurement;
}

// No time passes between the readings, so what a test sees depends on how many arrived and not on
// when.
void feed(SensorController& controller, int count, bool timestamped) {
    for (int i = 0; i < count; ++i) controller.on_measurement(reading(timestamped));
}

// The flags are given by position. The second one is the rate controls, as
// rebootDuringRateChangeLetsAckTimerExpire shows with {false, true, false}, so a change in the
// order of the fields would change the meaning of these constants without a compile error.
const DeviceControls ALL_ENABLED{true, true, true};
const DeviceControls ALL_DISABLED{false, false, false};

// Steps: "master", "slave" (the role requests), "data" (one reading), "timeout" (the confirmation
// timer expires), "line:<status line>", "wait:<seconds>" (the clock moves on, then the watch
// ticks once), "fail:<bytes>" (the worker reports a failed write), "written:<bytes>" (the worker
// reports a write), "rate:<ms>" (SET RATE), "advance:<ms>" (time passes, timers fire),
// "complete" (the sensors report a sync), "reconnect" (the port closes and opens again).
void run_steps(Rig& rig, const QStringList& steps) {
    SensorController& controller = rig.controller;
    // A check that fails inside this loop returns from run_steps and not from the calling test:
    // the remaining steps are skipped and the caller goes on to its own comparisons. The first
    // failure in the output is therefore the one to follow.
    for (const QString& step : steps) {
        if (step == QLatin1String("master")) {
            controller.set_master();
        } else if (step == QLatin1String("slave")) {
            controller.set_slave();
        } else if (step == QLatin1String("data")) {
            controller.on_measurement(reading());
        } else if (step == QLatin1String("timeout")) {
            // Usable only while a role request is waiting, since the confirmation timer runs
            // exactly that long.
            QVERIFY2(rig.fire(SensorController::ROLE_TIMER), "the confirmation timer runs");
        } else if (step.startsWith(QLatin1String("line:"))) {
            // The numbers given to mid are the prefix lengths: 5 for "line:", "wait:", "fail:" and
            // "rate:", 8 for "written:" and "advance:". The rest is passed on untrimmed, so
            // "written: " reports a single space, the Master command.
            controller.on_status_line(step.mid(5));
        } else if (step.startsWith(QLatin1String("wait:"))) {
            // A jump moves the clock but runs no timers that fall due on the way. "wait:4"
            // followed by "wait:1" thus gives exactly two ticks of the watch, 4 s and 5 s after
            // the start.
            rig.timers.jump(step.mid(5).toDouble());
            // The watch timer has to run even while the watch is not armed: rows such as the one
            // that waits ten seconds after "master" tick it and expect that nothing happens.
            QVERIFY(rig.fire(SensorController::SLAVE_WATCH_TIMER));
        } else if (step.startsWith(QLatin1String("fail:"))) {
            // The reason is fixed here, which is why the expected failure messages in the tables
            // end in "timed out".
            controller.on_command_write_failed(step.mid(5).toLatin1(), QStringLiteral("timed out"));
        } else if (step.startsWith(QLatin1String("written:"))) {
            controller.on_command_written(step.mid(8).toLatin1());
        } else if (step.startsWith(QLatin1String("rate:"))) {
            controller.set_data_rate(step.mid(5).toInt());
        } else if (step.startsWith(QLatin1String("advance:"))) {
            // Unlike "wait:", this runs the timers that fall due, the post-connect queries
            // included. A row that uses it on a freshly opened rig must expect their bytes in
            // sent.
            rig.timers.advance(step.mid(8).toInt());
        } else if (step == QLatin1String("complete")) {
            controller.note_sync_complete();
        } else if (step == QLatin1String("reconnect")) {
            // No time passes between closing and opening, so anything the controller kept from the
            // old connection would still be fresh.
            controller.on_closed();
            controller.on_opened(QStringLiteral("/dev/ttyUSB0"));
        } else {
            // A misspelt step must fail, or the row would go on without it and might pass while
            // testing less than it says.
            QFAIL(qPrintable("unknown step " + step));
        }
    }
}

}  // namespace

// The logic of one sensor without a wire: role requests and their confirmation, protective
// recovery, timestamp availability, data-rate stepping and reboot.
class SensorControllerTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a slot once for each row made by the slot of the same name with _data appended.
    // The two names belong together: if only one is renamed, the test runs without its rows.
    void roleTransitions_data();
    void roleTransitions();
    void everyCommandSentIsReportedWithWhatTheLogKeeps();
    void modeQueryDuringTheSettingsReplyKeepsTheWholeReply();
    void confirmationIntervalFollowsDataRate_data();
    void confirmationIntervalFollowsDataRate();
    void recentStreamWindowFollowsDataRate_data();
    void recentStreamWindowFollowsDataRate();
    void syncTriggerOnlyFromConfirmedMaster();
    void writtenCommandMessages_data();
    void writtenCommandMessages();
    void roleRequestWithoutConnectionIsRefused();
    void closingForgetsWhatWasUnderway_data();
    void closingForgetsWhatWasUnderway();
    void writtenReportKeepsTheRecoveryOutcome_data();
    void writtenReportKeepsTheRecoveryOutcome();
    void unverifiedSlaveIsAskedOnceDataFlow_data();
    void unverifiedSlaveIsAskedOnceDataFlow();
    void lostInputClockIsRememberedUntilRoleAndSyncConfirmed_data();
    void lostInputClockIsRememberedUntilRoleAndSyncConfirmed();

    void enableTimestampOnlyFromMissing();
    void timestampCheckFindsTimestampsArrived();
    void delayedCallsStayWithTheirConnection();

    void setRateWithoutKnownRateQueriesFirst();
    void setRateToCurrentRateSendsNothing();
    void setRateIgnoresRatesOutsideTheCycle();
    void setRateGivesUpAfterTenSteps();
    void setRateWithoutAcknowledgement();
    void setRateSendsOneCommandAtATime();

    void rebootTimeline();
    void rebootWithoutDataResuming();
    void rebootVerdict_data();
    void rebootVerdict();
    void rebootQueriesAreBounded();
    void closingDuringRebootWaitRestoresNothing();
    void rebootDuringRateChangeLetsAckTimerExpire();
    void failedWriteStopsTheRebootWait();
};

// A row gives the steps and then the state after the last of them. The message is only the latest
// one, while sent is everything since the port opened: a space for a Master request, "!" for a
// Slave request, a double quote for the mode query.
void SensorControllerTest::roleTransitions_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("sent");
    // Tells whether the five-second watch for lost data is still guarding a Slave after the last
    // step.
    QTest::addColumn<bool>("watch_armed");

    // The number decides the role: 1 is Master, 0 is Slave, and the row with mode 2 ends as
    // "other".
    const QString master = QStringLiteral("line:#Master MS Mode: 1");
    const QString slave = QStringLiteral("line:#Slave MS Mode: 0");
    const QString isr = QStringLiteral("line:ISR.Er1");
    // Starts with a space because it is appended to the sentence that names the cause of the
    // recovery.
    const QString protective_queued = QStringLiteral(
        " Protective Master command queued; waiting for Master MS Mode:1 and resumed scalar data.");

    QTest::newRow("master confirmed by report then data")
        << QStringList{"master", master, "data"} << "master"
        << "Master mode confirmed; scalar data continued after the mode response."
        << QByteArray(" ") << false;
    // However many readings come, the request keeps waiting, because a stream that was already
    // running says nothing about the new mode. The row above differs only in having the report
    // first, and there one reading is enough.
    QTest::newRow("data before the report confirms nothing")
        << QStringList{"master", "data", "data"} << "setting_master"
        << "Master command queued; waiting for the sensor's mode response and continued scalar "
           "data…"
        << QByteArray(" ") << false;
    // Half a confirmation is not kept: although the sensor did report mode 1, the role falls back
    // to "unknown" when no reading follows.
    QTest::newRow("report then no data: timeout")
        << QStringList{"master", master, "timeout"} << "unknown"
        << "Master mode was not confirmed by both a matching mode response and continued scalar "
           "data. Controls restored."
        << QByteArray(" ") << false;
    // The refusal touches only the message. No "!" is sent, and the Master request goes on waiting
    // under its own timer.
    QTest::newRow("second request while one is pending")
        << QStringList{"master", "slave"} << "setting_master"
        << "A mode change is already waiting for confirmation." << QByteArray(" ") << false;
    // A report of a different mode ends the request at once, without waiting for the timer, and
    // the role becomes what the sensor says it is.
    QTest::newRow("slave answered by mode 2")
        << QStringList{"slave", "line:#External PPS MS Mode: 2"} << "other"
        << "Mode change failed: requested Slave, sensor reports Other." << QByteArray("!") << false;
    // Without a report the sensor was never identified as a Slave, so the watch is not armed. The
    // tick after six seconds, past the five-second limit, sends no protective command.
    QTest::newRow("slave without any report: timeout")
        << QStringList{"slave", "timeout", "wait:6"} << "unknown"
        << "Slave mode has not yet been verified. Protective Master is triggered only by ISR.Er1 "
           "or a five-second loss of scalar data while the sensor is identified as Slave."
        << QByteArray("!") << false;
    // The report has identified a Slave, so the time-out leaves the role at "verifying_slave" and
    // the watch armed, where the row above falls back to "unknown". The reading that follows
    // brings out the mode query, the second byte sent.
    QTest::newRow("slave timeout after its report keeps watching and asks once data flow")
        << QStringList{"slave", slave, "timeout", "data"} << "verifying_slave"
        << "Slave mode has not yet been verified. Protective Master is triggered only by ISR.Er1 "
           "or a five-second loss of scalar data while the sensor is identified as Slave."
        << QByteArray("!\"") << true;
    // The first tick comes after 4 s and is within the limit; the second comes after 4 + 1 = 5 s,
    // so silence of exactly five seconds already counts as a loss. Starting the recovery disarms
    // the watch, and the space after "!" is its command.
    QTest::newRow("slave report then silence: protective recovery")
        << QStringList{"slave", slave, "timeout", "wait:4", "wait:1"} << "setting_master"
        << "No continuous scalar magnetic data has been received from the Slave sensor for five "
           "seconds." +
               protective_queued
        << QByteArray("! ") << false;
    // The second tick comes 8.9 s after the first reading but only 4.9 s after the latest, so
    // nothing is sent. The message stays empty because a report that finds recent data is accepted
    // without a word.
    QTest::newRow("watch measures from the latest reading")
        << QStringList{"data", slave, "wait:4", "data", "wait:4.9"} << "slave"
        << "" << QByteArray() << true;
    // The error is not held back until the confirmation timer expires: the protective command
    // follows the Slave command at once, and the role already shows the new request.
    QTest::newRow("isr error during slave request")
        << QStringList{"slave", slave, isr} << "setting_master"
        << "Slave mode failed: sensor reported ISR.Er1 and scalar streaming cannot be trusted. "
           "Connect the sync cable before retrying." +
               protective_queued
        << QByteArray("! ") << false;
    // A recovery needs the same pair as an ordinary Master request, the report and then a reading;
    // only the wording of the success differs.
    QTest::newRow("protective recovery succeeds")
        << QStringList{"slave", slave, isr, master, "data"} << "master"
        << "Protective recovery succeeded: Master mode confirmed and scalar data resumed."
        << QByteArray("! ") << false;
    // A recovery that times out ends in "recovery_failed", where an ordinary Master request ends
    // in "unknown", because here the sensor may be left without a usable stream.
    QTest::newRow("protective recovery times out")
        << QStringList{"slave", slave, isr, "timeout"} << "recovery_failed"
        << "Protective Master command was sent, but Master mode and continued scalar data were "
           "not confirmed. Reboot or power-cycle this sensor."
        << QByteArray("! ") << false;
    // The error is handled first and sends the space; the mode 0 on the same line then counts as
    // the answer to that recovery and fails it. The watch is armed because the sensor still calls
    // itself a Slave.
    QTest::newRow("isr error and mode 0 on one line")
        << QStringList{"slave", "line:#ISR.Er1 Slave MS Mode: 0"} << "recovery_failed"
        << "Protective Master recovery failed: sensor reports Slave mode." << QByteArray("! ")
        << true;
    // The recovery already under way is neither repeated nor ended: sent still holds one space,
    // and the request goes on waiting.
    QTest::newRow("second isr error during recovery sends nothing more")
        << QStringList{"slave", slave, isr, isr} << "setting_master"
        << "Sensor reported ISR.Er1, but no Slave transition is active; no protective mode change "
           "was sent."
        << QByteArray("! ") << false;
    // The reading just before makes the mode report count at once, so the error meets a confirmed
    // Master and changes neither the role nor the sensor.
    QTest::newRow("isr error outside slave operation")
        << QStringList{"data", master, isr} << "master"
        << "Sensor reported ISR.Er1, but no Slave transition is active; no protective mode change "
           "was sent."
        << QByteArray() << false;
    // The tick comes at twice the limit, yet sent holds a single space, the request's own. An
    // armed watch would have added a second one.
    QTest::newRow("master button disarms the watch")
        << QStringList{"data", slave, "master", "wait:10"} << "setting_master"
        << "Master command queued; waiting for the sensor's mode response and continued scalar "
           "data…"
        << QByteArray(" ") << false;
    // The report alone arms the watch, even though no reading has come yet, so a Slave that never
    // delivers data is noticed too.
    QTest::newRow("unsolicited slave report without recent data")
        << QStringList{slave} << "verifying_slave"
        << "Sensor reports Slave mode; waiting for live scalar data to verify operation."
        << QByteArray() << true;
    QTest::newRow("unsolicited report confirmed by the next reading")
        << QStringList{slave, "data"} << "slave"
        << "Slave mode confirmed with live scalar data." << QByteArray() << true;
    // With no data rate known the window is 2.0 s. At 2.01 s the reading is too old to vouch for
    // the report, which now has to wait for the next one.
    QTest::newRow("unsolicited report after the recent window")
        << QStringList{"data", "wait:2.01", master} << "verifying_master"
        << "Sensor reports Master mode; waiting for live scalar data to verify operation."
        << QByteArray() << false;
    // This line is milder than ISR.Er1: the request stays alive and only the watch is armed, so a
    // protective command follows only if data really stay away for five seconds.
    QTest::newRow("needs input clock during slave request")
        << QStringList{"slave", "line:#Slave needs input clock"} << "setting_slave"
        << "Slave sensor reports that it needs an input clock. Watching for scalar data for five "
           "seconds before taking protective action."
        << QByteArray("!") << true;
    QTest::newRow("needs input clock outside slave operation")
        << QStringList{"line:#Slave needs input clock"} << "unknown"
        << "Sensor reported a missing input clock, but no Slave transition is active; no "
           "protective mode change was sent."
        << QByteArray() << false;
    // The failed byte is the protective command itself, so the recovery ends at once instead of
    // waiting for its timer.
    QTest::newRow("failed protective write")
        << QStringList{"slave", slave, isr, "fail: "} << "recovery_failed"
        << "Serial write failed for b' ': timed out" << QByteArray("! ") << false;
    // The pending request is dropped, but what the report said is kept, hence "verifying_slave"
    // and not "unknown". The watch is off here, unlike after a time-out.
    QTest::newRow("failed write outside recovery keeps the role")
        << QStringList{"slave", slave, "fail:!"} << "verifying_slave"
        << "Serial write failed for b'!': timed out" << QByteArray("!") << false;
}

// Besides the row's own columns, checks rules that hold in each of the rows: pending request,
// "setting_" role, locked role buttons and running confirmation timer go together.
void SensorControllerTest::roleTransitions() {
    QFETCH(QStringList, steps);
    QFETCH(QString, role);
    QFETCH(QString, message);
    QFETCH(QByteArray, sent);
    QFETCH(bool, watch_armed);
    // The steps never advance time, so the post-connect queries never fall due.
    Rig rig(Start::opened);

    run_steps(rig, steps);

    QCOMPARE(to_text(rig.controller.sync_role()), role);
    QCOMPARE(rig.message, message);
    QCOMPARE(rig.controller.slave_watch_armed(), watch_armed);
    // The role buttons stay locked exactly while a request waits for its confirmation.
    const bool waiting = rig.controller.pending_role().has_value();
    // The comparison works in both directions: a "setting_" role without a pending request fails,
    // and so does a pending request under any other role.
    QCOMPARE(waiting, role.startsWith(QLatin1String("setting_")));
    QCOMPARE(rig.controller.device_controls().role_buttons, !waiting);
    // A timer left running after its request had ended could later time out a different one.
    QCOMPARE(rig.timer_active(SensorController::ROLE_TIMER), waiting);
    QCOMPARE(rig.sink.sent, sent);
}

// The expected values fit twice the data rate plus 1500 ms, but at least 3000 ms: 2 × 1000 + 1500
// = 3500 and 2 × 2000 + 1500 = 5500. At 750 ms the sum is exactly 3000, the point where the two
// meet.
void SensorControllerTest::confirmationIntervalFollowsDataRate_data() {
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("interval_ms");
    QTest::newRow("no rate") << "" << 3000;
    QTest::newRow("4 ms") << "#Data rate: 4" << 3000;
    QTest::newRow("rate 0 counts as 4 ms") << "#Data rate: 0" << 3000;
    QTest::newRow("750 ms") << "#Data rate: 750" << 3000;
    QTest::newRow("1000 ms") << "#Data rate: 1000" << 3500;
    QTest::newRow("2000 ms") << "#Data rate: 2000" << 5500;
}

void SensorControllerTest::confirmationIntervalFollowsDataRate() {
    QFETCH(QString, report);
    QFETCH(int, interval_ms);
    Rig rig;
    // An empty report means that no line is fed at all, so the row tests a controller that knows
    // no rate. The line has to come before the request, whose timer is started with the rate known
    // by then.
    if (!report.isEmpty()) rig.controller.on_status_line(report);
    rig.controller.set_master();
    QCOMPARE(rig.timers.interval(QLatin1String(SensorController::ROLE_TIMER)), interval_ms);

    // The time-out comes one full interval after the request, not a moment earlier.
    rig.timers.advance(interval_ms - 1);
    QCOMPARE(rig.controller.sync_role(), SyncRole::setting_master);
    rig.timers.advance(1);
    QCOMPARE(rig.controller.sync_role(), SyncRole::unknown);
}

void SensorControllerTest::recentStreamWindowFollowsDataRate_data() {
    QTest::addColumn<QString>("report");
    QTest::addColumn<double>("window_s");
    QTest::newRow("no rate") << "" << 2.0;
    QTest::newRow("4 ms") << "#Data rate: 4" << 2.0;
    QTest::newRow("rate 0 counts as 4 ms") << "#Data rate: 0" << 2.0;
    QTest::newRow("1000 ms") << "#Data rate: 1000" << 2.5;
    QTest::newRow("2000 ms") << "#Data rate: 2000" << 5.0;
}

// An unsolicited mode report is taken at once while the last reading is recent, and waits for
// the next reading otherwise.
void SensorControllerTest::recentStreamWindowFollowsDataRate() {
    QFETCH(QString, report);
    QFETCH(double, window_s);
    // The clock is only jumped in this test, so the post-connect queries never run and an opened
    // rig is enough.
    Rig rig(Start::opened);
    if (!report.isEmpty()) rig.controller.on_status_line(report);
    rig.controller.on_measurement(reading());
    // A reading exactly one window old is still recent; a moment later it is not.
    rig.timers.jump(window_s);
    rig.controller.on_status_line(QStringLiteral("MS Mode: 1"));
    QCOMPARE(rig.controller.sync_role(), SyncRole::master);
    rig.timers.jump(0.001);
    // The same line one millisecond later takes the role back from master to verifying_master: a
    // report is judged by the age of the last reading each time, and an earlier confirmation does
    // not carry it.
    rig.controller.on_status_line(QStringLiteral("MS Mode: 1"));
    QCOMPARE(rig.controller.sync_role(), SyncRole::verifying_master);
}

// Takes the controller through the stages of a Master request and tries the trigger in each. The
// result tells whether the command went out, and sent shows that the refused attempts left no
// byte.
void SensorControllerTest::syncTriggerOnlyFromConfirmedMaster() {
    Rig rig;
    SensorController& controller = rig.controller;
    QVERIFY(!controller.send_sync_trigger());  // unknown
    controller.set_master();
    QVERIFY(!controller.send_sync_trigger());  // setting_master
    controller.on_status_line(QStringLiteral("#Master MS Mode: 1"));
    QVERIFY(!controller.send_sync_trigger());  // verifying_master
    controller.on_measurement(reading());
    QCOMPARE(controller.sync_role(), SyncRole::master);
    QVERIFY(controller.send_sync_trigger());
    // One space from the Master request and one T, although the trigger had been tried four times
    // by now.
    QCOMPARE(rig.sink.sent, QByteArray(" T"));
    // The clock has not moved since the last reading, so this report is believed at once and the
    // role becomes slave without another reading.
    controller.on_status_line(QStringLiteral("#Slave MS Mode: 0"));  // slave: no trigger
    QVERIFY(!controller.send_sync_trigger());
    QCOMPARE(rig.sink.sent, QByteArray(" T"));
}

void SensorControllerTest::writtenCommandMessages_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("protective");
    QTest::addColumn<QString>("message");  // empty: the line is left alone
    QTest::newRow("reboot") << QByteArray("e") << false
                            << "Reboot command written to the serial port; waiting 3 seconds "
                               "before restoring controls.";
    QTest::newRow("slave") << QByteArray("!") << false
                           << "Slave command written; waiting for mode response and scalar data.";
    // No role request is under way in this row, so the text follows from the written byte alone.
    QTest::newRow("master, also typed by hand")
        << QByteArray(" ") << false
        << "Master command written; waiting for mode response and scalar data.";
    // The same byte as in the row above; the recovery in progress is what selects the other text.
    QTest::newRow("protective master")
        << QByteArray(" ") << true
        << "Protective Master command written; waiting for Master MS Mode:1 and resumed scalar "
           "data.";
    QTest::newRow("other bytes") << QByteArray("T") << false << "";
    // The command is compared as a whole. One that merely begins with the Master byte is not
    // announced as a Master command.
    QTest::newRow("space inside a longer command") << QByteArray(" !") << false << "";
}

void SensorControllerTest::writtenCommandMessages() {
    QFETCH(QByteArray, command);
    QFETCH(bool, protective);
    QFETCH(QString, message);
    Rig rig;
    if (protective) {
        // Builds a real recovery through the controller's own path: a Slave request, its report
        // and then the error.
        run_steps(rig, {"slave", "line:#Slave MS Mode: 0", "line:ISR.Er1"});
        // Checks the premise of the row, so that a recovery that did not start is told apart from
        // a wrong text.
        QVERIFY(rig.controller.protective_recovery_active());
    }
    // A marker replaces whatever the setup left behind. If it is still there afterwards, the
    // written report produced no message at all.
    rig.message = QStringLiteral("before");
    rig.controller.on_command_written(command);
    QCOMPARE(rig.message, message.isEmpty() ? QStringLiteral("before") : message);
}

// A controller whose port is not open sends nothing, even where its worker would take it.
void SensorControllerTest::roleRequestWithoutConnectionIsRefused() {
    Rig rig(Start::closed);
    rig.controller.set_slave();
    QCOMPARE(rig.message, QStringLiteral("Mode command could not be queued."));
    QCOMPARE(rig.controller.sync_role(), SyncRole::unknown);
    QVERIFY(!rig.controller.send_command("u"));
    // Neither this call nor the reboot is checked by a result here; that they sent nothing shows
    // in the empty sent below.
    rig.controller.query_sync_role();
    rig.controller.reboot();
    QCOMPARE(rig.sink.sent, QByteArray());
    // Rules out that the role passed through setting_slave and back before the request was
    // refused.
    QVERIFY(rig.roles.isEmpty());
}

// The steps before closing leave something unfinished; the steps after it supply exactly the event
// that would complete or reveal it, had it survived.
void SensorControllerTest::closingForgetsWhatWasUnderway_data() {
    QTest::addColumn<QStringList>("before");  // on the first connection
    QTest::addColumn<QStringList>("after");   // on the next one
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("message");  // empty: not checked
    const QString master = QStringLiteral("line:#Master MS Mode: 1");
    const QString slave = QStringLiteral("line:#Slave MS Mode: 0");
    // The request and its report are both in when the port closes. If either were remembered, the
    // single reading on the next connection would confirm Master.
    QTest::newRow("confirmed request")
        << QStringList{"master", master} << QStringList{"data"} << "unknown"
        << "";
    QTest::newRow("role waiting for data")
        << QStringList{master} << QStringList{"data"} << "unknown"
        << "";
    // The clock does not move while the port is closed, so the old reading would still be recent
    // by its age. The report must wait all the same, because the reading belongs to another
    // connection.
    QTest::newRow("time of the last reading")
        << QStringList{"data"} << QStringList{"line:MS Mode: 1"} << "verifying_master"
        << "Sensor reports Master mode; waiting for live scalar data to verify operation.";
    // Ten seconds are twice the limit, so a watch that had stayed armed would start a recovery and
    // send its command.
    QTest::newRow("armed watch") << QStringList{"data", slave} << QStringList{"wait:10"}
                                 << "unknown"
                                 << "";
    // The plain Master text is expected, not the protective one, which shows that the recovery
    // itself has been forgotten.
    QTest::newRow("protective recovery")
        << QStringList{"slave", slave, "line:ISR.Er1"} << QStringList{"written: "} << "unknown"
        << "Master command written; waiting for mode response and scalar data.";
    // With the target of 16 ms still remembered, the report of 8 ms would lead to another step
    // command within the 2000 ms.
    QTest::newRow("data-rate change")
        << QStringList{"line:#Data rate: 8", "rate:16"}
        << QStringList{"line:#Data rate: 8", "advance:2000"} << "unknown"
        << "";
}

// Nothing of a connection's role or rate business carries over into the next one.
void SensorControllerTest::closingForgetsWhatWasUnderway() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, role);
    QFETCH(QString, message);
    Rig rig(Start::opened);
    run_steps(rig, before);
    rig.controller.on_closed();
    for (const char* timer : {SensorController::ROLE_TIMER, SensorController::DATA_RATE_TIMER}) {
        // The timer's name is passed as the failure text, since both timers are checked by the
        // same line.
        QVERIFY2(!rig.timer_active(timer), timer);
    }
    QCOMPARE(rig.controller.device_controls(), ALL_DISABLED);
    rig.controller.on_opened(QStringLiteral("/dev/ttyUSB0"));
    // Cleared only after reopening, so sent afterwards holds nothing but what the second set of
    // steps causes. The one row that advances time lets the post-connect queries out, and the
    // check below therefore admits them.
    rig.sink.sent.clear();

    run_steps(rig, after);
    QCOMPARE(to_text(rig.controller.sync_role()), role);
    QVERIFY(!rig.controller.pending_role());
    QVERIFY(!rig.controller.protective_recovery_active());
    if (!message.isEmpty()) QCOMPARE(rig.message, message);
    // Only the new connection's own queries go out.
    QVERIFY2(rig.sink.sent.isEmpty() || rig.sink.sent == "\"s", rig.sink.sent.constData());
    QCOMPARE(rig.controller.device_controls(), ALL_ENABLED);
}

// What the controller says once the worker has reported the protective Master command written.
void SensorControllerTest::writtenReportKeepsTheRecoveryOutcome_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("message");
    // The late report on the Slave command arrives while the recovery is already running and must
    // not push its cause out of view. The report on the protective command then replaces only the
    // "queued" part of the message with "written".
    QTest::newRow("the cause of the recovery stays in view")
        << QStringList{"slave", "line:#Slave MS Mode: 0", "line:ISR.Er1", "written:!", "written: "}
        << "setting_master"
        << "Slave mode failed: sensor reported ISR.Er1 and scalar streaming cannot be trusted. "
           "Connect the sync cable before retrying. Protective Master command written; waiting "
           "for Master MS Mode:1 and resumed scalar data.";
    // The recovery starts and fails within one status line, before either write is reported.
    // Neither report may replace that outcome with a text that says the controller is still
    // waiting.
    QTest::newRow("a recovery that ended on the same line stays ended")
        << QStringList{"slave", "line:#ISR.Er1 Slave MS Mode: 0", "written:!", "written: "}
        << "recovery_failed"
        << "Protective Master recovery failed: sensor reports Slave mode.";
}

void SensorControllerTest::writtenReportKeepsTheRecoveryOutcome() {
    QFETCH(QStringList, steps);
    QFETCH(QString, role);
    QFETCH(QString, message);
    Rig rig(Start::opened);
    run_steps(rig, steps);
    QCOMPARE(to_text(rig.controller.sync_role()), role);
    QCOMPARE(rig.message, message);
}

void SensorControllerTest::unverifiedSlaveIsAskedOnceDataFlow_data() {
    QTest::addColumn<QStringList>("answer");  // steps after the first reading
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("message");
    QTest::newRow("a working Slave is confirmed")
        << QStringList{"line:#Slave MS Mode: 0", "data"} << "slave"
        << "Slave mode confirmed with live scalar data.";
    // The 3000 ms are the full interval of the query timer, so the query counts as unanswered. The
    // reading after it must not start another round, or the advice would give way to a new wait.
    QTest::newRow("no answer: the controller says what to do")
        << QStringList{"data", "advance:3000", "data"} << "verifying_slave"
        << "Slave mode could not be verified: the sensor did not answer the mode query. Press "
           "SYNC IN → SLAVE again.";
}

// A Slave request whose report came but whose data came only after the confirmation time-out.
void SensorControllerTest::unverifiedSlaveIsAskedOnceDataFlow() {
    QFETCH(QStringList, answer);
    QFETCH(QString, role);
    QFETCH(QString, message);
    // A settled rig has its post-connect mode query behind it, so a double quote in sent can come
    // only from the verification.
    Rig rig;
    run_steps(rig, {"slave", "line:#Slave MS Mode: 0", "timeout"});
    QCOMPARE(rig.controller.sync_role(), SyncRole::verifying_slave);
    run_steps(rig, {"data"});
    // The reading, not the time-out, brings out the query: it shows that the sensor is streaming
    // and so may be able to answer.
    QCOMPARE(rig.sink.sent, QByteArray("!\""));
    QVERIFY(rig.timer_active(SensorController::MODE_QUERY_TIMER));
    QCOMPARE(rig.timers.interval(QLatin1String(SensorController::MODE_QUERY_TIMER)), 3000);
    run_steps(rig, answer);
    QCOMPARE(to_text(rig.controller.sync_role()), role);
    QCOMPARE(rig.message, message);
    // The answer and the expiry both end the query; a timer left over from an answered one could
    // later report that no answer came.
    QVERIFY(!rig.timer_active(SensorController::MODE_QUERY_TIMER));
    // One query only, however much data follows.
    run_steps(rig, {"data", "data"});
    QCOMPARE(rig.sink.sent, QByteArray("!\""));
}

void SensorControllerTest::lostInputClockIsRememberedUntilRoleAndSyncConfirmed_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("lost");
    // The changes of the flag in the order they were signalled: {true} means lost and not
    // restored, {true, false} lost and restored, and an empty list that the flag was never
    // touched.
    QTest::addColumn<QList<bool>>("signalled");
    const QString slave = QStringLiteral("line:#Slave MS Mode: 0");
    const QString master = QStringLiteral("line:#Master MS Mode: 1");
    const QString no_clock = QStringLiteral("line:#Slave needs input clock");
    const QList<bool> lost_once = {true};
    const QList<bool> lost_and_found = {true, false};
    QTest::newRow("a confirmed Slave loses its clock")
        << QStringList{"data", slave, no_clock} << true << lost_once;
    // The confirmation from before the loss no longer counts, so a sync without a new one leaves
    // the flag set.
    QTest::newRow("a sync alone does not confirm the role")
        << QStringList{"data", slave, no_clock, "complete"} << true << lost_once;
    QTest::newRow("the role confirmed again, then a sync")
        << QStringList{"data", slave, no_clock, "data", slave, "complete"} << false
        << lost_and_found;
    // The same events as in the row above but with the sync first: an early sync is not remembered
    // for later.
    QTest::newRow("a sync before the role is confirmed again does not count")
        << QStringList{"data", slave, no_clock, "complete", "data", slave} << true << lost_once;
    // The restored role need not be Slave: a recovery confirmed as Master prepares the way for the
    // sync just as well.
    QTest::newRow("ISR error of a Slave, recovered to Master, then a sync")
        << QStringList{"data", slave, "line:ISR.Er1", master, "data", "complete"} << false
        << lost_and_found;
    QTest::newRow("ISR error of a Slave, recovery under way")
        << QStringList{"data", slave, "line:ISR.Er1", "complete"} << true << lost_once;
    // The flag is set whatever the role, although roleTransitions shows that outside Slave
    // operation the same line brings no protective command.
    QTest::newRow("a missing clock reported outside Slave operation")
        << QStringList{"data", master, no_clock} << true << lost_once;
    // An ISR error, unlike the line about a missing clock, counts as a lost clock only for a
    // Slave. The flag is never set, so the sync has nothing to clear and nothing is signalled.
    QTest::newRow("ISR error outside Slave operation")
        << QStringList{"data", master, "line:ISR.Er1", "complete"} << false << QList<bool>();
    // The flag outlives the connection, unlike the role and rate state that closing forgets:
    // opening the port again says nothing about the clock.
    QTest::newRow("a reconnect does not restore the clock")
        << QStringList{"data", slave, no_clock, "reconnect"} << true << lost_once;
}

void SensorControllerTest::lostInputClockIsRememberedUntilRoleAndSyncConfirmed() {
    QFETCH(QStringList, steps);
    QFETCH(bool, lost);
    QFETCH(QList<bool>, signalled);
    Rig rig;
    QList<bool> emitted;
    // Connected after the rig has opened, so the list holds only what the row's steps cause.
    QObject::connect(&rig.controller, &SensorController::sync_clock_lost_changed, &rig.controller,
                     [&](bool changed) { emitted << changed; });
    run_steps(rig, steps);
    QCOMPARE(rig.controller.sync_clock_lost(), lost);
    // The final flag alone would not show a change signalled twice, or a loss that came and went
    // in between.
    QCOMPARE(emitted, signalled);
}

// ---- Timestamps ----

void SensorControllerTest::enableTimestampOnlyFromMissing() {
    // Presses the button in each of the states, since "m" is a toggle and a press at the wrong
    // moment would switch the timestamps off.
    Rig rig;
    SensorController& controller = rig.controller;
    rig.message = QStringLiteral("before");
    controller.enable_ms_timestamp();  // "unknown": nothing
    // A few readings without a timestamp are needed before the state leaves unknown; five are
    // enough.
    feed(controller, 5, false);
    QCOMPARE(controller.timestamp_state(), TimestampState::missing);
    controller.enable_ms_timestamp();
    QCOMPARE(controller.timestamp_state(), TimestampState::enabling);
    controller.enable_ms_timestamp();  // "enabling": nothing

    // Readings the sensor sent before it took the toggle, however many, leave it waiting: a
    // press in between would toggle the timestamps off again.
    feed(controller, 100, false);
    QCOMPARE(controller.timestamp_state(), TimestampState::enabling);
    controller.enable_ms_timestamp();  // still "enabling": nothing

    // The check 2000 ms after the toggle finds no timestamps yet; press again.
    rig.timers.advance(SensorController::TIMESTAMP_ENABLE_TIMEOUT_MS - 1);
    QCOMPARE(controller.timestamp_state(), TimestampState::enabling);
    rig.timers.advance(1);
    QCOMPARE(controller.timestamp_state(), TimestampState::missing);
    controller.enable_ms_timestamp();
    QCOMPARE(controller.timestamp_state(), TimestampState::enabling);
    rig.timers.advance(SensorController::TIMESTAMP_ENABLE_TIMEOUT_MS);
    QCOMPARE(controller.timestamp_state(), TimestampState::missing);
    // Out of "missing", readings without a timestamp change nothing.
    feed(controller, 5, false);
    QCOMPARE(controller.timestamp_state(), TimestampState::missing);
    feed(controller, 1, true);
    controller.enable_ms_timestamp();                 // "available": nothing
    QCOMPARE(rig.message, QStringLiteral("before"));  // "m" is never announced
    // Six presses but two bytes: only the two made in the missing state reached the sink.
    QCOMPARE(rig.sink.sent, QByteArray("mm"));
}

// The check started by the toggle still falls due after the timestamps have arrived. It must leave
// the state alone, so the log has no second "missing" after "available".
void SensorControllerTest::timestampCheckFindsTimestampsArrived() {
    Rig rig;
    SensorController& controller = rig.controller;
    QStringList log;
    QObject::connect(&controller, &SensorController::timestamp_state_changed, &controller,
                     [&](TimestampState state) { log << to_text(state); });
    feed(controller, 5, false);
    controller.enable_ms_timestamp();
    feed(controller, 1, true);
    rig.timers.advance(SensorController::TIMESTAMP_ENABLE_TIMEOUT_MS);
    QCOMPARE(controller.timestamp_state(), TimestampState::available);
    QCOMPARE(log, QStringList({"missing", "enabling", "available"}));
}

// A quick reconnect receives neither the post-connect queries nor the timestamp check of the
// connection before it.
void SensorControllerTest::delayedCallsStayWithTheirConnection() {
    Rig rig(Start::opened);
    SensorController& controller = rig.controller;
    feed(controller, 5, false);
    controller.enable_ms_timestamp();
    controller.on_closed();
    rig.timers.advance(100);
    controller.on_opened(QStringLiteral("/dev/ttyUSB0"));
    // The new connection judges the timestamps afresh. The second toggle can go out only because
    // these readings lead from unknown to missing again.
    feed(controller, 5, false);
    controller.enable_ms_timestamp();

    // The first connection's queries fall due at 200 and 350 ms, its check at 2000 ms; the
    // second's 100 ms later.
    rig.timers.advance(SensorController::SETTINGS_QUERY_DELAY_MS - 100);
    // The time is now 100 + 250 = 350 ms. The one double quote is the second connection's query
    // from 300 ms; had the first connection's survived, another would have come at 200 ms and an s
    // at 350 ms.
    QCOMPARE(rig.sink.sent, QByteArray("mm\""));
    rig.timers.advance(SensorController::TIMESTAMP_ENABLE_TIMEOUT_MS -
                       SensorController::SETTINGS_QUERY_DELAY_MS + 50);
    // At 2050 ms the first connection's check would have run 50 ms ago and set the state to
    // missing. The second's is due at 2100 ms and is reached by the next advance.
    QCOMPARE(controller.timestamp_state(), TimestampState::enabling);
    rig.timers.advance(100);
    QCOMPARE(controller.timestamp_state(), TimestampState::missing);
    QCOMPARE(rig.sink.sent, QByteArray("mm\"s"));
}

// ---- Data rate ----

void SensorControllerTest::setRateWithoutKnownRateQueriesFirst() {
    Rig rig;
    SensorController& controller = rig.controller;
    controller.set_data_rate(8);
    QCOMPARE(rig.message, QStringLiteral("Querying current data rate…"));
    // Only the rate controls are locked during a rate change; the role buttons and reboot stay
    // usable, as the next line checks.
    QVERIFY(!controller.device_controls().rate_controls);
    QVERIFY(controller.device_controls().role_buttons && controller.device_controls().reboot);
    QVERIFY(rig.timer_active(SensorController::DATA_RATE_TIMER));
    QCOMPARE(rig.timers.interval(QLatin1String(SensorController::DATA_RATE_TIMER)), 1200);
    QCOMPARE(rig.sink.sent, QByteArray("s"));

    controller.on_status_line(QStringLiteral("#Data rate: 8"));
    // The answer stops the acknowledgement timer at once, but the next decision comes only after
    // the continue delay, so the success message is checked after that delay.
    QVERIFY(!rig.timer_active(SensorController::DATA_RATE_TIMER));
    rig.timers.advance(SensorController::DATA_RATE_CONTINUE_DELAY_MS);
    QCOMPARE(rig.message, QStringLiteral("Data rate set to 8 ms."));
    QCOMPARE(controller.device_controls(), ALL_ENABLED);
    QCOMPARE(rig.sink.sent, QByteArray("s"));  // no cycle command needed
}

void SensorControllerTest::setRateToCurrentRateSendsNothing() {
    Rig rig;
    rig.controller.on_status_line(QStringLiteral("#Data rate: 4"));
    rig.controller.set_data_rate(4);
    QCOMPARE(rig.message, QStringLiteral("Data rate set to 4 ms."));
    QCOMPARE(rig.controller.device_controls(), ALL_ENABLED);
    // Gives a command sent after a delay the time to show up before sent is checked.
    rig.timers.advance(2000);
    QCOMPARE(rig.sink.sent, QByteArray());
}

void SensorControllerTest::setRateIgnoresRatesOutsideTheCycle() {
    Rig rig;
    rig.controller.on_status_line(QStringLiteral("#Data rate: 4"));
    rig.controller.set_data_rate(3);
    // Empty since the rig was built: the request is dropped without a message, and the controls
    // are not locked for it.
    QCOMPARE(rig.message, QString());
    QCOMPARE(rig.controller.device_controls(), ALL_ENABLED);
    QCOMPARE(rig.sink.sent, QByteArray());
}

// The limit keeps a sensor that never changes its rate from receiving step commands for ever and
// from holding the rate controls locked.
void SensorControllerTest::setRateGivesUpAfterTenSteps() {
    Rig rig;
    SensorController& controller = rig.controller;
    controller.on_status_line(QStringLiteral("#Data rate: 8"));
    controller.set_data_rate(2000);
    for (int step = 1; step <= 10; ++step) {
        QCOMPARE(rig.message, QStringLiteral("Changing data rate: 8 ms → 2000 ms…"));
        // The first command goes out inside set_data_rate, so in round n exactly n have been sent.
        // The tenth round's answer leads to the failure message instead of an eleventh command.
        QCOMPARE(rig.sink.sent.count('}'), step);
        controller.on_status_line(QStringLiteral("#Data rate: 8"));  // a sensor stuck at 8 ms
        rig.timers.advance(SensorController::DATA_RATE_CONTINUE_DELAY_MS);
    }
    QCOMPARE(rig.message, QStringLiteral("Could not reach the selected data rate."));
    QCOMPARE(controller.device_controls(), ALL_ENABLED);
    QVERIFY(!rig.timer_active(SensorController::DATA_RATE_TIMER));
    rig.timers.advance(2000);
    QCOMPARE(rig.sink.sent, QByteArray(10, '}'));
}

void SensorControllerTest::setRateWithoutAcknowledgement() {
    Rig rig;
    SensorController& controller = rig.controller;
    controller.on_status_line(QStringLiteral("#Data rate: 8"));
    controller.set_data_rate(16);
    QCOMPARE(rig.sink.sent, QByteArray("}"));
    // One millisecond before the time-out the controls are still locked; the next millisecond
    // releases them.
    rig.timers.advance(SensorController::DATA_RATE_ACK_TIMEOUT_MS - 1);
    QVERIFY(!controller.device_controls().rate_controls);
    rig.timers.advance(1);
    QCOMPARE(rig.message, QStringLiteral("No data-rate acknowledgement received."));
    QVERIFY(!rig.timer_active(SensorController::DATA_RATE_TIMER));
    QCOMPARE(controller.device_controls(), ALL_ENABLED);
    // A late report no longer steps.
    controller.on_status_line(QStringLiteral("#Data rate: 8"));
    rig.timers.advance(SensorController::DATA_RATE_CONTINUE_DELAY_MS * 2);
    QCOMPARE(rig.sink.sent, QByteArray("}"));
}

void SensorControllerTest::setRateSendsOneCommandAtATime() {
    Rig rig;
    SensorController& controller = rig.controller;
    controller.on_status_line(QStringLiteral("#Data rate: 8"));
    controller.set_data_rate(32);
    QCOMPARE(rig.sink.sent, QByteArray("}"));
    // The answer comes twice (a settings printout right after the report, say).
    controller.on_status_line(QStringLiteral("#Data rate: 16"));
    // Both lines arrive before the continue delay has passed and together may cause only one step,
    // or the sensor would run past the 32 ms it was asked for.
    controller.on_status_line(QStringLiteral("#Data rate: 16"));
    rig.timers.advance(SensorController::DATA_RATE_CONTINUE_DELAY_MS);
    // One command from the request at 8 ms and one after the report of 16 ms. The longer advance
    // below shows that the repeated report did not queue a third.
    QCOMPARE(rig.sink.sent, QByteArray("}}"));
    rig.timers.advance(SensorController::DATA_RATE_CONTINUE_DELAY_MS * 2);
    QCOMPARE(rig.sink.sent, QByteArray("}}"));
    controller.on_status_line(QStringLiteral("#Data rate: 32"));
    rig.timers.advance(SensorController::DATA_RATE_CONTINUE_DELAY_MS);
    QCOMPARE(rig.message, QStringLiteral("Data rate set to 32 ms."));
}

// ---- Reboot ----

void SensorControllerTest::rebootTimeline() {
    Rig rig;
    SensorController& controller = rig.controller;
    controller.on_status_line(QStringLiteral("#Data rate: 8"));
    feed(controller, 1, true);
    // Master is accepted at once because a reading has just come in. The known role and rate give
    // the reboot something to forget.
    controller.on_status_line(QStringLiteral("MS Mode: 1"));
    QCOMPARE(controller.sync_role(), SyncRole::master);
    QList<std::optional<int>> rates;
    QObject::connect(&controller, &SensorController::data_rate_changed, &controller,
                     [&](std::optional<int> rate) { rates << rate; });
    QString rate_text;
    QObject::connect(&controller, &SensorController::current_rate_text_changed, &controller,
                     [&](const QString& text) { rate_text = text; });

    controller.reboot();
    QCOMPARE(rig.message, QStringLiteral("Queued: reboot requested"));
    QCOMPARE(controller.sync_role(), SyncRole::unknown);
    QVERIFY(!controller.data_rate_ms());
    // Exactly one signal, carrying no value, tells listeners that the old rate no longer holds.
    QCOMPARE(rates, QList<std::optional<int>>({std::nullopt}));
    QCOMPARE(rate_text, QStringLiteral("Current: rebooting…"));
    QCOMPARE(controller.device_controls(), ALL_DISABLED);
    QCOMPARE(controller.timestamp_state(), TimestampState::available);  // untouched
    QCOMPARE(controller.serial_number(), std::nullopt);
    // RecordingSink only stores bytes and reports nothing back, so the test makes the worker's
    // report itself.
    controller.on_command_written(norv_commands::REBOOT);
    QCOMPARE(rig.message, QStringLiteral("Reboot command written to the serial port; waiting 3 "
                                         "seconds before restoring controls."));

    rig.timers.advance(SensorController::REBOOT_RECOVERY_MS - 1);
    QCOMPARE(controller.device_controls(), ALL_DISABLED);
    rig.timers.advance(1);
    QCOMPARE(rig.message,
             QStringLiteral("Reboot wait complete; controls restored and sensor queried."));
    QCOMPARE(controller.device_controls(), ALL_ENABLED);
    QCOMPARE(rig.sink.sent, QByteArray("e\"s"));

    // The sensor answers the queries and its data flow again.
    controller.on_status_line(QStringLiteral("#Data rate: 8"));
    controller.on_status_line(QStringLiteral("MS Mode: 1"));
    feed(controller, 1, true);
    // The data check counts from the reboot request and not from the end of the recovery wait, so
    // only the difference between the two is left.
    rig.timers.advance(SensorController::REBOOT_DATA_CHECK_MS -
                       SensorController::REBOOT_RECOVERY_MS);
    QCOMPARE(rig.message, QStringLiteral("Sensor data resumed after reboot."));
}

void SensorControllerTest::rebootWithoutDataResuming() {
    Rig rig;
    feed(rig.controller, 3, true);
    rig.controller.reboot();
    feed(rig.controller, 3, true);  // readings in flight when the reboot was queued
    // One advance passes both the end of the wait and the data check, so the verdict is the last
    // message.
    rig.timers.advance(SensorController::REBOOT_DATA_CHECK_MS);
    QCOMPARE(rig.message,
             QStringLiteral("Reboot was sent but no NORV data resumed within 10 seconds. Restore "
                            "the Slave input clock or power-cycle the sensor, then reconnect the "
                            "COM port."));
}

void SensorControllerTest::rebootVerdict_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("message");
    // Built from the constant, so the rows still reach the end of the wait exactly if its length
    // changes.
    const QString wait_end = QStringLiteral("advance:%1").arg(SensorController::REBOOT_RECOVERY_MS);
    const QString resumed = QStringLiteral("Sensor data resumed after reboot.");
    const QString no_data = QStringLiteral(
        "Reboot was sent but no NORV data resumed within 10 seconds. Restore the Slave input "
        "clock or power-cycle the sensor, then reconnect the COM port.");
    QTest::newRow("data and mode after the wait")
        << QStringList{wait_end, "line:#Master MS Mode: 1", "data"} << resumed;
    // Readings that arrive during the wait may have been sent before the sensor went down, so they
    // do not count as data resumed.
    QTest::newRow("readings only before the wait ended")
        << QStringList{"data", "data", wait_end} << no_data;
    QTest::newRow("invalid readings only") << QStringList{wait_end, "invalid data"} << no_data;
    // The data have resumed, so this is not a failure, but the user is told that the role is still
    // open and how to set it.
    QTest::newRow("data but no mode report")
        << QStringList{wait_end, "data"}
        << "Sensor data resumed after reboot, but the sensor has not reported its sync mode. Set "
           "its role with SYNC OUT → MASTER or SYNC IN → SLAVE.";
}

void SensorControllerTest::rebootVerdict() {
    QFETCH(QStringList, steps);
    QFETCH(QString, message);
    Rig rig;
    rig.controller.reboot();
    for (const QString& step : steps) {
        // This step is known only to this loop; run_steps would fail it as unknown. Passing the
        // other steps on one at a time keeps the row's order.
        if (step == QLatin1String("invalid data")) {
            NORVMeasurement measurement = reading();
            measurement.valid = false;
            rig.controller.on_measurement(measurement);
        } else {
            run_steps(rig, {step});
        }
    }
    // A full check period is added even where a row has already advanced. The total overshoots the
    // check, which is enough, since only the verdict after it matters.
    rig.timers.advance(SensorController::REBOOT_DATA_CHECK_MS);
    QCOMPARE(rig.message, message);
    // The verdict also ends the repeated queries, even for a sensor that never reported its mode.
    QVERIFY(!rig.timer_active(SensorController::REBOOT_QUERY_TIMER));
}

// A sensor that answers nothing after its reboot is asked again a few times, then no more.
void SensorControllerTest::rebootQueriesAreBounded() {
    Rig rig;
    rig.controller.reboot();
    rig.timers.advance(SensorController::REBOOT_RECOVERY_MS);
    // Two intervals more than there are retries, so a query sent beyond the limit would appear in
    // sent.
    rig.timers.advance(SensorController::REBOOT_QUERY_RETRY_MS *
                       (SensorController::REBOOT_QUERY_RETRIES + 2));
    QVERIFY(!rig.timer_active(SensorController::REBOOT_QUERY_TIMER));
    // The first pair of mode and settings queries goes out when the wait ends, and each retry
    // repeats the pair, hence one more than REBOOT_QUERY_RETRIES.
    const QByteArray queries =
        QByteArray("\"s").repeated(SensorController::REBOOT_QUERY_RETRIES + 1);
    QCOMPARE(rig.sink.sent, "e" + queries);
}

void SensorControllerTest::closingDuringRebootWaitRestoresNothing() {
    Rig rig;
    SensorController& controller = rig.controller;
    controller.reboot();
    controller.on_closed();
    QVERIFY(!rig.timer_active(SensorController::REBOOT_RECOVERY_TIMER));
    QVERIFY(!rig.timer_active(SensorController::REBOOT_DATA_CHECK_TIMER));
    // No restoration, no query, no verdict follow.
    rig.timers.advance(SensorController::REBOOT_DATA_CHECK_MS * 2);
    QCOMPARE(rig.message, QStringLiteral("Ready"));
    QCOMPARE(controller.device_controls(), ALL_DISABLED);
    QCOMPARE(rig.sink.sent, QByteArray("e"));
}

// The acknowledgement timer outlives a reboot.
void SensorControllerTest::rebootDuringRateChangeLetsAckTimerExpire() {
    Rig rig;
    SensorController& controller = rig.controller;
    controller.on_status_line(QStringLiteral("#Data rate: 8"));
    controller.set_data_rate(16);
    controller.reboot();
    QCOMPARE(controller.device_controls(), ALL_DISABLED);
    QVERIFY(rig.timer_active(SensorController::DATA_RATE_TIMER));
    // This time-out is shorter than the reboot wait, whose timer is still running afterwards.
    rig.timers.advance(SensorController::DATA_RATE_ACK_TIMEOUT_MS);
    QCOMPARE(rig.message, QStringLiteral("No data-rate acknowledgement received."));
    // Still inside the reboot wait: the rate controls alone come back.
    QCOMPARE(controller.device_controls(), (DeviceControls{false, true, false}));
    QVERIFY(rig.timer_active(SensorController::REBOOT_RECOVERY_TIMER));
    QCOMPARE(rig.sink.sent, QByteArray("}e"));
}

void SensorControllerTest::failedWriteStopsTheRebootWait() {
    Rig rig;
    rig.controller.reboot();
    // The reboot never reached the sensor, so there is nothing to wait for: the controls come back
    // at once and the timed steps must not follow.
    rig.controller.on_command_write_failed(norv_commands::REBOOT, QStringLiteral("timed out"));
    QCOMPARE(rig.message, QStringLiteral("Serial write failed for b'e': timed out"));
    QCOMPARE(rig.controller.device_controls(), ALL_ENABLED);
    rig.timers.advance(SensorController::REBOOT_DATA_CHECK_MS);
    // Neither the message about the end of the wait nor a verdict on resumed data has replaced the
    // cause of the failure.
    QCOMPARE(rig.message, QStringLiteral("Serial write failed for b'e': timed out"));
    QCOMPARE(rig.sink.sent, QByteArray("e"));
}

// Whatever sends it (the role logic, the timestamp toggle, the command bar), each command that
// reaches the sink is reported once; the last filter and the answer to the last settings query
// are kept for the session log.
void SensorControllerTest::everyCommandSentIsReportedWithWhatTheLogKeeps() {
    // Opened and not settled, so that the listener is connected before the post-connect queries go
    // out and they are reported too.
    Rig rig(Start::opened);
    QByteArray reported;
    QObject::connect(&rig.controller, &SensorController::command_sent, &rig.controller,
                     [&](const QByteArray& command) { reported += command; });
    rig.timers.advance(SensorController::SETTINGS_QUERY_DELAY_MS);
    rig.controller.on_status_line(QStringLiteral("#Serial Number: 1001"));
    rig.controller.on_status_line(QStringLiteral("#Data rate: 4"));
    QCOMPARE(rig.controller.settings_reply(), (QStringList{QStringLiteral("#Serial Number: 1001"),
                                                           QStringLiteral("#Data rate: 4")}));

    rig.controller.send_command(norv_commands::NOTCH_50_HZ, QStringLiteral("filter"));
    rig.controller.send_command("hello");
    // The constant is the number of readings without a timestamp that leads to missing, the only
    // state in which the toggle below is sent.
    feed(rig.controller, SensorController::TIMESTAMP_MISSING_STREAK, false);
    rig.controller.enable_ms_timestamp();
    rig.controller.set_master();
    // Lines after another command answer that one, not the settings query.
    rig.controller.on_status_line(QStringLiteral("MS Mode: 0"));
    QCOMPARE(reported, rig.sink.sent);
    // In order: the two post-connect queries, the filter and the typed text, the timestamp toggle
    // and the Master request.
    QCOMPARE(reported, QByteArray("\"s") + "vhello" + "m" + " ");
    QCOMPARE(rig.controller.last_filter_command(), std::optional<QByteArray>("v"));
    QCOMPARE(rig.controller.settings_reply().size(), 2);

    // A refused command is not reported; a new connection forgets the answer, not the filter.
    rig.sink.accepting = false;
    // The filter is refused by the sink, so the last filter must stay the one that was really
    // sent.
    rig.controller.send_command(norv_commands::LOW_PASS_10_HZ);
    QCOMPARE(reported, rig.sink.sent);
    rig.controller.on_closed();
    QVERIFY(rig.controller.settings_reply().isEmpty());
    QCOMPARE(rig.controller.last_filter_command(), std::optional<QByteArray>("v"));
}

// A Slave's verification (a mode query) may go out while the settings reply is still arriving:
// the session log's start block must still hold every settings line, and not the mode answer.
void SensorControllerTest::modeQueryDuringTheSettingsReplyKeepsTheWholeReply() {
    Rig rig(Start::opened);
    rig.timers.advance(SensorController::SETTINGS_QUERY_DELAY_MS);
    const QStringList reply{QStringLiteral("#NORV scalar magnetometer"),
                            QStringLiteral("#Serial Number: 1002"), QStringLiteral("#Data rate: 4"),
                            QStringLiteral("#MS timestamp: on"), QStringLiteral("#Counter: off")};
    rig.controller.on_status_line(reply.at(0));
    rig.controller.on_status_line(reply.at(1));
    // The query goes out after two of the five settings lines, so its answer falls in the middle
    // of the reply.
    rig.controller.query_sync_role();
    rig.controller.on_status_line(QStringLiteral("MS Mode: 0"));
    for (int i = 2; i < reply.size(); ++i) rig.controller.on_status_line(reply.at(i));
    // The mode line is left out and the three lines after it are still taken in: a query that
    // changes nothing in the sensor does not close the reply.
    QCOMPARE(rig.controller.settings_reply(), reply);

    // A command that changes the sensor ends the reply.
    rig.controller.set_master();
    // This line looks like part of a settings reply, but after the Master command it belongs to
    // something else and must not be appended.
    rig.controller.on_status_line(QStringLiteral("#Data rate: 8"));
    QCOMPARE(rig.controller.settings_reply(), reply);
}

// Supplies main and runs the slots of the class. The moc output is included below it because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same translation unit.
QTEST_MAIN(SensorControllerTest)
#include "test_sensor_controller.moc"
