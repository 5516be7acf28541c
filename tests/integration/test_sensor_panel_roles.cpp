#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "sensor_fixture.h"
#include "sensor_panel.h"

namespace {

// A card connected to a simulated sensor, with a host clock that moves only when told.
struct Rig {
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SensorPanel> panel;
    double now = 1000.0;

    // What the card wrote besides the two post-connect queries (double quote and "s").
    QByteArray commands() const {
        QByteArray bytes = sensor->received_bytes();
        bytes.replace('"', QByteArray()).replace('s', QByteArray());
        return bytes;
    }
};

std::unique_ptr<Rig> connect_rig(const SimulatedSensorConfig& config = {},
                                 SimulatedFault fault = SimulatedFault::none) {
    auto rig = std::make_unique<Rig>();
    rig->sensor = test_support::start_sensor(config);
    if (!rig->sensor) return nullptr;
    rig->sensor->set_fault(fault);
    rig->panel = std::make_unique<SensorPanel>(QStringLiteral("Sensor B"),
                                               [](const QString&, SensorPanel*) { return true; });
    Rig* raw = rig.get();
    rig->panel->set_clock([raw] { return raw->now; });
    rig->panel->set_ports({{rig->sensor->device_path(), QString()}});
    rig->panel->connect();
    QSignalSpy changed(rig->panel.get(), &SensorPanel::connection_changed);
    if (!changed.wait(5000) || !rig->panel->connected_port()) return nullptr;
    return rig;
}

// A sensor that answers nothing: the test plays its replies through the card's slots.
std::unique_ptr<Rig> quiet_rig() { return connect_rig({}, SimulatedFault::silence); }

NORVMeasurement reading() {
    NORVMeasurement measurement;
    measurement.value_nt = 49000.0;
    measurement.timestamp_ms = 1000;
    return measurement;
}

// Steps: "master", "slave" (the role requests), "data" (one reading), "timeout" (confirmation
// timer), "line:<status line>", "wait:<seconds>" (the clock moves on, then the watch ticks once),
// "fail:<bytes>" (the worker reports a failed write), "complete" (the sensors report a sync).
void run_steps(Rig& rig, const QStringList& steps) {
    SensorPanel& panel = *rig.panel;
    for (const QString& step : steps) {
        if (step == QLatin1String("master")) {
            panel.set_master();
        } else if (step == QLatin1String("slave")) {
            panel.set_slave();
        } else if (step == QLatin1String("data")) {
            panel._on_measurement(reading());
        } else if (step == QLatin1String("timeout")) {
            panel._on_role_command_timeout();
        } else if (step.startsWith(QLatin1String("line:"))) {
            panel._on_status_line(step.mid(5));
        } else if (step.startsWith(QLatin1String("wait:"))) {
            rig.now += step.mid(5).toDouble();
            panel._check_slave_data_continuity();
        } else if (step.startsWith(QLatin1String("fail:"))) {
            panel._on_command_write_failed(step.mid(5).toLatin1(), QStringLiteral("timed out"));
        } else if (step == QLatin1String("complete")) {
            panel.note_sync_complete();
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
}

}  // namespace

class SensorPanelRolesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void roleTransitions_data();
    void roleTransitions();
    void roleLooks_data();
    void roleLooks();
    void confirmationIntervalFollowsDataRate_data();
    void confirmationIntervalFollowsDataRate();
    void syncTriggerOnlyFromConfirmedMaster();
    void writtenCommandMessages_data();
    void writtenCommandMessages();
    void syncPhrasesEmitEvents();
    void masterRequestAgainstSensor();
    void slaveWithoutClockRecoversThroughIsrError();
    void slaveReportingOtherModeFailsAtOnce();
    void silentSlaveRecoversAfterTimeout();
    void writtenReportKeepsTheRecoveryOutcome_data();
    void writtenReportKeepsTheRecoveryOutcome();
    void unverifiedSlaveIsAskedOnceDataFlow_data();
    void unverifiedSlaveIsAskedOnceDataFlow();
    void lostInputClockIsRememberedUntilRoleAndSyncConfirmed_data();
    void lostInputClockIsRememberedUntilRoleAndSyncConfirmed();
};

void SensorPanelRolesTest::initTestCase() { register_serial_metatypes(); }

void SensorPanelRolesTest::roleTransitions_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("watch_armed");

    const QString master = QStringLiteral("line:#Master MS Mode: 1");
    const QString slave = QStringLiteral("line:#Slave MS Mode: 0");
    const QString isr = QStringLiteral("line:ISR.Er1");
    const QString protective_queued = QStringLiteral(
        " Protective Master command queued; waiting for Master MS Mode:1 and resumed scalar data.");

    QTest::newRow("master confirmed by report then data")
        << QStringList{"master", master, "data"} << "master"
        << "Master mode confirmed; scalar data continued after the mode response."
        << QByteArray(" ") << false;
    QTest::newRow("data before the report confirms nothing")
        << QStringList{"master", "data", "data"} << "setting_master"
        << "Master command queued; waiting for the sensor's mode response and continued scalar "
           "data…"
        << QByteArray(" ") << false;
    QTest::newRow("report then no data: timeout")
        << QStringList{"master", master, "timeout"} << "unknown"
        << "Master mode was not confirmed by both a matching mode response and continued scalar "
           "data. Controls restored."
        << QByteArray(" ") << false;
    QTest::newRow("second request while one is pending")
        << QStringList{"master", "slave"} << "setting_master"
        << "A mode change is already waiting for confirmation." << QByteArray(" ") << false;
    QTest::newRow("slave answered by mode 2")
        << QStringList{"slave", "line:#External PPS MS Mode: 2"} << "other"
        << "Mode change failed: requested Slave, sensor reports Other." << QByteArray("!") << false;
    QTest::newRow("slave without any report: timeout")
        << QStringList{"slave", "timeout", "wait:6"} << "unknown"
        << "Slave mode has not yet been verified. Protective Master is triggered only by ISR.Er1 "
           "or a five-second loss of scalar data while the sensor is identified as Slave."
        << QByteArray("!") << false;
    QTest::newRow("slave timeout after its report keeps watching")
        << QStringList{"slave", slave, "timeout", "data"} << "verifying_slave"
        << "Slave mode has not yet been verified. Protective Master is triggered only by ISR.Er1 "
           "or a five-second loss of scalar data while the sensor is identified as Slave."
        << QByteArray("!") << true;
    QTest::newRow("slave report then silence: protective recovery")
        << QStringList{"slave", slave, "timeout", "wait:4", "wait:1"} << "setting_master"
        << "No continuous scalar magnetic data has been received from the Slave sensor for five "
           "seconds." +
               protective_queued
        << QByteArray("! ") << false;
    QTest::newRow("watch measures from the latest reading")
        << QStringList{"data", slave, "wait:4", "data", "wait:4.9"} << "slave"
        << "" << QByteArray() << true;
    QTest::newRow("isr error during slave request")
        << QStringList{"slave", slave, isr} << "setting_master"
        << "Slave mode failed: sensor reported ISR.Er1 and scalar streaming cannot be trusted. "
           "Connect the sync cable before retrying." +
               protective_queued
        << QByteArray("! ") << false;
    QTest::newRow("protective recovery succeeds")
        << QStringList{"slave", slave, isr, master, "data"} << "master"
        << "Protective recovery succeeded: Master mode confirmed and scalar data resumed."
        << QByteArray("! ") << false;
    QTest::newRow("protective recovery times out")
        << QStringList{"slave", slave, isr, "timeout"} << "recovery_failed"
        << "Protective Master command was sent, but Master mode and continued scalar data were "
           "not confirmed. Reboot or power-cycle this sensor."
        << QByteArray("! ") << false;
    QTest::newRow("isr error and mode 0 on one line")
        << QStringList{"slave", "line:#ISR.Er1 Slave MS Mode: 0"} << "recovery_failed"
        << "Protective Master recovery failed: sensor reports Slave mode." << QByteArray("! ")
        << true;
    QTest::newRow("second isr error during recovery sends nothing more")
        << QStringList{"slave", slave, isr, isr} << "setting_master"
        << "Sensor reported ISR.Er1, but no Slave transition is active; no protective mode change "
           "was sent."
        << QByteArray("! ") << false;
    QTest::newRow("isr error outside slave operation")
        << QStringList{"data", master, isr} << "master"
        << "Sensor reported ISR.Er1, but no Slave transition is active; no protective mode change "
           "was sent."
        << QByteArray() << false;
    QTest::newRow("master button disarms the watch")
        << QStringList{"data", slave, "master", "wait:10"} << "setting_master"
        << "Master command queued; waiting for the sensor's mode response and continued scalar "
           "data…"
        << QByteArray(" ") << false;
    QTest::newRow("unsolicited slave report without recent data")
        << QStringList{slave} << "verifying_slave"
        << "Sensor reports Slave mode; waiting for live scalar data to verify operation."
        << QByteArray() << true;
    QTest::newRow("unsolicited report confirmed by the next reading")
        << QStringList{slave, "data"} << "slave"
        << "Slave mode confirmed with live scalar data." << QByteArray() << true;
    QTest::newRow("unsolicited report after the recent window")
        << QStringList{"data", "wait:2.01", master} << "verifying_master"
        << "Sensor reports Master mode; waiting for live scalar data to verify operation."
        << QByteArray() << false;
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
    QTest::newRow("failed protective write")
        << QStringList{"slave", slave, isr, "fail: "} << "recovery_failed"
        << "Serial write failed for b' ': timed out" << QByteArray("! ") << false;
    QTest::newRow("failed write outside recovery keeps the role")
        << QStringList{"slave", slave, "fail:!"} << "verifying_slave"
        << "Serial write failed for b'!': timed out" << QByteArray("!") << false;
}

void SensorPanelRolesTest::roleTransitions() {
    QFETCH(QStringList, steps);
    QFETCH(QString, role);
    QFETCH(QString, message);
    QFETCH(QByteArray, sent);
    QFETCH(bool, watch_armed);
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel.show_app_message(QString());

    run_steps(*rig, steps);

    QCOMPARE(panel.sync_role(), role);
    QCOMPARE(panel.app_status_label->toolTip(),
             message.isEmpty() ? QStringLiteral("Ready") : message);
    QCOMPARE(panel._slave_watch_started_at.has_value(), watch_armed);
    // The role buttons stay locked exactly while a request waits for its confirmation.
    const bool waiting = panel._pending_role.has_value();
    QCOMPARE(waiting,
             role.startsWith(QLatin1String("setting_")) ||
                 (role.startsWith(QLatin1String("verifying_")) && panel._pending_role_confirmed));
    QCOMPARE(panel.master_button->isEnabled(), !waiting);
    QCOMPARE(panel._role_command_timeout->isActive(), waiting);
    QTRY_COMPARE(rig->commands(), sent);
}

void SensorPanelRolesTest::roleLooks_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("label_name");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("badge_name");
    QTest::newRow("master") << "master"
                            << "Sync role: MASTER (SCB Sync Out)"
                            << "roleMaster"
                            << "MASTER / OUT"
                            << "roleBadgeMaster";
    QTest::newRow("slave") << "slave"
                           << "Sync role: SLAVE (SCB Sync In)"
                           << "roleSlave"
                           << "SLAVE / IN"
                           << "roleBadgeSlave";
    QTest::newRow("verifying slave") << "verifying_slave"
                                     << "Sync role: setting Slave…"
                                     << "roleUnknown"
                                     << "VERIFYING…"
                                     << "roleBadgeUnknown";
    QTest::newRow("setting master") << "setting_master"
                                    << "Sync role: setting Master…"
                                    << "roleUnknown"
                                    << "SETTING…"
                                    << "roleBadgeUnknown";
    QTest::newRow("recovery failed") << "recovery_failed"
                                     << "Sync role: MASTER RECOVERY FAILED"
                                     << "roleUnknown"
                                     << "RECOVERY FAILED"
                                     << "roleBadgeUnknown";
    QTest::newRow("other") << "other"
                           << "Sync role: External PPS / GPS"
                           << "roleUnknown"
                           << "OTHER"
                           << "roleBadgeUnknown";
    QTest::newRow("unlisted word") << "bogus"
                                   << "Sync role: unknown"
                                   << "roleUnknown"
                                   << "MODE: ?"
                                   << "roleBadgeUnknown";
}

void SensorPanelRolesTest::roleLooks() {
    QFETCH(QString, role);
    QFETCH(QString, label);
    QFETCH(QString, label_name);
    QFETCH(QString, badge);
    QFETCH(QString, badge_name);
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    QSignalSpy changed(&panel, &SensorPanel::sync_role_changed);
    panel._set_sync_role(QStringLiteral("slave"));  // a different look first
    panel._set_sync_role(role);
    QCOMPARE(panel.role_label->text(), label);
    QCOMPARE(panel.role_label->objectName(), label_name);
    QCOMPARE(panel.role_badge->text(), badge);
    QCOMPARE(panel.role_badge->objectName(), badge_name);
    QCOMPARE(panel.master_button->property("active").toBool(), role == QLatin1String("master"));
    QCOMPARE(panel.slave_button->property("active").toBool(), role == QLatin1String("slave"));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.last().at(0).toString(), role);
}

void SensorPanelRolesTest::confirmationIntervalFollowsDataRate_data() {
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("interval_ms");
    QTest::addColumn<double>("window_s");
    QTest::newRow("no rate") << "" << 3000 << 2.0;
    QTest::newRow("4 ms") << "#Data rate: 4" << 3000 << 2.0;
    QTest::newRow("rate 0 counts as 4 ms") << "#Data rate: 0" << 3000 << 2.0;
    QTest::newRow("1000 ms") << "#Data rate: 1000" << 3500 << 2.5;
    QTest::newRow("2000 ms") << "#Data rate: 2000" << 5500 << 5.0;
}

void SensorPanelRolesTest::confirmationIntervalFollowsDataRate() {
    QFETCH(QString, report);
    QFETCH(int, interval_ms);
    QFETCH(double, window_s);
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    if (!report.isEmpty()) panel._on_status_line(report);
    panel.set_master();
    QCOMPARE(panel._role_command_timeout->interval(), interval_ms);

    // A reading exactly one window old is still recent; a moment later it is not.
    panel._on_measurement(reading());
    rig->now += window_s;
    QVERIFY(panel._scalar_stream_is_recent());
    rig->now += 0.001;
    QVERIFY(!panel._scalar_stream_is_recent());
}

void SensorPanelRolesTest::syncTriggerOnlyFromConfirmedMaster() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QVERIFY(!panel.send_sync_trigger());  // unknown
    panel.set_master();
    QVERIFY(!panel.send_sync_trigger());  // setting_master
    panel._on_status_line(QStringLiteral("#Master MS Mode: 1"));
    QVERIFY(!panel.send_sync_trigger());  // verifying_master
    panel._on_measurement(reading());
    QCOMPARE(panel.sync_role(), QStringLiteral("master"));
    QVERIFY(panel.send_sync_trigger());
    QTRY_COMPARE(rig->commands(), QByteArray(" T"));
    panel._on_status_line(QStringLiteral("#Slave MS Mode: 0"));  // slave: no trigger
    QVERIFY(!panel.send_sync_trigger());
}

void SensorPanelRolesTest::writtenCommandMessages_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("protective");
    QTest::addColumn<QString>("message");  // empty: the line is left alone
    QTest::newRow("reboot") << QByteArray("e") << false
                            << "Reboot command written to the serial port; waiting 3 seconds "
                               "before restoring controls.";
    QTest::newRow("slave") << QByteArray("!") << false
                           << "Slave command written; waiting for mode response and scalar data.";
    QTest::newRow("master, also typed by hand")
        << QByteArray(" ") << false
        << "Master command written; waiting for mode response and scalar data.";
    QTest::newRow("protective master")
        << QByteArray(" ") << true
        << "Protective Master command written; waiting for Master MS Mode:1 and resumed scalar "
           "data.";
    QTest::newRow("other bytes") << QByteArray("T") << false << "";
    QTest::newRow("space inside a longer command") << QByteArray(" !") << false << "";
}

void SensorPanelRolesTest::writtenCommandMessages() {
    QFETCH(QByteArray, command);
    QFETCH(bool, protective);
    QFETCH(QString, message);
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    panel._protective_master_recovery = protective;
    panel.show_app_message(QStringLiteral("before"));
    panel._on_command_written(command);
    QCOMPARE(panel.app_status_label->toolTip(),
             message.isEmpty() ? QStringLiteral("before") : message);
}

void SensorPanelRolesTest::syncPhrasesEmitEvents() {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    QSignalSpy events(&panel, &SensorPanel::sync_event);
    panel._on_status_line(QStringLiteral("#Sensors Sync Complete"));
    panel._on_status_line(QStringLiteral("needs input clock, sensors sync complete"));
    panel._on_status_line(QStringLiteral("#Slave NEEDS INPUT CLOCK"));
    panel._on_status_line(QStringLiteral("MS Mode: 1"));
    QCOMPARE(events.count(), 3);
    QCOMPARE(events.at(0).at(0).toString(), QStringLiteral("complete"));
    QCOMPARE(events.at(1).at(0).toString(), QStringLiteral("complete"));
    QCOMPARE(events.at(2).at(0).toString(), QStringLiteral("needs_clock"));
    QCOMPARE(panel.sensor_status_label->text(), QStringLiteral("MS Mode: 1"));
}

void SensorPanelRolesTest::masterRequestAgainstSensor() {
    auto rig = connect_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));  // answer to the start-up query
    QSignalSpy roles(&panel, &SensorPanel::sync_role_changed);
    panel.set_master();
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    QCOMPARE(roles.count(), 3);
    QCOMPARE(roles.at(0).at(0).toString(), QStringLiteral("setting_master"));
    QCOMPARE(roles.at(1).at(0).toString(), QStringLiteral("verifying_master"));
    QCOMPARE(
        panel.app_status_label->toolTip(),
        QStringLiteral("Master mode confirmed; scalar data continued after the mode response."));
    QVERIFY(panel.master_button->isEnabled() && panel.slave_button->isEnabled());
    QVERIFY(panel.master_button->property("active").toBool());
    QVERIFY(!panel._role_command_timeout->isActive());
    QCOMPARE(rig->commands(), QByteArray(" "));
}

void SensorPanelRolesTest::slaveWithoutClockRecoversThroughIsrError() {
    auto rig = connect_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    QSignalSpy roles(&panel, &SensorPanel::sync_role_changed);
    QSignalSpy events(&panel, &SensorPanel::sync_event);
    panel.set_slave();
    // No cable: the sensor reports Slave, stops its data and reports the missing clock.
    QTRY_VERIFY(!roles.isEmpty() && roles.last().at(0).toString() == QLatin1String("master"));
    QStringList sequence;
    for (const QList<QVariant>& args : roles) sequence << args.at(0).toString();
    QCOMPARE(sequence, QStringList({"setting_slave", "verifying_slave", "slave_failed",
                                    "setting_master", "verifying_master", "master"}));
    QCOMPARE(panel.app_status_label->toolTip(),
             QStringLiteral(
                 "Protective recovery succeeded: Master mode confirmed and scalar data resumed."));
    QCOMPARE(rig->commands(), QByteArray("! "));
    QCOMPARE(events.count(), 1);
    QCOMPARE(events.at(0).at(0).toString(), QStringLiteral("needs_clock"));
    QVERIFY(!panel._protective_master_recovery);
    QVERIFY(!panel._slave_watch_started_at);
}

void SensorPanelRolesTest::slaveReportingOtherModeFailsAtOnce() {
    auto rig = connect_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    rig->sensor->set_mode_reply_override(2);
    panel.set_slave();
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("other"));
    QCOMPARE(panel.app_status_label->toolTip(),
             QStringLiteral("Mode change failed: requested Slave, sensor reports Other."));
    QVERIFY(!panel._slave_watch_started_at);
    QVERIFY(panel.master_button->isEnabled() && panel.reboot_button->isEnabled());
    QVERIFY(!panel._role_command_timeout->isActive());
}

// A wired, confirmed Slave whose data stops is returned to Master by the watch.
void SensorPanelRolesTest::silentSlaveRecoversAfterTimeout() {
    auto pair = test_support::start_wired_pair();
    QVERIFY(pair.sync_out && pair.sync_in);
    Rig rig;
    rig.sensor = std::move(pair.sync_in);
    rig.panel = std::make_unique<SensorPanel>(QStringLiteral("Sensor B"),
                                              [](const QString&, SensorPanel*) { return true; });
    rig.panel->set_clock([&rig] { return rig.now; });
    rig.panel->set_ports({{rig.sensor->device_path(), QString()}});
    rig.panel->connect();
    SensorPanel& panel = *rig.panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    panel.set_slave();
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("slave"));
    QVERIFY(panel._slave_watch_started_at);

    // The data stops. Only once nothing more arrives does the clock jump five seconds.
    rig.sensor->set_fault(SimulatedFault::silence);
    QSignalSpy readings(&panel, &SensorPanel::measurement_received);
    while (readings.wait(300)) readings.clear();
    rig.sensor->set_fault(SimulatedFault::none);
    rig.now += 4.5;
    panel._check_slave_data_continuity();
    QCOMPARE(panel.sync_role(), QStringLiteral("slave"));
    rig.now += SensorPanel::SLAVE_SCALAR_TIMEOUT_S - 4.5;
    panel._check_slave_data_continuity();
    QCOMPARE(panel.sync_role(), QStringLiteral("setting_master"));
    QVERIFY(panel.app_status_label->toolTip().startsWith(
        "No continuous scalar magnetic data has been received from the Slave sensor for five "
        "seconds."));

    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    QCOMPARE(panel.app_status_label->toolTip(),
             QStringLiteral(
                 "Protective recovery succeeded: Master mode confirmed and scalar data resumed."));
    QCOMPARE(rig.commands(), QByteArray("! "));
    QCOMPARE(rig.sensor->mode(), 1);
}

// What the card says once the worker has reported the protective Master command written.
void SensorPanelRolesTest::writtenReportKeepsTheRecoveryOutcome_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("message");
    QTest::newRow("the cause of the recovery stays in view")
        << QStringList{"slave", "line:#Slave MS Mode: 0", "line:ISR.Er1"} << "setting_master"
        << "Slave mode failed: sensor reported ISR.Er1 and scalar streaming cannot be trusted. "
           "Connect the sync cable before retrying. Protective Master command written; waiting "
           "for Master MS Mode:1 and resumed scalar data.";
    QTest::newRow("a recovery that ended on the same line stays ended")
        << QStringList{"slave", "line:#ISR.Er1 Slave MS Mode: 0"} << "recovery_failed"
        << "Protective Master recovery failed: sensor reports Slave mode.";
}

void SensorPanelRolesTest::writtenReportKeepsTheRecoveryOutcome() {
    QFETCH(QStringList, steps);
    QFETCH(QString, role);
    QFETCH(QString, message);
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QSignalSpy written(panel._worker, &SerialConnection::command_written);
    run_steps(*rig, steps);
    QTRY_VERIFY(std::any_of(written.begin(), written.end(), [](const QList<QVariant>& args) {
        return args.at(0).toByteArray() == " ";
    }));
    // The spy hears the worker at once; the card's queued slot runs with the next events.
    QCoreApplication::processEvents();
    QCOMPARE(panel.sync_role(), role);
    QCOMPARE(panel.app_status_label->toolTip(), message);
}

void SensorPanelRolesTest::unverifiedSlaveIsAskedOnceDataFlow_data() {
    QTest::addColumn<QStringList>("answer");  // steps after the first reading
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("message");
    QTest::newRow("a working Slave is confirmed")
        << QStringList{"line:#Slave MS Mode: 0", "data"} << "slave"
        << "Slave mode confirmed with live scalar data.";
    QTest::newRow("no answer: the card says what to do")
        << QStringList{"data", "query timeout", "data"} << "verifying_slave"
        << "Slave mode could not be verified: the sensor did not answer the mode query. Press "
           "SYNC IN → SLAVE again.";
}

// A Slave request whose report came but whose data came only after the confirmation time-out.
void SensorPanelRolesTest::unverifiedSlaveIsAskedOnceDataFlow() {
    QFETCH(QStringList, answer);
    QFETCH(QString, role);
    QFETCH(QString, message);
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("\"s"));  // start-up queries
    run_steps(*rig, {"slave", "line:#Slave MS Mode: 0", "timeout"});
    QCOMPARE(panel.sync_role(), QStringLiteral("verifying_slave"));
    run_steps(*rig, {"data"});
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("\"s!\""));
    QVERIFY(panel._mode_query_timeout->isActive());
    for (const QString& step : answer) {
        if (step == QLatin1String("query timeout")) {
            panel._mode_query_timeout->stop();
            panel._on_mode_query_timeout();
        } else {
            run_steps(*rig, {step});
        }
    }
    QCOMPARE(panel.sync_role(), role);
    QCOMPARE(panel.app_status_label->toolTip(), message);
    QVERIFY(!panel._mode_query_timeout->isActive());
    // One query only, however much data follows.
    run_steps(*rig, {"data", "data"});
    QTest::qWait(100);
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("\"s!\""));
}

void SensorPanelRolesTest::lostInputClockIsRememberedUntilRoleAndSyncConfirmed_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("lost");
    QTest::addColumn<QList<bool>>("signalled");
    const QString slave = QStringLiteral("line:#Slave MS Mode: 0");
    const QString master = QStringLiteral("line:#Master MS Mode: 1");
    const QString no_clock = QStringLiteral("line:#Slave needs input clock");
    const QList<bool> lost_once = {true};
    const QList<bool> lost_and_found = {true, false};
    QTest::newRow("a confirmed Slave loses its clock")
        << QStringList{"data", slave, no_clock} << true << lost_once;
    QTest::newRow("a sync alone does not confirm the role")
        << QStringList{"data", slave, no_clock, "complete"} << true << lost_once;
    QTest::newRow("the role confirmed again, then a sync")
        << QStringList{"data", slave, no_clock, "data", slave, "complete"} << false
        << lost_and_found;
    QTest::newRow("a sync before the role is confirmed again does not count")
        << QStringList{"data", slave, no_clock, "complete", "data", slave} << true << lost_once;
    QTest::newRow("ISR error of a Slave, recovered to Master, then a sync")
        << QStringList{"data", slave, "line:ISR.Er1", master, "data", "complete"} << false
        << lost_and_found;
    QTest::newRow("ISR error of a Slave, recovery under way")
        << QStringList{"data", slave, "line:ISR.Er1", "complete"} << true << lost_once;
    QTest::newRow("a missing clock reported outside Slave operation")
        << QStringList{"data", master, no_clock} << true << lost_once;
    QTest::newRow("ISR error outside Slave operation")
        << QStringList{"data", master, "line:ISR.Er1", "complete"} << false << QList<bool>();
    QTest::newRow("a reconnect does not restore the clock")
        << QStringList{"data", slave, no_clock, "reconnect"} << true << lost_once;
}

void SensorPanelRolesTest::lostInputClockIsRememberedUntilRoleAndSyncConfirmed() {
    QFETCH(QStringList, steps);
    QFETCH(bool, lost);
    QFETCH(QList<bool>, signalled);
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QSignalSpy changes(&panel, &SensorPanel::sync_clock_lost_changed);
    for (const QString& step : steps) {
        if (step == QLatin1String("reconnect")) {
            panel.disconnect();
            QTRY_VERIFY(!panel.active_port());
            panel.connect();
            QTRY_VERIFY(panel.connected_port());
        } else {
            run_steps(*rig, {step});
        }
    }
    QCOMPARE(panel.sync_clock_lost(), lost);
    QList<bool> emitted;
    for (const QList<QVariant>& args : changes) emitted << args.at(0).toBool();
    QCOMPARE(emitted, signalled);
}

QTEST_MAIN(SensorPanelRolesTest)
#include "test_sensor_panel_roles.moc"
