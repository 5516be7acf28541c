#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

#include "gradiometer_session.h"

class MainWindow;
class SensorPanel;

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

// Brings a card to the state through its controller's inputs (a port opening, readings, status
// lines), without the window hearing of it; the card's clock stands still from then on, so its
// slave watch never runs out. The roles that follow a command (setting_master, setting_slave,
// recovery_failed) are set as they stand, since a card without a worker sends nothing.
void apply_card_state(SensorPanel& card, const CardState& state, const QString& port);

// Reports the state of one card straight to the window's session as the given reports of the
// card, for states a card cannot reach without a sensor (a lost input clock).
void report(MainWindow& window, SensorId sensor, const CardState& state,
            std::initializer_list<SensorChange> changes);

// Applies the states and emits the cards' own signals, so that the window reacts through its
// real connections (role and rate changes reach the sync controls and the gate).
void set_cards(MainWindow& window, const CardState& a, const CardState& b);

// Routes count readings of A and B with equal timestamps every interval_ms, starting at
// first_timestamp_ms, both arriving at the same host time, the first at first_host_time.
void route_pairs(MainWindow& window, int count, std::uint64_t first_timestamp_ms = 1000,
                 int interval_ms = 8, double first_host_time = 100.0);

// Cards in a valid Master/Slave pair with timestamps and equal rates, and enough aligned
// readings for the monitor: the gate ends up open.
void open_gate(MainWindow& window);

}  // namespace test_support
