#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <map>
#include <memory>

#include "sensor_fixture.h"
#include "sensor_panel.h"
#include "serial_connection.h"

Q_DECLARE_METATYPE(SimulatedFault)

namespace {

// A card on a simulated sensor (optionally the clocked end of a sync cable), with a host
// clock that moves only when told.
struct Rig {
    std::unique_ptr<SimulatedSensor> clock_source;  // the cable's Master, when wired
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SensorPanel> panel;
    double now = 1000.0;
};

std::unique_ptr<Rig> make_rig(bool wired) {
    auto rig = std::make_unique<Rig>();
    if (wired) {
        auto pair = test_support::start_wired_pair();
        if (!pair.sync_out || !pair.sync_in) return nullptr;
        rig->clock_source = std::move(pair.sync_out);
        rig->sensor = std::move(pair.sync_in);
    } else {
        rig->sensor = test_support::start_sensor();
        if (!rig->sensor) return nullptr;
    }
    rig->panel = std::make_unique<SensorPanel>(QStringLiteral("Sensor A"),
                                               [](const QString&, SensorPanel*) { return true; });
    Rig* raw = rig.get();
    rig->panel->set_clock([raw] { return raw->now; });
    rig->panel->set_message_box_handler([](QMessageBox::Icon, const QString&, const QString&) {});
    rig->panel->set_ports({{rig->sensor->device_path(), QString()}});
    return rig;
}

QTimer* timer_named(const SensorPanel& panel, const QString& name) {
    const std::map<QString, const char*> names = {
        {"role", SensorController::ROLE_TIMER},
        {"rate", SensorController::DATA_RATE_TIMER},
        {"reboot", SensorController::REBOOT_RECOVERY_TIMER},
        {"reboot check", SensorController::REBOOT_DATA_CHECK_TIMER},
        {"reboot query", SensorController::REBOOT_QUERY_TIMER},
        {"mode query", SensorController::MODE_QUERY_TIMER},
        {"data flow", SensorController::DATA_FLOW_TIMER},
    };
    return panel.findChild<QTimer*>(QLatin1String(names.at(name)));
}

// Every timer but the slave watch, which runs for the card's life.
const QStringList CONNECTION_TIMERS = {"role",         "rate",       "reboot",   "reboot check",
                                       "reboot query", "mode query", "data flow"};

// Everything a user sees on the card, to prove that nothing changes once it has closed.
QStringList visible_texts(const SensorPanel& panel) {
    return {panel.state_label->text(),      panel.detail_label->text(),
            panel.role_badge->text(),       panel.role_label->text(),
            panel.timestamp_label->text(),  panel.current_rate_label->text(),
            panel.app_status_label->text(), panel.sensor_status_label->text(),
            panel.connect_button->text(),   panel.status_dot->styleSheet()};
}

}  // namespace

class SensorPanelFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void vanishingPortLeavesCleanCard_data();
    void vanishingPortLeavesCleanCard();
};

void SensorPanelFaultsTest::initTestCase() { register_serial_metatypes(); }

void SensorPanelFaultsTest::vanishingPortLeavesCleanCard_data() {
    QTest::addColumn<bool>("wired");
    QTest::addColumn<SimulatedFault>("fault");    // set once the card has settled
    QTest::addColumn<QString>("action");          // "opened": unplug as soon as the port is open
    QTest::addColumn<QString>("role_at_unplug");  // waited for before the port goes
    QTest::addColumn<bool>("protective");
    QTest::addColumn<QStringList>("running");  // timers that must be running at the unplug

    const auto none = SimulatedFault::none;
    const auto no_data = SimulatedFault::no_data;
    QTest::newRow("before the post-connect queries") << false << none << "opened"
                                                     << "unknown" << false << QStringList();
    QTest::newRow("while streaming") << false << none << ""
                                     << "master" << false << QStringList();
    QTest::newRow("data-rate step just queued") << false << none << "rate"
                                                << "master" << false << QStringList{"rate"};
    QTest::newRow("reboot wait") << false << none << "reboot"
                                 << "unknown" << false << QStringList{"reboot", "reboot check"};
    QTest::newRow("master reported, data not yet resumed")
        << false << no_data << "master"
        << "verifying_master" << false << QStringList{"role"};
    QTest::newRow("slave reported, data not yet resumed")
        << true << no_data << "slave"
        << "verifying_slave" << false << QStringList{"role"};
    // No cable: the Slave request ends in ISR.Er1 and a protective Master command whose data
    // never resumes.
    QTest::newRow("protective master recovery")
        << false << no_data << "slave"
        << "verifying_master" << true << QStringList{"role"};
}

void SensorPanelFaultsTest::vanishingPortLeavesCleanCard() {
    QFETCH(bool, wired);
    QFETCH(SimulatedFault, fault);
    QFETCH(QString, action);
    QFETCH(QString, role_at_unplug);
    QFETCH(bool, protective);
    QFETCH(QStringList, running);
    auto rig = make_rig(wired);
    QVERIFY(rig);
    SensorPanel& panel = *rig->panel;

    panel.connect();
    if (action == QLatin1String("opened")) {
        QTRY_VERIFY(panel.connected_port());
    } else {
        QTRY_COMPARE(panel.state_label->text(), QStringLiteral("Connected"));
        QTRY_COMPARE(panel.data_rate_ms(), std::optional<int>(8));
        QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    }
    rig->sensor->set_fault(fault);

    if (action == QLatin1String("rate")) {
        panel.data_rate_combo->setCurrentIndex(panel.data_rate_combo->findData(16));
        panel.set_selected_data_rate();
    } else if (action == QLatin1String("reboot")) {
        panel.reboot_sensor();
    } else if (action == QLatin1String("master")) {
        panel.set_master();
    } else if (action == QLatin1String("slave")) {
        panel.set_slave();
    }
    QTRY_COMPARE(panel.sync_role(), role_at_unplug);
    QCOMPARE(panel.controller().protective_recovery_active(), protective);
    for (const QString& name : running)
        QVERIFY2(timer_named(panel, name)->isActive(), qPrintable(name));

    QSignalSpy errors(&panel.link(), &SensorLink::connection_error);
    rig->sensor->unplug();
    QTRY_VERIFY(!panel.active_port());

    // The error that ended the connection stays on the card.
    QCOMPARE(panel.state_label->text(), QStringLiteral("Connection error"));
    QCOMPARE(errors.count(), 1);
    QVERIFY(!errors.at(0).at(0).toString().isEmpty());
    QCOMPARE(panel.detail_label->text(), errors.at(0).at(0).toString());
    QCOMPARE(panel.status_dot->styleSheet(),
             QStringLiteral("background-color: #C62828; border-radius: 6px; border: none;"));
    // Ready for the next connection, device controls locked.
    QCOMPARE(panel.connect_button->text(), QStringLiteral("CONNECT"));
    QVERIFY(panel.connect_button->isEnabled());
    QVERIFY(!panel.connect_button->property("connected").toBool());
    QVERIFY(panel.port_combo->isEnabled() && panel.baud_combo->isEnabled());
    for (QWidget* control :
         {static_cast<QWidget*>(panel.master_button), static_cast<QWidget*>(panel.slave_button),
          static_cast<QWidget*>(panel.data_rate_combo),
          static_cast<QWidget*>(panel.set_rate_button),
          static_cast<QWidget*>(panel.reboot_button)}) {
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    }
    // Role, timestamp, rate and serial number forgotten.
    QCOMPARE(panel.sync_role(), QStringLiteral("unknown"));
    QCOMPARE(panel.role_badge->text(), QStringLiteral("MODE: ?"));
    // (What the controller forgets beyond these is tested on the controller.)
    QVERIFY(!panel.controller().pending_role());
    QVERIFY(!panel.controller().slave_watch_armed());
    QVERIFY(!panel.controller().protective_recovery_active());
    QCOMPARE(panel.timestamp_state(), QStringLiteral("unknown"));
    QCOMPARE(panel.timestamp_label->text(), QStringLiteral("MS timestamp: not checked"));
    QVERIFY(!panel.data_rate_ms());
    QCOMPARE(panel.current_rate_label->text(), QStringLiteral("Current: unknown"));
    QVERIFY(!panel.serial_number());
    QVERIFY(panel.serial_number_label->isHidden());
    QCOMPARE(panel.app_status_label->text(), QStringLiteral("APP  •  Ready"));
    QCOMPARE(panel.sensor_status_label->text(), QStringLiteral("No sensor messages"));
    QVERIFY(panel.no_data_label->isHidden());
    for (const QString& name : CONNECTION_TIMERS)
        QVERIFY2(!timer_named(panel, name)->isActive(), qPrintable(name));

    // Nothing fires afterwards: neither the post-connect queries nor a rate continuation, and
    // the slave watch, which runs for the card's life, finds nothing to do however long it waits.
    const QStringList texts = visible_texts(panel);
    QSignalSpy roles(&panel, &SensorPanel::sync_role_changed);
    QSignalSpy rates(&panel, &SensorPanel::data_rate_changed);
    QSignalSpy stamps(&panel, &SensorPanel::timestamp_state_changed);
    QSignalSpy connections(&panel, &SensorPanel::connection_changed);
    rig->now += 60.0;
    QTest::qWait(SensorController::SETTINGS_QUERY_DELAY_MS +
                 SensorController::DATA_RATE_CONTINUE_DELAY_MS);
    QCOMPARE(visible_texts(panel), texts);
    QCOMPARE(roles.count() + rates.count() + stamps.count() + connections.count(), 0);

    // The same card connects to a fresh sensor and clears the old error.
    auto fresh = test_support::start_sensor();
    QVERIFY(fresh);
    panel.set_ports({{fresh->device_path(), QString()}});
    panel.connect();
    QTRY_COMPARE(panel.state_label->text(), QStringLiteral("Connected"));
    QTRY_COMPARE(panel.sync_role(), QStringLiteral("master"));
    QVERIFY(panel.master_button->isEnabled() && panel.reboot_button->isEnabled());
    // Without the old error the disconnect ends as a plain one.
    panel.disconnect();
    QTRY_COMPARE(panel.state_label->text(), QStringLiteral("Disconnected"));
    QCOMPARE(panel.detail_label->text(), QStringLiteral("Not connected"));
}

QTEST_MAIN(SensorPanelFaultsTest)
#include "test_sensor_panel_faults.moc"
