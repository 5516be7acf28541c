/*
 * Checks how a card shows, signals and changes its sync role. The look of each role is compared
 * straight from role_look, and bare cards are fed status lines and readings through their link.
 * The request tests use connect_rig and first wait for "master", the answer to the start-up query,
 * before they ask for anything, so start-up traffic does not mix with the exchange under test.
 * Bytes are compared through Rig::commands, which leaves the queries out. The last test moves a
 * clock by hand to reach the Slave data timeout without waiting for it.
 */
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <optional>

#include "manual_timers.h"
#include "sensor_fixture.h"
#include "sensor_looks.h"
#include "sensor_panel.h"
#include "serial_connection.h"

namespace {

// A card connected to a simulated sensor, on Qt's timers or on the given ones.
struct Rig {
    // Declared before the panel so that it outlives it: the card is destroyed first, with its port
    // still there.
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SensorPanel> panel;

    // What the card wrote besides the two post-connect queries (double quote and "s").
    QByteArray commands() const {
        // Works on a copy, so the sensor's record stays whole. Every double quote and "s" is
        // dropped wherever it stands: the bytes "s! come out as ! alone. A command that used
        // either character would vanish too.
        QByteArray bytes = sensor->received_bytes();
        bytes.replace('"', QByteArray()).replace('s', QByteArray());
        return bytes;
    }
};

std::unique_ptr<Rig> connect_rig(std::unique_ptr<SimulatedSensor> sensor,
                                 test_support::ManualTimers* timers = nullptr) {
    // The starter hands over a null pointer when the sensor could not start. Passing that on lets
    // the caller's single check of the rig cover both steps.
    if (!sensor) return nullptr;
    auto rig = std::make_unique<Rig>();
    rig->sensor = std::move(sensor);
    const auto available = [](const QString&, SensorPanel*) { return true; };
    // The clock is taken from the same object as the timers, so elapsed time and timer ticks both
    // follow the test.
    rig->panel = timers != nullptr
                     ? std::make_unique<SensorPanel>(QStringLiteral("Sensor B"), available, *timers,
                                                     timers->clock())
                     : std::make_unique<SensorPanel>(QStringLiteral("Sensor B"), available);
    rig->panel->set_ports({{rig->sensor->device_path(), QString()}});
    rig->panel->connect();
    // connection_changed must come from the event loop after connect() has returned, because the
    // spy does not exist before. The port is then checked as well, since the signal alone does not
    // say that it opened.
    QSignalSpy changed(rig->panel.get(), &SensorPanel::connection_changed);
    if (!changed.wait(5000) || !rig->panel->connected_port()) return nullptr;
    // On hand-moved timers the post-connect queries wait for the test.
    if (timers != nullptr) timers->advance(SensorController::SETTINGS_QUERY_DELAY_MS);
    // The queries may still be on their way here. Tests therefore wait for the role they expect,
    // and commands() filters the query bytes.
    return rig;
}

// Looks among the card's child objects, so it serves rigs on Qt's own timers. On ManualTimers a
// test asks that object instead.
QTimer* role_timer(const SensorPanel& panel) {
    return panel.findChild<QTimer*>(QLatin1String(SensorController::ROLE_TIMER));
}

NORVMeasurement reading() {
    NORVMeasurement measurement;
    measurement.value_nt = 49000.0;
    measurement.timestamp_ms = 1000;
    return measurement;
}

}  // namespace

// The card's sync role: how it is shown and signalled, and role changes against a simulated
// sensor. The role logic itself is tested on the controller.
class SensorPanelRolesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void roleLooks_data();
    void roleLooks();
    void cardShowsAndSignalsItsRole();
    void syncPhrasesEmitEvents();
    void masterRequestAgainstSensor();
    void slaveWithoutClockRecoversThroughIsrError();
    void slaveReportingOtherModeFailsAtOnce();
    void silentSlaveRecoversAfterTimeout();
};

void SensorPanelRolesTest::initTestCase() { register_serial_metatypes(); }

// Only a confirmed Master or Slave has object names of its own; the other eight roles share
// roleUnknown and roleBadgeUnknown, so an unconfirmed role cannot look like a confirmed one.
void SensorPanelRolesTest::roleLooks_data() {
    QTest::addColumn<SyncRole>("role");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("label_name");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("badge_name");
    QTest::newRow("master") << SyncRole::master << "Sync role: MASTER (SCB Sync Out)"
                            << "roleMaster"
                            << "MASTER / OUT"
                            << "roleBadgeMaster";
    QTest::newRow("slave") << SyncRole::slave << "Sync role: SLAVE (SCB Sync In)"
                           << "roleSlave"
                           << "SLAVE / IN"
                           << "roleBadgeSlave";
    // Setting and verifying share one label and differ in the badge alone: SETTING… until the
    // sensor reports the mode, then VERIFYING… until data confirms it.
    QTest::newRow("verifying slave") << SyncRole::verifying_slave << "Sync role: setting Slave…"
                                     << "roleUnknown"
                                     << "VERIFYING…"
                                     << "roleBadgeUnknown";
    QTest::newRow("setting slave") << SyncRole::setting_slave << "Sync role: setting Slave…"
                                   << "roleUnknown"
                                   << "SETTING…"
                                   << "roleBadgeUnknown";
    QTest::newRow("verifying master") << SyncRole::verifying_master << "Sync role: setting Master…"
                                      << "roleUnknown"
                                      << "VERIFYING…"
                                      << "roleBadgeUnknown";
    QTest::newRow("setting master") << SyncRole::setting_master << "Sync role: setting Master…"
                                    << "roleUnknown"
                                    << "SETTING…"
                                    << "roleBadgeUnknown";
    QTest::newRow("slave failed") << SyncRole::slave_failed << "Sync role: SLAVE FAILED"
                                  << "roleUnknown"
                                  << "SLAVE FAILED"
                                  << "roleBadgeUnknown";
    QTest::newRow("recovery failed")
        << SyncRole::recovery_failed << "Sync role: MASTER RECOVERY FAILED"
        << "roleUnknown"
        << "RECOVERY FAILED"
        << "roleBadgeUnknown";
    QTest::newRow("other") << SyncRole::other << "Sync role: External PPS / GPS"
                           << "roleUnknown"
                           << "OTHER"
                           << "roleBadgeUnknown";
    QTest::newRow("unknown") << SyncRole::unknown << "Sync role: unknown"
                             << "roleUnknown"
                             << "MODE: ?"
                             << "roleBadgeUnknown";
}

void SensorPanelRolesTest::roleLooks() {
    QFETCH(SyncRole, role);
    QFETCH(QString, label);
    QFETCH(QString, label_name);
    QFETCH(QString, badge);
    QFETCH(QString, badge_name);
    // role_look needs no card, so the table is tested without any widget.
    const RoleLook look = role_look(role);
    QCOMPARE(look.label, label);
    QCOMPARE(look.label_name, label_name);
    QCOMPARE(look.badge, badge);
    QCOMPARE(look.badge_name, badge_name);
}

// The card shows each role its controller reaches, marks the matching role button active and
// tells the window the role's word.
void SensorPanelRolesTest::cardShowsAndSignalsItsRole() {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    QSignalSpy changed(&panel, &SensorPanel::sync_role_changed);
    SensorLink& link = panel.link();
    // Object names are compared with the texts because both change with the role; a text updated
    // alone would go unnoticed otherwise.
    const auto shown = [&panel] {
        return QStringList{panel.role_label->text(), panel.role_label->objectName(),
                           panel.role_badge->text(), panel.role_badge->objectName()};
    };
    emit link.status_line_received(QStringLiteral("MS Mode: 0"));  // no reading yet
    QCOMPARE(shown(), QStringList({"Sync role: setting Slave…", "roleUnknown", "VERIFYING…",
                                   "roleBadgeUnknown"}));
    // Mode 0 alone leaves the card verifying. The first reading after it proves that the Slave
    // still delivers data and confirms the role.
    emit link.measurement_received(reading());
    QCOMPARE(shown(), QStringList({"Sync role: SLAVE (SCB Sync In)", "roleSlave", "SLAVE / IN",
                                   "roleBadgeSlave"}));
    QVERIFY(panel.slave_button->property("active").toBool());
    QVERIFY(!panel.master_button->property("active").toBool());
    // From a confirmed Slave, a report of mode 1 shows Master directly, with no reading in
    // between.
    emit link.status_line_received(QStringLiteral("MS Mode: 1"));
    QCOMPARE(shown(), QStringList({"Sync role: MASTER (SCB Sync Out)", "roleMaster", "MASTER / OUT",
                                   "roleBadgeMaster"}));
    QVERIFY(panel.master_button->property("active").toBool());
    QVERIFY(!panel.slave_button->property("active").toBool());
    emit link.status_line_received(QStringLiteral("MS Mode: 3"));
    QCOMPARE(shown(), QStringList({"Sync role: External PPS / GPS", "roleUnknown", "OTHER",
                                   "roleBadgeUnknown"}));
    // Mode 3 matches neither button, so Master loses its mark; Slave lost its own in the step
    // before.
    QVERIFY(!panel.master_button->property("active").toBool());

    QStringList words;
    for (const QList<QVariant>& args : changed) words << args.at(0).toString();
    // Five inputs give four words, one for each change of role and none repeated.
    QCOMPARE(words, QStringList({"verifying_slave", "slave", "master", "other"}));
    QCOMPARE(panel.sync_role(), QStringLiteral("other"));
}

void SensorPanelRolesTest::syncPhrasesEmitEvents() {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    QSignalSpy events(&panel, &SensorPanel::sync_event);
    SensorLink& link = panel.link();
    emit link.status_line_received(QStringLiteral("#Sensors Sync Complete"));
    // A line that holds both phrases yields one event, and "sync complete" wins over "needs input
    // clock" although it stands later in the line.
    emit link.status_line_received(QStringLiteral("needs input clock, sensors sync complete"));
    // Upper case checks that the phrase is matched without regard to case.
    emit link.status_line_received(QStringLiteral("#Slave NEEDS INPUT CLOCK"));
    emit link.status_line_received(QStringLiteral("MS Mode: 1"));
    // Four lines but three events: a mode report is not a sync event. It still replaces the sensor
    // line on the card, as the last check shows.
    QCOMPARE(events.count(), 3);
    QCOMPARE(events.at(0).at(0).value<SyncEvent>(), SyncEvent::complete);
    QCOMPARE(events.at(1).at(0).value<SyncEvent>(), SyncEvent::complete);
    QCOMPARE(events.at(2).at(0).value<SyncEvent>(), SyncEvent::needs_clock);
    QCOMPARE(panel.sensor_status_label->text(), QStringLiteral("MS Mode: 1"));
}

void SensorPanelRolesTest::masterRequestAgainstSensor() {
    auto rig = connect_rig(test_support::start_sensor());
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));  // answer to the start-up query
    // Attached once the start-up role is known, so the three signals counted below all belong to
    // the request.
    QSignalSpy roles(&panel, &SensorPanel::sync_role_changed);
    panel.set_master();
    // The role is "master" before the request too. This wait relies on set_master() leaving that
    // role at once; otherwise it would pass before the exchange began, and the count of three
    // would fail.
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    QCOMPARE(roles.count(), 3);
    QCOMPARE(roles.at(0).at(0).toString(), QStringLiteral("setting_master"));
    QCOMPARE(roles.at(1).at(0).toString(), QStringLiteral("verifying_master"));
    QCOMPARE(
        panel.app_status_label->toolTip(),
        QStringLiteral("Master mode confirmed; scalar data continued after the mode response."));
    QVERIFY(panel.master_button->isEnabled() && panel.slave_button->isEnabled());
    QVERIFY(panel.master_button->property("active").toBool());
    // A timer left running after the confirmation could still end the finished request as a
    // timeout.
    QVERIFY(!role_timer(panel)->isActive());
    // The single space is the Master command; it is sent even though the sensor was Master
    // already.
    QCOMPARE(rig->commands(), QByteArray(" "));
}

void SensorPanelRolesTest::slaveWithoutClockRecoversThroughIsrError() {
    auto rig = connect_rig(test_support::start_sensor());
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    // The wait below reads this spy and not sync_role(), which says "master" before the request as
    // well. It tests for an empty list first because last() must not be called on one.
    QSignalSpy roles(&panel, &SensorPanel::sync_role_changed);
    QSignalSpy events(&panel, &SensorPanel::sync_event);
    panel.set_slave();
    // No cable: the sensor reports Slave, stops its data and reports the missing clock.
    QTRY_VERIFY(!roles.isEmpty() && roles.last().at(0).toString() == QLatin1String("master"));
    QStringList sequence;
    for (const QList<QVariant>& args : roles) sequence << args.at(0).toString();
    // The failed Slave request runs straight into the protective one: slave_failed is signalled
    // before setting_master, so listeners see the failure and not just the return to Master.
    QCOMPARE(sequence, QStringList({"setting_slave", "verifying_slave", "slave_failed",
                                    "setting_master", "verifying_master", "master"}));
    QCOMPARE(panel.app_status_label->toolTip(),
             QStringLiteral(
                 "Protective recovery succeeded: Master mode confirmed and scalar data resumed."));
    // "!" is the Slave request and the space the protective Master command, each written once.
    QCOMPARE(rig->commands(), QByteArray("! "));
    QCOMPARE(events.count(), 1);
    QCOMPARE(events.at(0).at(0).value<SyncEvent>(), SyncEvent::needs_clock);
    QVERIFY(!panel.controller().protective_recovery_active());
    QVERIFY(!panel.controller().slave_watch_armed());
}

void SensorPanelRolesTest::slaveReportingOtherModeFailsAtOnce() {
    auto rig = connect_rig(test_support::start_sensor());
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    // Set before the request, so the first mode reply already contradicts it: 2 reads as Other
    // where Slave was asked for.
    rig->sensor->set_mode_reply_override(2);
    panel.set_slave();
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("other"));
    QCOMPARE(panel.app_status_label->toolTip(),
             QStringLiteral("Mode change failed: requested Slave, sensor reports Other."));
    // No Slave was confirmed, so there is nothing to watch. The role stays "other", the controls
    // are free again and the timer is stopped.
    QVERIFY(!panel.controller().slave_watch_armed());
    QVERIFY(panel.master_button->isEnabled() && panel.reboot_button->isEnabled());
    QVERIFY(!role_timer(panel)->isActive());
}

// A wired, confirmed Slave whose data stops is returned to Master by the watch.
void SensorPanelRolesTest::silentSlaveRecoversAfterTimeout() {
    auto pair = test_support::start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    test_support::ManualTimers timers;
    // Only the receiving end moves into the rig. The other sensor stays in the pair for the whole
    // test, since it supplies the clock that the Slave needs.
    auto rig = connect_rig(std::move(pair.sync_in), &timers);
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    panel.set_slave();
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("slave"));
    QVERIFY(panel.controller().slave_watch_armed());

    // The data stops. Only once nothing more arrives does the clock move on; the watch ticks.
    rig->sensor->set_fault(SimulatedFault::silence);
    // Readings already on their way would renew the Slave's data time. The loop ends once 300 ms
    // pass without one, and clearing the spy keeps it small.
    QSignalSpy readings(&panel, &SensorPanel::measurement_received);
    while (readings.wait(300)) readings.clear();
    // Lifted so that the sensor can answer the Master command. No QTRY or qWait may come between
    // here and the second fire: a reading delivered there would count as fresh Slave data and put
    // the timeout off.
    rig->sensor->set_fault(SimulatedFault::none);
    const QString watch = QLatin1String(SensorController::SLAVE_WATCH_TIMER);
    // jump() moves the clock and fire() then runs the watch by name. At 4.5 s, just under the
    // limit, the watch must leave the Slave alone.
    timers.jump(4.5);
    QVERIFY(timers.fire(watch));
    QCOMPARE(panel.sync_role(), QStringLiteral("slave"));
    // Brings the silence to exactly the limit, 4.5 s plus 0.5 s, so reaching the timeout is enough
    // and it need not be passed.
    timers.jump(SensorPanel::SLAVE_SCALAR_TIMEOUT_S - 4.5);
    QVERIFY(timers.fire(watch));
    // Compared without waiting: the watch itself starts the recovery, before the sensor has
    // replied.
    QCOMPARE(panel.sync_role(), QStringLiteral("setting_master"));
    QVERIFY(panel.app_status_label->toolTip().startsWith(
        "No continuous scalar magnetic data has been received from the Slave sensor for five "
        "seconds."));

    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    QCOMPARE(panel.app_status_label->toolTip(),
             QStringLiteral(
                 "Protective recovery succeeded: Master mode confirmed and scalar data resumed."));
    QCOMPARE(rig->commands(), QByteArray("! "));
    // The sensor's own mode is checked as well, so the card's display is not the only evidence of
    // the return to Master.
    QCOMPARE(rig->sensor->mode(), 1);
}

QTEST_MAIN(SensorPanelRolesTest)
#include "test_sensor_panel_roles.moc"
