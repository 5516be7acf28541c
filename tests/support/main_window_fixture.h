#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

#include "gradiometer_session.h"

class MainWindow;

namespace test_support {

// A main window without ports: nothing of the machine's own serial ports leaks in.
std::unique_ptr<MainWindow> make_portless_window();

// The state of one card as the window's session learns it, without a sensor behind the card.
struct CardState {
    bool connected = true;
    QString role = QStringLiteral("unknown");
    QString timestamp_state = QStringLiteral("available");
    std::optional<int> data_rate_ms;
    bool sync_clock_lost = false;
};

// Reports the state of one card to the window's session as the given reports of the card.
void report(MainWindow& window, SensorId sensor, const CardState& state,
            std::initializer_list<SensorChange> changes);

// Reports both cards' states as their connection, rate, timestamp and role reports, so that the
// window reacts as to the cards' own signals (role and rate changes reach the sync controls and
// the gate).
void set_cards(MainWindow& window, const CardState& a, const CardState& b);

// Routes count readings of A and B with equal timestamps every interval_ms, starting at
// first_timestamp_ms, both arriving at the same host time, the first at first_host_time.
void route_pairs(MainWindow& window, int count, std::uint64_t first_timestamp_ms = 1000,
                 int interval_ms = 8, double first_host_time = 100.0);

// Cards in a valid Master/Slave pair with timestamps and equal rates, and enough aligned
// readings for the monitor: the gate ends up open.
void open_gate(MainWindow& window);

}  // namespace test_support
