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

void set_cards(MainWindow& window, const CardState& a, const CardState& b) {
    const auto apply = [](SensorPanel* card, const CardState& state, const QString& port) {
        if (state.connected) {
            card->_connected_port = port;
        } else {
            card->_connected_port.reset();
        }
        card->_sync_role = state.role;
        card->_timestamp_state = state.timestamp_state;
        card->_data_rate_ms = state.data_rate_ms;
    };
    apply(window.sensor_a, a, QStringLiteral("/dev/ttyUSB0"));
    apply(window.sensor_b, b, QStringLiteral("/dev/ttyUSB1"));
    for (SensorPanel* card : {window.sensor_a, window.sensor_b}) {
        emit card->connection_changed();
        emit card->data_rate_changed(card->data_rate_ms());
        emit card->timestamp_state_changed(card->timestamp_state());
        emit card->sync_role_changed(card->sync_role());
    }
}

void route_pairs(MainWindow& window, int count, std::uint64_t first_timestamp_ms, int interval_ms,
                 double first_host_time) {
    for (int i = 0; i < count; ++i) {
        NORVMeasurement reading;
        reading.value_nt = 49000.0 + i;
        reading.timestamp_ms = first_timestamp_ms + static_cast<std::uint64_t>(i) * interval_ms;
        reading.host_time = first_host_time + i * interval_ms / 1000.0;
        window._on_measurement(QStringLiteral("A"), reading);
        reading.value_nt -= 2.5;
        window._on_measurement(QStringLiteral("B"), reading);
    }
}

void open_gate(MainWindow& window) {
    set_cards(window, {true, QStringLiteral("master"), QStringLiteral("available"), 8},
              {true, QStringLiteral("slave"), QStringLiteral("available"), 8});
    route_pairs(window, 10);
}

}  // namespace test_support
