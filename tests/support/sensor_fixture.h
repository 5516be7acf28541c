#pragma once

#include <QByteArray>
#include <QList>
#include <QSignalSpy>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "simulated_sensor.h"

class QSerialPort;

namespace test_support {

// A started simulated sensor, or null when no pseudo-terminal could be created.
std::unique_ptr<SimulatedSensor> start_sensor(const SimulatedSensorConfig& config = {});

// Two started sensors, sync_out's Sync Out wired to sync_in's Sync In. The defaults give them
// different serial numbers, clocks (B's runs 20 ppm fast) and a 2.5 nT gradient; both start
// in Master mode.
struct WiredPair {
    std::unique_ptr<SimulatedSensor> sync_out;
    std::unique_ptr<SimulatedSensor> sync_in;
};
SimulatedSensorConfig default_sync_in_config();
WiredPair start_wired_pair(const SimulatedSensorConfig& sync_out = {},
                           const SimulatedSensorConfig& sync_in = default_sync_in_config());

// Opens a port the way the serial worker does (8N1, no flow control); null on failure.
std::unique_ptr<QSerialPort> open_port(const QString& path, int baudrate = 115200);

// Cuts what a port delivers into lines (LF ends a line, trailing CRs are removed).
class LineReader {
public:
    explicit LineReader(QSerialPort& port) : _port(port) {}

    // The first line that satisfies the predicate, or nothing after timeout_ms.
    std::optional<QByteArray> wait_for_line(const std::function<bool(const QByteArray&)>& wanted,
                                            int timeout_ms = 3000);
    std::optional<QByteArray> wait_for_line_containing(const QByteArray& text,
                                                       int timeout_ms = 3000);
    // Every line that arrives within duration_ms.
    QList<QByteArray> read_lines_for(int duration_ms);
    // Every raw byte that arrives within duration_ms (the partial line buffer included).
    QByteArray read_bytes_for(int duration_ms);

private:
    bool take_line(QByteArray& line);

    QSerialPort& _port;
    QByteArray _buffer;
};

// Waits for the next emission of the signal; false after timeout_ms.
template <typename Func>
bool waitForSignal(const typename QtPrivate::FunctionPointer<Func>::Object* sender, Func signal,
                   int timeout_ms = 5000) {
    QSignalSpy spy(sender, signal);
    return spy.wait(timeout_ms);
}

// True when actual lies within tolerance of expected (an absolute difference).
bool fuzzy_compare(double actual, double expected, double tolerance = 1e-9);

}  // namespace test_support
