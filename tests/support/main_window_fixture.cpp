/*
 * Brings a MainWindow into a chosen state without any serial hardware. Card states are reached
 * mostly by feeding the controllers the status lines and readings that lead to them, under a clock
 * the fixture sets, and are then announced through the cards' signals. report() and route_pairs()
 * bypass the cards and hand snapshots and readings straight to the session. open_gate() joins both
 * ways: card states first, then paired readings.
 */
#include "main_window_fixture.h"

#include <QSignalBlocker>

#include "main_window.h"
#include "sensor_controller_probe.h"
#include "sensor_panel.h"

namespace test_support {

std::unique_ptr<MainWindow> make_portless_window() {
    auto window = std::make_unique<MainWindow>();
    // The lister is replaced before the refresh, so that the refresh works with an empty port
    // list.
    window->set_port_lister([] { return MainWindow::PortList{}; });
    window->refresh_ports();
    return window;
}

void apply_card_state(SensorPanel& card, const CardState& state, const QString& port) {
    // Silences the card while it passes through intermediate states; set_cards() emits the signals
    // once the final state is there.
    const QSignalBlocker quiet(&card);
    SensorController& controller = card.controller();
    // The clock stands still at the given value and stays installed after the return: at 0, or at
    // 100 if a mode report was meant to come late.
    const auto clock_at = [&card](double now) { card.set_clock([now] { return now; }); };
    clock_at(0.0);
    // Closing first lets the new state build on a closed connection, whatever the card went
    // through before.
    controller.on_closed();
    if (state.connected) controller.on_opened(port);
    if (state.data_rate_ms) {
        controller.on_status_line(QStringLiteral("#Data rate: %1").arg(*state.data_rate_ms));
    }

    const std::optional<TimestampState> timestamps =
        timestamp_state_from_text(state.timestamp_state);
    NORVMeasurement reading;
    reading.value_nt = 49000.0;
    if (timestamps == TimestampState::available) reading.timestamp_ms = 1000;
    // A missing timestamp is only concluded after a whole streak of readings without one, while a
    // single stamped reading makes it available. For other states no reading is fed here.
    const int readings = timestamps == TimestampState::missing
                             ? SensorController::TIMESTAMP_MISSING_STREAK
                         : timestamps == TimestampState::available ? 1
                                                                   : 0;
    for (int i = 0; i < readings; ++i) controller.on_measurement(reading);

    // A mode report after a recent reading is taken at once; one long after the last reading
    // waits for the next, which never comes.
    const std::optional<SyncRole> role = sync_role_from_text(state.role);
    const auto report = [&](const char* line, bool recent) {
        if (recent) {
            // Repeats the reading prepared above, stamped or not, so it agrees with the timestamp
            // state asked for.
            controller.on_measurement(reading);
        } else {
            clock_at(100.0);
        }
        controller.on_status_line(QLatin1String(line));
    };
    if (role == SyncRole::master) {
        report("MS Mode: 1", true);
    } else if (role == SyncRole::slave) {
        report("MS Mode: 0", true);
    } else if (role == SyncRole::verifying_master) {
        report("MS Mode: 1", false);
    } else if (role == SyncRole::verifying_slave) {
        report("MS Mode: 0", false);
    } else if (role == SyncRole::other) {
        report("MS Mode: 2", false);
    } else if (role == SyncRole::slave_failed) {
        // The protective Master command finds no worker to take it.
        report("MS Mode: 0", false);
        controller.on_status_line(QStringLiteral("ISR.Er1"));
    } else if (role) {
        // Roles that follow a command, which a card without a worker cannot send.
        SensorControllerProbe::set_sync_role(controller, *role);
    }
    // Stops the test program when the inputs above did not lead to the requested state, so no test
    // runs on a card that differs from its description.
    if (controller.sync_role() != role || controller.timestamp_state() != timestamps) {
        qFatal("a card without a worker cannot reach role %s with timestamps %s",
               qPrintable(state.role), qPrintable(state.timestamp_state));
    }
}

void set_cards(MainWindow& window, const CardState& a, const CardState& b) {
    apply_card_state(*window.sensor_a, a, QStringLiteral("/dev/ttyUSB0"));
    apply_card_state(*window.sensor_b, b, QStringLiteral("/dev/ttyUSB1"));
    // Signals follow only after both cards are set, so a handler that looks at both never sees one
    // new and one old state.
    for (SensorPanel* card : {window.sensor_a, window.sensor_b}) {
        emit card->connection_changed();
        emit card->data_rate_changed(card->data_rate_ms());
        emit card->timestamp_state_changed(card->timestamp_state());
        emit card->sync_role_changed(card->sync_role());
    }
}

// Leaves the cards as they are and reads only the sensor's name from them. The same full snapshot
// is sent once per entry in changes, so an empty list sends nothing; texts that name no state
// become unknown.
void report(MainWindow& window, SensorId sensor, const CardState& state,
            std::initializer_list<SensorChange> changes) {
    SensorSnapshot snapshot;
    snapshot.name = (sensor == SensorId::a ? window.sensor_a : window.sensor_b)->sensor_name;
    snapshot.connected = state.connected;
    snapshot.sync_role = sync_role_from_text(state.role).value_or(SyncRole::unknown);
    snapshot.timestamp_state =
        timestamp_state_from_text(state.timestamp_state).value_or(TimestampState::unknown);
    snapshot.data_rate_ms = state.data_rate_ms;
    snapshot.sync_clock_lost = state.sync_clock_lost;
    for (const SensorChange change : changes) {
        window.session().on_sensor_state(sensor, snapshot, change);
    }
}

void route_pairs(MainWindow& window, int count, std::uint64_t first_timestamp_ms, int interval_ms,
                 double first_host_time) {
    // Both readings of a pair share timestamp and host time, and B is always 2.5 nT below A. With
    // a first timestamp of 1000 and an interval of 8, i = 2 gives 1016 ms, 0.016 s after the first
    // host time, with A at 49002 and B at 48999.5.
    for (int i = 0; i < count; ++i) {
        NORVMeasurement reading;
        reading.value_nt = 49000.0 + i;
        reading.timestamp_ms = first_timestamp_ms + static_cast<std::uint64_t>(i) * interval_ms;
        reading.host_time = first_host_time + i * interval_ms / 1000.0;
        window.session().on_measurement(SensorId::a, reading);
        reading.value_nt -= 2.5;
        window.session().on_measurement(SensorId::b, reading);
    }
}

// Sets A as master and B as slave, both connected with timestamps at a data rate of 8, before the
// ten pairs arrive.
void open_gate(MainWindow& window) {
    set_cards(window, {true, QStringLiteral("master"), QStringLiteral("available"), 8},
              {true, QStringLiteral("slave"), QStringLiteral("available"), 8});
    route_pairs(window, 10);
}

}  // namespace test_support
