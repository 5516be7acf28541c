#pragma once

#include <QString>
#include <array>
#include <optional>

#include "sensor_id.h"
#include "sensor_states.h"
#include "timestamp_sync_monitor.h"

// What the gradiometer's decisions need to know of one sensor, as its controller reports it.
struct SensorSnapshot {
    QString name;  // as shown, for example "Sensor A"
    bool connected = false;
    SyncRole sync_role = SyncRole::unknown;
    TimestampState timestamp_state = TimestampState::unknown;
    std::optional<int> data_rate_ms;
    // As the sensor reported it on its current connection; absent until it answers.
    std::optional<QString> serial_number;
    // Lost its input clock (or its Slave operation failed), and no sync has completed since
    // with its role confirmed again.
    bool sync_clock_lost = false;
};

// Whether the difference A−B may be formed, and why (not).
struct GateDecision {
    bool enabled = false;
    QString reason;
    // Closed by the monitor's verdict on the clocks rather than by the sensors' settings.
    bool closed_by_monitor = false;
    // What the A − B readout says after "not plotting — " while the gate is closed: the call
    // for a sync, or the fault itself where a sync cannot cure it.
    QString readout_note = QStringLiteral("SYNC SENSORS");
    // Whether SYNC SENSORS is the way to open the gate; when not, it gives up its
    // call-to-action look (it stays usable wherever a pair exists).
    bool sync_calls = true;
};

// The serial numbers in a running recording's header, by column A and B; absent where the
// recording has none to hold the sensor to (or nothing is recorded).
using RecordedSerials = std::array<std::optional<QString>, 2>;

// The gate: the first closing test that holds decides, otherwise it is open. A connected
// sensor that is not the one of its recorded column closes it, and so does one whose serial
// number is still to come: its readings must not be written under another sensor's column.
GateDecision gradiometer_gate(const SensorSnapshot& a, const SensorSnapshot& b,
                              const TimestampSyncStatus& status,
                              const RecordedSerials& recorded = {});

// Whether SYNC SENSORS may be offered, and what the setup bar says about the roles.
struct SyncReadiness {
    // The confirmed Master to send the trigger through; absent without a Master and Slave pair
    // of connected sensors.
    std::optional<SensorId> master;
    QString text;
};

SyncReadiness sync_readiness(const SensorSnapshot& a, const SensorSnapshot& b);

// Either sensor is being set to Slave: the operator acts on a cable hint.
bool slave_requested(const SensorSnapshot& a, const SensorSnapshot& b);

// The slowest sample interval that either sensor or the monitor reports; a recording stall is
// not called before a slow sensor's next sample is due.
std::optional<double> slowest_sample_interval_ms(const SensorSnapshot& a, const SensorSnapshot& b,
                                                 const TimestampSyncStatus& status);

// The sync workflow's own texts.
namespace sync_text {

QString complete();
QString needs_clock();
QString no_confirmation();
QString waiting_for_confirmation(const QString& master_name);

}  // namespace sync_text
