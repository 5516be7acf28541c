/*
 * Records two sensors as CSV rows, pairing readings that carry the same timestamp. After start has
 * opened the file and written the header, add_measurement passes usable readings to
 * _add_gradiometer_candidate, which either keeps a reading waiting or has _append_row format the
 * pair into _buffer. _flush_buffer moves that buffer to the file after a fixed number of rows and
 * again on closing. A failed write ends the recording and lowers the row count to what the file
 * really holds.
 */
#include "csv_recorder.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLatin1String>
#include <QStringList>
#include <QTime>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "csv_text.h"
#include "sensor_id.h"

namespace {

// The row is written a thousand times a second: std::to_chars gives printf's digits ("%0*d",
// "%.9f") without its format parsing and locale lookups.
char* put_padded(char* out, int value, int width) {
    char digits[12];
    // Negating as unsigned stays defined even for the smallest int.
    const unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : value;
    const char* const last = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    if (value < 0) {
        *out++ = '-';
        // The sign uses up one place of the width, as in printf: -5 at width 4 becomes -005.
        --width;
    }
    for (auto length = last - digits; length < width; ++length) *out++ = '0';
    return std::copy(static_cast<const char*>(digits), last, out);
}

// Returns the position after the last character and writes no terminator, so calls can be chained.
char* put_fixed(char* out, char* end, double value) {
    return std::to_chars(out, end, value, std::chars_format::fixed, 9).ptr;
}

struct WriteResult {
    qint64 written = 0;
    std::optional<QString> error;
};

// The operating system may accept part of a block; keep writing until all of
// it is taken or a write fails, and say how much got through.
WriteResult write_all(QFile& file, const char* data, qint64 size) {
    WriteResult result;
    while (result.written < size) {
        const qint64 n = file.write(data + result.written, size - result.written);
        // Zero counts as a failure too, since a write that makes no progress would keep the loop
        // running forever.
        if (n <= 0) {
            result.error = file.errorString();
            break;
        }
        result.written += n;
    }
    return result;
}

std::optional<QString> create_folder_chain(const QString& folder) {
#ifdef Q_OS_WIN
    const std::filesystem::path native(folder.toStdWString());
#else
    const std::filesystem::path native(QFile::encodeName(folder).toStdString());
#endif
    std::error_code error;
    // A folder that already exists sets no error, so recording into an existing folder passes.
    std::filesystem::create_directories(native, error);
    if (!error) return std::nullopt;
    return QString::fromLocal8Bit(error.message().c_str());
}

QString with_path(const QString& message, const QString& path) {
    return QStringLiteral("%1: %2").arg(message, QDir::toNativeSeparators(path));
}

}  // namespace

CSVRecorderError::CSVRecorderError(const QString& message)
    : std::runtime_error(message.toStdString()), _message(message) {}

CSVRecorder::CSVRecorder() { _buffer.reserve(WRITE_BUFFER_RESERVE_BYTES); }

// Closing flushes first, so a recorder destroyed without stop still hands over its buffered rows.
CSVRecorder::~CSVRecorder() { _close_file(); }

QString CSVRecorder::output_path(const QString& selected_path) {
    // With forward slashes throughout, one search finds the start of the file name.
    // "data/run.1.csv" becomes "data/run.1_gradiometer.csv", while the dot in "a.b/run" lies
    // before the name and is left alone.
    QString path = QDir::fromNativeSeparators(selected_path);
    const int name_start = path.lastIndexOf(QLatin1Char('/')) + 1;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot that opens or ends the file name starts no suffix.
    if (dot > name_start && dot < path.size() - 1) path.truncate(dot);
    return QDir::toNativeSeparators(path + QStringLiteral("_gradiometer.csv"));
}

QString CSVRecorder::_field_header(const QString& sensor,
                                   const std::optional<QString>& serial_number) {
    QString serial = serial_number ? serial_number->trimmed() : QString();
    if (serial.isEmpty()) serial = QStringLiteral("unknown");
    return QStringLiteral("sensor_%1_nt [%2]").arg(sensor.toLower(), serial);
}

QString CSVRecorder::start(const QString& selected_path,
                           const std::optional<QString>& sensor_a_serial,
                           const std::optional<QString>& sensor_b_serial) {
    // Checked before anything is changed, so the running recording is unaffected.
    if (_active) throw CSVRecorderError(QStringLiteral("A CSV recording is already active."));

    const QString path = output_path(selected_path);
    const QString folder = QFileInfo(path).path();
    if (const auto error = create_folder_chain(folder)) {
        throw CSVRecorderError(with_path(*error, folder));
    }

    // These resets come before the file is opened, whereas _path and _active change only once the
    // header is written. A start that fails to open therefore leaves the previous path in place
    // and the recorder idle.
    _last_error.clear();
    _rows = 0;
    _rows_in_file = 0;
    _bytes_in_file = 0;
    _buffer.clear();
    if (!_carry_pending) _clear_pending();
    // A carry request serves one start; the next one clears the waiting readings unless it is
    // asked for again.
    _carry_pending = false;

    // Unbuffered: the recorder keeps its own buffer, so every write below
    // reaches the operating system and its errors surface at once.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        throw CSVRecorderError(with_path(file->errorString(), path));
    }
    const QStringList header{
        QStringLiteral("pc_time_utc"),
        QStringLiteral("timestamp_ms"),
        csv_text::field(_field_header(QStringLiteral("A"), sensor_a_serial)),
        csv_text::field(_field_header(QStringLiteral("B"), sensor_b_serial)),
        QStringLiteral("a_minus_b_nt"),
    };
    const QByteArray header_line =
        (header.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
    const WriteResult written = write_all(*file, header_line.constData(), header_line.size());
    if (written.error) {
        file->close();
        throw CSVRecorderError(with_path(*written.error, path));
    }

    _file = std::move(file);
    // The header's bytes count as well, because _flush_buffer uses this total as the file offset
    // at which to cut a partial row.
    _bytes_in_file = written.written;
    _path = path;
    _active = true;
    return path;
}

void CSVRecorder::set_gradiometer_enabled(bool enabled) {
    // Only a real change of the gate discards waiting readings, so none from before the change is
    // paired with one after it.
    if (enabled != _gradiometer_enabled) _clear_pending();
    _gradiometer_enabled = enabled;
}

bool CSVRecorder::add_measurement(const QString& sensor, const NORVMeasurement& measurement) {
    if (!_active || sensor_index(sensor) < 0) return false;
    // A reading that is invalid, has no timestamp or meets a closed gate is left out, yet the call
    // still returns true.
    if (_gradiometer_enabled && measurement.valid && measurement.timestamp_ms) {
        const auto error =
            _add_gradiometer_candidate(sensor, *measurement.timestamp_ms, measurement.value_nt);
        if (error) {
            // Stored before stop, which finds the buffer already emptied by the failed flush and
            // so leaves this message alone.
            _last_error = *error;
            stop();
            return false;
        }
    }
    return true;
}

std::optional<QString> CSVRecorder::_add_gradiometer_candidate(const QString& sensor,
                                                               std::uint64_t timestamp_ms,
                                                               double value_nt) {
    const int index = sensor_index(sensor);
    if (index < 0 || !_file) return std::nullopt;

    // Each sensor has its own map, and 1 - index selects the other one. If A arrives first at 1000
    // ms it waits in map 0 until B brings 1000; the reverse order works alike.
    const std::optional<double> partner = _pending[1 - index].take(timestamp_ms);
    if (!partner) {
        _pending[index].store(timestamp_ms, value_nt);
        return std::nullopt;
    }
    // Either sensor may complete the pair, so the values are put back in A, B order to keep the
    // sign of the difference.
    const double value_a = index == 0 ? value_nt : *partner;
    const double value_b = index == 0 ? *partner : value_nt;
    _append_row(timestamp_ms, value_a, value_b);
    ++_rows;
    if (_rows % FLUSH_EVERY_ROWS == 0) return _flush_buffer();
    return std::nullopt;
}

void CSVRecorder::_append_row(std::uint64_t timestamp_ms, double value_a, double value_b) {
    QDateTime now = _utc_now();
    // The clock can be replaced through set_utc_clock, so its time is converted before the fixed
    // zero offset is written behind it.
    if (now.timeSpec() != Qt::UTC) now = now.toUTC();
    const QDate date = now.date();
    const QTime time = now.time();
    // QDateTime holds whole milliseconds, so the finer part is already cut off.
    // Room for three values of the largest magnitude in fixed notation.
    char row[1536];
    // The longest fixed value takes 320 characters: sign, 309 digits, point and nine decimals.
    // Three of them need 960, which leaves ample room for the time, the timestamp and the
    // separators.
    char* const end = row + sizeof row;
    char* out = put_padded(row, date.year(), 4);
    *out++ = '-';
    out = put_padded(out, date.month(), 2);
    *out++ = '-';
    out = put_padded(out, date.day(), 2);
    *out++ = 'T';
    out = put_padded(out, time.hour(), 2);
    *out++ = ':';
    out = put_padded(out, time.minute(), 2);
    *out++ = ':';
    out = put_padded(out, time.second(), 2);
    *out++ = '.';
    out = put_padded(out, time.msec(), 3);
    static constexpr char ZONE[] = "+00:00,";
    // The array's size includes its terminating zero, which must not enter the row.
    out = std::copy(ZONE, ZONE + sizeof ZONE - 1, out);
    out = std::to_chars(out, end, timestamp_ms).ptr;
    *out++ = ',';
    out = put_fixed(out, end, value_a);
    *out++ = ',';
    out = put_fixed(out, end, value_b);
    *out++ = ',';
    // Subtracts the unrounded values, so the last decimal may differ from the difference of the
    // two printed columns.
    out = put_fixed(out, end, value_a - value_b);
    *out++ = '\r';
    *out++ = '\n';
    _buffer.append(row, static_cast<std::size_t>(out - row));
    // The listener hears the row when it is buffered, before it reaches the file; a later write
    // failure can still drop it from the file and from rows().
    if (_row_listener) _row_listener(row, static_cast<std::size_t>(out - row));
}

std::optional<QString> CSVRecorder::_flush_buffer() {
    if (!_file || _buffer.empty()) return std::nullopt;
    const WriteResult written =
        write_all(*_file, _buffer.data(), static_cast<qint64>(_buffer.size()));
    if (!written.error) {
        _bytes_in_file += written.written;
        // After a complete flush the file holds every row counted so far; a later failure counts
        // on from here.
        _rows_in_file = _rows;
        _buffer.clear();
        return std::nullopt;
    }

    // Count only the rows that reached the file whole, and cut off a partial
    // last row so that the file stays a clean CSV.
    qint64 complete_bytes = 0;
    std::int64_t complete_rows = 0;
    for (qint64 i = 0; i < written.written; ++i) {
        // Each row holds exactly one line feed, at its end. If 200 bytes of three 80-byte rows got
        // through, two rows and 160 bytes are complete and the last 40 bytes are cut off.
        if (_buffer[static_cast<std::size_t>(i)] == '\n') {
            ++complete_rows;
            complete_bytes = i + 1;
        }
    }
    _bytes_in_file += complete_bytes;
    if (complete_bytes < written.written) _file->resize(_bytes_in_file);
    _rows_in_file += complete_rows;
    _rows = _rows_in_file;
    // The unwritten rows are given up, so closing the file afterwards does not try them again.
    _buffer.clear();
    return written.error;
}

std::optional<QString> CSVRecorder::_close_file() {
    if (!_file) return std::nullopt;
    const std::optional<QString> error = _flush_buffer();
    _file->close();
    // With the pointer gone, a second close or stop finds nothing to do.
    _file.reset();
    return error;
}

void CSVRecorder::_clear_pending() {
    for (PendingMap<double>& pending : _pending) pending.clear();
}

std::optional<QString> CSVRecorder::stop() {
    const std::optional<QString> error = _close_file();
    // Rows lost at the final flush must not pass for saved ones.
    if (error && _active) _last_error = *error;
    // Cleared only after the check above, which records a failed final flush just for a recording
    // that was still active.
    _active = false;
    // With a carry requested, waiting readings survive until the next start takes them over.
    if (!_carry_pending) _clear_pending();
    return _path;
}
