/*
 * Drives a SensorPanel card through its timestamp, data-rate and reboot behaviour and checks its
 * labels, buttons and signals. The display tests build a bare card and emit the link's signals by
 * hand. The others use connect_rig, which opens a simulated sensor's port, waits for the start-up
 * queries and clears the sensor's byte record, so later byte comparisons see just what the test
 * caused. The reboot tests move ManualTimers by hand past the long waits, while serial traffic
 * still runs in real time and is awaited with the QTRY macros.
 */
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "manual_timers.h"
#include "sensor_fixture.h"
#include "sensor_panel.h"
#include "serial_connection.h"

namespace {

// Members are destroyed in reverse order, so the card goes first, while the sensor behind its port
// still exists. Keep the sensor declared above the panel.
struct Rig {
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SensorPanel> panel;
};

// A card connected to a simulated sensor, after the two start-up queries went out; what the
// sensor received so far is forgotten. On hand-moved timers the test sends the queries on.
std::unique_ptr<Rig> connect_rig(const SimulatedSensorConfig& config = {},
                                 test_support::ManualTimers* timers = nullptr) {
    // Returns nullptr when the sensor does not start or the port does not open, so callers check
    // the rig before they use it.
    auto rig = std::make_unique<Rig>();
    rig->sensor = test_support::start_sensor(config);
    if (!rig->sensor) return nullptr;
    const auto available = [](const QString&, SensorPanel*) { return true; };
    rig->panel = timers != nullptr
                     ? std::make_unique<SensorPanel>(QStringLiteral("Sensor A"), available, *timers,
                                                     timers->clock())
                     : std::make_unique<SensorPanel>(QStringLiteral("Sensor A"), available);
    rig->panel->set_ports({{rig->sensor->device_path(), QString()}});
    rig->panel->connect();
    // The spy is attached after connect(), so it relies on the signal arriving later through the
    // event loop. A connection_changed emitted inside connect() would be missed, and the wait
    // would end in nullptr after 5 s.
    QSignalSpy changed(rig->panel.get(), &SensorPanel::connection_changed);
    if (!changed.wait(5000) || !rig->panel->connected_port()) return nullptr;
    if (timers != nullptr) timers->advance(SensorController::SETTINGS_QUERY_DELAY_MS);
    // The record must hold exactly the double quote and the "s". Clearing it before both arrived
    // would leave a late query to turn up in a test's own byte comparison. The wait is bounded at
    // 5 s, after which the rig is returned in either case.
    QElapsedTimer waited;
    waited.start();
    while (rig->sensor->received_bytes() != "\"s" && waited.elapsed() < 5000) QTest::qWait(20);
    rig->sensor->clear_received_bytes();
    return rig;
}

// Without the flag timestamp_ms is left unset, which is what the card counts as a missing
// timestamp.
NORVMeasurement reading(bool timestamped) {
    NORVMeasurement measurement;
    measurement.value_nt = 49000.0;
    if (timestamped) measurement.timestamp_ms = 5000;
    return measurement;
}

// Readings as the worker delivers them.
void feed(SensorPanel& panel, int count, bool timestamped) {
    // Emitting the link's own signal bypasses port and worker. The card handles each reading
    // before the emit returns, so tests can compare directly after feed().
    for (int i = 0; i < count; ++i) emit panel.link().measurement_received(reading(timestamped));
}

// Selects by the rate stored with the entry, not by its text. A rate the list lacks gives index -1
// and clears the selection. Nothing is sent until the set-rate button is clicked.
void choose_rate(SensorPanel& panel, int rate_ms) {
    panel.data_rate_combo->setCurrentIndex(panel.data_rate_combo->findData(rate_ms));
}

// The tooltip holds the bare message, so tests can compare it whole.
QString app_message(const SensorPanel& panel) { return panel.app_status_label->toolTip(); }

}  // namespace

// The card's timestamp, data-rate and reboot display, and the three functions against a
// simulated sensor. Their logic is tested on the controller.
class SensorPanelRateRebootTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void timestampStateFollowsReadings();
    void timestampStateIsSignalledBeforeTheReading();
    void enableTimestampAgainstSensor_data();
    void enableTimestampAgainstSensor();
    void dataRateReports_data();
    void dataRateReports();
    void unreadableDataRateReportsChangeNothing_data();
    void unreadableDataRateReportsChangeNothing();
    void setRateStepsToTargetAgainstSensor();
    void rebootTimelineAgainstSensor();
    void framesFromBeforeTheRebootDoNotCount();
    void slowRebootIsAskedAgain();
};

// Qt Test runs this once before the other tests. The link's own types must be registered before
// queued signals or a QSignalSpy can carry them.
void SensorPanelRateRebootTest::initTestCase() { register_serial_metatypes(); }

void SensorPanelRateRebootTest::timestampStateFollowsReadings() {
    // The port check is left empty because this card never connects.
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    // Four readings without a timestamp are one short of the limit: the state stays unknown and
    // the enable button hidden. The fifth in a row turns it to missing and offers the button.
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

    // One timestamped reading is enough to leave the missing state, while entering it takes five.
    feed(panel, 1, true);
    QCOMPARE(panel.timestamp_state(), QStringLiteral("available"));
    QCOMPARE(panel.timestamp_label->text(), QStringLiteral("MS timestamp available"));
    QCOMPARE(panel.timestamp_label->objectName(), QStringLiteral("timestampAvailable"));
    QVERIFY(panel.enable_timestamp_button->isHidden());

    // A timestamped reading resets the streak: four more missing ones change nothing.
    feed(panel, 4, false);
    QCOMPARE(panel.timestamp_state(), QStringLiteral("available"));
}

// A listener that switches plotting on the state must know the new state before it gets the
// reading that caused it, so both signals go into one log to fix their order.
void SensorPanelRateRebootTest::timestampStateIsSignalledBeforeTheReading() {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    QStringList log;
    QObject::connect(&panel, &SensorPanel::timestamp_state_changed, &panel,
                     [&](const QString& state) { log << state; });
    QObject::connect(&panel, &SensorPanel::measurement_received, &panel,
                     [&](const NORVMeasurement& m) { log << (m.timestamp_ms ? "ts" : "no-ts"); });
    feed(panel, 5, false);
    feed(panel, 2, true);
    // Seven readings give nine entries: "missing" comes before the fifth "no-ts" and "available"
    // before the first "ts". The second "ts" changes no state and so adds only itself.
    QCOMPARE(log, QStringList({"no-ts", "no-ts", "no-ts", "no-ts", "missing", "no-ts", "available",
                               "ts", "ts"}));
}

void SensorPanelRateRebootTest::enableTimestampAgainstSensor_data() {
    QTest::addColumn<int>("rate_ms");
    // At fast rates many readings without a timestamp are still on their way when the sensor
    // takes the toggle.
    QTest::newRow("1 ms") << 1;
    QTest::newRow("4 ms") << 4;
    QTest::newRow("64 ms") << 64;
}

void SensorPanelRateRebootTest::enableTimestampAgainstSensor() {
    QFETCH(int, rate_ms);
    SimulatedSensorConfig config;
    config.timestamps_enabled = false;
    config.data_rate_ms = rate_ms;
    auto rig = connect_rig(config);
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    // Five readings are needed first; at 64 ms they take about 320 ms, well within the default
    // QTRY timeout.
    QTRY_COMPARE(panel.timestamp_state(), QStringLiteral("missing"));
    // Each state with whether ENABLE MS TIMESTAMP could be pressed in it.
    QStringList states;
    QObject::connect(&panel, &SensorPanel::timestamp_state_changed, &panel,
                     [&](const QString& state) {
                         // isVisibleTo() is used because the panel itself is never shown, so
                         // isVisible() would be false for every child. The button is examined
                         // while the signal is being emitted, which proves that it is already
                         // locked or hidden when listeners hear of the new state.
                         const bool offered = panel.enable_timestamp_button->isVisibleTo(&panel) &&
                                              panel.enable_timestamp_button->isEnabled();
                         states << state + (offered ? QStringLiteral(" (offered)") : QString());
                     });
    panel.enable_timestamp_button->click();
    QCOMPARE(panel.timestamp_label->text(), QStringLiteral("Enabling MS timestamp…"));
    QVERIFY(!panel.enable_timestamp_button->isHidden());
    QVERIFY(!panel.enable_timestamp_button->isEnabled());
    QTRY_COMPARE(panel.timestamp_state(), QStringLiteral("available"));
    // Readings sent before the sensor took the command still lack a timestamp. If they pushed the
    // card back, a "missing (offered)" entry would stand between these two.
    QCOMPARE(states, QStringList({"enabling", "available"}));
    QVERIFY(rig->sensor->timestamps_enabled());
    // The command is a toggle, so a second "m" would switch the timestamps off again; exactly one
    // may be sent.
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("m"));
}

// The card keeps a whole number of milliseconds but shows the reported figure. Halves round to the
// even neighbour, so 2.5 gives 2 and 3.5 gives 4, while 7.8125 simply rounds to 8. The 62.5 row
// also covers upper case and a trailing unit.
void SensorPanelRateRebootTest::dataRateReports_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("rate_ms");
    QTest::addColumn<QString>("label");
    QTest::newRow("integer") << "#Data rate: 4" << 4 << "Current: 4 ms";
    QTest::newRow("fraction rounds up") << "#Data rate: 7.8125" << 8 << "Current: 7.8125 ms";
    QTest::newRow("tie to even, down") << "#Data rate: 2.5" << 2 << "Current: 2.5 ms";
    QTest::newRow("tie to even, up") << "#Data rate: 3.5" << 4 << "Current: 3.5 ms";
    QTest::newRow("62.5 gives 62") << "#DATA RATE: 62.5 ms" << 62 << "Current: 62.5 ms";
    // The trailing point is dropped from the label, and the number is shown without a thousands
    // separator.
    QTest::newRow("thousands without grouping")
        << "#Data rate: 1000." << 1000 << "Current: 1000 ms";
}

void SensorPanelRateRebootTest::dataRateReports() {
    QFETCH(QString, line);
    QFETCH(int, rate_ms);
    QFETCH(QString, label);
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    QSignalSpy changed(&panel, &SensorPanel::data_rate_changed);
    emit panel.link().status_line_received(line);
    emit panel.link().status_line_received(line);  // an unchanged rate is reported again
    QCOMPARE(panel.data_rate_ms(), std::optional<int>(rate_ms));
    QCOMPARE(panel.current_rate_label->text(), label);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).value<std::optional<int>>(), std::optional<int>(rate_ms));
}

void SensorPanelRateRebootTest::unreadableDataRateReportsChangeNothing_data() {
    QTest::addColumn<QString>("run");
    QTest::newRow("lone point") << ".";
    QTest::newRow("two points") << "1.2.3";
    // 400 nines exceed the largest double, about 1.8e308, so the conversion itself fails.
    QTest::newRow("beyond a double") << QString(400, QLatin1Char('9'));
    // This fits a double but not a 32-bit int, whose largest value is 2147483647, so the range
    // must be checked before the number is narrowed.
    QTest::newRow("beyond the integer range") << "3000000000";
}

void SensorPanelRateRebootTest::unreadableDataRateReportsChangeNothing() {
    QFETCH(QString, run);
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    // A known rate of 16 comes first, so a report that wrongly cleared or replaced it would show.
    // The spy is attached afterwards and does not count this report.
    emit panel.link().status_line_received(QStringLiteral("#Data rate: 16"));
    QSignalSpy changed(&panel, &SensorPanel::data_rate_changed);
    const QString line = QStringLiteral("#Data rate: ") + run;
    emit panel.link().status_line_received(line);
    QCOMPARE(panel.data_rate_ms(), std::optional<int>(16));
    QCOMPARE(panel.current_rate_label->text(), QStringLiteral("Current: 16 ms"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(panel.sensor_status_label->text(), line);  // still shown verbatim
    QCOMPARE(app_message(panel),
             QStringLiteral("Ignored an unreadable data-rate report: \"%1\".").arg(run));
}

void SensorPanelRateRebootTest::setRateStepsToTargetAgainstSensor() {
    auto rig = connect_rig();
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.data_rate_ms(), std::optional<int>(8));
    // Attached after the start-up report of 8 ms, so the two signals counted below are the steps
    // to 16 and 32.
    QSignalSpy rates(&panel, &SensorPanel::data_rate_changed);
    choose_rate(panel, 32);
    panel.set_rate_button->click();
    // The controls lock within the click, before any reply, so a second request cannot start in
    // the middle of the steps.
    QVERIFY(!panel.set_rate_button->isEnabled() && !panel.data_rate_combo->isEnabled());
    QTRY_COMPARE(app_message(panel), QStringLiteral("Data rate set to 32 ms."));
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("}}"));  // 8 → 16 → 32
    QCOMPARE(rig->sensor->data_rate_ms(), 32);
    QCOMPARE(panel.current_rate_label->text(), QStringLiteral("Current: 32 ms"));
    QCOMPARE(rates.count(), 2);
    QVERIFY(panel.set_rate_button->isEnabled() && panel.data_rate_combo->isEnabled());
}

void SensorPanelRateRebootTest::rebootTimelineAgainstSensor() {
    SimulatedSensorConfig config;
    config.reboot_pause_ms = 100;
    // Declared before the rig and so destroyed after it: the card uses these timers for as long as
    // it lives.
    test_support::ManualTimers timers;
    auto rig = connect_rig(config, &timers);
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    QTRY_COMPARE(panel.data_rate_ms(), std::optional<int>(8));
    QTRY_COMPARE(panel.state_label->text(), QStringLiteral("Connected"));  // frames counted
    QSignalSpy rates(&panel, &SensorPanel::data_rate_changed);

    panel.reboot_button->click();
    QCOMPARE(app_message(panel), QStringLiteral("Queued: reboot requested"));
    QCOMPARE(panel.sync_role(), QStringLiteral("unknown"));
    QVERIFY(!panel.data_rate_ms());
    // The reboot is signalled as an empty rate, so listeners learn that the old 8 ms no longer
    // holds.
    QCOMPARE(rates.count(), 1);
    QCOMPARE(rates.at(0).at(0).value<std::optional<int>>(), std::optional<int>());
    QCOMPARE(panel.current_rate_label->text(), QStringLiteral("Current: rebooting…"));
    QVERIFY(!panel.master_button->isEnabled() && !panel.slave_button->isEnabled() &&
            !panel.data_rate_combo->isEnabled() && !panel.set_rate_button->isEnabled() &&
            !panel.reboot_button->isEnabled());
    QVERIFY(timers.is_active(QLatin1String(SensorController::REBOOT_RECOVERY_TIMER)));
    QVERIFY(timers.is_active(QLatin1String(SensorController::REBOOT_DATA_CHECK_TIMER)));
    QCOMPARE(panel.timestamp_state(), QStringLiteral("available"));  // untouched
    QTRY_COMPARE(app_message(panel),
                 QStringLiteral("Reboot command written to the serial port; waiting 3 seconds "
                                "before restoring controls."));
    // The hand-moved timers stand still while the sensor takes its real 100 ms to reboot. Moving
    // them on before it is back would send the queries into the boot, where they go unanswered.
    QTRY_COMPARE(rig->sensor->reboot_count(), 1);
    QTRY_VERIFY(!rig->sensor->is_rebooting());
    // Drops the reboot command, so the comparison after the 3 s step sees only the two new
    // queries.
    rig->sensor->clear_received_bytes();

    // The 3 s step, without waiting for it.
    timers.advance(SensorController::REBOOT_RECOVERY_MS);
    QCOMPARE(app_message(panel),
             QStringLiteral("Reboot wait complete; controls restored and sensor queried."));
    QVERIFY(panel.master_button->isEnabled() && panel.reboot_button->isEnabled());
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("\"s"));
    QTRY_COMPARE(panel.data_rate_ms(), std::optional<int>(8));
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));

    // The 10 s step, once valid readings have come after the wait (the sensor settles first).
    QSignalSpy readings(&panel, &SensorPanel::measurement_received);
    QTRY_VERIFY(std::any_of(readings.begin(), readings.end(), [](const QList<QVariant>& args) {
        return args.at(0).value<NORVMeasurement>().valid;
    }));
    // Both timers started with the reboot. 3 s have already been played, so only the remaining 7 s
    // are added to reach the 10 s check.
    timers.advance(SensorController::REBOOT_DATA_CHECK_MS - SensorController::REBOOT_RECOVERY_MS);
    QCOMPARE(app_message(panel), QStringLiteral("Sensor data resumed after reboot."));
}

// A sensor that never comes back from its reboot, at 1 ms: frames that were on their way when
// the reboot was queued are counted by the worker's next activity report.
void SensorPanelRateRebootTest::framesFromBeforeTheRebootDoNotCount() {
    SimulatedSensorConfig config;
    config.data_rate_ms = 1;
    test_support::ManualTimers timers;
    auto rig = connect_rig(config, &timers);
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.state_label->text(), QStringLiteral("Connected"));  // frames counted
    // Set before the reboot is requested, so the sensor goes down and stays down; any frame
    // counted later must be from before.
    rig->sensor->set_reboot_hangs(true);
    QSignalSpy activity(&panel.link(), &SensorLink::activity);
    panel.reboot_sensor();
    QTRY_VERIFY(rig->sensor->is_rebooting());
    // Two activity reports: everything read before the reboot has been counted.
    QTRY_VERIFY(activity.count() >= 2);
    timers.advance(SensorController::REBOOT_RECOVERY_MS);
    // Two more reports are awaited after the 3 s step, so the controller has seen fresh activity
    // reports before the 10 s check decides. With no new frames in them, the check must report
    // failure.
    activity.clear();
    QTRY_VERIFY(activity.count() >= 2);
    timers.advance(SensorController::REBOOT_DATA_CHECK_MS - SensorController::REBOOT_RECOVERY_MS);
    QCOMPARE(app_message(panel),
             QStringLiteral("Reboot was sent but no NORV data resumed within 10 seconds. Restore "
                            "the Slave input clock or power-cycle the sensor, then reconnect the "
                            "COM port."));
}

// The sensor is still booting when the 3 s wait ends, so it misses the two queries.
void SensorPanelRateRebootTest::slowRebootIsAskedAgain() {
    SimulatedSensorConfig config;
    // 600 ms leaves the sensor still booting when the timers are advanced, which happens as soon
    // as the reboot is seen to have begun.
    config.reboot_pause_ms = 600;
    test_support::ManualTimers timers;
    auto rig = connect_rig(config, &timers);
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    panel.reboot_sensor();
    QTRY_VERIFY(rig->sensor->is_rebooting());
    timers.advance(SensorController::REBOOT_RECOVERY_MS);
    const QString retry = QLatin1String(SensorController::REBOOT_QUERY_TIMER);
    QVERIFY(timers.is_active(retry));
    QCOMPARE(timers.interval(retry), SensorController::REBOOT_QUERY_RETRY_MS);
    // The "e" is the reboot command, followed by the two queries. The sensor records bytes that
    // arrive during its boot even though it does not answer them.
    QTRY_COMPARE(rig->sensor->received_bytes(), QByteArray("e\"s"));
    QTRY_VERIFY(!rig->sensor->is_rebooting());
    // The sensor prints its settings as it boots, but not its mode.
    QTRY_COMPARE(panel.data_rate_ms(), std::optional<int>(8));
    QCOMPARE(panel.sync_role(), QStringLiteral("unknown"));
    QCOMPARE(panel.role_badge->text(), QStringLiteral("MODE: ?"));

    timers.advance(SensorController::REBOOT_QUERY_RETRY_MS);
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    // The rate is known again and only the mode is missing, so the retry adds the double quote
    // alone and does not repeat the "s".
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("e\"s\""));
    // Answered: the next retry asks nothing.
    timers.advance(SensorController::REBOOT_QUERY_RETRY_MS);
    QVERIFY(!timers.is_active(retry));
    // No signal marks a byte that is not sent, so real time is given for a stray query to reach
    // the sensor.
    QTest::qWait(100);
    QCOMPARE(rig->sensor->received_bytes(), QByteArray("e\"s\""));
}

// The test class is defined in this source file, so its generated meta-object code has to be
// included at the end.
QTEST_MAIN(SensorPanelRateRebootTest)
#include "test_sensor_panel_rate_reboot.moc"
