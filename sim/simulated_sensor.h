#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// Power-up settings of one simulated sensor and of the field it measures.
struct SimulatedSensorConfig {
    QString serial_number = QStringLiteral("NORV-A-1001");
    int data_rate_ms = 8;  // one of SimulatedSensor::DATA_RATES_MS
    bool timestamps_enabled = true;
    bool counter_enabled = false;
    int mode = 1;  // 1 Master, 0 Slave, 2 external PPS, 3 GPS
    // The device's millisecond clock at power-up (and after every reboot); wraps modulo 2^32.
    std::uint32_t start_clock_ms = 0;
    // Rate error of the free-running clock against the host clock, parts per million.
    double clock_drift_ppm = 0.0;

    // Field model. The ambient part (level, slow drift, mains hum) is a function of real time
    // only, so sensors with the same ambient settings see the same value at the same instant.
    double ambient_nt = 49000.0;
    double drift_amplitude_nt = 1.5;
    double hum_amplitude_nt = 0.8;
    double hum_frequency_hz = 50.0;
    double gradient_offset_nt = 0.0;  // steady offset of this sensor against the ambient field
    double noise_rms_nt = 0.01;       // independent white noise of this sensor
    std::uint64_t seed = 1;

    // Bytes reach the port in bursts, as from a USB serial adapter.
    int write_interval_ms = 4;
    int reboot_pause_ms = 1500;
    int settle_ms = 200;  // readings after a boot are marked invalid for this long
};

// What the sensor sends in place of its data lines while a fault is set. Status replies to
// commands still go out except during silence.
enum class SimulatedFault {
    none,
    garbage,         // random bytes, as when the baud rate is wrong
    silence,         // nothing at all, replies included
    unframed_lines,  // printable lines that hold no scalar reading
    no_line_feeds,   // data lines ended by CR only
    overlong_lines,  // every 100 ms one printable line of 9000 bytes without a reading
    no_data,         // data lines stop, replies to commands still go out
};

// One simulated NORV sensor behind a pseudo-terminal. Open device_path() like any serial port.
// The sensor runs on a thread of its own from start() until stop() or destruction, so the
// caller's thread may block without stalling it. Every public method is thread-safe.
class SimulatedSensor {
public:
    static constexpr std::array<int, 10> DATA_RATES_MS = {1, 2, 4, 8, 16, 32, 64, 128, 1000, 2000};
    // Output waiting for a reader beyond this is dropped, oldest lines first.
    static constexpr int MAX_BACKLOG_BYTES = 65536;
    static constexpr int OVERLONG_LINE_BYTES = 9000;
    static constexpr int OVERLONG_INTERVAL_MS = 100;
    // Delay between entering Slave mode without an input clock and the error report.
    static constexpr int NO_CLOCK_REPORT_DELAY_MS = 50;

    explicit SimulatedSensor(const SimulatedSensorConfig& config = {});
    ~SimulatedSensor();
    SimulatedSensor(const SimulatedSensor&) = delete;
    SimulatedSensor& operator=(const SimulatedSensor&) = delete;

    // Opens the pseudo-terminal and starts the thread; false (see error_string()) on failure.
    bool start();
    // Ends the thread and closes the pseudo-terminal; safe to call twice. A stopped sensor can
    // be started again on a new pseudo-terminal; its clock and settings run on.
    void stop();
    bool is_running() const;
    QString device_path() const;
    QString error_string() const;

    // Connects sync_out's "Sync Out" to sync_in's "Sync In". A sensor has one cable end at most;
    // wiring again replaces the earlier cable. Either sensor may be started before or after.
    static void wire_sync_cable(SimulatedSensor& sync_out, SimulatedSensor& sync_in);
    void cut_sync_cable();

    // Fault injection.
    void set_fault(SimulatedFault fault);
    // Answers space and "!" with this mode digit (and switches to it) instead of the requested.
    void set_mode_reply_override(std::optional<int> mode);
    // A reboot while this is set never comes back: the sensor stays silent.
    void set_reboot_hangs(bool hangs);
    // A Master whose trigger line is loose: it answers each sync trigger as unanswered while
    // its clock still drives the cable, so the roles stay confirmed and no sync completes.
    void set_trigger_lost(bool lost);
    // Writes the bytes as they are, in order with the sensor's own output, whatever the fault.
    void inject_bytes(const QByteArray& bytes);
    // The port goes away: closes the pseudo-terminal so that its reader gets an error.
    void unplug();

    // Observation.
    QByteArray received_bytes() const;  // every byte received so far
    void clear_received_bytes();
    int mode() const;
    int data_rate_ms() const;  // the rate the sensor reports (the Master's while clocked by it)
    bool timestamps_enabled() const;
    bool counter_enabled() const;
    bool is_rebooting() const;     // between "e" and the end of the boot (forever when hung)
    bool has_input_clock() const;  // in Slave mode and clocked by a wired Master
    bool is_synced() const;        // clocked by a wired Master and timestamps aligned by "T"
    // Data lines produced so far, whether or not a reader took them (not those a fault replaced).
    std::uint64_t samples_sent() const;
    int reboot_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};
