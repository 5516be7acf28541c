#pragma once

#include <QString>
#include <QVector>
#include <memory>
#include <utility>

#include "simulated_sensor.h"

// Two simulated sensors for trying the application without hardware: A's SCB has the sync
// cable on Sync Out, B's on Sync In. Both power up in Master mode with millisecond timestamps
// at the same data rate; B has its own serial number, a clock that starts elsewhere and runs
// slightly fast, and a steady gradient against A. Both see the same ambient drift and mains
// hum and add independent noise, so A − B is far below A and B until the hum frequencies.
class DemoSensors {
public:
    using PortList = QVector<std::pair<QString, QString>>;

    // Matches the cards' preselected data rate, so the first rate report agrees with it.
    static constexpr int DEFAULT_DATA_RATE_MS = 4;
    static constexpr double GRADIENT_NT = 2.5;
    static constexpr double SYNC_IN_CLOCK_DRIFT_PPM = 20.0;

    explicit DemoSensors(int data_rate_ms = DEFAULT_DATA_RATE_MS);
    ~DemoSensors();
    DemoSensors(const DemoSensors&) = delete;
    DemoSensors& operator=(const DemoSensors&) = delete;

    static SimulatedSensorConfig sync_out_config(int data_rate_ms = DEFAULT_DATA_RATE_MS);
    static SimulatedSensorConfig sync_in_config(int data_rate_ms = DEFAULT_DATA_RATE_MS);

    // Opens both pseudo-terminals and starts the sensors; false (see error_string()) when
    // either cannot start, in which case neither runs.
    bool start();
    void stop();
    bool is_running() const;
    QString error_string() const { return _error; }

    // (device path, description) of A and then B; empty unless running.
    PortList ports() const;

    SimulatedSensor& sync_out() { return *_sync_out; }
    SimulatedSensor& sync_in() { return *_sync_in; }

private:
    std::unique_ptr<SimulatedSensor> _sync_out;
    std::unique_ptr<SimulatedSensor> _sync_in;
    QString _error;
};
