#include "serial_connection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSerialPort>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "monotonic_clock.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// TAB or printable ASCII: the bytes a status line may hold.
bool is_text_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

// Bytes that count against the stream: everything but text bytes, LF and CR.
bool is_invalid_stream_byte(unsigned char c) {
    return !(is_text_byte(c) || c == '\n' || c == '\r');
}

// Where the number of the leftmost scalar field lies: "!" followed directly by an
// optional sign and at least one digit. `end` points at the validity marker.
struct ScalarSpan {
    const char* begin = nullptr;
    const char* end = nullptr;
};

std::optional<ScalarSpan> find_scalar(const char* data, const char* limit) {
    const char* p = data;
    while (p < limit) {
        p = static_cast<const char*>(std::memchr(p, '!', static_cast<size_t>(limit - p)));
        if (p == nullptr) {
            return std::nullopt;
        }
        const char* q = p + 1;
        if (q < limit && (*q == '+' || *q == '-')) {
            ++q;
        }
        if (q < limit && is_digit(*q)) {
            while (q < limit && is_digit(*q)) {
                ++q;
            }
            if (q < limit && *q == '.') {
                ++q;
                while (q < limit && is_digit(*q)) {
                    ++q;
                }
            }
            return ScalarSpan{p + 1, q};
        }
        ++p;
    }
    return std::nullopt;
}

// Converts sign, digits and an optional fraction to the nearest double; values
// beyond the range of a double become an infinity of their sign.
double to_double(const char* begin, const char* end) {
    bool negative = false;
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
    }
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::fixed);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large when the integer part is not all zeros, else too small.
        bool integer_nonzero = false;
        for (const char* p = begin; p < end && is_digit(*p); ++p) {
            if (*p != '0') {
                integer_nonzero = true;
                break;
            }
        }
        value = integer_nonzero ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

// The value of a data line's scalar field. A number beyond the range of a double never comes
// from the sensor, and an infinity would reach the plots and the recording as a reading, so
// such a line is no data line.
std::optional<double> data_line_value(const char* data, const char* limit,
                                      const char** marker = nullptr) {
    const auto scalar = find_scalar(data, limit);
    if (!scalar) {
        return std::nullopt;
    }
    const double value = to_double(scalar->begin, scalar->end);
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    if (marker != nullptr) {
        *marker = scalar->end;
    }
    return value;
}

// The leftmost `marker` directly followed by a digit, read as a decimal integer.
// A digit run too large for 64 bits never comes from the sensor; the field is then
// taken as absent rather than wrapped or clamped to a misleading value.
std::optional<std::uint64_t> find_integer_field(const char* data, const char* limit, char marker) {
    const char* p = data;
    while (p < limit) {
        p = static_cast<const char*>(std::memchr(p, marker, static_cast<size_t>(limit - p)));
        if (p == nullptr) {
            return std::nullopt;
        }
        const char* q = p + 1;
        if (q < limit && is_digit(*q)) {
            constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
            std::uint64_t value = 0;
            bool overflow = false;
            for (; q < limit && is_digit(*q); ++q) {
                const auto digit = static_cast<std::uint64_t>(*q - '0');
                if (value > (max - digit) / 10) {
                    overflow = true;
                } else {
                    value = value * 10 + digit;
                }
            }
            if (overflow) {
                return std::nullopt;
            }
            return value;
        }
        ++p;
    }
    return std::nullopt;
}

// A line counts as a sensor frame when it is all text bytes (a CR left inside
// disqualifies it) and holds "!" followed by an optional sign and a digit.
bool is_frame(const char* data, const char* limit) {
    bool frame = false;
    for (const char* p = data; p < limit; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!is_text_byte(c)) {
            return false;
        }
        if (c == '!' && !frame) {
            const char* q = p + 1;
            if (q < limit && (*q == '+' || *q == '-')) {
                ++q;
            }
            frame = q < limit && is_digit(*q);
        }
    }
    return frame;
}

const QLatin1String HEALTH_CHECKING("checking");
const QLatin1String HEALTH_VALID("valid");
const QLatin1String HEALTH_SILENT("silent");
const QLatin1String HEALTH_GARBLED("garbled");
const QLatin1String HEALTH_UNRECOGNIZED("unrecognized");

constexpr double GARBLED_INVALID_RATIO = 0.05;
constexpr std::int64_t GARBLED_MIN_BYTES = 128;

// A port that signals readable data and then delivers none has lost its other end.
const QLatin1String DISCONNECTED_TEXT("Device disconnected");

// An error of the serial-port layer; it ends the run with a friendly message.
struct SerialLayerError {
    QString text;
};

// The serial layer's text for its current error. A missing device is reported by
// the operating system as a bare "No such file or directory"; say what it means.
QString serial_error_text(const QSerialPort& serial) {
    QString text = serial.errorString();
    if (serial.error() == QSerialPort::DeviceNotFoundError &&
        !text.contains(QLatin1String("not found"), Qt::CaseInsensitive) &&
        !text.contains(QLatin1String("cannot find"), Qt::CaseInsensitive)) {
        text = QStringLiteral("Device not found (%1)").arg(text);
    }
    return text;
}

// The text for the serial layer's current error after a wait that began with errno
// cleared. A device that has gone away reads as end-of-file, which the serial layer
// reports as a read error carrying whatever errno an earlier call left behind.
QString wait_error_text(const QSerialPort& serial, int errno_after_wait) {
    if (serial.error() == QSerialPort::NoError ||
        (serial.error() == QSerialPort::ReadError && errno_after_wait == 0)) {
        return QString(DISCONNECTED_TEXT);
    }
    return serial_error_text(serial);
}

}  // namespace

std::optional<NORVMeasurement> parse_norv_measurement(const QByteArray& line,
                                                      std::optional<double> host_time) {
    const char* data = line.constData();
    const char* limit = data + line.size();
    const char* after_number = nullptr;
    const std::optional<double> value = data_line_value(data, limit, &after_number);
    if (!value) {
        return std::nullopt;
    }
    NORVMeasurement measurement;
    measurement.value_nt = *value;
    measurement.valid = !(after_number < limit && *after_number == '*');
    measurement.timestamp_ms = find_integer_field(data, limit, '>');
    measurement.counter = find_integer_field(data, limit, '@');
    measurement.host_time = host_time ? *host_time : monotonic_seconds();
    return measurement;
}

std::optional<QString> parse_norv_status_line(const QByteArray& line) {
    const char* begin = line.constData();
    const char* end = begin + line.size();
    while (begin < end && (*begin == '\r' || *begin == '\n')) {
        ++begin;
    }
    while (end > begin && (end[-1] == '\r' || end[-1] == '\n')) {
        --end;
    }
    if (begin == end || data_line_value(begin, end)) {
        return std::nullopt;
    }
    for (const char* p = begin; p < end; ++p) {
        if (!is_text_byte(static_cast<unsigned char>(*p))) {
            return std::nullopt;
        }
    }
    return QString::fromLatin1(begin, static_cast<int>(end - begin));
}

void register_serial_metatypes() {
    static const int ids[] = {qRegisterMetaType<NORVMeasurement>(),
                              qRegisterMetaType<WorkerEvents>()};
    Q_UNUSED(ids)
}

StreamQualityMonitor::StreamQualityMonitor(std::optional<double> started_at_)
    : started_at(started_at_ ? *started_at_ : monotonic_seconds()) {}

std::vector<QByteArray> StreamQualityMonitor::feed(const QByteArray& chunk,
                                                   std::optional<double> now) {
    // The read time is part of the interface for callers; cutting lines needs none.
    Q_UNUSED(now)
    std::vector<QByteArray> lines;
    if (chunk.isEmpty()) {
        return lines;
    }
    total_bytes += chunk.size();
    for (const char c : chunk) {
        invalid_bytes += is_invalid_stream_byte(static_cast<unsigned char>(c)) ? 1 : 0;
    }
    _buffer.append(chunk);

    const char* data = _buffer.constData();
    const int size = _buffer.size();
    int start = 0;
    while (start < size) {
        const auto* lf = static_cast<const char*>(
            std::memchr(data + start, '\n', static_cast<size_t>(size - start)));
        if (lf == nullptr) {
            break;
        }
        const char* line_end = lf;
        while (line_end > data + start && line_end[-1] == '\r') {
            --line_end;
        }
        const char* line_begin = data + start;
        lines.emplace_back(line_begin, static_cast<int>(line_end - line_begin));
        ++total_lines;
        if (is_frame(line_begin, line_end)) {
            ++valid_frames;
        }
        start = static_cast<int>(lf - data) + 1;
    }
    if (start > 0) {
        _buffer.remove(0, start);
    }
    if (_buffer.size() > MAX_BUFFER_BYTES) {
        _buffer = _buffer.right(KEEP_BUFFER_BYTES);
    }
    return lines;
}

QString StreamQualityMonitor::evaluate(std::optional<double> now) const {
    const double at = now ? *now : monotonic_seconds();
    if (valid_frames >= VALID_FRAME_COUNT) {
        return QString(HEALTH_VALID);
    }
    if (at - started_at < GRACE_SECONDS) {
        return QString(HEALTH_CHECKING);
    }
    if (total_bytes == 0) {
        return QString(HEALTH_SILENT);
    }
    if (static_cast<double>(invalid_bytes) / static_cast<double>(total_bytes) >
        GARBLED_INVALID_RATIO) {
        return QString(HEALTH_GARBLED);
    }
    if (total_lines >= VALID_FRAME_COUNT) {
        return QString(HEALTH_UNRECOGNIZED);
    }
    if (total_bytes >= GARBLED_MIN_BYTES) {
        return QString(HEALTH_GARBLED);
    }
    return QString(HEALTH_UNRECOGNIZED);
}

SerialConnection::SerialConnection(const QString& port_, int baudrate_, QObject* parent)
    : QThread(parent), port(port_), baudrate(baudrate_) {
    register_serial_metatypes();
    // This object lives in the GUI thread: the batch arrives there as one queued call.
    QObject::connect(this, &SerialConnection::events_batched, this, &SerialConnection::_deliver,
                     Qt::QueuedConnection);
}

void SerialConnection::_send_batch(WorkerEvents& batch) {
    if (batch.empty()) return;
    emit events_batched(batch);
    batch.clear();
}

void SerialConnection::_deliver(const WorkerEvents& events) {
    using Kind = WorkerEvent::Kind;
    for (const WorkerEvent& event : events) {
        switch (event.kind) {
            case Kind::opened:
                emit opened(event.text);
                break;
            case Kind::activity:
                emit activity(event.bytes, event.lines, event.valid_frames);
                break;
            case Kind::stream_health:
                emit stream_health(event.text);
                break;
            case Kind::measurement:
                emit measurement_received(event.measurement);
                break;
            case Kind::status_line:
                emit status_line_received(event.text);
                break;
            case Kind::command_written:
                emit command_written(event.command);
                break;
            case Kind::command_write_failed:
                emit command_write_failed(event.command, event.text);
                break;
            case Kind::connection_error:
                emit connection_error(event.text);
                break;
            case Kind::closed:
                emit closed();
                break;
        }
    }
}

// A QThread must not be destroyed while it runs. The loop notices the stop flag
// within one read or write time-out, so waiting for it without a cap is bounded in
// practice and makes deleting a live worker (for example at exit) safe.
SerialConnection::~SerialConnection() {
    _stop_event = true;
    _wake();
    wait();
    // The loop's last batches, up to closed, are still queued to this object: deliver them now
    // so that whoever listens hears the run end, as it would have without the deletion.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool SerialConnection::send_command(const QByteArray& command) {
    if (command.isEmpty() || !isRunning()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(_write_queue_mutex);
        _write_queue.push_back(command);
    }
    _wake();
    return true;
}

void SerialConnection::_wake() {
    // Taking the mutex orders the wake-up after the waiting thread's check of its condition.
    { std::lock_guard<std::mutex> lock(_write_queue_mutex); }
    _wake_up.notify_all();
}

bool SerialConnection::_command_queued() {
    std::lock_guard<std::mutex> lock(_write_queue_mutex);
    return !_write_queue.empty();
}

void SerialConnection::_gather() {
    std::unique_lock<std::mutex> lock(_write_queue_mutex);
    _wake_up.wait_for(lock, std::chrono::milliseconds(READ_GATHER_MS),
                      [this] { return !_write_queue.empty() || _stop_requested(); });
}

void SerialConnection::stop() {
    _stop_event = true;
    _wake();
    if (isRunning()) {
        wait(STOP_WAIT_MS);
    }
}

bool SerialConnection::_stop_requested() const {
    // QThread's own interruption request is a stop request as well; unlike stop() it
    // does not block the caller.
    return _stop_event || isInterruptionRequested();
}

QString SerialConnection::_friendly_error(const QString& error) {
    const QString text = error.toLower();
    if (text.contains(QLatin1String("access is denied")) ||
        text.contains(QLatin1String("permission"))) {
        return QStringLiteral("Port is already open in another application.");
    }
    if (text.contains(QLatin1String("cannot find")) || text.contains(QLatin1String("not found"))) {
        return QStringLiteral("Device was not found. Check its USB connection.");
    }
    if (text.contains(QLatin1String("semaphore timeout"))) {
        return QStringLiteral("The device stopped responding. Reconnect its USB cable.");
    }
    return QStringLiteral("Serial error: %1").arg(error);
}

std::optional<QByteArray> SerialConnection::_take_queued_command() {
    std::lock_guard<std::mutex> lock(_write_queue_mutex);
    if (_write_queue.empty()) {
        return std::nullopt;
    }
    QByteArray command = std::move(_write_queue.front());
    _write_queue.pop_front();
    return command;
}

void SerialConnection::_open_port() {
    _serial->setPortName(port);
    _serial->setBaudRate(baudrate);
    _serial->setDataBits(QSerialPort::Data8);
    _serial->setParity(QSerialPort::NoParity);
    _serial->setStopBits(QSerialPort::OneStop);
    _serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!_serial->open(QIODevice::ReadWrite)) {
        throw SerialLayerError{serial_error_text(*_serial)};
    }
    // Ports without modem lines (pseudo-terminals, some adapters) refuse DTR and
    // RTS; that is no reason to give up the connection.
    _serial->setDataTerminalReady(true);
    _serial->setRequestToSend(true);
    _serial->clearError();
}

void SerialConnection::_flush_write_queue(WorkerEvents& batch) {
    if (!_serial || !_serial->isOpen()) {
        return;
    }
    while (auto command = _take_queued_command()) {
        if (const auto error = _write_all(*command)) {
            if (!_stop_requested()) {
                WorkerEvent failed{WorkerEvent::Kind::command_write_failed};
                failed.command = *command;
                failed.text = *error;
                batch.push_back(std::move(failed));
            }
            throw SerialLayerError{*error};
        }
        WorkerEvent written{WorkerEvent::Kind::command_written};
        written.command = *command;
        batch.push_back(std::move(written));
    }
}

std::optional<QString> SerialConnection::_write_all(const QByteArray& command) {
    if (_serial->write(command) != command.size()) {
        return serial_error_text(*_serial);
    }
    // The whole command, however many system writes it takes, must leave within
    // the write time-out.
    const QDeadlineTimer deadline(WRITE_TIMEOUT_MS);
    while (_serial->bytesToWrite() > 0) {
        const auto remaining = deadline.remainingTime();
        if (remaining <= 0) {
            return QStringLiteral("Write timed out");
        }
        errno = 0;
        if (!_serial->waitForBytesWritten(static_cast<int>(remaining))) {
            return wait_error_text(*_serial, errno);
        }
    }
    return std::nullopt;
}

QByteArray SerialConnection::_read_chunk(int wait_ms) {
    const qint64 waiting = _serial->bytesAvailable();
    if (waiting > 0) {
        return _serial->read(waiting);
    }
    errno = 0;
    if (_serial->waitForReadyRead(wait_ms)) {
        // Everything this wait brought in arrived together: one chunk, one time.
        return _serial->readAll();
    }
    if (_serial->error() == QSerialPort::TimeoutError) {
        // Nothing arrived within the read time-out: not a failure.
        _serial->clearError();
        return {};
    }
    throw SerialLayerError{wait_error_text(*_serial, errno)};
}

void SerialConnection::run() {
    // Local to the run, so that nothing of it is shared with the GUI thread but the copies
    // that the queued calls carry.
    WorkerEvents batch;
    StreamQualityMonitor monitor;
    double last_report = monitor.started_at;
    std::optional<QString> last_health;

    const auto post_activity = [&] {
        WorkerEvent event{WorkerEvent::Kind::activity};
        event.bytes = monitor.total_bytes;
        event.lines = monitor.total_lines;
        event.valid_frames = monitor.valid_frames;
        batch.push_back(std::move(event));
    };
    const auto post_text = [&](WorkerEvent::Kind kind, const QString& text) {
        WorkerEvent event{kind};
        event.text = text;
        batch.push_back(std::move(event));
    };
    const auto report = [&](double now) {
        const QString health = monitor.evaluate(now);
        post_activity();
        if (!last_health || *last_health != health) {
            last_health = health;
            post_text(WorkerEvent::Kind::stream_health, health);
        }
        last_report = now;
    };

    std::optional<QString> failure;
    try {
        _serial = std::make_unique<QSerialPort>();
        _open_port();
        post_text(WorkerEvent::Kind::opened, port);
        _send_batch(batch);
        const auto take = [&](const QByteArray& chunk) {
            if (chunk.isEmpty()) return;
            const double host_time = monotonic_seconds();
            for (const QByteArray& line : monitor.feed(chunk, host_time)) {
                if (auto measurement = parse_norv_measurement(line, host_time)) {
                    WorkerEvent event{WorkerEvent::Kind::measurement};
                    event.measurement = *measurement;
                    batch.push_back(std::move(event));
                } else if (auto text = parse_norv_status_line(line)) {
                    post_text(WorkerEvent::Kind::status_line, *text);
                }
            }
        };
        while (!_stop_requested()) {
            // Lines that arrived before a command are the sensor's answer to what came before
            // it (a card counts readings without timestamps after it asked for them): they go
            // out ahead of the command's own event.
            if (_command_queued()) take(_read_chunk(0));
            _flush_write_queue(batch);
            const QByteArray chunk = _read_chunk(READ_TIMEOUT_MS);
            take(chunk);
            const double now = monotonic_seconds();
            if (now - last_report >= REPORT_INTERVAL_S) {
                report(now);
            }
            _send_batch(batch);
            // A sensor sends a line every millisecond or so. Taken line by line, each one wakes
            // this thread and then the GUI thread, whose work per wake-up (event dispatch,
            // layout checks, repaint requests) far outweighs the reading itself. A short pause
            // lets the lines gather in the port's buffer and go out as one batch, a delay
            // nobody sees on plots that redraw every 40 ms. A command or a stop ends it.
            if (!chunk.isEmpty()) _gather();
        }
        post_activity();
    } catch (const SerialLayerError& error) {
        failure = _friendly_error(error.text);
    } catch (const std::exception& error) {
        failure = QStringLiteral("Port error: %1").arg(QString::fromLocal8Bit(error.what()));
    }

    if (failure && !_stop_requested()) {
        post_text(WorkerEvent::Kind::connection_error, *failure);
    }
    if (_serial && _serial->isOpen()) {
        _serial->close();
    }
    // Destroyed here, in the thread that created it and owns its notifiers.
    _serial.reset();
    batch.push_back(WorkerEvent{WorkerEvent::Kind::closed});
    _send_batch(batch);
}
