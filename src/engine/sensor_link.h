#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

#include "norv_measurement.h"
#include "sensor_command_sink.h"
#include "sensor_states.h"

class SerialConnection;

// The serial connection of one sensor: owns the worker of the current connection attempt,
// passes its signals on and queues commands on it. One worker at a time; a new attempt waits
// for the last one's closed.
class SensorLink : public QObject, public SensorCommandSink {
    Q_OBJECT
public:
    explicit SensorLink(QObject* parent = nullptr);
    ~SensorLink() override;

    // Starts a worker for the port; it reports opened or an error, and closed at its end. Does
    // nothing while a worker exists.
    void open(const QString& port, int baudrate);
    // Asks the worker to stop and waits for it at most SerialConnection::STOP_WAIT_MS; its last
    // signals follow from the event loop.
    void stop();
    // Hands the bytes to the worker, which queues them while its thread runs.
    bool send(const QByteArray& command) override;

    bool has_worker() const { return _worker != nullptr; }
    // The worker's port while its thread runs, so that a port being opened counts.
    std::optional<QString> running_port() const;

signals:
    void opened(const QString& port);
    void activity(qint64 byte_count, qint64 line_count, qint64 valid_frame_count);
    void stream_health(StreamHealth health);
    void measurement_received(const NORVMeasurement& measurement);
    void status_line_received(const QString& line);
    void command_written(const QByteArray& command);
    void command_write_failed(const QByteArray& command, const QString& error);
    void connection_error(const QString& message);
    void closed();

private:
    SerialConnection* _worker = nullptr;  // Qt child of the link until its closed signal
};
