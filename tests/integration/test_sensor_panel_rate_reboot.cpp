#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "sensor_fixture.h"
#include "sensor_panel.h"

namespace {

struct Rig {
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SensorPanel> panel;
};

// A card connected to a simulated sensor, after the two start-up queries went out; what the
// sensor received so far is forgotten.
std::unique_ptr<Rig> connect_rig(const SimulatedSensorConfig& config = {},
                                 SimulatedFault fault = SimulatedFault::none) {
    auto rig = std::make_unique<Rig>();
    rig->sensor = test_support::start_sensor(config);
    if (!rig->sensor) return nullptr;
    rig->sensor->set_fault(fault);
    rig->panel = std::make_unique<SensorPanel>(QStringLiteral("Sensor A"),
                                               [](const QString&, SensorPanel*) { return true; });
    rig->panel->set_ports({{rig->sensor->device_path(), QString()}});
    rig->panel->connect();
    QSignalSpy changed(rig->panel.get(), &SensorPanel::connection_changed);
    if (!changed.wait(5000) || !rig->panel->connected_port()) return nullptr;
    QElapsedTimer waited;
    waited.start();
    while (rig->sensor->received_bytes() != "\"s" && waited.elapsed() < 5000) QTest::qWait(20);
    rig->sensor->clear_received_bytes();
    return rig;
}

// A sensor that answers nothing: the test plays its replies through the card's slots.
std::unique_ptr<Rig> quiet_rig() { return connect_rig({}, SimulatedFault::silence); }

NORVMeasurement reading(bool timestamped) {
    NORVMeasurement measurement;
    measurement.value_nt = 49000.0;
    if (timestamped) measurement.timestamp_ms = 5000;
    return measurement;
}

void feed(SensorPanel& panel, int count, bool timestamped) {
    for (int i = 0; i < count; ++i) panel._on_measurement(reading(timestamped));
}

void choose_rate(SensorPanel& panel, int rate_ms) {
    panel.data_rate_combo->setCurrentIndex(panel.data_rate_combo->findData(rate_ms));
}

QString app_message(const SensorPanel& panel) { return panel.app_status_label->toolTip(); }

}  // namespace

class SensorPanelRateRebootTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void timestampStateFollowsReadings();
    void timestampStateIsSignalledBeforeTheReading();
    void enableTimestampOnlyFromMissing();
    void enableTimestampAgainstSensor();
    void dataRateReports_data();
    void dataRateReports();
    void unreadableDataRateReportsChangeNothing_data();
    void unreadableDataRateReportsChangeNothing();
    void setRateWithoutKnownRateQueriesFirst();
    void setRateToCurrentRateSendsNothing();
    void setRateStepsToTargetAgainstSensor();
    void setRateGivesUpAfterTenSteps();
    void setRateWithoutAcknowledgement();
    void setRateSendsOneCommandAtATime();
    void rebootTimelineAgainstSensor();
    void rebootWithoutDataResuming();
    void rebootVerdict_data();
    void rebootVerdict();
    void framesFromBeforeTheRebootDoNotCount();
    void slowRebootIsAskedAgain();
    void rebootQueriesAreBounded();
    void closingDuringRebootWaitRestoresNothing();
    void rebootDuringRateChangeLetsAckTimerExpire();
};

void SensorPanelRateRebootTest::initTestCase() { register_serial_metatypes(); }

void SensorPanelRateRebootTest::timestampStateFollowsReadings() {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    feed(panel, 4, false);
    QCOMPARE(panel.timestamp_state(), QStringLiteral("unknown"));
    QVERIFY(panel.enable_timestamp_button->isHidden());
    feed(panel, 1, false);
    QCOMPARE(panel.timestamp_state(), QStringLiteral("missing"));
    QCOMPARE(panel.timestamp_label->text(),
             QStringLiteral("MS timestamp unavailable — plotting disabled"));
    QCOMPARE(panel.timestamp_label->objectName(), QStringLiteral("timestampMissing"));
    QVERIFY(!panel.enable_timestamp_button->isHidden());
    QVERIFY(panel.enable_timestamp_button->isEnabled());

    feed(panel, 1, true);
    QCOMPARE(panel.timestamp_state(), QStringLiteral("available"));
    QCOMPARE(panel.timestamp_label->text(), QStringLiteral("MS timestamp available"));
    QCOMPARE(panel.timestamp_label->objectName(), QStringLiteral("timestampAvailable"));
    QVERIFY(panel.enable_timestamp_button->isHidden());

    // A timestamped reading resets the streak: four more missing ones change nothing.
    feed(panel, 4, false);
    QCOMPARE(panel.timestamp_state(), QStringLiteral("available"));
}

void SensorPanelRateRebootTest::timestampStateIsSignalledBeforeTheReading() {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    QStringList log;
    QObject::connect(&panel, &SensorPanel::timestamp_state_changed, &panel,
                     [&](const QString& state) { log << state; });
    QObject::connect(&panel, &SensorPanel::measurement_received, &panel,
                     [&](const NORVMeasurement& m) { log << (m.timestamp_ms ? "ts" : "no-ts"); });
    feed(panel, 5, false);
    feed(panel, 2, true);
    QCOMPARE(log, QStringList({"no-ts", "no-ts", "no-ts", "no-ts", "missing", "no-ts", "available",
                               "ts", "ts"}));
}

void SensorPanelRateRebootTest::enableTimestampOnlyFromMissing() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel.show_app_message(QStringLiteral("before"));
    panel.enable_ms_timestamp();  // "unknown": nothing
    feed(panel, 5, false);
    panel.enable_timestamp_button->click();
    QCOMPARE(panel.timestamp_state(), QStringLiteral("enabling"));
    QCOMPARE(panel.timestamp_label->text(), QStringLiteral("Enabling MS timestamp…"));
    QVERIFY(!panel.enable_timestamp_button->isHidden());
    QVERIFY(!panel.enable_timestamp_button->isEnabled());
    panel.enable_ms_timestamp();  // "enabling": nothing

    // Five more readings without a timestamp give "missing" before the check; press again.
    feed(panel, 4, false);
    QCOMPARE(panel.timestamp_state(), QStringLiteral("enabling"));
    feed(panel, 1, false);
    QCOMPARE(panel.timestamp_state(), QStringLiteral("missing"));
    QVERIFY(panel.enable_timestamp_button->isEnabled());
    panel.enable_timestamp_button->click();
    QCOMPARE(panel.timestamp_state(), QStringLiteral("enabling"));

    // The check after the toggle finds no timestamps yet.
    panel._timestamp_enable_timeout();
    QCOMPARE(panel.timestamp_state(), QStringLiteral("missing"));
    feed(panel, 1, true);
    panel.enable_ms_timestamp();                             // "available": nothing
    QCOMPARE(app_message(panel), QStringLiteral("before"));  // "m" is never announced
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("mm"));
    QTest::qWait(100);
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("mm"));
}

void SensorPanelRateRebootTest::enableTimestampAgainstSensor() {
    SimulatedSensorConfig config;
    config.timestamps_enabled = false;
    config.data_rate_ms = 64;  // few readings in flight while the toggle travels
    auto rig = connect_rig(config);
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.timestamp_state(), QStringLiteral("missing"));
    QSignalSpy states(&panel, &SensorPanel::timestamp_state_changed);
    panel.enable_timestamp_button->click();
    QTRY_COMPARE(panel.timestamp_state(), QStringLiteral("available"));
    QCOMPARE(states.count(), 2);
    QCOMPARE(states.at(0).at(0).toString(), QStringLiteral("enabling"));
    QVERIFY(rig->sensor->timestamps_enabled());
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("m"));
    // The pending 2000 ms check finds the state no longer "enabling".
    panel._timestamp_enable_timeout();
    QCOMPARE(panel.timestamp_state(), QStringLiteral("available"));
}

void SensorPanelRateRebootTest::dataRateReports_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("rate_ms");
    QTest::addColumn<QString>("label");
    QTest::newRow("integer") << "#Data rate: 4" << 4 << "Current: 4 ms";
    QTest::newRow("fraction rounds up") << "#Data rate: 7.8125" << 8 << "Current: 7.8125 ms";
    QTest::newRow("tie to even, down") << "#Data rate: 2.5" << 2 << "Current: 2.5 ms";
    QTest::newRow("tie to even, up") << "#Data rate: 3.5" << 4 << "Current: 3.5 ms";
    QTest::newRow("62.5 gives 62") << "#DATA RATE: 62.5 ms" << 62 << "Current: 62.5 ms";
    QTest::newRow("thousands without grouping")
        << "#Data rate: 1000." << 1000 << "Current: 1000 ms";
}

void SensorPanelRateRebootTest::dataRateReports() {
    QFETCH(QString, line);
    QFETCH(int, rate_ms);
    QFETCH(QString, label);
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    QSignalSpy changed(&panel, &SensorPanel::data_rate_changed);
    panel._on_status_line(line);
    panel._on_status_line(line);  // an unchanged rate is reported again
    QCOMPARE(panel.data_rate_ms(), std::optional<int>(rate_ms));
    QCOMPARE(panel.current_rate_label->text(), label);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).value<std::optional<int>>(), std::optional<int>(rate_ms));
}

void SensorPanelRateRebootTest::unreadableDataRateReportsChangeNothing_data() {
    QTest::addColumn<QString>("run");
    QTest::newRow("lone point") << ".";
    QTest::newRow("two points") << "1.2.3";
    QTest::newRow("beyond a double") << QString(400, QLatin1Char('9'));
    QTest::newRow("beyond the integer range") << "3000000000";
}

void SensorPanelRateRebootTest::unreadableDataRateReportsChangeNothing() {
    QFETCH(QString, run);
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    panel._on_status_line(QStringLiteral("#Data rate: 16"));
    QSignalSpy changed(&panel, &SensorPanel::data_rate_changed);
    const QString line = QStringLiteral("#Data rate: ") + run;
    panel._on_status_line(line);
    QCOMPARE(panel.data_rate_ms(), std::optional<int>(16));
    QCOMPARE(panel.current_rate_label->text(), QStringLiteral("Current: 16 ms"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(panel.sensor_status_label->text(), line);  // still shown verbatim
    QCOMPARE(app_message(panel),
             QStringLiteral("Ignored an unreadable data-rate report: \"%1\".").arg(run));
}

void SensorPanelRateRebootTest::setRateWithoutKnownRateQueriesFirst() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    choose_rate(panel, 8);
    panel.set_rate_button->click();
    QCOMPARE(app_message(panel), QStringLiteral("Querying current data rate…"));
    QVERIFY(!panel.set_rate_button->isEnabled() && !panel.data_rate_combo->isEnabled());
    QVERIFY(panel._data_rate_timeout->isActive());
    QCOMPARE(panel._data_rate_timeout->interval(), 1200);
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("s"));

    panel._on_status_line(QStringLiteral("#Data rate: 8"));
    QVERIFY(!panel._data_rate_timeout->isActive());
    QTRY_COMPARE(app_message(panel), QStringLiteral("Data rate set to 8 ms."));
    QVERIFY(panel.set_rate_button->isEnabled() && panel.data_rate_combo->isEnabled());
    QVERIFY(!panel._target_data_rate_ms);
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("s"));  // no cycle command needed
}

void SensorPanelRateRebootTest::setRateToCurrentRateSendsNothing() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel._on_status_line(QStringLiteral("#Data rate: 4"));
    choose_rate(panel, 4);
    panel.set_selected_data_rate();
    QCOMPARE(app_message(panel), QStringLiteral("Data rate set to 4 ms."));
    QVERIFY(panel.set_rate_button->isEnabled());
    QTest::qWait(100);
    QCOMPARE(rig->sensor->received_bytes(), QByteArray());
}

void SensorPanelRateRebootTest::setRateStepsToTargetAgainstSensor() {
    auto rig = connect_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.data_rate_ms(), std::optional<int>(8));
    QSignalSpy rates(&panel, &SensorPanel::data_rate_changed);
    choose_rate(panel, 32);
    panel.set_selected_data_rate();
    QTRY_COMPARE(app_message(panel), QStringLiteral("Data rate set to 32 ms."));
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("}}"));  // 8 → 16 → 32
    QCOMPARE(rig->sensor->data_rate_ms(), 32);
    QCOMPARE(panel.current_rate_label->text(), QStringLiteral("Current: 32 ms"));
    QCOMPARE(rates.count(), 2);
    QVERIFY(panel.set_rate_button->isEnabled() && panel.data_rate_combo->isEnabled());
}

void SensorPanelRateRebootTest::setRateGivesUpAfterTenSteps() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel._on_status_line(QStringLiteral("#Data rate: 8"));
    choose_rate(panel, 2000);
    panel.set_selected_data_rate();
    for (int step = 1; step <= 10; ++step) {
        QCOMPARE(app_message(panel), QStringLiteral("Changing data rate: 8 ms → 2000 ms…"));
        QTRY_COMPARE(rig->sensor->received_bytes().count('}'), step);
        panel._on_status_line(QStringLiteral("#Data rate: 8"));  // a sensor stuck at 8 ms
        QTRY_VERIFY(panel._data_rate_attempts == step + 1 || !panel._target_data_rate_ms);
    }
    QCOMPARE(app_message(panel), QStringLiteral("Could not reach the selected data rate."));
    QVERIFY(panel.set_rate_button->isEnabled() && panel.data_rate_combo->isEnabled());
    QVERIFY(!panel._data_rate_timeout->isActive());
    QTest::qWait(100);
    QCOMPARE(rig->sensor->received_bytes(), QByteArray(10, '}'));
}

void SensorPanelRateRebootTest::setRateWithoutAcknowledgement() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel._on_status_line(QStringLiteral("#Data rate: 8"));
    choose_rate(panel, 16);
    panel.set_selected_data_rate();
    QVERIFY(panel._data_rate_timeout->isActive());
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("}"));
    panel._abort_data_rate_change();  // what the acknowledgement timer does on expiry
    QCOMPARE(app_message(panel), QStringLiteral("No data-rate acknowledgement received."));
    QVERIFY(!panel._data_rate_timeout->isActive());
    QVERIFY(!panel._target_data_rate_ms);
    QVERIFY(panel.set_rate_button->isEnabled() && panel.data_rate_combo->isEnabled());
    // A late report no longer steps.
    panel._on_status_line(QStringLiteral("#Data rate: 8"));
    QTest::qWait(120);
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("}"));
}

void SensorPanelRateRebootTest::setRateSendsOneCommandAtATime() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel._on_status_line(QStringLiteral("#Data rate: 8"));
    choose_rate(panel, 32);
    panel.set_selected_data_rate();
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("}"));
    // The answer comes twice (a settings printout right after the report, say).
    panel._on_status_line(QStringLiteral("#Data rate: 16"));
    panel._on_status_line(QStringLiteral("#Data rate: 16"));
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("}}"));
    QTest::qWait(150);
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("}}"));
    QCOMPARE(panel._data_rate_attempts, 2);
    panel._on_status_line(QStringLiteral("#Data rate: 32"));
    QTRY_COMPARE(app_message(panel), QStringLiteral("Data rate set to 32 ms."));
}

void SensorPanelRateRebootTest::rebootTimelineAgainstSensor() {
    SimulatedSensorConfig config;
    config.reboot_pause_ms = 100;
    auto rig = connect_rig(config);
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    QTRY_COMPARE(panel.data_rate_ms(), std::optional<int>(8));
    QTRY_VERIFY(panel._valid_frame_count > 0);
    QSignalSpy rates(&panel, &SensorPanel::data_rate_changed);

    panel.reboot_button->click();
    QCOMPARE(app_message(panel), QStringLiteral("Queued: reboot requested"));
    QCOMPARE(panel.sync_role(), QStringLiteral("unknown"));
    QVERIFY(!panel.data_rate_ms());
    QCOMPARE(rates.count(), 1);
    QCOMPARE(rates.at(0).at(0).value<std::optional<int>>(), std::optional<int>());
    QCOMPARE(panel.current_rate_label->text(), QStringLiteral("Current: rebooting…"));
    QVERIFY(!panel.master_button->isEnabled() && !panel.slave_button->isEnabled() &&
            !panel.data_rate_combo->isEnabled() && !panel.set_rate_button->isEnabled() &&
            !panel.reboot_button->isEnabled());
    QCOMPARE(panel._frames_after_reboot_wait, 0);
    QVERIFY(panel._reboot_recovery_timer->isActive() && panel._reboot_data_check_timer->isActive());
    QCOMPARE(panel.timestamp_state(), QStringLiteral("available"));  // untouched
    QTRY_COMPARE(app_message(panel),
                 QStringLiteral("Reboot command written to the serial port; waiting 3 seconds "
                                "before restoring controls."));
    QTRY_COMPARE(rig->sensor->reboot_count(), 1);
    QTRY_VERIFY(!rig->sensor->is_rebooting());
    rig->sensor->clear_received_bytes();

    // The 3 s step, without waiting for it.
    panel._reboot_recovery_timer->stop();
    panel._finish_reboot_recovery();
    QCOMPARE(app_message(panel),
             QStringLiteral("Reboot wait complete; controls restored and sensor queried."));
    QVERIFY(panel.master_button->isEnabled() && panel.reboot_button->isEnabled());
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("\"s"));
    QTRY_COMPARE(panel.data_rate_ms(), std::optional<int>(8));
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));

    // The 10 s step, once readings have come after the wait.
    QTRY_VERIFY(panel._frames_after_reboot_wait > 0);
    panel._reboot_data_check_timer->stop();
    panel._check_reboot_data_recovery();
    QCOMPARE(app_message(panel), QStringLiteral("Sensor data resumed after reboot."));
}

void SensorPanelRateRebootTest::rebootWithoutDataResuming() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel.reboot_sensor();
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("e"));
    panel._check_reboot_data_recovery();
    QCOMPARE(app_message(panel),
             QStringLiteral("Reboot was sent but no NORV data resumed within 10 seconds. Restore "
                            "the Slave input clock or power-cycle the sensor, then reconnect the "
                            "COM port."));
}

void SensorPanelRateRebootTest::rebootVerdict_data() {
    QTest::addColumn<QStringList>("steps");  // "wait end", "reading", "mode report"
    QTest::addColumn<QString>("message");
    const QString resumed = QStringLiteral("Sensor data resumed after reboot.");
    const QString no_data = QStringLiteral(
        "Reboot was sent but no NORV data resumed within 10 seconds. Restore the Slave input "
        "clock or power-cycle the sensor, then reconnect the COM port.");
    QTest::newRow("data and mode after the wait")
        << QStringList{"wait end", "mode report", "reading"} << resumed;
    QTest::newRow("readings only before the wait ended")
        << QStringList{"reading", "reading", "wait end"} << no_data;
    QTest::newRow("invalid readings only") << QStringList{"wait end", "invalid reading"} << no_data;
    QTest::newRow("data but no mode report")
        << QStringList{"wait end", "reading"}
        << "Sensor data resumed after reboot, but the sensor has not reported its sync mode. Set "
           "its role with SYNC OUT → MASTER or SYNC IN → SLAVE.";
}

void SensorPanelRateRebootTest::rebootVerdict() {
    QFETCH(QStringList, steps);
    QFETCH(QString, message);
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel.reboot_sensor();
    for (const QString& step : steps) {
        if (step == QLatin1String("wait end")) {
            panel._reboot_recovery_timer->stop();
            panel._finish_reboot_recovery();
        } else if (step == QLatin1String("mode report")) {
            panel._on_status_line(QStringLiteral("#Master MS Mode: 1"));
        } else {
            NORVMeasurement measurement = reading(true);
            measurement.valid = step == QLatin1String("reading");
            panel._on_measurement(measurement);
        }
    }
    panel._reboot_data_check_timer->stop();
    panel._check_reboot_data_recovery();
    QCOMPARE(app_message(panel), message);
    QVERIFY(!panel._reboot_query_timer->isActive());
}

// A sensor that never comes back from its reboot, at 1 ms: frames that were on their way when
// the reboot was queued are counted by the worker's next activity report.
void SensorPanelRateRebootTest::framesFromBeforeTheRebootDoNotCount() {
    SimulatedSensorConfig config;
    config.data_rate_ms = 1;
    auto rig = connect_rig(config);
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_VERIFY(panel._valid_frame_count > 0);
    rig->sensor->set_reboot_hangs(true);
    QSignalSpy activity(panel._worker, &SerialConnection::activity);
    panel.reboot_sensor();
    QTRY_VERIFY(rig->sensor->is_rebooting());
    // Two activity reports: everything read before the reboot has been counted.
    QTRY_VERIFY(activity.count() >= 2);
    panel._reboot_recovery_timer->stop();
    panel._finish_reboot_recovery();
    activity.clear();
    QTRY_VERIFY(activity.count() >= 2);
    panel._reboot_data_check_timer->stop();
    panel._check_reboot_data_recovery();
    QCOMPARE(app_message(panel),
             QStringLiteral("Reboot was sent but no NORV data resumed within 10 seconds. Restore "
                            "the Slave input clock or power-cycle the sensor, then reconnect the "
                            "COM port."));
}

// The sensor is still booting when the 3 s wait ends, so it misses the two queries.
void SensorPanelRateRebootTest::slowRebootIsAskedAgain() {
    SimulatedSensorConfig config;
    config.reboot_pause_ms = 600;
    auto rig = connect_rig(config);
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    panel.reboot_sensor();
    QTRY_VERIFY(rig->sensor->is_rebooting());
    panel._reboot_recovery_timer->stop();
    panel._finish_reboot_recovery();
    QVERIFY(panel._reboot_query_timer->isActive());
    QCOMPARE(panel._reboot_query_timer->interval(), SensorPanel::REBOOT_QUERY_RETRY_MS);
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("e\"s"));
    QTRY_VERIFY(!rig->sensor->is_rebooting());
    // The sensor prints its settings as it boots, but not its mode.
    QTRY_COMPARE(panel.data_rate_ms(), std::optional<int>(8));
    QCOMPARE(panel.sync_role(), QStringLiteral("unknown"));
    QCOMPARE(panel.role_badge->text(), QStringLiteral("MODE: ?"));

    panel._reboot_query_timer->stop();
    panel._retry_reboot_queries();
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("e\"s\""));
    // Answered: the next retry asks nothing.
    panel._reboot_query_timer->stop();
    panel._retry_reboot_queries();
    QVERIFY(!panel._reboot_query_timer->isActive());
    QTest::qWait(100);
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("e\"s\""));
}

void SensorPanelRateRebootTest::rebootQueriesAreBounded() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel.reboot_sensor();
    panel._reboot_recovery_timer->stop();
    panel._finish_reboot_recovery();
    for (int retry = 0; retry < SensorPanel::REBOOT_QUERY_RETRIES + 2; ++retry) {
        panel._reboot_query_timer->stop();
        panel._retry_reboot_queries();
    }
    QVERIFY(!panel._reboot_query_timer->isActive());
    const QByteArray queries = QByteArray("\"s").repeated(SensorPanel::REBOOT_QUERY_RETRIES + 1);
    QTRY_COMPARE(rig->sensor->received_bytes(), "e" + queries);
    QTest::qWait(100);
    QCOMPARE(rig->sensor->received_bytes(), "e" + queries);
}

void SensorPanelRateRebootTest::closingDuringRebootWaitRestoresNothing() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel.reboot_sensor();
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("e"));
    panel.disconnect();
    QTRY_COMPARE(panel.state_label->text(), QStringLiteral("Disconnected"));
    QVERIFY(!panel._reboot_recovery_timer->isActive());
    QVERIFY(!panel._reboot_data_check_timer->isActive());
    // Even a late firing finds no port: no restoration, no query, no verdict.
    panel._finish_reboot_recovery();
    panel._check_reboot_data_recovery();
    QCOMPARE(app_message(panel), QStringLiteral("Ready"));
    QVERIFY(!panel.master_button->isEnabled() && !panel.reboot_button->isEnabled());
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("e"));
}

// The only test that waits for a real timer: the acknowledgement timer outlives a reboot.
void SensorPanelRateRebootTest::rebootDuringRateChangeLetsAckTimerExpire() {
    auto rig = quiet_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    panel._on_status_line(QStringLiteral("#Data rate: 8"));
    choose_rate(panel, 16);
    panel.set_selected_data_rate();
    panel.reboot_sensor();
    QVERIFY(!panel._target_data_rate_ms);
    QVERIFY(!panel.data_rate_combo->isEnabled());
    QVERIFY(panel._data_rate_timeout->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(app_message(panel),
                              QStringLiteral("No data-rate acknowledgement received."), 3000);
    QVERIFY(panel.data_rate_combo->isEnabled() && panel.set_rate_button->isEnabled());
    QVERIFY(!panel.reboot_button->isEnabled());  // still inside the reboot wait
    QVERIFY(panel._reboot_recovery_timer->isActive());
}

QTEST_MAIN(SensorPanelRateRebootTest)
#include "test_sensor_panel_rate_reboot.moc"
