/*
 * Runs a MainWindow with two sensor cards against simulated sensors and checks what a user would
 * see: labels, buttons, port boxes, message boxes and recorded files. A test starts its sensors,
 * builds the window with make_window() and connects cards with connect_card(). Opening a port and
 * the sensors' answers come through the event loop, so those results are awaited, while checks
 * without a wait pin down what must already hold at that moment. The tests share no state, and
 * sensors are declared before the window so that they outlive it.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "asd_panel.h"
#include "band_noise_panel.h"
#include "main_window.h"
#include "sensor_fixture.h"
#include "sensor_panel.h"
#include "serial_connection.h"
#include "time_series_panel.h"

namespace {

// An upper bound, not a delay: the waits return as soon as their condition holds.
constexpr int CONNECT_TIMEOUT_MS = 5000;

struct ShownBox {
    QString title;
    QString text;
};

// A window whose port list holds the given devices only and whose card message boxes are
// recorded instead of shown.
std::unique_ptr<MainWindow> make_window(const MainWindow::PortList& ports,
                                        std::vector<ShownBox>* boxes = nullptr) {
    // The lister goes in before refresh_ports(), or the first refresh would list whatever the
    // window finds by itself. It holds a copy of ports, so later changes to the caller's list do
    // not reach the window.
    auto window = std::make_unique<MainWindow>();
    window->set_port_lister([ports] { return ports; });
    window->refresh_ports();
    for (SensorPanel* card : {window->sensor_a, window->sensor_b}) {
        card->set_message_box_handler(
            [boxes](QMessageBox::Icon, const QString& title, const QString& text) {
                // The raw pointer is kept by the handler, so the vector must outlive the window.
                // With no vector given, the box is dropped silently.
                if (boxes != nullptr) boxes->push_back({title, text});
            });
    }
    return window;
}

// Collects the session's sync confirmation time-outs instead of starting timers.
std::shared_ptr<std::vector<std::function<void()>>> collect_timeouts(MainWindow& window) {
    // Shared between the session's callback and the test, so the list stays valid whichever lets
    // go first. The delay is ignored: an action runs only when the test calls it.
    auto timeouts = std::make_shared<std::vector<std::function<void()>>>();
    window.session().set_single_shot(
        [timeouts](int, std::function<void()> action) { timeouts->push_back(std::move(action)); });
    return timeouts;
}

// connect() only starts the opening; qWaitFor() keeps events running until the port is reported or
// the time is up. False means the time ran out, so callers wrap this in QVERIFY.
bool connect_card(SensorPanel* card) {
    card->connect();
    return QTest::qWaitFor([card] { return card->connected_port().has_value(); },
                           CONNECT_TIMEOUT_MS);
}

}  // namespace

class MainWindowSensorsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void portHeldByTheOtherCardIsRefused();
    void portsRefreshedWhileOpeningAreListedWhenTheOpenEnds_data();
    void portsRefreshedWhileOpeningAreListedWhenTheOpenEnds();
    void commandsReachEverySelectedSensor();
    void refusalBySensorAIsNotTriedOnB();
    void filterCommandMarksOnlyItsSensorsAverage();
    void syncTriggerIsConfirmedByTheSensors();
    void timeoutOnlyReplacesTheWaitingText();
    void pulledCableKeepsTheGateClosedUntilResynced();
    void closingStopsRecorderAndSensors();
};

// Runs once before the first test, so the registration is in place before any card connects.
void MainWindowSensorsTest::initTestCase() { register_serial_metatypes(); }

void MainWindowSensorsTest::portHeldByTheOtherCardIsRefused() {
    auto sensor = test_support::start_sensor();
    auto other = test_support::start_sensor(test_support::default_sync_in_config());
    QVERIFY(sensor && other);
    const QString path = sensor->device_path();
    std::vector<ShownBox> boxes;
    auto window = make_window({{path, "Simulated NORV"}, {other->device_path(), ""}}, &boxes);
    // Counts boxes before the attempt and wants exactly one more, so an older box with the same
    // text cannot satisfy a later call. Two calls take the count from 0 to 2, the number compared
    // further down.
    const auto refused = [&] {
        window->sensor_b->select_port(path);
        const std::size_t shown = boxes.size();
        window->sensor_b->connect();
        return boxes.size() == shown + 1 &&
               boxes.back().title == QStringLiteral("Port already selected") &&
               boxes.back().text ==
                   QStringLiteral("%1 is already open as the other sensor.").arg(path) &&
               !window->sensor_b->active_port();
    };

    window->sensor_a->select_port(path);
    window->sensor_a->connect();
    // Still opening: the port already counts as taken.
    QVERIFY(refused());
    QTRY_VERIFY_WITH_TIMEOUT(window->sensor_a->connected_port().has_value(), CONNECT_TIMEOUT_MS);
    QVERIFY(refused());

    // Another port is free to B.
    window->sensor_b->select_port(other->device_path());
    QVERIFY(connect_card(window->sensor_b));
    // Still the two boxes from the refusals: connecting to the free port raised none.
    QCOMPARE(boxes.size(), std::size_t{2});
    window->sensor_b->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(!window->sensor_b->connected_port(), CONNECT_TIMEOUT_MS);

    // Once A lets go, B may take the port.
    window->sensor_a->disconnect();
    // disconnect() does not finish at once. Without this wait, B could ask for the port while it
    // still counts as A's.
    QTRY_VERIFY_WITH_TIMEOUT(!window->sensor_a->connected_port(), CONNECT_TIMEOUT_MS);
    window->sensor_b->select_port(path);
    QVERIFY(connect_card(window->sensor_b));
    QCOMPARE(boxes.size(), std::size_t{2});
}

void MainWindowSensorsTest::portsRefreshedWhileOpeningAreListedWhenTheOpenEnds_data() {
    QTest::addColumn<bool>("opens");
    QTest::newRow("the port opens") << true;
    QTest::newRow("the port cannot be opened") << false;
}

void MainWindowSensorsTest::portsRefreshedWhileOpeningAreListedWhenTheOpenEnds() {
    QFETCH(bool, opens);
    auto sensor = test_support::start_sensor();
    QVERIFY(sensor);
    // The second path names no device, so the opening ends through the error branch instead of the
    // connected one.
    const QString path = opens ? sensor->device_path() : QStringLiteral("/dev/vantrel-unplugged");
    const QString other = QStringLiteral("/dev/vantrel-other");
    MainWindow::PortList ports{{path, "Simulated NORV"}};
    auto window = make_window(ports);
    // Replaces the lister from make_window(), which holds a copy, with one that reads the local
    // list. Only so does the append below show up at the next refresh.
    window->set_port_lister([&ports] { return ports; });
    SensorPanel* card = window->sensor_a;
    QCOMPARE(card->port_combo->count(), 1);

    card->connect();
    ports.append({other, QString()});
    window->refresh_ports();
    // While the port is being opened its box stays as it is.
    QCOMPARE(card->port_combo->count(), 1);
    QCOMPARE(card->port_combo->currentData().toString(), path);
    // B is not opening anything, so the same refresh gives it both ports at once. This shows the
    // refresh did run and that A's single entry is a deliberate hold.
    QCOMPARE(window->sensor_b->port_combo->count(), 2);

    if (opens) {
        QTRY_VERIFY_WITH_TIMEOUT(card->connected_port().has_value(), CONNECT_TIMEOUT_MS);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(card->state_label->text(), QStringLiteral("Connection error"),
                                  CONNECT_TIMEOUT_MS);
        // Waited for separately, because the error text alone does not prove that the card has
        // given up its port.
        QTRY_VERIFY_WITH_TIMEOUT(!card->active_port(), CONNECT_TIMEOUT_MS);
    }
    QStringList listed;
    for (int i = 0; i < card->port_combo->count(); ++i) {
        listed << card->port_combo->itemData(i).toString();
    }
    // Both lists are sorted because the order of the entries is not what is tested.
    listed.sort();
    QStringList expected{path, other};
    expected.sort();
    QCOMPARE(listed, expected);
    // Filling the box again must not move the selection away from the port that was being opened.
    QCOMPARE(card->port_combo->currentData().toString(), path);
    // Open, the box stays locked; after a failed open it is usable again.
    QCOMPARE(card->port_combo->isEnabled(), !opens);
}

void MainWindowSensorsTest::commandsReachEverySelectedSensor() {
    auto first = test_support::start_sensor();
    auto second = test_support::start_sensor(test_support::default_sync_in_config());
    QVERIFY(first && second);
    auto window = make_window({{first->device_path(), ""}, {second->device_path(), ""}});
    QVERIFY(connect_card(window->sensor_a));
    QVERIFY(connect_card(window->sensor_b));
    QCOMPARE(window->broadcast_status_label->text(), QStringLiteral("Target: both sensors"));

    window->ascii_command_edit->setText(QStringLiteral("abc"));
    QTest::keyClick(window->ascii_command_edit, Qt::Key_Return);
    QCOMPARE(window->broadcast_status_label->text(),
             QStringLiteral("Sent ASCII 'abc' to both sensors"));
    // A command that was sent empties the field; refusalBySensorAIsNotTriedOnB() checks the
    // opposite case, where the text stays.
    QVERIFY(window->ascii_command_edit->text().isEmpty());
    for (SensorPanel* card : {window->sensor_a, window->sensor_b}) {
        QCOMPARE(card->app_status_label->text(), QStringLiteral("APP  •  Queued: ASCII 'abc'"));
    }
    // The cards say "Queued" at once, but the bytes reach the simulated device later, hence the
    // wait here and none above.
    QTRY_VERIFY_WITH_TIMEOUT(first->received_bytes().contains("abc"), CONNECT_TIMEOUT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(second->received_bytes().contains("abc"), CONNECT_TIMEOUT_MS);

    // Index 2 of the target box is Sensor B, and index 2 of the filter box is the 50 Hz notch, as
    // the status text below confirms. The sensor receives that filter as the byte "v".
    window->command_target_combo->setCurrentIndex(2);
    window->filter_combo->setCurrentIndex(2);
    // Cleared so that the "v" found below can only have arrived from here on, not while
    // connecting.
    second->clear_received_bytes();
    window->apply_filter_button->click();
    QCOMPARE(window->broadcast_status_label->text(),
             QStringLiteral("Sent filter: 50 Hz notch to Sensor B"));
    QTRY_VERIFY_WITH_TIMEOUT(second->received_bytes().contains("v"), CONNECT_TIMEOUT_MS);
    // A still shows the earlier ASCII command, so the one meant for B alone did not touch it.
    QCOMPARE(window->sensor_a->app_status_label->text(),
             QStringLiteral("APP  •  Queued: ASCII 'abc'"));
}

void MainWindowSensorsTest::filterCommandMarksOnlyItsSensorsAverage() {
    auto first = test_support::start_sensor();
    auto second = test_support::start_sensor(test_support::default_sync_in_config());
    QVERIFY(first && second);
    auto window = make_window({{first->device_path(), ""}, {second->device_path(), ""}});
    // The fewest points allowed, so that each sensor completes its first spectra well within the
    // timeout.
    window->asd_spectrum->point_count_spin->setValue(ASDSpectrumPanel::MIN_POINT_COUNT);
    QVERIFY(connect_card(window->sensor_a));
    QVERIFY(connect_card(window->sensor_b));
    // Each count must start with a nonzero digit: "A 1,024  •  B 3" matches, "A 0  •  B 3" does
    // not. Both sensors then have an average, so a missing mark on A is not just a missing
    // spectrum.
    const QRegularExpression both_averaged(
        QStringLiteral("Spectra averaged: A [1-9][0-9,]*  •  B [1-9]"));
    QTRY_VERIFY_WITH_TIMEOUT(
        both_averaged.match(window->asd_spectrum->status_label->text()).hasMatch(),
        CONNECT_TIMEOUT_MS);
    QLabel* notice = window->asd_spectrum->band_noise->notice_label();
    // isHidden() reads the widget's own flag. This window is never shown, so isVisible() would be
    // false whatever the notice does.
    QVERIFY(notice->isHidden());

    window->command_target_combo->setCurrentIndex(2);
    window->apply_filter_button->click();
    QVERIFY(!notice->isHidden());
    QVERIFY2(notice->text().contains(QStringLiteral("B (a filter command)")) &&
                 !notice->text().contains(QStringLiteral("A (")),
             qPrintable(notice->text()));
    // A restarted average holds nothing from before the filter command, so the notice goes away.
    window->asd_spectrum->restart_average_button->click();
    QVERIFY(notice->isHidden());
}

void MainWindowSensorsTest::refusalBySensorAIsNotTriedOnB() {
    auto sensor = test_support::start_sensor();
    QVERIFY(sensor);
    auto window = make_window({{sensor->device_path(), ""}});
    QVERIFY(connect_card(window->sensor_b));
    // A reports a port but has no worker, as a card whose connection just broke.
    {
        // Keeps the card's signals from the window while the port is faked. The block ends with
        // the scope, because an emit from a blocked object would reach nobody, and the window must
        // hear the one below.
        const QSignalBlocker quiet(window->sensor_a);
        window->sensor_a->controller().on_opened(QStringLiteral("/dev/ttyUSB9"));
    }
    emit window->sensor_a->connection_changed();

    window->ascii_command_edit->setText(QStringLiteral("xyz"));
    window->send_ascii_button->click();
    QCOMPARE(window->broadcast_status_label->text(),
             QStringLiteral("Command could not reach both sensors"));
    // The text stays in the field, so the user can send it again without typing.
    QCOMPARE(window->ascii_command_edit->text(), QStringLiteral("xyz"));
    // B is connected and could have taken the command. Its untouched label shows that sending
    // stopped at A's refusal.
    QCOMPARE(window->sensor_b->app_status_label->text(), QStringLiteral("APP  •  Ready"));
    // Takes back the faked connection without the window reacting. Declared after the window, the
    // blocker is destroyed before the card it refers to.
    const QSignalBlocker quiet(window->sensor_a);
    window->sensor_a->controller().on_closed();
}

void MainWindowSensorsTest::syncTriggerIsConfirmedByTheSensors() {
    SimulatedSensorConfig slave = test_support::default_sync_in_config();
    // Mode 0 is Slave, so the pair starts in its final roles and the gate can open without a role
    // command.
    slave.mode = 0;
    auto pair = test_support::start_wired_pair({}, slave);
    QVERIFY(pair.sync_out && pair.sync_in);
    // Sensor B is the one on Sync Out: the roles follow the cable, not the letters.
    auto window =
        make_window({{pair.sync_in->device_path(), ""}, {pair.sync_out->device_path(), ""}});
    // Must be in place before the click, which is when the session asks for its time-out.
    const auto timeouts = collect_timeouts(*window);
    window->sensor_a->select_port(pair.sync_in->device_path());
    window->sensor_b->select_port(pair.sync_out->device_path());
    QVERIFY(connect_card(window->sensor_a));
    QVERIFY(connect_card(window->sensor_b));
    QTRY_COMPARE_WITH_TIMEOUT(
        window->sync_status_label->text(),
        QStringLiteral("Ready: Sensor B MASTER (SCB Sync Out) → Sensor A SLAVE (SCB Sync In)"),
        CONNECT_TIMEOUT_MS);
    QVERIFY(window->sync_button->isEnabled());

    window->sync_button->click();
    // Closed while waiting, so a second sync cannot be started over the first.
    QVERIFY(!window->sync_button->isEnabled());
    QCOMPARE(window->timestamp_distance_label->text(), QStringLiteral("Distance: — ms"));
    QTRY_COMPARE_WITH_TIMEOUT(window->sync_status_label->text(),
                              QStringLiteral("Sensors sync complete."), CONNECT_TIMEOUT_MS);
    QCOMPARE(window->sync_status_label->property("complete").toBool(), true);
    QVERIFY(window->sync_button->isEnabled());
    // Asks the simulated sensor itself, so the result does not rest on the window's text alone.
    QVERIFY(pair.sync_in->is_synced());
    // The confirmation came within the wait: the later time-out leaves it alone.
    QCOMPARE(timeouts->size(), std::size_t{1});
    timeouts->front()();
    QCOMPARE(window->sync_status_label->text(), QStringLiteral("Sensors sync complete."));
    QVERIFY(window->sync_button->isEnabled());
}

void MainWindowSensorsTest::timeoutOnlyReplacesTheWaitingText() {
    SimulatedSensorConfig slave = test_support::default_sync_in_config();
    slave.mode = 0;
    auto pair = test_support::start_wired_pair({}, slave);
    QVERIFY(pair.sync_out && pair.sync_in);
    auto window =
        make_window({{pair.sync_out->device_path(), ""}, {pair.sync_in->device_path(), ""}});
    const auto timeouts = collect_timeouts(*window);
    QVERIFY(connect_card(window->sensor_a));
    QVERIFY(connect_card(window->sensor_b));
    QTRY_VERIFY_WITH_TIMEOUT(window->sync_button->isEnabled(), CONNECT_TIMEOUT_MS);

    window->sync_button->click();
    QCOMPARE(window->sync_status_label->text(),
             QStringLiteral("Sync command sent to Sensor A; waiting for confirmation…"));
    QVERIFY(!window->sync_button->isEnabled());
    // The wait ends before the sensors' answer has been read.
    QCOMPARE(timeouts->size(), std::size_t{1});
    // Called straight after the click, with no return to the event loop in between, so even a
    // quick answer is still unread.
    timeouts->front()();
    QCOMPARE(window->sync_status_label->text(),
             QStringLiteral("No sync confirmation received. Check the physical Sync_Out → Sync_In "
                            "cable."));
    QVERIFY(!window->sync_status_label->property("complete").toBool());
    // The button opens again without a confirmation, so the user can retry after checking the
    // cable.
    QVERIFY(window->sync_button->isEnabled());
    // A late answer is still shown.
    QTRY_COMPARE_WITH_TIMEOUT(window->sync_status_label->text(),
                              QStringLiteral("Sensors sync complete."), CONNECT_TIMEOUT_MS);
}

// Only a confirmed role and a completed sync reopen the gate after the Slave lost its clock.
void MainWindowSensorsTest::pulledCableKeepsTheGateClosedUntilResynced() {
    SimulatedSensorConfig slave = test_support::default_sync_in_config();
    slave.mode = 0;
    auto pair = test_support::start_wired_pair({}, slave);
    QVERIFY(pair.sync_out && pair.sync_in);
    auto window =
        make_window({{pair.sync_out->device_path(), ""}, {pair.sync_in->device_path(), ""}});
    SensorPanel* slave_card = window->sensor_b;
    QVERIFY(connect_card(window->sensor_a));
    QVERIFY(connect_card(slave_card));
    QTRY_VERIFY_WITH_TIMEOUT(window->sync_button->isEnabled(), CONNECT_TIMEOUT_MS);
    window->sync_button->click();
    // The first sync has to open the gate; otherwise finding it closed after the cut would prove
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(window->session().recorder().gradiometer_enabled(),
                             CONNECT_TIMEOUT_MS);

    // Compared twice: after the loss and again once the roles are back, since restoring the roles
    // alone must not clear the cause.
    const QString reason = QStringLiteral(
        "Sensor B lost its sync input clock. Check the sync cable, set the roles again, then press "
        "SYNC SENSORS.");
    pair.sync_in->cut_sync_cable();
    QTRY_VERIFY_WITH_TIMEOUT(slave_card->sync_clock_lost(), CONNECT_TIMEOUT_MS);
    QVERIFY(!window->session().recorder().gradiometer_enabled());
    // The protective recovery brings B back as Master; the gate names the cause.
    QTRY_COMPARE_WITH_TIMEOUT(slave_card->sync_role(), QStringLiteral("master"),
                              CONNECT_TIMEOUT_MS);
    QCOMPARE(window->time_series->plot_difference_tooltip(), reason);

    // The cable comes first: a sensor without an input clock cannot become Slave.
    SimulatedSensor::wire_sync_cable(*pair.sync_out, *pair.sync_in);
    slave_card->set_slave();
    QTRY_COMPARE_WITH_TIMEOUT(slave_card->sync_role(), QStringLiteral("slave"), CONNECT_TIMEOUT_MS);
    QSignalSpy readings(slave_card, &SensorPanel::measurement_received);
    // More than 50 new readings show that data flows again, giving the gate every chance to open
    // too early before the next line checks that it has not.
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() > 50, CONNECT_TIMEOUT_MS);
    QVERIFY(!window->session().recorder().gradiometer_enabled());
    QCOMPARE(window->time_series->plot_difference_tooltip(), reason);

    window->sync_button->click();
    QTRY_COMPARE_WITH_TIMEOUT(window->sync_status_label->text(),
                              QStringLiteral("Sensors sync complete."), CONNECT_TIMEOUT_MS);
    QVERIFY(!slave_card->sync_clock_lost());
    // Waited for on its own, as the gate need not open at the same moment as the text changes.
    QTRY_VERIFY_WITH_TIMEOUT(window->session().recorder().gradiometer_enabled(),
                             CONNECT_TIMEOUT_MS);
}

void MainWindowSensorsTest::closingStopsRecorderAndSensors() {
    auto first = test_support::start_sensor();
    auto second = test_support::start_sensor(test_support::default_sync_in_config());
    QVERIFY(first && second);
    auto window = make_window({{first->device_path(), ""}, {second->device_path(), ""}});
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    MainWindow::RecordingDialogs dialogs;
    dialogs.choose_path = [&](const QString&) { return folder.filePath("run.csv"); };
    dialogs.confirm_overwrite = [](const QString&) { return true; };
    // QFAIL returns only from this lambda. The test is marked as failed but runs on to the check
    // that the recorder is active.
    dialogs.show_start_error = [](const QString& message) { QFAIL(qPrintable(message)); };
    window->set_recording_dialogs(dialogs);
    QVERIFY(connect_card(window->sensor_a));
    QVERIFY(connect_card(window->sensor_b));
    window->start_csv_recording();
    QVERIFY(window->session().recorder().active());
    window->show();

    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(!window->session().recorder().active());
    // The chosen run.csv is written as run_gradiometer.csv. A size above zero right after close()
    // shows that data has reached the file by then.
    QVERIFY(QFileInfo(folder.filePath("run_gradiometer.csv")).size() > 0);
    for (SensorPanel* card : {window->sensor_a, window->sensor_b}) {
        // Checked without a wait: the links must have stopped before close() returns. The cards'
        // own ports clear later, through signals that still need the event loop.
        QVERIFY(!card->link().running_port());
    }
    // The workers' last signals still reset the cards afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(
        !window->sensor_a->connected_port() && !window->sensor_b->connected_port(),
        CONNECT_TIMEOUT_MS);
}

// Supplies a main() with the application object that widgets need; the .moc include follows
// because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(MainWindowSensorsTest)
#include "test_main_window_sensors.moc"
