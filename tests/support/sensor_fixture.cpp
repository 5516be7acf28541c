/*
 * Starts simulated sensors, alone or as a wired pair, and reads what their serial ports deliver.
 * LineReader collects bytes in _buffer and cuts lines from its front, so whatever follows a
 * returned line is kept for the next call. Its waits block on the port itself and end at a
 * deadline or on a port error.
 */
#include "sensor_fixture.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <cmath>

namespace test_support {

std::unique_ptr<SimulatedSensor> start_sensor(const SimulatedSensorConfig& config) {
    auto sensor = std::make_unique<SimulatedSensor>(config);
    if (!sensor->start()) return nullptr;
    return sensor;
}

SimulatedSensorConfig default_sync_in_config() {
    SimulatedSensorConfig config;
    config.serial_number = QStringLiteral("NORV-B-1002");
    // The second sensor must differ from the first in each of these; at 20 ppm its clock gains 1
    // ms in 50 s.
    config.start_clock_ms = 73561;
    config.clock_drift_ppm = 20.0;
    config.gradient_offset_nt = 2.5;
    config.seed = 2;
    return config;
}

WiredPair start_wired_pair(const SimulatedSensorConfig& sync_out,
                           const SimulatedSensorConfig& sync_in) {
    WiredPair pair{std::make_unique<SimulatedSensor>(sync_out),
                   std::make_unique<SimulatedSensor>(sync_in)};
    // The cable is in place before either sensor starts, so neither runs unwired.
    SimulatedSensor::wire_sync_cable(*pair.sync_out, *pair.sync_in);
    // When one sensor fails to start, both are destroyed and the caller gets two null pointers,
    // never half a pair.
    if (!pair.sync_out->start() || !pair.sync_in->start()) return {};
    return pair;
}

std::unique_ptr<QSerialPort> open_port(const QString& path, int baudrate) {
    auto port = std::make_unique<QSerialPort>(path);
    port->setBaudRate(baudrate);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) return nullptr;
    return port;
}

// Leaves line untouched when no LF has arrived yet. From "abc\r\ndef" it takes "abc" and keeps
// "def" for later; an empty line counts as a line.
bool LineReader::take_line(QByteArray& line) {
    const int end = _buffer.indexOf('\n');
    if (end < 0) return false;
    line = _buffer.left(end);
    _buffer.remove(0, end + 1);
    while (line.endsWith('\r')) line.chop(1);
    return true;
}

std::optional<QByteArray> LineReader::wait_for_line(
    const std::function<bool(const QByteArray&)>& wanted, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        QByteArray line;
        // Buffered lines are looked at before the deadline, so even a timeout of 0 finds a line
        // already received. Lines that do not match are dropped.
        while (take_line(line))
            if (wanted(line)) return line;
        if (deadline.hasExpired()) return std::nullopt;
        // Bytes the port already holds are checked first, since waitForReadyRead() waits for new
        // ones.
        if (_port.bytesAvailable() > 0 || _port.waitForReadyRead(int(deadline.remainingTime())))
            _buffer += _port.readAll();
        else if (_port.error() != QSerialPort::NoError &&
                 _port.error() != QSerialPort::TimeoutError)
            return std::nullopt;
    }
}

std::optional<QByteArray> LineReader::wait_for_line_containing(const QByteArray& text,
                                                               int timeout_ms) {
    return wait_for_line([&text](const QByteArray& line) { return line.contains(text); },
                         timeout_ms);
}

QList<QByteArray> LineReader::read_lines_for(int duration_ms) {
    QList<QByteArray> lines;
    // The predicate accepts nothing, so the wait lasts the full duration unless the port fails.
    wait_for_line(
        [&lines](const QByteArray& line) {
            lines.append(line);
            return false;
        },
        duration_ms);
    return lines;
}

QByteArray LineReader::read_bytes_for(int duration_ms) {
    QDeadlineTimer deadline(duration_ms);
    while (!deadline.hasExpired()) {
        if (_port.bytesAvailable() > 0 || _port.waitForReadyRead(int(deadline.remainingTime())))
            _buffer += _port.readAll();
        else if (_port.error() != QSerialPort::NoError &&
                 _port.error() != QSerialPort::TimeoutError)
            break;
    }
    QByteArray bytes;
    // The buffer is left empty, so a line cut off here goes out with these bytes and the next line
    // read may begin in its middle.
    bytes.swap(_buffer);
    return bytes;
}

bool fuzzy_compare(double actual, double expected, double tolerance) {
    // A difference equal to the tolerance passes; NaN on either side fails.
    return std::abs(actual - expected) <= tolerance;
}

}  // namespace test_support
