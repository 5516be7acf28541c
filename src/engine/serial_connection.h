#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "norv_measurement.h"

class QSerialPort;

// Returns the reading of a data line (bytes without its LF), or nothing when
// the line holds no scalar field. Without host_time the current monotonic
// time is used.
std::optional<NORVMeasurement> parse_norv_measurement(
    const QByteArray& line, std::optional<double> host_time = std::nullopt);

// Returns the printable status text of a non-data line, or nothing.
std::optional<QString> parse_norv_status_line(const QByteArray& line);

// One thing the worker's loop reported, kept in order with the others of the same pass.
struct WorkerEvent {
    enum class Kind {
        opened,
        activity,
        stream_health,
        measurement,
        status_line,
        command_written,
        command_write_failed,
        connection_error,
        closed
    };
    Kind kind = Kind::opened;
    NORVMeasurement measurement;
    // The port, health word, status line or error text.
    QString text;
    QByteArray command;
    std::int64_t bytes = 0;
    std::int64_t lines = 0;
    std::int64_t valid_frames = 0;
};
using WorkerEvents = std::vector<WorkerEvent>;
Q_DECLARE_METATYPE(WorkerEvents)

// Registers the record types that cross from the worker thread; call once at
// start-up (tests call it from their init).
void register_serial_metatypes();

// Classifies one connection's byte stream ("checking", "valid", "silent",
// "garbled", "unrecognized") and cuts it into lines.
class StreamQualityMonitor {
public:
    static constexpr double GRACE_SECONDS = 2.0;
    static constexpr int VALID_FRAME_COUNT = 3;
    static constexpr int MAX_BUFFER_BYTES = 8192;
    static constexpr int KEEP_BUFFER_BYTES = 4096;

    explicit StreamQualityMonitor(std::optional<double> started_at = std::nullopt);

    // Returns the complete lines cut by this chunk, oldest first.
    std::vector<QByteArray> feed(const QByteArray& chunk, std::optional<double> now = std::nullopt);
    QString evaluate(std::optional<double> now = std::nullopt) const;

    double started_at = 0.0;
    std::int64_t total_bytes = 0;
    std::int64_t total_lines = 0;
    std::int64_t valid_frames = 0;
    std::int64_t invalid_bytes = 0;

    // The carried-over bytes of the incomplete last line.
    const QByteArray& pending_bytes() const { return _buffer; }

private:
    QByteArray _buffer;
};

// Worker thread that owns one sensor's serial port for one connection attempt.
class SerialConnection : public QThread {
    Q_OBJECT
public:
    static constexpr int READ_TIMEOUT_MS = 100;
    static constexpr int WRITE_TIMEOUT_MS = 100;
    static constexpr int STOP_WAIT_MS = 1500;
    static constexpr double REPORT_INTERVAL_S = 0.25;
    // Pause after a read that brought data, so that the next read gathers several lines.
    static constexpr int READ_GATHER_MS = 20;

    SerialConnection(const QString& port, int baudrate, QObject* parent = nullptr);
    ~SerialConnection() override;

    // Queues a command for writing between two reads; false when the command
    // is empty or the thread is not running.
    bool send_command(const QByteArray& command);
    // Sets the stop flag and waits at most STOP_WAIT_MS for the thread.
    void stop();

    static QString _friendly_error(const QString& error);

    const QString port;
    const int baudrate;

signals:
    void opened(const QString& port);
    void activity(qint64 bytes, qint64 lines, qint64 valid_frames);
    void stream_health(const QString& health);
    void measurement_received(const NORVMeasurement& measurement);
    void status_line_received(const QString& text);
    void command_written(const QByteArray& command);
    void command_write_failed(const QByteArray& command, const QString& error);
    void connection_error(const QString& message);
    void closed();
    // Internal: what one pass of the loop produced, handed to the GUI thread in one queued call
    // instead of one per reading. Connect to the signals above instead.
    void events_batched(const WorkerEvents& events);

protected:
    void run() override;

private:
    // Worker thread: sends the events of one pass and empties the batch.
    void _send_batch(WorkerEvents& batch);
    // GUI thread: emits the batch's events as the signals above, in order.
    void _deliver(const WorkerEvents& events);
    bool _stop_requested() const;
    void _open_port();
    void _flush_write_queue(WorkerEvents& batch);
    std::optional<QByteArray> _take_queued_command();
    // Writes and flushes one command; the error text when that failed.
    std::optional<QString> _write_all(const QByteArray& command);
    // The bytes of one read; empty when none arrived within wait_ms.
    QByteArray _read_chunk(int wait_ms);
    bool _command_queued();
    // Lets lines gather for READ_GATHER_MS; returns early for a command or a stop.
    void _gather();
    void _wake();

    std::atomic<bool> _stop_event{false};
    // The queue's own mutex keeps the FIFO thread-safe; nothing else is shared.
    std::mutex _write_queue_mutex;
    std::deque<QByteArray> _write_queue;
    // Ends a gathering pause when a command is queued or a stop is asked for.
    std::condition_variable _wake_up;
    // Exists only while run() executes; created, used and destroyed by the worker thread.
    std::unique_ptr<QSerialPort> _serial;
};
