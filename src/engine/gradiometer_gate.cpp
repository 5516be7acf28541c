/*
 * Decides from two sensor snapshots and the monitor's status whether the difference may be formed,
 * and words the outcome for the operator. The functions keep no state between calls: the same
 * input gives the same answer, and the caller has to ask again when a snapshot or the status
 * changes. The gate and the sync readiness are separate verdicts, so a pair can be ready for a
 * sync while its gate is closed. The remaining functions give the session a role test, a sample
 * interval and fixed wording.
 */
#include "gradiometer_gate.h"

#include <algorithm>

namespace {

bool is_role(const SensorSnapshot& sensor, SyncRole role) { return sensor.sync_role == role; }

// The first of A and B for which the test holds.
template <typename Test>
const SensorSnapshot* first_sensor(const SensorSnapshot& a, const SensorSnapshot& b, Test test) {
    // When the test holds for both sensors only a is returned, so a text built from the result
    // names one sensor at a time.
    if (test(a)) return &a;
    if (test(b)) return &b;
    return nullptr;
}

// A connected sensor whose serial number is not (or not yet known to be) its column's.
std::optional<SensorId> unconfirmed_sensor(const SensorSnapshot& a, const SensorSnapshot& b,
                                           const RecordedSerials& recorded) {
    for (const SensorId id : BOTH_SENSORS) {
        const auto i = static_cast<std::size_t>(sensor_index(id));
        const SensorSnapshot& sensor = i == 0 ? a : b;
        // A column without a recorded serial number holds no sensor, and a disconnected sensor is
        // not judged here.
        if (!recorded[i] || !sensor.connected) continue;
        // A serial number that is still absent counts as unconfirmed. Both sides are trimmed, so "
        // 12" matches a recorded "12".
        if (!sensor.serial_number || sensor.serial_number->trimmed() != recorded[i]->trimmed()) {
            return id;
        }
    }
    return std::nullopt;
}

}  // namespace

GateDecision gradiometer_gate(const SensorSnapshot& a, const SensorSnapshot& b,
                              const TimestampSyncStatus& status, const RecordedSerials& recorded) {
    // The Slave side of a pair cannot be trusted after its Slave operation failed, nor after it
    // lost its input clock until its role is confirmed and a sync has completed again.
    const SensorSnapshot* failed = first_sensor(a, b, [](const SensorSnapshot& sensor) {
        return is_role(sensor, SyncRole::recovery_failed) ||
               is_role(sensor, SyncRole::slave_failed);
    });
    const SensorSnapshot* clock_lost =
        first_sensor(a, b, [](const SensorSnapshot& sensor) { return sensor.sync_clock_lost; });
    const bool timestamps_ready = a.timestamp_state == TimestampState::available &&
                                  b.timestamp_state == TimestampState::available;

    const std::optional<SensorId> unconfirmed = unconfirmed_sensor(a, b, recorded);

    GateDecision gate;
    // The order of this chain is the priority of the messages. A replaced sensor whose data rate
    // also differs is reported as replaced, and the rate shows up only once the earlier tests
    // pass.
    if (unconfirmed) {
        const auto i = static_cast<std::size_t>(sensor_index(*unconfirmed));
        const SensorSnapshot& sensor = i == 0 ? a : b;
        // The recorded value is present here, because unconfirmed_sensor skips columns without
        // one.
        const QString recorded_serial = recorded[i]->trimmed();
        if (sensor.serial_number) {
            // A sync cannot help: the recording's column belongs to the other sensor.
            gate.reason = QStringLiteral("%1 replaced: S/N %3, recorded %2. STOP & SAVE.")
                              .arg(sensor.name, recorded_serial, sensor.serial_number->trimmed());
            gate.readout_note = QStringLiteral("%1 replaced").arg(sensor.name);
            gate.sync_calls = false;
        } else {
            // The sensor is connected but has not answered yet. Its serial number decides at a
            // later evaluation: a match lets the tests below have their say, another number leads
            // to the branch above.
            gate.reason = QStringLiteral("Checking that %1 is still S/N %2 of the recording…")
                              .arg(sensor.name, recorded_serial);
        }
    } else if (failed != nullptr) {
        // One arg call fills both places of %1, so the name appears twice.
        gate.reason = QStringLiteral(
                          "%1 failed as Slave and did not return to Master. Reboot or power-cycle "
                          "%1.")
                          .arg(failed->name);
    } else if (clock_lost != nullptr) {
        gate.reason = QStringLiteral(
                          "%1 lost its sync input clock. Check the sync cable, set the roles "
                          "again, then press SYNC SENSORS.")
                          .arg(clock_lost->name);
    } else if (is_role(a, SyncRole::master) && is_role(b, SyncRole::master)) {
        gate.reason = QStringLiteral(
            "Invalid configuration: both sensors are Master. Verify the SCB wiring and set the "
            "Sync In sensor to Slave.");
        // The roles, the timestamps and the rates are the sensors' settings, which a sync does
        // not change: the readout names the fault instead of calling for one.
        gate.readout_note = QStringLiteral("both sensors are Master");
        gate.sync_calls = false;
    } else if (!timestamps_ready) {
        // One sensor without available timestamps is enough to get here, since pairs need a
        // timestamp from each side.
        gate.reason = QStringLiteral("MS timestamps are required from both sensors.");
        gate.readout_note = QStringLiteral("MS timestamps missing");
        gate.sync_calls = false;
    } else if (a.data_rate_ms && b.data_rate_ms && *a.data_rate_ms != *b.data_rate_ms) {
        // Both rates are known here. If either is absent this test is passed over, and the
        // monitor's status decides alone.
        gate.reason = QStringLiteral("Data rates differ: %1 ms vs %2 ms.")
                          .arg(*a.data_rate_ms)
                          .arg(*b.data_rate_ms);
        gate.readout_note = QStringLiteral("data rates differ");
        gate.sync_calls = false;
    } else if (!status.ready || status.needs_sync) {
        // The monitor's own words are shown, and the readout note and the call for a sync keep
        // their defaults. The flag lets the session tell this closing from one caused by settings,
        // which matters while a sync confirmation is on show.
        gate.reason = status.reason;
        gate.closed_by_monitor = true;
    } else {
        gate.enabled = true;
        // The interval is optional even in a ready status; a dash then stands in for the number.
        const QString rate_text = status.sample_interval_ms
                                      ? QString::number(*status.sample_interval_ms)
                                      : QStringLiteral("—");
        gate.reason =
            QStringLiteral("Enabled: exact timestamp pairs at %1 ms data rate.").arg(rate_text);
    }
    return gate;
}

SyncReadiness sync_readiness(const SensorSnapshot& a, const SensorSnapshot& b) {
    SyncReadiness readiness;
    if (!a.connected || !b.connected) {
        // The master stays absent on this path whatever the roles say, and the session takes an
        // absent master as no sync on offer.
        readiness.text = QStringLiteral("Connect both sensors.");
        return readiness;
    }
    // Intermediate roles such as verifying_slave or setting_master count as neither.
    if (is_role(a, SyncRole::master) && is_role(b, SyncRole::slave)) {
        readiness.master = SensorId::a;
    } else if (is_role(b, SyncRole::master) && is_role(a, SyncRole::slave)) {
        readiness.master = SensorId::b;
    }
    if (readiness.master) {
        // Names follow the roles, not the columns: with B as Master the text puts B first and A
        // second.
        const bool a_is_master = *readiness.master == SensorId::a;
        readiness.text = QStringLiteral("Ready: %1 MASTER (SCB Sync Out) → %2 SLAVE (SCB Sync In)")
                             .arg(a_is_master ? a.name : b.name, a_is_master ? b.name : a.name);
    } else if (is_role(a, SyncRole::master) && is_role(b, SyncRole::master)) {
        readiness.text = QStringLiteral(
            "INVALID: both sensors report MASTER. Follow the wiring: the SCB Sync In sensor must "
            "be Slave.");
    } else if (is_role(a, SyncRole::slave) && is_role(b, SyncRole::slave)) {
        readiness.text = QStringLiteral(
            "Both sensors report SLAVE. Follow the wiring: the SCB Sync Out sensor must be "
            "Master.");
    } else {
        // Mixed or passing states end here, for example one Master while the other sensor is still
        // verifying_slave.
        readiness.text = QStringLiteral(
            "Roles are determined by the cable: SCB Sync Out = Master; SCB Sync In = Slave.");
    }
    return readiness;
}

// Only the setting_slave step counts, not a role already reached. The session uses this to stop
// showing a cable fault.
bool slave_requested(const SensorSnapshot& a, const SensorSnapshot& b) {
    return is_role(a, SyncRole::setting_slave) || is_role(b, SyncRole::setting_slave);
}

// Rates of 10 and 20 with a monitor interval of 10 give 20. With no value from any source the
// result is absent, not zero.
std::optional<double> slowest_sample_interval_ms(const SensorSnapshot& a, const SensorSnapshot& b,
                                                 const TimestampSyncStatus& status) {
    std::optional<double> interval;
    const auto consider = [&interval](double candidate) {
        // The first candidate is compared with itself and so becomes the interval; later ones can
        // only raise it.
        interval = std::max(interval.value_or(candidate), candidate);
    };
    if (a.data_rate_ms) consider(*a.data_rate_ms);
    if (b.data_rate_ms) consider(*b.data_rate_ms);
    if (status.sample_interval_ms) consider(static_cast<double>(*status.sample_interval_ms));
    return interval;
}

namespace sync_text {

QString complete() { return QStringLiteral("Sensors sync complete."); }

QString needs_clock() {
    return QStringLiteral("Slave needs an input clock. Check the Sync_Out → Sync_In cable.");
}

QString no_confirmation() {
    return QStringLiteral(
        "No sync confirmation received. Check the physical Sync_Out → Sync_In cable.");
}

QString waiting_for_confirmation(const QString& master_name) {
    return QStringLiteral("Sync command sent to %1; waiting for confirmation…").arg(master_name);
}

}  // namespace sync_text
