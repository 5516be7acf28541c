/*
 * Measures how long an active recording has gone without a written pair and, past a threshold,
 * picks a cause from when each sensor last delivered. Times come in as arguments in seconds, so
 * callers must take them all from one clock. A spell without pairs enters the totals only when the
 * next pair or stop() ends it; until then only stall() shows it.
 */
#include "recording_stall_monitor.h"

#include <QLatin1String>
#include <algorithm>

#include "sensor_id.h"

void RecordingStallMonitor::start(double now) {
    _active = true;
    // Counting from the start lets a recording that never gets a pair stall too.
    _last_pair_at = now;
    // Readings from before the start say nothing about this recording.
    _last_reading_at.fill(now);
    _last_timestamped_at.fill(now);
    _interruptions = 0;
    _seconds_without_pairs = 0.0;
}

void RecordingStallMonitor::stop(double now) {
    if (!_active) return;
    _close_spell(now);
    _active = false;
}

void RecordingStallMonitor::set_gate(bool open, const QString& reason) {
    _gate_open = open;
    _gate_reason = reason;
}

void RecordingStallMonitor::set_sample_interval_ms(std::optional<double> interval_ms) {
    _interval_ms = interval_ms;
}

void RecordingStallMonitor::reading_received(const QString& sensor, double now, bool timestamped) {
    const int index = sensor_index(sensor);
    if (index < 0) return;
    const auto i = static_cast<std::size_t>(index);
    _last_reading_at[i] = now;
    if (timestamped) _last_timestamped_at[i] = now;
}

void RecordingStallMonitor::pair_written(double now) {
    if (!_active) return;
    // Must run before _last_pair_at moves, or the spell would measure zero.
    _close_spell(now);
    _last_pair_at = now;
}

double RecordingStallMonitor::threshold_seconds() const {
    // Milliseconds to seconds; with no interval known, the minimum alone decides.
    const double intervals = _interval_ms ? STALL_SAMPLE_INTERVALS * *_interval_ms / 1000.0 : 0.0;
    return std::max(MIN_STALL_SECONDS, intervals);
}

std::optional<RecordingStallMonitor::Stall> RecordingStallMonitor::stall(double now) const {
    if (!_active) return std::nullopt;
    const double threshold = threshold_seconds();
    const double seconds = now - _last_pair_at;
    if (!(seconds > threshold)) return std::nullopt;

    Stall result;
    result.seconds = seconds;
    const auto silent = [&](const std::array<double, 2>& last_at, std::size_t i) {
        return now - last_at[i] > threshold;
    };
    const bool a_silent = silent(_last_reading_at, 0);
    const bool b_silent = silent(_last_reading_at, 1);
    // A silent sensor has no recent timestamps either, so it is excluded here to keep the two
    // faults distinct.
    const bool a_untimed = !a_silent && silent(_last_timestamped_at, 0);
    const bool b_untimed = !b_silent && silent(_last_timestamped_at, 1);
    const bool a_fault = a_silent || a_untimed;
    const bool b_fault = b_silent || b_untimed;
    // A fault on just one side outranks a closed gate. With A silent and B untimed both are at
    // fault, so an open gate gives no_matching_timestamps.
    if (a_fault != b_fault) {
        if (a_fault) {
            result.cause = a_silent ? Cause::no_readings_from_a : Cause::no_timestamps_from_a;
        } else {
            result.cause = b_silent ? Cause::no_readings_from_b : Cause::no_timestamps_from_b;
        }
    } else if (!_gate_open) {
        result.cause = Cause::gate_closed;
        result.gate_reason = _gate_reason;
    } else if (a_silent && b_silent) {
        result.cause = Cause::no_readings;
    } else {
        result.cause = Cause::no_matching_timestamps;
    }
    return result;
}

void RecordingStallMonitor::_close_spell(double now) {
    const double seconds = now - _last_pair_at;
    // Strictly greater, as in stall(): a gap exactly at the threshold counts in neither.
    if (seconds > threshold_seconds()) {
        ++_interruptions;
        _seconds_without_pairs += seconds;
    }
}
