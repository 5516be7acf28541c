/*
 * Checks how the main window lists serial ports and preselects one on each of its two sensor
 * cards. Each test builds its own window, swaps the port lister for a fixed list, triggers a
 * listing and reads the combos back, so the ports of the machine running the test play no part. A
 * data table covers no, one and several ports; the other tests cover equal sort keys, a repeated
 * refresh and simulated ports.
 */
#include <QComboBox>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "main_window.h"
#include "sensor_panel.h"
#include "serial_connection.h"

using Ports = MainWindow::PortList;

namespace {

// Reads the item data, not the visible text, which also carries the description, as in "COM3  —
// second".
QStringList item_data(const QComboBox* combo) {
    QStringList data;
    for (int i = 0; i < combo->count(); ++i) data << combo->itemData(i).toString();
    return data;
}

}  // namespace

class MainWindowPortsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sortIsStableForEqualKeys();
    void refreshSelectsPorts_data();
    void refreshSelectsPorts();
    void refreshResetsTheOperatorsChoice();
    void simulatedPortsAreListedFirst();
};

void MainWindowPortsTest::initTestCase() { register_serial_metatypes(); }

// COM3 and com3 differ only in case and must count as equal, so they keep the lister's order,
// while COM1 moves ahead of both.
void MainWindowPortsTest::sortIsStableForEqualKeys() {
    MainWindow window;
    window.set_port_lister([] {
        return Ports{{"COM3", "second"}, {"com3", "first seen later"}, {"COM1", ""}};
    });
    window.refresh_ports();
    QCOMPARE(item_data(window.sensor_a->port_combo), QStringList({"COM1", "COM3", "com3"}));
    QCOMPARE(window.sensor_a->port_combo->itemText(1), QStringLiteral("COM3  —  second"));
}

void MainWindowPortsTest::refreshSelectsPorts_data() {
    QTest::addColumn<Ports>("found");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("selected_a");
    QTest::addColumn<QString>("selected_b");
    // With nothing found the combo still holds one placeholder entry whose data reads as an empty
    // string, hence a list of one and not an empty list.
    QTest::newRow("none") << Ports{} << QStringList{QString()} << QString() << QString();
    QTest::newRow("one: both cards show it")
        << Ports{{"/dev/ttyUSB0", "FT232R"}} << QStringList{"/dev/ttyUSB0"} << "/dev/ttyUSB0"
        << "/dev/ttyUSB0";
    // The numbers decide the order: sorted as plain text, COM10 would come before COM2.
    QTest::newRow("several: A first, B second")
        << Ports{{"COM10", ""}, {"COM2", ""}, {"COM1", "USB Serial"}}
        << QStringList{"COM1", "COM2", "COM10"} << "COM1"
        << "COM2";
}

void MainWindowPortsTest::refreshSelectsPorts() {
    QFETCH(Ports, found);
    QFETCH(QStringList, listed);
    QFETCH(QString, selected_a);
    QFETCH(QString, selected_b);
    MainWindow window;
    window.set_port_lister([found] { return found; });
    window.refresh_ports();
    for (SensorPanel* card : {window.sensor_a, window.sensor_b}) {
        QCOMPARE(item_data(card->port_combo), listed);
    }
    QCOMPARE(window.sensor_a->port_combo->currentData().toString(), selected_a);
    QCOMPARE(window.sensor_b->port_combo->currentData().toString(), selected_b);
    if (found.isEmpty()) {
        QCOMPARE(window.sensor_a->port_combo->currentText(),
                 QStringLiteral("No serial ports found"));
        QVERIFY(!window.sensor_b->connect_button->isEnabled());
    }
}

void MainWindowPortsTest::refreshResetsTheOperatorsChoice() {
    MainWindow window;
    window.set_port_lister([] { return Ports{{"COM1", ""}, {"COM2", ""}, {"COM3", ""}}; });
    window.refresh_ports();
    // Both cards leave their defaults for the same port, so COM1 and COM2 at the end can only come
    // from the second refresh.
    window.sensor_a->select_port("COM3");
    window.sensor_b->select_port("COM3");
    window.refresh_ports();
    QCOMPARE(window.sensor_a->port_combo->currentData().toString(), QStringLiteral("COM1"));
    QCOMPARE(window.sensor_b->port_combo->currentData().toString(), QStringLiteral("COM2"));
}

void MainWindowPortsTest::simulatedPortsAreListedFirst() {
    MainWindow window;
    window.set_port_lister([] { return Ports{{"COM1", ""}}; });
    // No refresh follows, so adding the ports must relist by itself. SIM-B stays ahead of SIM-A:
    // simulated ports keep the given order, and B takes the second entry.
    window.add_simulated_ports({{"SIM-B", "Simulated"}, {"SIM-A", "Simulated"}});
    QCOMPARE(item_data(window.sensor_a->port_combo), QStringList({"SIM-B", "SIM-A", "COM1"}));
    QCOMPARE(window.sensor_b->port_combo->currentData().toString(), QStringLiteral("SIM-A"));
}

QTEST_MAIN(MainWindowPortsTest)
#include "test_main_window_ports.moc"
