/*
 * Drives a gradiometer session through sensor reports, readings, sync triggers and recordings, and
 * checks what it signals, in which order, and what it writes. Time is under the tests' control:
 * the clock is a member that moves when readings are routed or a test advances it, and single-shot
 * timers are collected instead of started. The session's signals are turned into lines of one
 * shared log, which lets a test compare whole sequences. A usual run sets the roles, routes pairs
 * until the gate opens, starts a recording, disturbs it and then reads back the summary and files.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "file_size_limit.h"
#include "gradiometer_session.h"
#include "recording_reader.h"
#include "session_log_reader.h"
#include "version.h"

namespace {

// The sensors as the session sees them: records the trigger and the sync notes.
struct RecordingSensors : SensorCommands {
    // Set to false to play a sensor that refuses the trigger.
    bool accept_trigger = true;
    // Also holds refused triggers, so a test can tell an attempt that failed from none at all.
    std::vector<SensorId> triggers;
    std::vector<SensorId> notes;

    bool send_sync_trigger(SensorId sensor) override {
        triggers.push_back(sensor);
        return accept_trigger;
    }
    void note_sync_complete(SensorId sensor) override { notes.push_back(sensor); }
};

// Builds a healthy sensor with the given role. No serial number is set, so reporting a fresh
// snapshot also stands for a sensor that has not yet told its serial.
SensorSnapshot snapshot(SensorId sensor, const QString& role, std::optional<int> rate_ms = 8,
                        bool connected = true) {
    SensorSnapshot state;
    state.name = sensor == SensorId::a ? QStringLiteral("Sensor A") : QStringLiteral("Sensor B");
    state.connected = connected;
    state.sync_role = *sync_role_from_text(role);
    state.timestamp_state = connected ? TimestampState::available : TimestampState::unknown;
    // A disconnected sensor has no data rate, whatever the caller passes.
    state.data_rate_ms = connected ? rate_ms : std::nullopt;
    return state;
}

// These three texts are compared in full with the session's status.
const QString WAITING_FOR_A =
    QStringLiteral("Sync command sent to Sensor A; waiting for confirmation…");
const QString NO_CONFIRMATION =
    QStringLiteral("No sync confirmation received. Check the physical Sync_Out → Sync_In cable.");
const QString COMPLETE = QStringLiteral("Sensors sync complete.");

// What can happen while a trigger waits for its confirmation.
enum class DuringWait { nothing, confirmed, pair_broken, role_reported };

}  // namespace

// Lets both enums serve as test data columns; the macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(SensorChange)
Q_DECLARE_METATYPE(DuringWait)

class GradiometerSessionTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs init before and cleanup after every test function, and for each data row as
    // well, so no session outlives its test.
    void init();
    void cleanup();
    void readingPassesMonitorGateViewsAndRecorderInOrder();
    void eachSensorReportIsActedOnAsItsKind_data();
    void eachSensorReportIsActedOnAsItsKind();
    void triggerGoesThroughTheConfirmedMaster();
    void refusedOrImpossibleTriggerChangesNothing();
    void confirmationTimeoutOnlyEndsAnUnansweredWait_data();
    void confirmationTimeoutOnlyEndsAnUnansweredWait();
    void earlierTimeoutEndsALaterWait();
    void confirmationOutlastsTheMeasuringAfterTheTrigger();
    void completedSyncIsNotedByBothSensors();
    void recordingStallIsReportedUntilPairsFlowAgain();
    void recordingClockFollowsTheInjectedClock();
    void sessionLogTellsTheRecordingInOrder();
    void replacedSensorIsNotRecordedUnderTheOldColumn_data();
    void replacedSensorIsNotRecordedUnderTheOldColumn();
    void filesAStartWouldReplaceAreTheRecordingAndItsLog_data();
    void filesAStartWouldReplaceAreTheRecordingAndItsLog();
    void sessionLogFailureNeverStopsTheRecording_data();
    void sessionLogFailureNeverStopsTheRecording();

private:
    // Brings the session to two connected sensors with timestamps in the given roles.
    void set_pair(const QString& role_a, const QString& role_b, int rate_b = 8);
    // Readings of A and B with equal timestamps every 8 ms, arriving together.
    void route_pairs(int count, bool from_b = true);
    // Runs the collected timer actions as though their delay had passed.
    void fire_timeouts();

    // Declared before the session, which is built on it and sends its commands there; members are
    // destroyed in reverse order, so it outlives the session.
    RecordingSensors sensors;
    std::unique_ptr<GradiometerSession> session;
    // The delay in milliseconds and the action of each single shot the session asked for, oldest
    // first.
    std::vector<std::pair<int, std::function<void()>>> timers;
    // One line per signal, in the order the session emitted them. Tests clear it just before the
    // step they examine.
    std::vector<QString> log;
    // The session's clock in seconds; it stands still unless a test moves it.
    double now = 100.0;
    // Device timestamp in milliseconds of the next pair. The pair routed last therefore has this
    // value minus 8.
    std::uint64_t next_timestamp = 1000;
};

void GradiometerSessionTest::init() {
    sensors = RecordingSensors();
    timers.clear();
    log.clear();
    now = 100.0;
    next_timestamp = 1000;
    session = std::make_unique<GradiometerSession>(sensors);
    // Reads the member at each call, so moving now moves the session's time without a new clock.
    session->set_clock([this] { return now; });
    // Holds the action back, so a test decides when a time-out happens, or whether it does.
    session->set_single_shot([this](int delay_ms, std::function<void()> action) {
        timers.emplace_back(delay_ms, std::move(action));
    });
    // The session is sender and context at once, so these connections end when it is destroyed.
    GradiometerSession* s = session.get();
    QObject::connect(s, &GradiometerSession::timing_changed, s,
                     [this](const TimestampSyncStatus&, bool) { log.push_back("timing"); });
    QObject::connect(
        s, &GradiometerSession::gate_changed, s,
        [this](const GateDecision&, const TimestampSyncStatus&) { log.push_back("gate"); });
    QObject::connect(s, &GradiometerSession::measurement_routed, s,
                     [this](SensorId, const NORVMeasurement&) { log.push_back("views"); });
    QObject::connect(
        s, &GradiometerSession::timestamp_state_changed, s,
        [this](SensorId, TimestampState state) { log.push_back("timestamps " + to_text(state)); });
    QObject::connect(s, &GradiometerSession::sync_status_changed, s,
                     [this](const SyncStatus& status) { log.push_back("status " + status.text); });
    QObject::connect(s, &GradiometerSession::sync_available_changed, s, [this](bool available) {
        log.push_back(available ? "sync offered" : "sync withheld");
    });
    QObject::connect(s, &GradiometerSession::recording_progress, s, [this](std::int64_t rows) {
        log.push_back(QStringLiteral("progress %1").arg(rows));
    });
    QObject::connect(s, &GradiometerSession::recording_stalled, s,
                     [this](const RecordingStallMonitor::Stall& stall) {
                         log.push_back(QStringLiteral("stalled %1 s").arg(stall.seconds));
                     });
}

void GradiometerSessionTest::cleanup() { session.reset(); }

// Roles are reported first and timestamp states after. The session acts on a report according to
// its kind, so the timestamp state needs a report of its own even though the first snapshot
// already contains it.
void GradiometerSessionTest::set_pair(const QString& role_a, const QString& role_b, int rate_b) {
    session->on_sensor_state(SensorId::a, snapshot(SensorId::a, role_a), SensorChange::sync_role);
    session->on_sensor_state(SensorId::b, snapshot(SensorId::b, role_b, rate_b),
                             SensorChange::sync_role);
    for (const SensorId sensor : BOTH_SENSORS) {
        // Hands back the session's own snapshot: nothing in it changes, only the kind of report.
        session->on_sensor_state(sensor, session->sensor(sensor), SensorChange::timestamp_state);
    }
}

void GradiometerSessionTest::route_pairs(int count, bool from_b) {
    for (int i = 0; i < count; ++i) {
        NORVMeasurement reading;
        reading.value_nt = 49000.0;
        reading.timestamp_ms = next_timestamp;
        // Clock and device timestamps both advance by 8 ms per pair, so the two time scales do not
        // drift apart.
        now += 0.008;
        reading.host_time = now;
        session->on_measurement(SensorId::a, reading);
        // Without B's reading the pair stays incomplete while time and timestamps still go on.
        if (from_b) session->on_measurement(SensorId::b, reading);
        next_timestamp += 8;
    }
}

void GradiometerSessionTest::fire_timeouts() {
    // Taken out before running, so a timer started by one of the actions lands in the emptied list
    // and not in the one being walked.
    auto due = std::move(timers);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    timers.clear();
    for (auto& [delay_ms, action] : due) {
        QCOMPARE(delay_ms, GradiometerSession::SYNC_CONFIRMATION_TIMEOUT_MS);
        action();
    }
}

void GradiometerSessionTest::readingPassesMonitorGateViewsAndRecorderInOrder() {
    set_pair("master", "slave");
    QTemporaryDir folder;
    // Started while the gate is still closed, so the opening happens during the recording.
    session->start_recording(folder.filePath("run.csv"), std::nullopt, std::nullopt);
    // The recorder has the gate of the reading before the views get the reading.
    bool last_gate = false;
    // Compared at every routed reading and accumulated with |=, so one mismatch is enough to fail
    // the test.
    bool recorder_behind = false;
    QObject::connect(
        session.get(), &GradiometerSession::gate_changed, session.get(),
        [&](const GateDecision& gate, const TimestampSyncStatus&) { last_gate = gate.enabled; });
    QObject::connect(session.get(), &GradiometerSession::measurement_routed, session.get(),
                     [&](SensorId, const NORVMeasurement&) {
                         recorder_behind |= session->recorder().gradiometer_enabled() != last_gate;
                     });
    // Bounded at ten pairs, so a gate that never opens fails the check below and does not loop
    // forever.
    int pairs = 0;
    while (!session->gate().enabled && pairs++ < 10) route_pairs(1);
    QVERIFY(session->gate().enabled);
    QVERIFY(!recorder_behind);
    // B's reading opened the gate and was the first offered for pairing: a late copy of A's
    // reading of the same instant completes the pair.
    QCOMPARE(session->recorder().rows(), 0);
    // Carries the timestamp of the pair just routed, because next_timestamp has already moved on
    // by 8.
    NORVMeasurement late;
    late.timestamp_ms = next_timestamp - 8;
    late.host_time = now;
    session->on_measurement(SensorId::a, late);
    QCOMPARE(session->recorder().rows(), 1);

    log.clear();
    // A's reading alone passes all three stages: the monitor, then the gate, then the views.
    route_pairs(1, false);
    QCOMPARE(QStringList(log.begin(), log.end()), (QStringList{"timing", "gate", "views"}));
    session->stop_recording();
}

// The same changed snapshot is sent in every row under a different kind, so the listed reactions
// come from the kind and not from the content.
void GradiometerSessionTest::eachSensorReportIsActedOnAsItsKind_data() {
    QTest::addColumn<SensorChange>("change");
    QTest::addColumn<QStringList>("reactions");
    const QString roles =
        "status Roles are determined by the cable: SCB Sync Out = Master; SCB Sync In = Slave.";
    // A connection report updates the sync controls but not the gate.
    QTest::newRow("connection") << SensorChange::connection << QStringList{"sync withheld", roles};
    // The sync controls learn of a role before the gate does.
    QTest::newRow("role") << SensorChange::sync_role << QStringList{"sync withheld", roles, "gate"};
    // Here the monitor is told first and the gate is decided on its new state; the sync controls
    // are not touched.
    QTest::newRow("timestamp state")
        << SensorChange::timestamp_state << QStringList{"timestamps missing", "timing", "gate"};
    // A data rate or a lost clock matters to the gate alone.
    QTest::newRow("data rate") << SensorChange::data_rate << QStringList{"gate"};
    QTest::newRow("lost input clock") << SensorChange::sync_clock_lost << QStringList{"gate"};
}

void GradiometerSessionTest::eachSensorReportIsActedOnAsItsKind() {
    QFETCH(SensorChange, change);
    QFETCH(QStringList, reactions);
    set_pair("master", "slave");
    route_pairs(10);
    // Ten pairs are enough for the monitor to be ready, which the last check needs as its starting
    // point.
    QVERIFY(session->monitor().status().ready);
    log.clear();
    // Differs from the earlier state in both role and timestamps, so a session acting on the wrong
    // field would show extra lines in the log.
    SensorSnapshot b = snapshot(SensorId::b, "verifying_slave");
    b.timestamp_state = TimestampState::missing;
    session->on_sensor_state(SensorId::b, b, change);
    QCOMPARE(QStringList(log.begin(), log.end()), reactions);
    // Only a timestamp report makes the monitor forget the sensor.
    QCOMPARE(session->monitor().status().ready, change != SensorChange::timestamp_state);
}

void GradiometerSessionTest::triggerGoesThroughTheConfirmedMaster() {
    // The roles are swapped here, so a trigger that always went to A would be caught.
    set_pair("slave", "master");
    route_pairs(10);
    // An earlier sync is completed first, to show that its mark survives the next trigger.
    session->on_sync_event(SensorId::a, SyncEvent::complete);
    log.clear();
    QVERIFY(session->sync_sensors());
    QCOMPARE(sensors.triggers, std::vector<SensorId>{SensorId::b});
    // The trigger shifts the sensors' sampling, so the cadence measured before it is discarded.
    QVERIFY(!session->monitor().status().ready);
    // The confirmation of the earlier sync keeps its look while this one is awaited; the gate is
    // left to the next reading.
    QCOMPARE(QStringList(log.begin(), log.end()),
             (QStringList{"timing", "sync withheld",
                          "status Sync command sent to Sensor B; waiting for confirmation…"}));
    QVERIFY(session->sync_status().complete);
    // One trigger starts one time-out, collected here but not run.
    QCOMPARE(timers.size(), std::size_t{1});
}

void GradiometerSessionTest::refusedOrImpossibleTriggerChangesNothing() {
    // With two Masters there is no confirmed pair, so nothing may be sent.
    set_pair("master", "master");
    QVERIFY(!session->sync_sensors());
    QVERIFY(sensors.triggers.empty());

    set_pair("master", "slave");
    route_pairs(10);
    sensors.accept_trigger = false;
    log.clear();
    QVERIFY(!session->sync_sensors());
    // The trigger did go to the Master, and its refusal must leave no trace: no signals, the
    // monitor still ready and no time-out started.
    QCOMPARE(sensors.triggers, std::vector<SensorId>{SensorId::a});
    QVERIFY(log.empty());
    QVERIFY(session->monitor().status().ready);
    QVERIFY(timers.empty());
}

// The time-out runs in every row, but the text changes to the missing confirmation only where
// nothing else happened during the wait.
void GradiometerSessionTest::confirmationTimeoutOnlyEndsAnUnansweredWait_data() {
    QTest::addColumn<DuringWait>("during");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("offered");
    QTest::newRow("no answer") << DuringWait::nothing << NO_CONFIRMATION << false << true;
    QTest::newRow("confirmed in time") << DuringWait::confirmed << COMPLETE << true << true;
    // The text comes from the new roles and the sync stays withheld, since a broken pair cannot be
    // triggered.
    QTest::newRow("pair broken during the wait")
        << DuringWait::pair_broken
        << "INVALID: both sensors report MASTER. Follow the wiring: the SCB Sync In sensor must "
           "be Slave."
        << false << false;
    QTest::newRow("a role report replaces the waiting text")
        << DuringWait::role_reported
        << "Ready: Sensor A MASTER (SCB Sync Out) → Sensor B SLAVE (SCB Sync In)" << false << true;
}

void GradiometerSessionTest::confirmationTimeoutOnlyEndsAnUnansweredWait() {
    QFETCH(DuringWait, during);
    QFETCH(QString, text);
    QFETCH(bool, complete);
    QFETCH(bool, offered);
    set_pair("master", "slave");
    QVERIFY(session->sync_sensors());
    QCOMPARE(session->sync_status().text, WAITING_FOR_A);
    // A second trigger is not offered while the first is unanswered.
    QVERIFY(!session->sync_available());
    switch (during) {
        case DuringWait::nothing:
            break;
        case DuringWait::confirmed:
            session->on_sync_event(SensorId::b, SyncEvent::complete);
            break;
        case DuringWait::pair_broken:
            session->on_sensor_state(SensorId::b, snapshot(SensorId::b, "master"),
                                     SensorChange::sync_role);
            break;
        case DuringWait::role_reported:
            // Reports the role B already had. The repeated report is enough to replace the waiting
            // text and offer the sync again.
            session->on_sensor_state(SensorId::b, snapshot(SensorId::b, "slave"),
                                     SensorChange::sync_role);
            break;
    }
    // The timer of an answered wait is still in the list, and its action must then change nothing.
    fire_timeouts();
    QCOMPARE(session->sync_status().text, text);
    QCOMPARE(session->sync_status().complete, complete);
    // A missing confirmation is shown as plain status, not as a warning.
    QVERIFY(!session->sync_status().warning);
    QCOMPARE(session->sync_available(), offered);
}

// The time-out of a trigger is never cancelled: once a confirmation re-offered SYNC SENSORS, a
// second trigger's wait may be ended by the first trigger's time-out.
void GradiometerSessionTest::earlierTimeoutEndsALaterWait() {
    set_pair("master", "slave");
    QVERIFY(session->sync_sensors());
    // Ends the first wait and offers the sync again, while the first time-out stays scheduled.
    session->on_sync_event(SensorId::a, SyncEvent::complete);
    QVERIFY(session->sync_available());
    QVERIFY(session->sync_sensors());
    QCOMPARE(timers.size(), std::size_t{2});
    // The first trigger's action finds the second trigger waiting and ends that wait.
    timers.front().second();
    QCOMPARE(session->sync_status().text, NO_CONFIRMATION);
    QVERIFY(!session->sync_status().complete);
    // No wait is left for the second action, so the text stays as it is.
    timers.back().second();
    QCOMPARE(session->sync_status().text, NO_CONFIRMATION);
}

// The trigger clears the monitor, which closes the gate until it has measured the cadence
// anew; the sensors' confirmation stays on show meanwhile, and gives way to a gate closed later.
void GradiometerSessionTest::confirmationOutlastsTheMeasuringAfterTheTrigger() {
    set_pair("master", "slave");
    route_pairs(10);
    QVERIFY(session->gate().enabled);
    QVERIFY(session->sync_sensors());
    session->on_sync_event(SensorId::b, SyncEvent::complete);
    // Two pairs are too few for a new cadence. closed_by_monitor marks this closure as part of
    // measuring, which lets the confirmation stay.
    route_pairs(2);
    QVERIFY(!session->gate().enabled);
    QVERIFY(session->gate().closed_by_monitor);
    QCOMPARE(session->sync_status().text, COMPLETE);
    // Ten more pairs open the gate again, and opening does not replace the confirmation either.
    route_pairs(10);
    QVERIFY(session->gate().enabled);
    QCOMPARE(session->sync_status().text, COMPLETE);

    // B now reports 4 ms against A's 8 ms. This closure comes from the rates and not the monitor,
    // so it takes over the status as a warning.
    session->on_sensor_state(SensorId::b, snapshot(SensorId::b, "slave", 4),
                             SensorChange::data_rate);
    QCOMPARE(session->sync_status().text, QStringLiteral("Data rates differ: 8 ms vs 4 ms."));
    QVERIFY(session->sync_status().warning);
    QVERIFY(!session->sync_status().complete);
}

void GradiometerSessionTest::completedSyncIsNotedByBothSensors() {
    // An event other than complete must not be noted as a finished sync.
    session->on_sync_event(SensorId::b, SyncEvent::needs_clock);
    QVERIFY(sensors.notes.empty());
    session->on_sync_event(SensorId::b, SyncEvent::complete);
    // One report, from B, is passed on to both sensors, A first.
    QCOMPARE(sensors.notes, (std::vector<SensorId>{SensorId::a, SensorId::b}));
}

void GradiometerSessionTest::recordingStallIsReportedUntilPairsFlowAgain() {
    set_pair("master", "slave");
    route_pairs(10);
    QTemporaryDir folder;
    session->start_recording(folder.filePath("run.csv"), std::nullopt, std::nullopt);
    // The gate is already open, so these make 150 rows.
    route_pairs(150);
    log.clear();
    // B's data stop: no pairs for 1.2 s.
    route_pairs(150, false);
    // Each check during a stall reports it again; two checks give two lines.
    session->check_recording_stall();
    QCOMPARE(QStringList(log.begin(), log.end()).filter("stalled").size(), 1);
    session->check_recording_stall();
    QCOMPARE(QStringList(log.begin(), log.end()).filter("stalled").size(), 2);
    log.clear();
    // One complete pair ends the stall: 150 rows and this one make the 151 of the progress signal.
    route_pairs(1);
    QCOMPARE(QStringList(log.begin(), log.end()).filter("progress"), QStringList{"progress 151"});
    session->check_recording_stall();
    QCOMPARE(QStringList(log.begin(), log.end()).filter("stalled").size(), 0);

    const RecordingSummary summary = session->stop_recording();
    QCOMPARE(summary.rows, 151);
    // The gap counts once, however often it was reported.
    QCOMPARE(summary.interruptions, 1);
    QVERIFY(summary.error.isEmpty());
    QVERIFY(summary.path.has_value());
}

void GradiometerSessionTest::recordingClockFollowsTheInjectedClock() {
    QVERIFY(!session->recording_elapsed_seconds());
    QTemporaryDir folder;
    session->start_recording(folder.filePath("run.csv"), std::nullopt, std::nullopt);
    // Just over an hour, moved by hand: elapsed time is the difference of two readings of the
    // injected clock, 3825.9 - 100 = 3725.9 s.
    now += 3725.9;
    QCOMPARE(session->recording_elapsed_seconds().value_or(0.0), 3725.9);
    session->stop_recording();
    // Without a running recording the value is absent, not zero or the last duration.
    QVERIFY(!session->recording_elapsed_seconds());
}

namespace {

// Joins event, sensor and detail with bars; an event of no particular sensor shows as two bars in
// a row, as in "start||".
QStringList rows_of(const SessionLogRead& log) {
    QStringList rows;
    for (const SessionEvent& event : log.events) {
        rows << QStringList{event.event, event.sensor, event.detail}.join(QLatin1Char('|'));
    }
    return rows;
}

}  // namespace

// A re-sync and a lost sensor during a recording: the log tells each gate closure with the last
// pair before it and each reopening with the first pair after it, at the moments they happened.
void GradiometerSessionTest::sessionLogTellsTheRecordingInOrder() {
    const QDateTime epoch(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
    // The log's wall clock is derived from the same now, so both clocks advance together. Rounding
    // keeps sums of 0.008 from losing a millisecond: 100.08 gives 12:01:40.080.
    const auto utc_now = [&] { return epoch.addMSecs(std::llround(now * 1000.0)); };
    session->set_session_log_clock(utc_now);
    set_pair("master", "slave");
    route_pairs(10);
    QVERIFY(session->gate().enabled);

    // Built whole rather than member by member: GCC's sanitizer builds take the optional
    // assignments for reads of uninitialised memory.
    const SensorSetup a{
        QStringLiteral("/dev/ttyUSB0"), 115200, QStringLiteral("1001"), QByteArray("v"),
        QStringList{QStringLiteral("#Serial Number: 1001"), QStringLiteral("#Data rate: 8")}};
    // Has no serial, filter or settings lines, which the log has to put in words as unknown and
    // none sent.
    const SensorSetup b{QStringLiteral("/dev/ttyUSB1"), 115200, std::nullopt, std::nullopt, {}};
    QTemporaryDir folder;
    const QString path = session->start_recording(folder.filePath("run.csv"), a, b);
    // The moments are collected in the order of the events and later matched to log rows by index;
    // entry 0 is the start.
    std::vector<QDateTime> moments{utc_now()};
    route_pairs(20);
    // The last pair written before the gate closes, as the closing row must quote it.
    const std::uint64_t before_sync = next_timestamp - 8;

    // The fake sensors only note a trigger, so the test itself reports the bytes as sent.
    session->on_command_sent(SensorId::a, QByteArray("T"));
    moments.push_back(utc_now());
    QVERIFY(session->sync_sensors());
    // The trigger leaves the gate as it was; the next reading closes it, and that is the moment
    // noted.
    route_pairs(1);
    QVERIFY(!session->gate().enabled);
    moments.push_back(utc_now());
    // Routes one pair at a time until a row is added, giving up after 50. It notes that moment and
    // returns the pair's timestamp, the two things the log has to tell about a reopening.
    const auto first_pair_after = [&] {
        const std::int64_t rows = session->recorder().rows();
        for (int i = 0; i < 50 && session->recorder().rows() == rows; ++i) route_pairs(1);
        moments.push_back(utc_now());
        return next_timestamp - 8;
    };
    const std::uint64_t after_sync = first_pair_after();
    route_pairs(20);
    const std::uint64_t before_loss = next_timestamp - 8;

    // The loss comes as two reports: the first logs the disconnection, the second closes the gate.
    // The clock does not move between them, so their two moments are equal.
    session->on_sensor_state(SensorId::b, snapshot(SensorId::b, "unknown", 8, false),
                             SensorChange::connection);
    moments.push_back(utc_now());
    session->on_sensor_state(SensorId::b, session->sensor(SensorId::b),
                             SensorChange::timestamp_state);
    // Taken from the gate itself, so the test checks that the log repeats the reason, not how it
    // is worded.
    const QString loss_reason = session->gate().reason;
    moments.push_back(utc_now());
    // Moves time without readings, so the connection error and the reconnection get moments of
    // their own.
    now += 12.5;
    session->on_connection_error(SensorId::b, QStringLiteral("Permission denied"));
    moments.push_back(utc_now());
    now += 12.9;
    session->on_sensor_state(SensorId::b, snapshot(SensorId::b, "slave"), SensorChange::connection);
    moments.push_back(utc_now());
    session->on_sensor_state(SensorId::b, session->sensor(SensorId::b),
                             SensorChange::timestamp_state);
    const std::uint64_t after_loss = first_pair_after();
    const RecordingSummary summary = session->stop_recording();
    moments.push_back(utc_now());
    QVERIFY(summary.session_log_error.isEmpty());
    QVERIFY(summary.interruptions >= 1);

    // Read back through the log's own reader, at the path derived from the recording's.
    const SessionLogRead events = read_session_log(SessionLog::path_for(path));
    QVERIFY2(events.error.isEmpty(), qPrintable(events.error));
    const QString written = QStringLiteral("last timestamp written %1 ms");
    const QString next = QStringLiteral("next timestamp written %1 ms");
    const QStringList expected{
        "start||program Vantrel " + app_version() + "; gate open",
        "sensor|A|port /dev/ttyUSB0; baud 115200; serial 1001; role Master; data rate 8 ms; "
        "last filter 50 Hz notch \"v\"",
        "settings|A|#Serial Number: 1001",
        "settings|A|#Data rate: 8",
        "sensor|B|port /dev/ttyUSB1; baud 115200; serial unknown; role Slave; data rate 8 ms; "
        "last filter none sent",
        "command|A|sync trigger \"T\"",
        // The reason when the gate closed: A's reading came first to the cleared monitor.
        "gate closed||" + written.arg(before_sync) +
            "; reason Waiting for MS timestamps from both sensors.",
        "gate opened||" + next.arg(after_sync),
        "disconnected|B|",
        "gate closed||" + written.arg(before_loss) + "; reason " + loss_reason,
        "connection error|B|Permission denied",
        "connected|B|",
        "gate opened||" + next.arg(after_loss),
        QStringLiteral("stop||rows %1; interruptions %2; without pairs %3 s; result saved")
            .arg(summary.rows)
            .arg(summary.interruptions)
            .arg(summary.seconds_without_pairs, 0, 'f', 1),
    };
    // Compared before the moments, so the loop below can rely on there being as many events as
    // entries in moment_of_row.
    QCOMPARE(rows_of(events), expected);
    // Start rows share the start's moment; every later event has its own.
    const std::vector<int> moment_of_row{0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The five start rows, start, sensor A with two settings and sensor B, use moment 0. From the
    // command on, each row takes the next one up to moment 9.
    for (std::size_t i = 0; i < events.events.size(); ++i) {
        QCOMPARE(events.events[i].utc_ms, moments[moment_of_row[i]].toMSecsSinceEpoch());
    }
    // The recording itself keeps its own format and every pair.
    const RecordingLoad recording = read_recording(path);
    QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
    QVERIFY(recording.recording.has_value());
    // A pair written to the file but not counted, or the reverse, would show here.
    QCOMPARE(std::int64_t(recording.recording->size()), summary.rows);
}

void GradiometerSessionTest::replacedSensorIsNotRecordedUnderTheOldColumn_data() {
    QTest::addColumn<bool>("serials_reported");
    QTest::newRow("serial numbers reported") << true;
    // The check is the reporting driver's: one that never reports them records as before.
    QTest::newRow("serial numbers never reported") << false;
}

// Both rows start the recording with the same two serial numbers; what differs is whether the
// sensors ever reported theirs to the session.
void GradiometerSessionTest::replacedSensorIsNotRecordedUnderTheOldColumn() {
    QFETCH(bool, serials_reported);
    // Changes only the serial in the session's own snapshot, so the report brings no other news.
    const auto report_serial = [this](SensorId sensor, const QString& serial) {
        SensorSnapshot state = session->sensor(sensor);
        state.serial_number = serial;
        session->on_sensor_state(sensor, state, SensorChange::serial_number);
    };
    // Returns an empty text when the file cannot be opened, which then fails the contains checks.
    const auto header_of = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()) : QString();
    };
    set_pair("master", "slave");
    if (serials_reported) {
        report_serial(SensorId::a, QStringLiteral("NORV-A-1001"));
        report_serial(SensorId::b, QStringLiteral("NORV-B-2002"));
    }
    route_pairs(10);
    QVERIFY(session->gate().enabled);
    QTemporaryDir folder;
    const QString path = session->start_recording(
        folder.filePath("run.csv"), QStringLiteral("NORV-A-1001"), QStringLiteral("NORV-B-2002"));
    route_pairs(5);
    // The gate was open before the start, so each of the five pairs became a row.
    QCOMPARE(session->recorder().rows(), 5);

    // B is unplugged and another sensor is connected in its place.
    session->on_sensor_state(SensorId::b, snapshot(SensorId::b, "unknown", 8, false),
                             SensorChange::connection);
    session->on_sensor_state(SensorId::b, session->sensor(SensorId::b),
                             SensorChange::timestamp_state);
    // The new snapshot has no serial number, so the session cannot yet tell which sensor is
    // connected.
    session->on_sensor_state(SensorId::b, snapshot(SensorId::b, "slave"), SensorChange::connection);
    session->on_sensor_state(SensorId::b, session->sensor(SensorId::b),
                             SensorChange::timestamp_state);
    // Plenty of pairs for the monitor to be ready again; if rows are still missing, the serial
    // check is what holds them back.
    route_pairs(50);
    if (!serials_reported) {
        QVERIFY(session->recorder().rows() > 5);
        QVERIFY(session->stop_recording().session_log_error.isEmpty());
        return;
    }
    // Its serial number is asked for after the port opens; until the answer no pair is written.
    QCOMPARE(session->recorder().rows(), 5);
    QCOMPARE(session->gate().reason,
             QStringLiteral("Checking that Sensor B is still S/N NORV-B-2002 of the recording…"));
    // The answer names another sensor: from here the gate is closed for good in this recording,
    // however many pairs follow.
    report_serial(SensorId::b, QStringLiteral("NORV-B-7777"));
    route_pairs(50);
    QCOMPARE(session->recorder().rows(), 5);
    const GateDecision gate = session->gate();
    QVERIFY(!gate.enabled);
    QCOMPARE(gate.reason, QStringLiteral("Sensor B replaced: S/N NORV-B-7777, recorded "
                                         "NORV-B-2002. STOP & SAVE."));
    // A sync would not bring the recorded sensor back, so none is called for.
    QVERIFY(!gate.sync_calls);
    // Every answer to a settings query reports the serial number again: logged once.
    report_serial(SensorId::b, QStringLiteral("NORV-B-7777"));
    QVERIFY(session->stop_recording().session_log_error.isEmpty());
    const QStringList events = rows_of(read_session_log(SessionLog::path_for(path)));
    QCOMPARE(events.filter(QStringLiteral("sensor replaced")),
             QStringList({"sensor replaced|B|recorded serial NORV-B-2002; connected serial "
                          "NORV-B-7777"}));
    // The first file keeps the serial of the sensor it was started with.
    QVERIFY(header_of(path).contains(QStringLiteral("sensor_b_nt [NORV-B-2002]")));

    // Stopped, the new sensor passes the gate; the next recording carries its serial number.
    QVERIFY(session->gate().enabled);
    // The serial now comes from the session's snapshot, where the replacement's report left it.
    const QString second =
        session->start_recording(folder.filePath("second.csv"), QStringLiteral("NORV-A-1001"),
                                 session->sensor(SensorId::b).serial_number);
    route_pairs(5);
    QCOMPARE(session->recorder().rows(), 5);
    session->stop_recording();
    QVERIFY(header_of(second).contains(QStringLiteral("sensor_b_nt [NORV-B-7777]")));
}

// The two names are derived from the chosen run.csv, which is itself never among the files listed.
void GradiometerSessionTest::filesAStartWouldReplaceAreTheRecordingAndItsLog_data() {
    QTest::addColumn<QStringList>("present");
    QTest::newRow("neither") << QStringList{};
    QTest::newRow("recording only") << QStringList{"run_gradiometer.csv"};
    QTest::newRow("session log only") << QStringList{"run_gradiometer_session.csv"};
    QTest::newRow("both") << QStringList{QStringLiteral("run_gradiometer.csv"),
                                         QStringLiteral("run_gradiometer_session.csv")};
}

void GradiometerSessionTest::filesAStartWouldReplaceAreTheRecordingAndItsLog() {
    QFETCH(QStringList, present);
    QTemporaryDir folder;
    QStringList expected;
    for (const QString& name : present) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A marker that shows afterwards whether any of the old content survived.
        file.write("older");
        expected << QDir::toNativeSeparators(folder.filePath(name));
    }
    // Only files that exist are listed, the recording before its log, with native separators in
    // their paths.
    QCOMPARE(GradiometerSession::existing_recording_files(folder.filePath("run.csv")), expected);

    // A start replaces both.
    session->start_recording(folder.filePath("run.csv"), std::nullopt, std::nullopt);
    session->stop_recording();
    // Both files must exist after the start in every row, including the one where neither was
    // there before.
    for (const char* name : {"run_gradiometer.csv", "run_gradiometer_session.csv"}) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("older"));
    }
}

void GradiometerSessionTest::sessionLogFailureNeverStopsTheRecording_data() {
    QTest::addColumn<bool>("at_start");
    QTest::newRow("log cannot be created") << true;
    QTest::newRow("log outgrows the disk while recording") << false;
}

void GradiometerSessionTest::sessionLogFailureNeverStopsTheRecording() {
#ifndef Q_OS_UNIX
    // The second row needs a cap on file size to make writing fail, so the whole test is skipped
    // on other platforms.
    QSKIP("needs a file size limit");
#else
    QFETCH(bool, at_start);
    QTemporaryDir folder;
    // A folder where the log would go cannot be opened as a file.
    if (at_start) QVERIFY(QDir(folder.path()).mkdir("run_gradiometer_session.csv"));
    set_pair("master", "slave");
    route_pairs(10);
    // Connected before the start, since a log that cannot be created is reported during
    // start_recording.
    QSignalSpy failures(session.get(), &GradiometerSession::session_log_failed);
    const QString path =
        session->start_recording(folder.filePath("run.csv"), std::nullopt, std::nullopt);
    QCOMPARE(failures.size(), at_start ? 1 : 0);
    route_pairs(20);
    {
        // The recording's twenty rows stay below the cap, the log's commands go past it.
        const FileSizeLimit limit(4096);
        // Commands go to the session log alone, so they make it grow without adding to the
        // recording.
        for (int i = 0; i < 100; ++i) session->on_command_sent(SensorId::a, QByteArray("s"));
        route_pairs(10);
        // One report per recording: either the one from the start or the one from the cap, with
        // the later commands adding none.
        QCOMPARE(failures.size(), 1);
        QVERIFY(session->recorder().active());
    }
    // The block above ended the limit's lifetime, so the recording is closed without the cap.
    const RecordingSummary summary = session->stop_recording();
    QCOMPARE(failures.size(), 1);
    QVERIFY(!failures.constFirst().constFirst().toString().isEmpty());
    // The summary repeats the text already signalled, while its error field for the recording
    // stays empty.
    QCOMPARE(summary.session_log_error, failures.constFirst().constFirst().toString());
    QVERIFY(summary.error.isEmpty());
    // Twenty rows before the cap and ten under it; none was lost to the failing log.
    QCOMPARE(summary.rows, 30);
    const RecordingLoad recording = read_recording(path);
    QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
    QVERIFY(recording.recording.has_value());
    QCOMPARE(recording.recording->size(), std::size_t(30));
#endif
}

// The session needs no widgets, so a QCoreApplication is enough and the tests run without a
// display.
QTEST_GUILESS_MAIN(GradiometerSessionTest)
#include "test_gradiometer_session.moc"
