/*
 * Runs one serial worker thread per connection attempt and passes its signals on as the link's
 * own. open creates, wires and starts the worker; send and stop act on it through _worker. That
 * pointer stays set after stop, until the worker's closed signal has been handled, and open does
 * nothing before then.
 */
#include "sensor_link.h"

#include "serial_connection.h"

SensorLink::SensorLink(QObject* parent) : QObject(parent) {}

SensorLink::~SensorLink() {
    if (_worker == nullptr) return;
    // From here on nothing the worker still reports reaches the link, so a link destroyed with a
    // worker emits no closed.
    QObject::disconnect(_worker, nullptr, this, nullptr);
    _worker->stop();
    if (_worker->isRunning()) {
        // Destroying a running thread aborts the process: let the worker outlive the link and
        // delete itself once its run has ended.
        _worker->setParent(nullptr);
        QObject::connect(_worker, &QThread::finished, _worker, &QObject::deleteLater);
    }
}

void SensorLink::open(const QString& port, int baudrate) {
    if (_worker != nullptr) return;
    auto* worker = new SerialConnection(port, baudrate, this);
    QObject::connect(worker, &SerialConnection::opened, this, &SensorLink::opened);
    QObject::connect(worker, &SerialConnection::activity, this, &SensorLink::activity);
    // The worker sends its stream health as a word; one that is not in the table counts as
    // checking.
    QObject::connect(worker, &SerialConnection::stream_health, this, [this](const QString& text) {
        emit stream_health(stream_health_from_text(text).value_or(StreamHealth::checking));
    });
    QObject::connect(worker, &SerialConnection::measurement_received, this,
                     &SensorLink::measurement_received);
    QObject::connect(worker, &SerialConnection::status_line_received, this,
                     &SensorLink::status_line_received);
    QObject::connect(worker, &SerialConnection::command_written, this,
                     &SensorLink::command_written);
    QObject::connect(worker, &SerialConnection::command_write_failed, this,
                     &SensorLink::command_write_failed);
    QObject::connect(worker, &SerialConnection::connection_error, this,
                     &SensorLink::connection_error);
    QObject::connect(worker, &SerialConnection::closed, this, [this, worker] {
        // Only the current worker's end closes the link.
        if (worker != _worker) return;
        // This runs inside the worker's own emit, so deleting it at once would destroy an object
        // whose method is still on the stack.
        _worker->deleteLater();
        // Cleared before closed is emitted, so that a listener can call open straight from its
        // slot.
        _worker = nullptr;
        emit closed();
    });
    _worker = worker;
    worker->start();
}

void SensorLink::stop() {
    if (_worker != nullptr) _worker->stop();
}

// True means queued, not written: the outcome follows as command_written or command_write_failed.
// An empty command is refused, as is one sent after the thread has ended.
bool SensorLink::send(const QByteArray& command) {
    return _worker != nullptr && _worker->send_command(command);
}

// Can be empty while has_worker is true: the thread has ended but its closed signal has not been
// handled yet.
std::optional<QString> SensorLink::running_port() const {
    if (_worker != nullptr && _worker->isRunning()) return _worker->port;
    return std::nullopt;
}
