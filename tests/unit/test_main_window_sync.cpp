#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "csv_recorder.h"
#include "main_window.h"
#include "main_window_fixture.h"
#include "sensor_panel.h"
#include "time_series_panel.h"

using test_support::CardState;
Q_DECLARE_METATYPE(test_support::CardState)

namespace {

const QString WAITING_TEXT =
    QStringLiteral("Sync command sent to Sensor A; waiting for confirmation…");
const QString NO_CONFIRMATION_TEXT =
    QStringLiteral("No sync confirmation received. Check the physical Sync_Out → Sync_In cable.");

bool complete(const MainWindow& window) {
    return window.sync_status_label->property("complete").toBool();
}

}  // namespace

class MainWindowSyncTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rolesDecideTheSyncControls_data();
    void rolesDecideTheSyncControls();
    void syncEventsAreShownFromEitherCard_data();
    void syncEventsAreShownFromEitherCard();
    void timeoutOnlyReplacesTheWaitingText();
    void refusedTriggerChangesNothing();
    void timingReadouts_data();
    void timingReadouts();
    void gate_data();
    void gate();

private:
    std::unique_ptr<MainWindow> window;
};

void MainWindowSyncTest::initTestCase() { register_serial_metatypes(); }

void MainWindowSyncTest::init() { window = test_support::make_portless_window(); }

void MainWindowSyncTest::cleanup() {
    // The cards hold no worker; forget the pretended ports before they are destroyed.
    test_support::set_cards(*window, {false}, {false});
    window.reset();
}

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
    QTest::newRow("B not connected") << false << "master"
                                     << "slave" << false << "Connect both sensors.";
}

void MainWindowSyncTest::rolesDecideTheSyncControls() {
    QFETCH(bool, b_connected);
    QFETCH(QString, role_a);
    QFETCH(QString, role_b);
    QFETCH(bool, enabled);
    QFETCH(QString, text);
    window->_on_sync_event(QStringLiteral("complete"));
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
    QTest::newRow("unknown event") << "other" << WAITING_TEXT << false;
}

void MainWindowSyncTest::syncEventsAreShownFromEitherCard() {
    QFETCH(QString, event);
    QFETCH(QString, text);
    QFETCH(bool, complete);
    test_support::set_cards(*window, {true, "master"}, {true, "slave"});
    window->sync_button->setEnabled(false);
    window->sync_status_label->setText(WAITING_TEXT);
    emit window->sensor_b->sync_event(event);
    QCOMPARE(window->sync_status_label->text(), text);
    QCOMPARE(::complete(*window), complete);
    QVERIFY(window->sync_button->isEnabled());
}

void MainWindowSyncTest::timeoutOnlyReplacesTheWaitingText() {
    test_support::set_cards(*window, {true, "master"}, {true, "slave"});
    // A second trigger after a confirmed sync: the waiting text keeps complete set.
    window->_on_sync_event(QStringLiteral("complete"));
    window->sync_status_label->setText(WAITING_TEXT);
    window->sync_button->setEnabled(false);
    window->_sync_confirmation_timeout();
    QCOMPARE(window->sync_status_label->text(), NO_CONFIRMATION_TEXT);
    QVERIFY(!complete(*window));
    QVERIFY(window->sync_button->isEnabled());

    // A confirmation within the wait wins over the later time-out.
    window->sync_status_label->setText(WAITING_TEXT);
    window->_on_sync_event(QStringLiteral("complete"));
    window->_sync_confirmation_timeout();
    QCOMPARE(window->sync_status_label->text(), QStringLiteral("Sensors sync complete."));
    QVERIFY(complete(*window));

    // The pair fell apart during the wait: the button follows the pair.
    window->sync_status_label->setText(WAITING_TEXT);
    test_support::apply_card_state(*window->sensor_b, {true, "master"}, "/dev/ttyUSB1");
    window->_sync_confirmation_timeout();
    QVERIFY(!window->sync_button->isEnabled());
}

void MainWindowSyncTest::refusedTriggerChangesNothing() {
    // The Master card has no worker, so it cannot queue the trigger.
    test_support::set_cards(*window, {true, "master"}, {true, "slave"});
    test_support::route_pairs(*window, 10);
    const QString distance = window->timestamp_distance_label->text();
    window->sync_sensors();
    QVERIFY(window->sync_button->isEnabled());
    QCOMPARE(
        window->sync_status_label->text(),
        QStringLiteral("Ready: Sensor A MASTER (SCB Sync Out) → Sensor B SLAVE (SCB Sync In)"));
    QCOMPARE(window->timestamp_distance_label->text(), distance);
    QVERIFY(window->timestamp_sync_monitor.status().ready);
}

void MainWindowSyncTest::timingReadouts_data() {
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("needs_sync");
    QTest::addColumn<double>("distance");  // negative: absent
    QTest::addColumn<QStringList>("metrics");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("object_name");
    QTest::newRow("waiting, nothing measured")
        << false << false << -1.0 << QStringList{"Distance: — ms", "Interval: — ms", "Phase: — ms"}
        << "MEASURING TIMESTAMP CADENCE…"
        << "timestampAlignmentWaiting";
    QTest::newRow("needs sync") << true << true << 1234.5
                                << QStringList{"Distance: 1,234.5 ms", "Interval: 8 ms",
                                               "Phase: 3 ms"}
                                << "NEEDS SYNC — Measuring timestamp cadence…"
                                << "timestampAlignmentBad";
    QTest::newRow("aligned") << true << false << 0.04
                             << QStringList{"Distance: 0.0 ms", "Interval: 8 ms", "Phase: 3 ms"}
                             << "TIMING OK — Measuring timestamp cadence…"
                             << "timestampAlignmentGood";
}

void MainWindowSyncTest::timingReadouts() {
    QFETCH(bool, ready);
    QFETCH(bool, needs_sync);
    QFETCH(double, distance);
    QFETCH(QStringList, metrics);
    QFETCH(QString, verdict);
    QFETCH(QString, object_name);
    TimestampSyncStatus status;
    status.ready = ready;
    status.needs_sync = needs_sync;
    if (distance >= 0) {
        status.distance_ms = distance;
        status.sample_interval_ms = 8;
        status.phase_offset_ms = 3;
    }
    status.reason = QStringLiteral("Measuring timestamp cadence…");
    window->_render_timestamp_sync_status(status);
    QCOMPARE(QStringList({window->timestamp_distance_label->text(),
                          window->timestamp_interval_label->text(),
                          window->timestamp_phase_label->text()}),
             metrics);
    QCOMPARE(window->timestamp_alignment_label->text(), verdict);
    QCOMPARE(window->timestamp_alignment_label->objectName(), object_name);
}

void MainWindowSyncTest::gate_data() {
    QTest::addColumn<CardState>("a");
    QTest::addColumn<CardState>("b");
    QTest::addColumn<int>("pairs");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("reason");  // empty: the monitor's own reason
    const QString available = QStringLiteral("available");
    const CardState master{true, "master", available, 8};
    const CardState slave{true, "slave", available, 8};
    QTest::newRow("aligned pair opens the gate")
        << master << slave << 10 << true << "Enabled: exact timestamp pairs at 8 ms data rate.";
    QTest::newRow("two Masters close it even when aligned")
        << master << master << 10 << false
        << "Invalid configuration: both sensors are Master. Verify the SCB wiring and set the "
           "Sync In sensor to Slave.";
    QTest::newRow("unconfirmed roles pass")
        << CardState{true, "unknown", available, 8}
        << CardState{true, "verifying_slave", available, 8} << 10 << true
        << "Enabled: exact timestamp pairs at 8 ms data rate.";
    QTest::newRow("missing timestamps") << master << CardState{true, "slave", "missing", 8} << 10
                                        << false << "MS timestamps are required from both sensors.";
    QTest::newRow("rates differ before any cadence")
        << CardState{true, "master", available, 4} << slave << 0 << false
        << "Data rates differ: 4 ms vs 8 ms.";
    QTest::newRow("absent rate leaves it to the monitor")
        << CardState{true, "master", available, 4} << CardState{true, "slave", available, {}} << 10
        << true << "Enabled: exact timestamp pairs at 8 ms data rate.";
    QTest::newRow("monitor still waiting") << master << slave << 0 << false << QString();
}

void MainWindowSyncTest::gate() {
    QFETCH(CardState, a);
    QFETCH(CardState, b);
    QFETCH(int, pairs);
    QFETCH(bool, enabled);
    QFETCH(QString, reason);
    test_support::set_cards(*window, a, b);
    test_support::route_pairs(*window, pairs);
    if (reason.isEmpty()) reason = window->timestamp_sync_monitor.status().reason;
    QCOMPARE(window->time_series->gradiometer_enabled(), enabled);
    QCOMPARE(window->time_series->plot_difference_tooltip(), reason);
    QCOMPARE(window->csv_recorder.gradiometer_enabled(), enabled);

    // A disconnect of B closes it again and forgets B's clock.
    test_support::set_cards(*window, a, {false, "unknown", "unknown", {}});
    QVERIFY(!window->time_series->gradiometer_enabled());
    QVERIFY(!window->csv_recorder.gradiometer_enabled());
    QCOMPARE(window->timestamp_alignment_label->text(),
             QStringLiteral("WAITING FOR MS TIMESTAMPS FROM BOTH SENSORS."));
}

QTEST_MAIN(MainWindowSyncTest)
#include "test_main_window_sync.moc"
