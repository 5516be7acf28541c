/*
 * Drives the command bar of a MainWindow whose cards only pretend to be connected, and checks
 * which controls are enabled and what the status label says. Every test gets a new window from
 * init(), with no ports listed, and loses it in cleanup(). Tests fake connections first, then
 * choose a target or text, then call the send operations directly, because the buttons are
 * disabled in several of the cases.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QtTest>
#include <memory>

#include "main_window.h"
#include "sensor_panel.h"
#include "serial_connection.h"

namespace {

// A card that reports a connected port but has no worker: it refuses every command, which is
// what a card whose connection just broke does.
void pretend_connected(SensorPanel* card, const QString& port) {
    {
        // Holds back the card's own signals while its controller takes the port. The inner scope
        // must end before the emit below, which would otherwise be blocked too and leave the
        // window unaware of the connection.
        const QSignalBlocker quiet(card);
        card->controller().on_opened(port);
    }
    emit card->connection_changed();
}

// Turns a row's target into a position in the target box. Anything but "A" or "B", such as "both",
// gives 0, the entry for both sensors.
int target_index(const QString& data) {
    if (data == QLatin1String("A")) return 1;
    if (data == QLatin1String("B")) return 2;
    return 0;
}

// The enabled state of the filter box, APPLY FILTERS, the command line and SEND.
QVector<bool> command_controls(const MainWindow& window) {
    return {window.filter_combo->isEnabled(), window.apply_filter_button->isEnabled(),
            window.ascii_command_edit->isEnabled(), window.send_ascii_button->isEnabled()};
}

// The length must match the four controls listed by command_controls(), since vectors of different
// sizes never compare equal.
QVector<bool> all(bool enabled) { return QVector<bool>(4, enabled); }

}  // namespace

class MainWindowCommandsTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this once before all tests, and init() and cleanup() around each test and each
    // data row.
    void initTestCase();
    void init();
    void cleanup();
    void barStartsWithTheFilterTableAndBothTargets();
    void controlsFollowTargetAndConnections_data();
    void controlsFollowTargetAndConnections();
    void refusedTextsStayInTheLine_data();
    void refusedTextsStayInTheLine();
    void commandLineTakesAtMost128Characters();
    void sendingToUnconnectedCardsNamesThem();
    void cardRefusalIsReported();

private:
    std::unique_ptr<MainWindow> window;
};

void MainWindowCommandsTest::initTestCase() { register_serial_metatypes(); }

void MainWindowCommandsTest::init() {
    window = std::make_unique<MainWindow>();
    // An empty port list keeps the results independent of the serial ports on the machine. The
    // refresh after it makes the window use this lister.
    window->set_port_lister([] { return MainWindow::PortList{}; });
    window->refresh_ports();
}

void MainWindowCommandsTest::cleanup() { window.reset(); }

void MainWindowCommandsTest::barStartsWithTheFilterTableAndBothTargets() {
    QStringList filters;
    QList<QByteArray> bytes;
    for (int i = 0; i < window->filter_combo->count(); ++i) {
        filters << window->filter_combo->itemText(i);
        bytes << window->filter_combo->itemData(i).toByteArray();
    }
    QCOMPARE(filters, QStringList({"Filters off", "60 Hz notch", "50 Hz notch", "High-pass 10 Hz",
                                   "High-pass 20 Hz", "Low-pass 10 Hz", "Low-pass 20 Hz"}));
    // Names and bytes are compared in the same order, which ties each name to its byte: index 1 is
    // "60 Hz notch" with "u". Later tests pick index 1, so reordering the box changes what they
    // send.
    QCOMPARE(bytes, QList<QByteArray>({"{", "u", "v", "w", "x", "y", "z"}));
    QCOMPARE(window->command_target_combo->currentText(), QStringLiteral("Both sensors"));
    QCOMPARE(window->broadcast_status_label->text(),
             QStringLiteral("Connect both sensors or choose one connected sensor"));
    QCOMPARE(command_controls(*window), all(false));
}

// The rows separate a missing card that matters from one that does not: with only A connected,
// target A is usable, while B and both are not.
void MainWindowCommandsTest::controlsFollowTargetAndConnections_data() {
    QTest::addColumn<bool>("a_connected");
    QTest::addColumn<bool>("b_connected");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("status");
    QTest::newRow("both, only A connected")
        << true << false << "both" << false
        << "Connect both sensors or choose one connected sensor";
    QTest::newRow("A chosen, A connected") << true << false << "A" << true << "Target: Sensor A";
    QTest::newRow("B chosen, B missing") << true << false << "B" << false << "Connect Sensor B";
    QTest::newRow("both connected") << true << true << "both" << true << "Target: both sensors";
}

void MainWindowCommandsTest::controlsFollowTargetAndConnections() {
    QFETCH(bool, a_connected);
    QFETCH(bool, b_connected);
    QFETCH(QString, target);
    QFETCH(bool, usable);
    QFETCH(QString, status);
    if (a_connected) pretend_connected(window->sensor_a, "COM1");
    if (b_connected) pretend_connected(window->sensor_b, "COM2");
    // For "both" this selects the entry already current, so nothing changes here and the expected
    // state has to come from the connection signals alone.
    window->command_target_combo->setCurrentIndex(target_index(target));
    QCOMPARE(command_controls(*window), all(usable));
    QCOMPARE(window->broadcast_status_label->text(), status);
}

void MainWindowCommandsTest::refusedTextsStayInTheLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");
    QTest::newRow("empty") << ""
                           << "Enter an ASCII command";
    // The plain "1" after the letter shows that a single non-ASCII character is enough to refuse
    // the whole text.
    QTest::newRow("non-ASCII letter") << QStringLiteral("ä1") << "ASCII characters only";
    // Only the exact one-character text is refused. The rows below show that "E", "e " and "}}"
    // get past this check.
    QTest::newRow("reboot byte") << "e"
                                 << "Use the independent REBOOT SENSOR buttons";
    QTest::newRow("rate cycle byte") << "}"
                                     << "Use each sensor's independent data-rate control";
    // Anything else reaches routing, which here finds no connected card.
    QTest::newRow("upper-case E is routed") << "E"
                                            << "Connect Sensor A, Sensor B before sending";
    // The text must not be trimmed before the check: without its space it would equal "e" and be
    // refused as the reboot byte.
    QTest::newRow("e with a space is routed") << "e "
                                              << "Connect Sensor A, Sensor B before sending";
    QTest::newRow("doubled brace is routed") << "}}"
                                             << "Connect Sensor A, Sensor B before sending";
}

void MainWindowCommandsTest::refusedTextsStayInTheLine() {
    QFETCH(QString, text);
    QFETCH(QString, status);
    window->ascii_command_edit->setText(text);
    // Called directly because SEND is disabled while no card is connected, and clicking a disabled
    // button does nothing.
    window->send_ascii_command();
    QCOMPARE(window->broadcast_status_label->text(), status);
    // The text has to survive a refusal so that the user can correct it or send it again.
    QCOMPARE(window->ascii_command_edit->text(), text);
}

void MainWindowCommandsTest::commandLineTakesAtMost128Characters() {
    // The line edit cuts the text itself, so the 200 characters set here are already 128 when read
    // back, before anything is sent.
    window->ascii_command_edit->setText(QString(200, QLatin1Char('a')));
    QCOMPARE(window->ascii_command_edit->text().size(), 128);
}

void MainWindowCommandsTest::sendingToUnconnectedCardsNamesThem() {
    // The target stays at both sensors, so with A connected the message must name B alone.
    pretend_connected(window->sensor_a, "COM1");
    // The controls stay disabled; the operation itself still names what is missing.
    window->filter_combo->setCurrentIndex(1);
    window->apply_filter_command();
    QCOMPARE(window->broadcast_status_label->text(),
             QStringLiteral("Connect Sensor B before sending"));
    // A is connected, yet its own status must stay untouched when the send is turned down because
    // of B.
    QCOMPARE(window->sensor_a->app_status_label->text(), QStringLiteral("APP  •  Ready"));
}

void MainWindowCommandsTest::cardRefusalIsReported() {
    pretend_connected(window->sensor_a, "COM1");
    // With A as the only target and A connected, the connection check passes and the command gets
    // as far as the card. The refusal then comes from the card, hence a different message from
    // "Connect Sensor B before sending".
    window->command_target_combo->setCurrentIndex(target_index("A"));
    window->filter_combo->setCurrentIndex(1);
    window->apply_filter_command();
    QCOMPARE(window->broadcast_status_label->text(),
             QStringLiteral("Command could not reach Sensor A"));
    QCOMPARE(window->sensor_a->app_status_label->text(), QStringLiteral("APP  •  Ready"));
}

// Widgets need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(MainWindowCommandsTest)
#include "test_main_window_commands.moc"
