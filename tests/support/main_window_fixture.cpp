#include "main_window_fixture.h"

#include "main_window.h"
#include "sensor_panel.h"

namespace test_support {

std::unique_ptr<MainWindow> make_portless_window() {
    auto window = std::make_unique<MainWindow>();
    window->set_port_lister([] { return MainWindow::PortList{}; });
    window->refresh_ports();
    return window;
}

void report(MainWindow& window, SensorId sensor, const CardState& state,
            std::initializer_list<SensorChange> changes) {
    SensorSnapshot snapshot;
    snapshot.name = (sensor == SensorId::a ? window.sensor_a : window.sensor_b)->sensor_name;
    snapshot.connected = state.connected;
    snapshot.sync_role = state.role;
    snapshot.timestamp_state = state.timestamp_state;
    snapshot.data_rate_ms = state.data_rate_ms;
    snapshot.sync_clock_lost = state.sync_clock_lost;
    for (const SensorChange change : changes) {
        window.session().on_sensor_state(sensor, snapshot, change);
    }
}

void set_cards(MainWindow& window, const CardState& a, const CardState& b) {
    const auto changes = {SensorChange::connection, SensorChange::data_rate,
                          SensorChange::timestamp_state, SensorChange::sync_role};
    report(window, SensorId::a, a, changes);
    report(window, SensorId::b, b, changes);
}

void route_pairs(MainWindow& window, int count, std::uint64_t first_timestamp_ms, int interval_ms,
                 double first_host_time) {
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

void open_gate(MainWindow& window) {
    set_cards(window, {true, QStringLiteral("master"), QStringLiteral("available"), 8},
              {true, QStringLiteral("slave"), QStringLiteral("available"), 8});
    route_pairs(window, 10);
}

}  // namespace test_support
