/*
 * Exercises a SensorPanel card through its public widgets, setters and signals, checking what it
 * displays and emits before, during and after a serial connection. Cases build a card, feed it a
 * port list, and then either emit the link's signals by hand or connect to a simulated sensor
 * through its device path. Opening, closing and replies are reported through the event loop, so
 * checks after connect() or disconnect() wait with QTRY macros or a QSignalSpy. Cases share no
 * state, since each makes its own card and, where needed, its own sensor. The stopped-data case
 * also replaces timers and clock with manual ones, so that elapsed time is set by the test.
 */
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <memory>
#include <utility>
#include <vector>

#include "manual_timers.h"
#include "sensor_fixture.h"
#include "sensor_panel.h"
#include "serial_connection.h"

using Ports = QVector<std::pair<QString, QString>>;

namespace {

// One recorded message box. Entries are kept in the order the card raised them, so a test can tell
// boxes from several cards apart by index.
struct ShownBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// A card whose message boxes are recorded instead of shown.
std::unique_ptr<SensorPanel> make_panel(std::vector<ShownBox>* boxes = nullptr,
                                        bool port_available = true) {
    // The second argument is the question the card asks before opening a port. Answering false
    // makes connect() refuse with a warning box, as connectRefusals shows.
    auto panel = std::make_unique<SensorPanel>(
        QStringLiteral("Sensor A"),
        [port_available](const QString&, SensorPanel*) { return port_available; });
    panel->set_message_box_handler(
        [boxes](QMessageBox::Icon icon, const QString& title, const QString& text) {
            // The handler keeps the raw pointer, so the vector must be declared before the card
            // and outlive it. With a null pointer the box is dropped, and no dialog waits for a
            // click during the run.
            if (boxes != nullptr) boxes->push_back({icon, title, text});
        });
    return panel;
}

// Reads the display texts only. The port path or the rate in milliseconds is held as item data and
// has to be checked through currentData().
QStringList item_texts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

// This and the next helper are not each other's negation. If only the master button were enabled,
// both would return false, so a half-switched card fails whichever one a test expects.
bool device_controls_enabled(const SensorPanel& panel) {
    return panel.master_button->isEnabled() && panel.slave_button->isEnabled() &&
           panel.data_rate_combo->isEnabled() && panel.set_rate_button->isEnabled() &&
           panel.reboot_button->isEnabled();
}

bool device_controls_disabled(const SensorPanel& panel) {
    return !panel.master_button->isEnabled() && !panel.slave_button->isEnabled() &&
           !panel.data_rate_combo->isEnabled() && !panel.set_rate_button->isEnabled() &&
           !panel.reboot_button->isEnabled();
}

}  // namespace

// Qt Test runs the private slots in the order declared here. A slot with the _data suffix supplies
// the rows for the slot of the same name and is not run as a case itself.
class SensorPanelConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void freshCardShowsItsIdleState();
    void portList_data();
    void portList();
    void portsReappearingEnableTheCardButKeepTheDetail();
    void connectedCardIgnoresPortRefresh();
    void connectRefusals();
    void messageLinesAreTrimmed_data();
    void messageLinesAreTrimmed();
    void commandWhileDisconnectedIsRefusedSilently();
    void lifeCycleAgainstSensor();
    void queriesOfAnEndedConnectionStayWithIt();
    void unopenablePortKeepsErrorUntilNextConnect();
    void brokenConnectionResetsCardButKeepsError();
    void streamWarnings();
    void stoppedDataIsShownOnTheCard();
    void statusTextsShowMarkupVerbatim_data();
    void statusTextsShowMarkupVerbatim();
    void timersDoNotFireEarly();
};

// Qt Test calls this once before the first case, so the registration is done before any card emits
// a signal or a spy records one.
void SensorPanelConnectionTest::initTestCase() { register_serial_metatypes(); }

void SensorPanelConnectionTest::freshCardShowsItsIdleState() {
    auto panel = make_panel();
    QCOMPARE(panel->objectName(), QStringLiteral("sensorCard"));
    QCOMPARE(panel->state_label->text(), QStringLiteral("Disconnected"));
    QCOMPARE(panel->detail_label->text(), QStringLiteral("Not connected"));
    QCOMPARE(panel->status_dot->styleSheet(),
             QStringLiteral("background-color: #BFC2C7; border-radius: 6px; border: none;"));
    QCOMPARE(panel->role_badge->text(), QStringLiteral("MODE: ?"));
    QCOMPARE(panel->timestamp_label->text(), QStringLiteral("MS timestamp: not checked"));
    QCOMPARE(panel->role_label->text(), QStringLiteral("Sync role: unknown"));
    QCOMPARE(panel->current_rate_label->text(), QStringLiteral("Current: unknown"));
    QCOMPARE(panel->app_status_label->text(), QStringLiteral("APP  •  Ready"));
    QCOMPARE(panel->sensor_status_label->text(), QStringLiteral("No sensor messages"));
    // The card is not shown on screen, so isVisible() would be false for every child. isHidden()
    // tells whether this widget itself has been hidden.
    QVERIFY(panel->serial_number_label->isHidden());
    QVERIFY(panel->enable_timestamp_button->isHidden());
    QVERIFY(device_controls_disabled(*panel));
    QCOMPARE(panel->baud_combo->currentText(), QStringLiteral("115200"));
    // The texts are pinned literally because the frequencies are not formatted alike: 1000 / 16 =
    // 62.5 appears as 62 and 1000 / 64 = 15.625 as 16, while 1000 / 128 keeps all its decimals as
    // 7.8125.
    QCOMPARE(item_texts(panel->data_rate_combo),
             QStringList({"1 ms  (1,000 Hz)", "2 ms  (500 Hz)", "4 ms  (250 Hz)", "8 ms  (125 Hz)",
                          "16 ms  (62 Hz)", "32 ms  (31 Hz)", "64 ms  (16 Hz)",
                          "128 ms  (7.8125 Hz)", "1000 ms  (1 Hz)", "2000 ms  (0.5 Hz)"}));
    // The item data is the interval in milliseconds. The preselected 4 is only an offer to the
    // user: data_rate_ms() below is still empty, because no sensor has reported a rate.
    QCOMPARE(panel->data_rate_combo->currentData().toInt(), 4);
    QCOMPARE(panel->sync_role(), QStringLiteral("unknown"));
    QCOMPARE(panel->timestamp_state(), QStringLiteral("unknown"));
    QVERIFY(!panel->data_rate_ms());
    QVERIFY(!panel->active_port());
}

void SensorPanelConnectionTest::portList_data() {
    QTest::addColumn<Ports>("before");
    // An empty string means the row makes no selection, and portList() then skips select_port().
    QTest::addColumn<QString>("chosen");  // selected before the refresh, if any
    QTest::addColumn<Ports>("ports");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("usable");
    // Each pair is path and description. The second port has no description, so its text must be
    // the bare path without the dash.
    const Ports two = {{"/dev/ttyUSB0", "FT232R"}, {"/dev/ttyUSB1", ""}};
    // Starting from two ports makes the empty refresh remove old entries. The placeholder carries
    // no path, which is why the expected selection is empty although one item is listed.
    QTest::newRow("none") << two << QString() << Ports{} << QStringList{"No serial ports found"}
                          << QString() << false;
    QTest::newRow("one with description")
        << Ports{} << QString() << Ports{{"COM3", "USB Serial Port"}}
        << QStringList{"COM3  —  USB Serial Port"} << "COM3" << true;
    QTest::newRow("several: first selected")
        << Ports{} << QString() << two << QStringList{"/dev/ttyUSB0  —  FT232R", "/dev/ttyUSB1"}
        << "/dev/ttyUSB0" << true;
    // The chosen path is second in the new list, so a card that simply fell back to the first
    // entry would select /dev/ttyS0 and fail this row.
    QTest::newRow("refresh keeps the chosen port")
        << two << "/dev/ttyUSB1" << Ports{{"/dev/ttyS0", ""}, {"/dev/ttyUSB1", ""}}
        << QStringList{"/dev/ttyS0", "/dev/ttyUSB1"} << "/dev/ttyUSB1" << true;
    QTest::newRow("chosen port gone: first selected")
        << two << "/dev/ttyUSB1" << Ports{{"/dev/ttyS0", ""}} << QStringList{"/dev/ttyS0"}
        << "/dev/ttyS0" << true;
}

void SensorPanelConnectionTest::portList() {
    QFETCH(Ports, before);
    QFETCH(QString, chosen);
    QFETCH(Ports, ports);
    QFETCH(QStringList, texts);
    QFETCH(QString, selected);
    QFETCH(bool, usable);
    auto panel = make_panel();
    // The order matters: select_port() has no effect on a path that is not listed, so the earlier
    // list must be in place before the choice is made.
    if (!before.isEmpty()) panel->set_ports(before);
    if (!chosen.isEmpty()) panel->select_port(chosen);
    panel->set_ports(ports);
    QCOMPARE(item_texts(panel->port_combo), texts);
    // Compares the path stored with the item, not its text, which may also contain the
    // description.
    QCOMPARE(panel->port_combo->currentData().toString(), selected);
    QCOMPARE(panel->port_combo->isEnabled(), usable);
    QCOMPARE(panel->connect_button->isEnabled(), usable);
    QCOMPARE(panel->detail_label->text(),
             usable ? QStringLiteral("Not connected")
                    : QStringLiteral("Connect a NORV sensor and refresh ports."));
}

void SensorPanelConnectionTest::portsReappearingEnableTheCardButKeepTheDetail() {
    auto panel = make_panel();
    panel->set_ports({});
    // The empty list before this replaced the idle detail with the hint. A later non-empty list
    // re-enables the controls but does not restore "Not connected", unlike a fresh card that gets
    // its first ports.
    panel->set_ports({{"COM1", ""}});
    QVERIFY(panel->port_combo->isEnabled());
    QVERIFY(panel->connect_button->isEnabled());
    QCOMPARE(panel->detail_label->text(),
             QStringLiteral("Connect a NORV sensor and refresh ports."));
    panel->select_port(QStringLiteral("COM9"));  // not listed: nothing changes
    QCOMPARE(panel->port_combo->currentData().toString(), QStringLiteral("COM1"));
}

void SensorPanelConnectionTest::connectedCardIgnoresPortRefresh() {
    auto panel = make_panel();
    panel->set_ports({{"COM1", ""}, {"COM2", ""}});
    // Emitting the link's signal puts the card in its connected state without a device. No frames
    // follow, so the state stays at "Checking data".
    emit panel->link().opened(QStringLiteral("COM1"));  // as a worker reports it
    // An empty list would swap the entries for the placeholder on an idle card. While a port is
    // open the box has to keep showing what was selected.
    panel->set_ports({});
    QCOMPARE(item_texts(panel->port_combo), QStringList({"COM1", "COM2"}));
    QCOMPARE(panel->state_label->text(), QStringLiteral("Checking data"));
}

void SensorPanelConnectionTest::connectRefusals() {
    // Both cards record into this one vector, so index 0 is the card without ports and index 1 the
    // card whose port is refused. It is declared before them because they hold a pointer to it.
    std::vector<ShownBox> boxes;
    auto no_port = make_panel(&boxes);
    no_port->set_ports({});
    no_port->connect();
    auto taken = make_panel(&boxes, false);
    taken->set_ports({{"/dev/ttyUSB3", ""}});
    taken->connect();

    QCOMPARE(boxes.size(), size_t(2));
    QCOMPARE(boxes[0].icon, QMessageBox::Information);
    QCOMPARE(boxes[0].title, QStringLiteral("No serial port"));
    QCOMPARE(boxes[0].text, QStringLiteral("Select a serial port first."));
    QCOMPARE(boxes[1].icon, QMessageBox::Warning);
    QCOMPARE(boxes[1].title, QStringLiteral("Port already selected"));
    QCOMPARE(boxes[1].text, QStringLiteral("/dev/ttyUSB3 is already open as the other sensor."));
    // Nothing was started.
    QVERIFY(!taken->active_port());
    // A refusal happens before any state change: the card does not pass through "Connecting" or an
    // error state, and its port box stays usable for another choice.
    QCOMPARE(taken->state_label->text(), QStringLiteral("Disconnected"));
    QVERIFY(taken->port_combo->isEnabled());
}

void SensorPanelConnectionTest::messageLinesAreTrimmed_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("app_line");
    QTest::addColumn<QString>("sensor_line");
    QTest::newRow("padded") << " \tMS Mode: 1  "
                            << "APP  •  MS Mode: 1"
                            << "MS Mode: 1";
    // A message that is empty after trimming brings back the idle texts instead of leaving a blank
    // line.
    QTest::newRow("blank") << "   "
                           << "APP  •  Ready"
                           << "No sensor messages";
    QTest::newRow("inner spaces kept") << "a  b"
                                       << "APP  •  a  b"
                                       << "a  b";
}

void SensorPanelConnectionTest::messageLinesAreTrimmed() {
    QFETCH(QString, message);
    QFETCH(QString, app_line);
    QFETCH(QString, sensor_line);
    auto panel = make_panel();
    panel->show_app_message(message);
    panel->show_sensor_status_line(message);
    QCOMPARE(panel->app_status_label->text(), app_line);
    // The tooltip holds the message without the prefix. The prefix is 8 characters long, so mid(8)
    // of "APP  •  MS Mode: 1" is "MS Mode: 1", and the blank row expects "Ready".
    QCOMPARE(panel->app_status_label->toolTip(), app_line.mid(QStringLiteral("APP  •  ").size()));
    QCOMPARE(panel->sensor_status_label->text(), sensor_line);
    QCOMPARE(panel->sensor_status_label->toolTip(), sensor_line);
}

void SensorPanelConnectionTest::commandWhileDisconnectedIsRefusedSilently() {
    auto panel = make_panel();
    panel->show_app_message(QStringLiteral("earlier"));
    // The refusal is reported only by the false return value. The earlier application message must
    // survive, so callers cannot rely on the card to tell the user.
    QVERIFY(!panel->send_command(QByteArray("u"), QStringLiteral("60 Hz notch")));
    QVERIFY(!panel->send_sync_trigger());
    QCOMPARE(panel->app_status_label->text(), QStringLiteral("APP  •  earlier"));
}

void SensorPanelConnectionTest::lifeCycleAgainstSensor() {
    auto sensor = test_support::start_sensor();
    QVERIFY(sensor);
    const QString path = sensor->device_path();
    auto panel = make_panel();
    panel->set_ports({{path, "Simulated NORV"}});

    // Every signal the main window listens to, in the order of emission.
    QStringList log;
    // The state text and port are read inside the slot, so each entry also proves that the card
    // was already updated when it emitted. A missing port is logged as "-", as in
    // "connection:Disconnected/-".
    QObject::connect(panel.get(), &SensorPanel::connection_changed, panel.get(), [&] {
        log << QStringLiteral("connection:%1/%2")
                   .arg(panel->state_label->text(), panel->connected_port().value_or("-"));
    });
    QObject::connect(panel.get(), &SensorPanel::timestamp_state_changed, panel.get(),
                     [&](const QString& state) { log << "timestamp:" + state; });
    QObject::connect(panel.get(), &SensorPanel::sync_role_changed, panel.get(),
                     [&](const QString& role) { log << "role:" + role; });
    QObject::connect(panel.get(), &SensorPanel::data_rate_changed, panel.get(),
                     [&](std::optional<int> rate) {
                         log << "rate:" + (rate ? QString::number(*rate) : QStringLiteral("none"));
                     });
    // The starting text differs from an empty array, so the later comparison fails if the slot
    // never saw an open port. The bytes are captured inside the signal because a polling wait
    // might return after the first query is sent.
    QByteArray received_at_open = "not opened";
    QObject::connect(panel.get(), &SensorPanel::connection_changed, panel.get(), [&] {
        if (panel->connected_port()) received_at_open = sensor->received_bytes();
    });

    // connect() returns before the port is open, and no events are processed until the first wait
    // below. The checks up to there see the state in between: active_port() already names the
    // port, connected_port() is still empty.
    panel->connect();
    QCOMPARE(panel->state_label->text(), QStringLiteral("Connecting"));
    QCOMPARE(panel->detail_label->text(), QStringLiteral("Opening %1 at 115,200 baud…").arg(path));
    QCOMPARE(panel->active_port(), std::optional<QString>(path));
    QVERIFY(!panel->connected_port());
    QVERIFY(!panel->port_combo->isEnabled());
    QVERIFY(!panel->connect_button->isEnabled());
    // Only the timestamp state has been announced so far. connection_changed comes once the
    // attempt has an outcome, not when it starts.
    QCOMPARE(log, QStringList({"timestamp:unknown"}));
    panel->set_ports({});  // a refresh while the port is being opened leaves its box alone
    QCOMPARE(panel->port_combo->currentData().toString(), path);
    QVERIFY(!panel->port_combo->isEnabled() && !panel->connect_button->isEnabled());

    QTRY_VERIFY(panel->connected_port());
    // Only the first three entries are compared, because more signals may have been logged by the
    // time the wait returns.
    QCOMPARE(log.mid(0, 3), QStringList({"timestamp:unknown", "role:unknown",
                                         "connection:Checking data/" + path}));
    QCOMPARE(received_at_open, QByteArray());  // the queries wait 200 ms and 350 ms
    QCOMPARE(panel->connect_button->text(), QStringLiteral("DISCONNECT"));
    QVERIFY(panel->connect_button->property("connected").toBool());
    QVERIFY(device_controls_enabled(*panel));

    QTRY_COMPARE(panel->state_label->text(), QStringLiteral("Connected"));
    // The frame count between this prefix and the " frames" suffix depends on timing, so the two
    // ends are checked separately.
    const QString prefix = path + QStringLiteral(" at 115,200 baud  •  Valid NORV data  •  ");
    QVERIFY2(panel->detail_label->text().startsWith(prefix),
             qPrintable(panel->detail_label->text()));
    QVERIFY(panel->detail_label->text().endsWith(QStringLiteral(" frames")));
    QCOMPARE(panel->status_dot->styleSheet(),
             QStringLiteral("background-color: #78C98A; border-radius: 6px; border: none;"));

    // Mode query first, then settings; their replies fill the role, rate and serial number.
    QTRY_COMPARE(sensor->received_bytes(), QByteArray("\"s"));
    // The replies arrive independently, so each value gets its own wait. The rate label can be
    // compared directly after the rate has arrived.
    QTRY_COMPARE(panel->serial_number_label->text(), QStringLiteral("S/N: NORV-A-1001"));
    QTRY_COMPARE(panel->data_rate_ms(), std::optional<int>(8));
    QCOMPARE(panel->current_rate_label->text(), QStringLiteral("Current: 8 ms"));
    QCOMPARE(panel->serial_number(), std::optional<QString>("NORV-A-1001"));
    QTRY_COMPARE(panel->sync_role(), QStringLiteral("master"));
    QTRY_COMPARE(panel->timestamp_state(), QStringLiteral("available"));

    // Drops the entries from connecting, so the comparison below covers exactly what the
    // disconnect emits.
    log.clear();
    panel->disconnect();
    QTRY_COMPARE(panel->state_label->text(), QStringLiteral("Disconnected"));
    QCOMPARE(panel->detail_label->text(), QStringLiteral("Not connected"));
    // Rate, timestamp and role are reset before connection_changed is emitted, so a listener to
    // that last signal finds a card without leftovers from the closed connection.
    QCOMPARE(log, QStringList({"rate:none", "timestamp:unknown", "role:unknown",
                               "connection:Disconnected/-"}));
    QVERIFY(!panel->active_port());
    QVERIFY(panel->serial_number_label->isHidden());
    QVERIFY(!panel->serial_number());
    QCOMPARE(panel->current_rate_label->text(), QStringLiteral("Current: unknown"));
    QCOMPARE(panel->app_status_label->text(), QStringLiteral("APP  •  Ready"));
    QCOMPARE(panel->sensor_status_label->text(), QStringLiteral("No sensor messages"));
    QCOMPARE(panel->connect_button->text(), QStringLiteral("CONNECT"));
    QVERIFY(panel->connect_button->isEnabled());
    QVERIFY(!panel->connect_button->property("connected").toBool());
    QVERIFY(panel->port_combo->isEnabled() && panel->baud_combo->isEnabled());
    QVERIFY(device_controls_disabled(*panel));

    // A later tick of the post-connect queries finds no connection and sends nothing.
    sensor->clear_received_bytes();
    QTest::qWait(50);
    QCOMPARE(sensor->received_bytes(), QByteArray());
}

// A quick reconnect must not receive the post-connect queries of the connection before it.
void SensorPanelConnectionTest::queriesOfAnEndedConnectionStayWithIt() {
    auto sensor = test_support::start_sensor();
    QVERIFY(sensor);
    auto panel = make_panel();
    panel->set_ports({{sensor->device_path(), ""}});
    // connection_changed marks each outcome: the three waits below stand for opened, closed and
    // opened again. wait() counts only emissions after it starts, which works because no events
    // are processed between the call and the wait.
    QSignalSpy changed(panel.get(), &SensorPanel::connection_changed);
    panel->connect();
    QVERIFY(changed.wait(5000));
    QVERIFY(panel->connected_port());
    panel->disconnect();
    QVERIFY(changed.wait(5000));
    QVERIFY(!panel->connected_port());
    // Cleared while no port is open, so everything received from here on was sent during the
    // second connection.
    sensor->clear_received_bytes();
    panel->connect();
    QVERIFY(changed.wait(5000));
    QVERIFY(panel->connected_port());

    // Queued after the new connection's own queries, so it is written after all of them.
    bool marker_sent = false;
    // By the time this timer fires, queries left over from the first connection would also have
    // been due, since they were started earlier. A leaked one would add a second quote or s before
    // the brace.
    QTimer::singleShot(SensorController::SETTINGS_QUERY_DELAY_MS, panel.get(),
                       [&] { marker_sent = panel->send_command("{"); });
    QTRY_VERIFY(sensor->received_bytes().endsWith('{'));
    QVERIFY(marker_sent);
    QCOMPARE(sensor->received_bytes(), QByteArray("\"s{"));
    panel->disconnect();
}

void SensorPanelConnectionTest::unopenablePortKeepsErrorUntilNextConnect() {
    auto panel = make_panel();
    const QString path = QStringLiteral("/dev/vantrel-no-such-port");
    panel->set_ports({{path, ""}});
    // connection_changed is also emitted when opening fails, so one spy serves both attempts.
    QSignalSpy closed(panel.get(), &SensorPanel::connection_changed);
    panel->connect();
    QVERIFY(closed.wait(5000));
    QCOMPARE(panel->state_label->text(), QStringLiteral("Connection error"));
    const QString error = panel->detail_label->text();
    QVERIFY(!error.isEmpty());
    QCOMPARE(panel->status_dot->styleSheet(),
             QStringLiteral("background-color: #C62828; border-radius: 6px; border: none;"));
    // A failed attempt frees the port and makes the card ready to connect again, yet the error
    // text and red dot remain so that the user can read the reason.
    QVERIFY(panel->connect_button->isEnabled());
    QVERIFY(panel->port_combo->isEnabled() && panel->baud_combo->isEnabled());
    QVERIFY(!panel->active_port());

    // The new attempt replaces the error with "Connecting" at once. It then fails on the same path
    // and must end with the same text.
    panel->connect();
    QCOMPARE(panel->state_label->text(), QStringLiteral("Connecting"));
    QVERIFY(closed.wait(5000));
    QCOMPARE(panel->detail_label->text(), error);
}

void SensorPanelConnectionTest::brokenConnectionResetsCardButKeepsError() {
    auto sensor = test_support::start_sensor();
    QVERIFY(sensor);
    auto panel = make_panel();
    panel->set_ports({{sensor->device_path(), ""}});
    panel->connect();
    // Waiting for a known rate ensures there is something to lose: the check for an empty rate
    // below would otherwise pass on a card that had not received one.
    QTRY_COMPARE(panel->data_rate_ms(), std::optional<int>(8));
    // Created after the port has opened, so the first emission it sees is the one for the break.
    QSignalSpy changed(panel.get(), &SensorPanel::connection_changed);
    sensor->unplug();
    QVERIFY(changed.wait(5000));
    QVERIFY(!panel->connected_port());
    QCOMPARE(panel->state_label->text(), QStringLiteral("Connection error"));
    // The wording of the error is left open; only its presence is required. Role, rate and the
    // application line are reset as after a normal disconnect.
    QVERIFY(!panel->detail_label->text().isEmpty());
    QCOMPARE(panel->sync_role(), QStringLiteral("unknown"));
    QVERIFY(!panel->data_rate_ms());
    QCOMPARE(panel->app_status_label->text(), QStringLiteral("APP  •  Ready"));
    QVERIFY(device_controls_disabled(*panel));
    QVERIFY(panel->connect_button->isEnabled());
}

// The three warnings need the worker's two-second grace period, so all cards run at once.
void SensorPanelConnectionTest::streamWarnings() {
    struct Row {
        SimulatedFault fault;
        QString detail;
    };
    const std::vector<Row> rows = {
        {SimulatedFault::silence,
         "Port is open, but no data is arriving. Check the baud rate or sensor output."},
        {SimulatedFault::garbage,
         "Port is open, but the data is unreadable. The selected baud rate is probably wrong."},
        {SimulatedFault::unframed_lines,
         "Port is open, but no valid NORV frames were found. Check the baud rate and sensor "
         "output mode."},
    };
    // Declared before the cards, so the cards are destroyed first and no simulated device
    // disappears under an open connection.
    std::vector<std::unique_ptr<SimulatedSensor>> sensors;
    std::vector<std::unique_ptr<SensorPanel>> panels;
    for (const Row& row : rows) {
        sensors.push_back(test_support::start_sensor());
        QVERIFY(sensors.back());
        sensors.back()->set_fault(row.fault);
        panels.push_back(make_panel());
        panels.back()->set_ports({{sensors.back()->device_path(), ""}});
        panels.back()->connect();
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        // All grace periods run in parallel, so the first wait covers most of the time for the
        // other rows too. The 6 s limit leaves about 4 s beyond the two-second grace period.
        QTRY_COMPARE_WITH_TIMEOUT(panels[i]->detail_label->text(), rows[i].detail, 6000);
        QCOMPARE(panels[i]->state_label->text(), QStringLiteral("Data warning"));
        QVERIFY(panels[i]->connected_port());  // a warning leaves the port open
    }
    for (auto& panel : panels) panel->disconnect();
}

// A sensor whose data lines stop while its port stays open and healthy.
void SensorPanelConnectionTest::stoppedDataIsShownOnTheCard() {
    auto sensor = test_support::start_sensor();
    QVERIFY(sensor);
    // Declared before the card that uses it, so it is destroyed after the card. Timers run only
    // when the test advances or fires them, while the serial traffic still runs in real time.
    test_support::ManualTimers timers;
    SensorPanel panel(
        QStringLiteral("Sensor A"), [](const QString&, SensorPanel*) { return true; }, timers,
        timers.clock());
    const QString check = QLatin1String(SensorController::DATA_FLOW_TIMER);
    QLabel* label = panel.no_data_label;
    QCOMPARE(label->objectName(), QStringLiteral("noDataLabel"));
    QCOMPARE(panel.layout()->indexOf(label), panel.layout()->indexOf(panel.detail_label) + 1);
    panel.set_ports({{sensor->device_path(), ""}});
    panel.connect();
    QTRY_VERIFY(panel.connected_port());
    // Without this step the queries would stay pending, because real time does not move these
    // timers.
    timers.advance(SensorController::SETTINGS_QUERY_DELAY_MS);  // the post-connect queries
    QTRY_COMPARE(panel.state_label->text(), QStringLiteral("Connected"));
    QVERIFY(timers.is_active(check));
    QCOMPARE(timers.interval(check), 1000);
    QVERIFY(timers.fire(check));
    QVERIFY(label->isHidden());

    // The clock moves on only once nothing more arrives; the check runs once each time.
    sensor->set_fault(SimulatedFault::no_data);
    // Draining until 300 ms pass without a reading matters: a late one would restart the measured
    // gap and make the ages below wrong.
    QSignalSpy readings(&panel, &SensorPanel::measurement_received);
    while (readings.wait(300)) readings.clear();
    // jump() takes seconds, advance() milliseconds. At exactly 2.0 s the label stays hidden, at
    // 2.5 s it shows 2 and at 3.5 s it shows 3, so the limit has to be exceeded and the age is
    // rounded down.
    timers.jump(2.0);
    QVERIFY(timers.fire(check));
    QVERIFY(label->isHidden());
    timers.jump(0.5);
    QVERIFY(timers.fire(check));
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), QStringLiteral("No data for 2 s"));
    timers.jump(1.0);
    QVERIFY(timers.fire(check));
    QCOMPARE(label->text(), QStringLiteral("No data for 3 s"));

    // The next reading clears it at once.
    sensor->set_fault(SimulatedFault::none);
    // The check is not fired here, so it must be the arriving reading itself that hides the label.
    QTRY_VERIFY(label->isHidden());

    // So does a disconnect, for good.
    sensor->set_fault(SimulatedFault::no_data);
    while (readings.wait(300)) readings.clear();
    timers.jump(3.0);
    QVERIFY(timers.fire(check));
    QVERIFY(!label->isHidden());
    panel.disconnect();
    QTRY_COMPARE(panel.state_label->text(), QStringLiteral("Disconnected"));
    QVERIFY(label->isHidden());
    QVERIFY(!timers.is_active(check));
    // Ten intervals of 1000 ms pass. A check still running after the disconnect would find old
    // data and bring the label back.
    timers.advance(10000);
    QVERIFY(label->isHidden());
}

void SensorPanelConnectionTest::statusTextsShowMarkupVerbatim_data() {
    QTest::addColumn<QString>("line");
    // Tells whether the line also repeats its text as a tooltip; the connection detail stops after
    // the label check.
    QTest::addColumn<bool>("has_tip");
    QTest::newRow("sensor line") << "sensor" << true;
    QTest::newRow("application line") << "app" << true;
    QTest::newRow("connection detail") << "detail" << false;
}

void SensorPanelConnectionTest::statusTextsShowMarkupVerbatim() {
    QFETCH(QString, line);
    QFETCH(bool, has_tip);
    // Contains tags and an entity, so any interpretation shows: read as rich text it would display
    // as "ISR.Er1 & x", which is shorter than the source and differs from it.
    const QString markup = QStringLiteral("<b>ISR.Er1</b> &amp; <font color=red>x</font>");
    auto panel = make_panel();
    QLabel* label = nullptr;
    QString shown;
    if (line == QLatin1String("sensor")) {
        emit panel->link().status_line_received(markup);
        label = panel->sensor_status_label;
        shown = markup;
    } else if (line == QLatin1String("app")) {
        panel->show_app_message(markup);
        label = panel->app_status_label;
        shown = QStringLiteral("APP  •  ") + markup;
    } else {
        emit panel->link().connection_error(markup);
        label = panel->detail_label;
        shown = markup;
    }
    // Selecting the whole label yields the characters it displays.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSelection(0, shown.size());
    QCOMPARE(label->selectedText(), shown);

    if (!has_tip) return;
    // Sending the tooltip event directly makes the label open its tip without a real mouse or the
    // usual hover delay.
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(label, &hover);
    QTextDocument tip;
    // The tip is parsed as HTML to get the text a user would read, so markup escaped for the
    // tooltip must come back as the original characters. Non-breaking spaces count as ordinary
    // ones in the comparison.
    tip.setHtml(QToolTip::text());
    QCOMPARE(tip.toPlainText().replace(QChar::Nbsp, QLatin1Char(' ')), markup);
    // The tooltip is shared by the whole application, so it is closed here to keep its text out of
    // the next row.
    QToolTip::hideText();
}

// Every interval of the card is one the sensor protocol gives; a coarse timer fires up to 5 %
// early.
void SensorPanelConnectionTest::timersDoNotFireEarly() {
    auto panel = make_panel();
    // Only timers owned directly by the controller are collected, which leaves out those belonging
    // to nested objects.
    const QList<QTimer*> timers =
        panel->controller().findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    // Guards the loop below, which would pass without checking anything if the list were empty.
    QVERIFY(timers.size() >= 5);
    // With a coarse timer a 200 ms delay could end after 190 ms, before the interval is over.
    for (const QTimer* timer : timers) QCOMPARE(timer->timerType(), Qt::PreciseTimer);
}

// Creates the QApplication that widgets need and then runs the slots. The moc file has to be
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(SensorPanelConnectionTest)
#include "test_sensor_panel_connection.moc"
