#pragma once

#include <QString>
#include <array>
#include <optional>

// Watches a running recording for spells in which no exact pair is written, whatever keeps the
// pairs away: a closed gate, one sensor's data stopping while the gate stays open, or readings
// whose timestamps never match. A spell counts as an interruption once it has lasted longer
// than the stall threshold; it lasts from the last pair (or the start) to the next pair (or the
// stop). Times are seconds on one clock, passed in by the caller. GUI thread only.
class RecordingStallMonitor {
public:
    // No pair for longer than the larger of these is a stall.
    static constexpr double MIN_STALL_SECONDS = 1.0;
    static constexpr int STALL_SAMPLE_INTERVALS = 5;

    // One sensor whose readings stopped, or come without timestamps, is named whether or not
    // that closed the gate; the gate's reason stands for everything else that closed it.
    enum class Cause {
        gate_closed,
        no_readings_from_a,
        no_readings_from_b,
        no_timestamps_from_a,
        no_timestamps_from_b,
        no_readings,
        no_matching_timestamps,
    };

    struct Stall {
        double seconds = 0.0;  // since the last pair, or since the start
        Cause cause = Cause::no_matching_timestamps;
        QString gate_reason;  // the closed gate's reason; empty unless the gate is closed
    };

    void start(double now);
    // Ends the recording; a stall still running counts up to now.
    void stop(double now);
    bool active() const { return _active; }

    // The gate's state, kept across recordings like the recorder's own flag.
    void set_gate(bool open, const QString& reason);
    // The sensors' sample interval, which sets the threshold; absent: the minimum applies.
    void set_sample_interval_ms(std::optional<double> interval_ms);
    // A reading from "A" or "B", with a timestamp or without; other letters are ignored.
    void reading_received(const QString& sensor, double now, bool timestamped = true);
    void pair_written(double now);

    double threshold_seconds() const;
    std::optional<Stall> stall(double now) const;

    // Interruptions of the current (or last) recording that have ended, and their total length.
    int interruptions() const { return _interruptions; }
    double seconds_without_pairs() const { return _seconds_without_pairs; }

private:
    void _close_spell(double now);

    bool _active = false;
    double _last_pair_at = 0.0;
    std::array<double, 2> _last_reading_at{};
    std::array<double, 2> _last_timestamped_at{};
    bool _gate_open = false;
    QString _gate_reason;
    std::optional<double> _interval_ms;
    int _interruptions = 0;
    double _seconds_without_pairs = 0.0;
};
