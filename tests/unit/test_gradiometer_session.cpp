#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "gradiometer_session.h"

namespace {

// The sensors as the session sees them: records the trigger and the sync notes.
struct RecordingSensors : SensorCommands {
    bool accept_trigger = true;
    std::vector<SensorId> triggers;
    std::vector<SensorId> notes;

    bool send_sync_trigger(SensorId sensor) override {
        triggers.push_back(sensor);
        return accept_trigger;
    }
    void note_sync_complete(SensorId sensor) override { notes.push_back(sensor); }
};

SensorSnapshot snapshot(SensorId sensor, const QString& role, std::optional<int> rate_ms = 8,
                        bool connected = true) {
    SensorSnapshot state;
    state.name = sensor == SensorId::a ? QStringLiteral("Sensor A") : QStringLiteral("Sensor B");
    state.connected = connected;
    state.sync_role = *sync_role_from_text(role);
    state.timestamp_state = connected ? TimestampState::available : TimestampState::unknown;
    state.data_rate_ms = connected ? rate_ms : std::nullopt;
    return state;
}

const QString WAITING_FOR_A =
    QStringLiteral("Sync command sent to Sensor A; waiting for confirmation…");
const QString NO_CONFIRMATION =
    QStringLiteral("No sync confirmation received. Check the physical Sync_Out → Sync_In cable.");
const QString COMPLETE = QStringLiteral("Sensors sync complete.");

// What can happen while a trigger waits for its confirmation.
enum class DuringWait { nothing, confirmed, pair_broken, role_reported };

}  // namespace

Q_DECLARE_METATYPE(SensorChange)
Q_DECLARE_METATYPE(DuringWait)

class GradiometerSessionTest : public QObject {
    Q_OBJECT
private slots:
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

private:
    void set_pair(const QString& role_a, const QString& role_b, int rate_b = 8);
    // Readings of A and B with equal timestamps every 8 ms, arriving together.
    void route_pairs(int count, bool from_b = true);
    void fire_timeouts();

    RecordingSensors sensors;
    std::unique_ptr<GradiometerSession> session;
    std::vector<std::pair<int, std::function<void()>>> timers;
    std::vector<QString> log;
    double now = 100.0;
    std::uint64_t next_timestamp = 1000;
};

void GradiometerSessionTest::init() {
    sensors = RecordingSensors();
    timers.clear();
    log.clear();
    now = 100.0;
    next_timestamp = 1000;
    session = std::make_unique<GradiometerSession>(sensors);
    session->set_clock([this] { return now; });
    session->set_single_shot([this](int delay_ms, std::function<void()> action) {
        timers.emplace_back(delay_ms, std::move(action));
    });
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

void GradiometerSessionTest::set_pair(const QString& role_a, const QString& role_b, int rate_b) {
    session->on_sensor_state(SensorId::a, snapshot(SensorId::a, role_a), SensorChange::sync_role);
    session->on_sensor_state(SensorId::b, snapshot(SensorId::b, role_b, rate_b),
                             SensorChange::sync_role);
    for (const SensorId sensor : BOTH_SENSORS) {
        session->on_sensor_state(sensor, session->sensor(sensor), SensorChange::timestamp_state);
    }
}

void GradiometerSessionTest::route_pairs(int count, bool from_b) {
    for (int i = 0; i < count; ++i) {
        NORVMeasurement reading;
        reading.value_nt = 49000.0;
        reading.timestamp_ms = next_timestamp;
        now += 0.008;
        reading.host_time = now;
        session->on_measurement(SensorId::a, reading);
        if (from_b) session->on_measurement(SensorId::b, reading);
        next_timestamp += 8;
    }
}

void GradiometerSessionTest::fire_timeouts() {
    auto due = std::move(timers);
    timers.clear();
    for (auto& [delay_ms, action] : due) {
        QCOMPARE(delay_ms, GradiometerSession::SYNC_CONFIRMATION_TIMEOUT_MS);
        action();
    }
}

void GradiometerSessionTest::readingPassesMonitorGateViewsAndRecorderInOrder() {
    set_pair("master", "slave");
    QTemporaryDir folder;
    session->start_recording(folder.filePath("run.csv"), std::nullopt, std::nullopt);
    // The recorder has the gate of the reading before the views get the reading.
    bool last_gate = false;
    bool recorder_behind = false;
    QObject::connect(
        session.get(), &GradiometerSession::gate_changed, session.get(),
        [&](const GateDecision& gate, const TimestampSyncStatus&) { last_gate = gate.enabled; });
    QObject::connect(session.get(), &GradiometerSession::measurement_routed, session.get(),
                     [&](SensorId, const NORVMeasurement&) {
                         recorder_behind |= session->recorder().gradiometer_enabled() != last_gate;
                     });
    int pairs = 0;
    while (!session->gate().enabled && pairs++ < 10) route_pairs(1);
    QVERIFY(session->gate().enabled);
    QVERIFY(!recorder_behind);
    // B's reading opened the gate and was the first offered for pairing: a late copy of A's
    // reading of the same instant completes the pair.
    QCOMPARE(session->recorder().rows(), 0);
    NORVMeasurement late;
    late.timestamp_ms = next_timestamp - 8;
    late.host_time = now;
    session->on_measurement(SensorId::a, late);
    QCOMPARE(session->recorder().rows(), 1);

    log.clear();
    route_pairs(1, false);
    QCOMPARE(QStringList(log.begin(), log.end()), (QStringList{"timing", "gate", "views"}));
    session->stop_recording();
}

void GradiometerSessionTest::eachSensorReportIsActedOnAsItsKind_data() {
    QTest::addColumn<SensorChange>("change");
    QTest::addColumn<QStringList>("reactions");
    const QString roles =
        "status Roles are determined by the cable: SCB Sync Out = Master; SCB Sync In = Slave.";
    QTest::newRow("connection") << SensorChange::connection << QStringList{"sync withheld", roles};
    // The sync controls learn of a role before the gate does.
    QTest::newRow("role") << SensorChange::sync_role << QStringList{"sync withheld", roles, "gate"};
    QTest::newRow("timestamp state")
        << SensorChange::timestamp_state << QStringList{"timestamps missing", "timing", "gate"};
    QTest::newRow("data rate") << SensorChange::data_rate << QStringList{"gate"};
    QTest::newRow("lost input clock") << SensorChange::sync_clock_lost << QStringList{"gate"};
}

void GradiometerSessionTest::eachSensorReportIsActedOnAsItsKind() {
    QFETCH(SensorChange, change);
    QFETCH(QStringList, reactions);
    set_pair("master", "slave");
    route_pairs(10);
    QVERIFY(session->monitor().status().ready);
    log.clear();
    SensorSnapshot b = snapshot(SensorId::b, "verifying_slave");
    b.timestamp_state = TimestampState::missing;
    session->on_sensor_state(SensorId::b, b, change);
    QCOMPARE(QStringList(log.begin(), log.end()), reactions);
    // Only a timestamp report makes the monitor forget the sensor.
    QCOMPARE(session->monitor().status().ready, change != SensorChange::timestamp_state);
}

void GradiometerSessionTest::triggerGoesThroughTheConfirmedMaster() {
    set_pair("slave", "master");
    route_pairs(10);
    session->on_sync_event(SensorId::a, SyncEvent::complete);
    log.clear();
    QVERIFY(session->sync_sensors());
    QCOMPARE(sensors.triggers, std::vector<SensorId>{SensorId::b});
    QVERIFY(!session->monitor().status().ready);
    // The confirmation of the earlier sync keeps its look while this one is awaited; the gate is
    // left to the next reading.
    QCOMPARE(QStringList(log.begin(), log.end()),
             (QStringList{"timing", "sync withheld",
                          "status Sync command sent to Sensor B; waiting for confirmation…"}));
    QVERIFY(session->sync_status().complete);
    QCOMPARE(timers.size(), std::size_t{1});
}

void GradiometerSessionTest::refusedOrImpossibleTriggerChangesNothing() {
    set_pair("master", "master");
    QVERIFY(!session->sync_sensors());
    QVERIFY(sensors.triggers.empty());

    set_pair("master", "slave");
    route_pairs(10);
    sensors.accept_trigger = false;
    log.clear();
    QVERIFY(!session->sync_sensors());
    QCOMPARE(sensors.triggers, std::vector<SensorId>{SensorId::a});
    QVERIFY(log.empty());
    QVERIFY(session->monitor().status().ready);
    QVERIFY(timers.empty());
}

void GradiometerSessionTest::confirmationTimeoutOnlyEndsAnUnansweredWait_data() {
    QTest::addColumn<DuringWait>("during");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("offered");
    QTest::newRow("no answer") << DuringWait::nothing << NO_CONFIRMATION << false << true;
    QTest::newRow("confirmed in time") << DuringWait::confirmed << COMPLETE << true << true;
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
            session->on_sensor_state(SensorId::b, snapshot(SensorId::b, "slave"),
                                     SensorChange::sync_role);
            break;
    }
    fire_timeouts();
    QCOMPARE(session->sync_status().text, text);
    QCOMPARE(session->sync_status().complete, complete);
    QVERIFY(!session->sync_status().warning);
    QCOMPARE(session->sync_available(), offered);
}

// The time-out of a trigger is never cancelled: once a confirmation re-offered SYNC SENSORS, a
// second trigger's wait may be ended by the first trigger's time-out.
void GradiometerSessionTest::earlierTimeoutEndsALaterWait() {
    set_pair("master", "slave");
    QVERIFY(session->sync_sensors());
    session->on_sync_event(SensorId::a, SyncEvent::complete);
    QVERIFY(session->sync_available());
    QVERIFY(session->sync_sensors());
    QCOMPARE(timers.size(), std::size_t{2});
    timers.front().second();
    QCOMPARE(session->sync_status().text, NO_CONFIRMATION);
    QVERIFY(!session->sync_status().complete);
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
    route_pairs(2);
    QVERIFY(!session->gate().enabled);
    QVERIFY(session->gate().closed_by_monitor);
    QCOMPARE(session->sync_status().text, COMPLETE);
    route_pairs(10);
    QVERIFY(session->gate().enabled);
    QCOMPARE(session->sync_status().text, COMPLETE);

    session->on_sensor_state(SensorId::b, snapshot(SensorId::b, "slave", 4),
                             SensorChange::data_rate);
    QCOMPARE(session->sync_status().text, QStringLiteral("Data rates differ: 8 ms vs 4 ms."));
    QVERIFY(session->sync_status().warning);
    QVERIFY(!session->sync_status().complete);
}

void GradiometerSessionTest::completedSyncIsNotedByBothSensors() {
    session->on_sync_event(SensorId::b, SyncEvent::needs_clock);
    QVERIFY(sensors.notes.empty());
    session->on_sync_event(SensorId::b, SyncEvent::complete);
    QCOMPARE(sensors.notes, (std::vector<SensorId>{SensorId::a, SensorId::b}));
}

void GradiometerSessionTest::recordingStallIsReportedUntilPairsFlowAgain() {
    set_pair("master", "slave");
    route_pairs(10);
    QTemporaryDir folder;
    session->start_recording(folder.filePath("run.csv"), std::nullopt, std::nullopt);
    route_pairs(150);
    log.clear();
    // B's data stop: no pairs for 1.2 s.
    route_pairs(150, false);
    session->check_recording_stall();
    QCOMPARE(QStringList(log.begin(), log.end()).filter("stalled").size(), 1);
    session->check_recording_stall();
    QCOMPARE(QStringList(log.begin(), log.end()).filter("stalled").size(), 2);
    log.clear();
    route_pairs(1);
    QCOMPARE(QStringList(log.begin(), log.end()).filter("progress"), QStringList{"progress 151"});
    session->check_recording_stall();
    QCOMPARE(QStringList(log.begin(), log.end()).filter("stalled").size(), 0);

    const RecordingSummary summary = session->stop_recording();
    QCOMPARE(summary.rows, 151);
    QCOMPARE(summary.interruptions, 1);
    QVERIFY(summary.error.isEmpty());
    QVERIFY(summary.path.has_value());
}

void GradiometerSessionTest::recordingClockFollowsTheInjectedClock() {
    QVERIFY(!session->recording_elapsed_seconds());
    QTemporaryDir folder;
    session->start_recording(folder.filePath("run.csv"), std::nullopt, std::nullopt);
    now += 3725.9;
    QCOMPARE(session->recording_elapsed_seconds().value_or(0.0), 3725.9);
    session->stop_recording();
    QVERIFY(!session->recording_elapsed_seconds());
}

QTEST_GUILESS_MAIN(GradiometerSessionTest)
#include "test_gradiometer_session.moc"
