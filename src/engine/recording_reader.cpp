#include "recording_reader.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr char EXPECTED_HEADER[] =
    "pc_time_utc,timestamp_ms,sensor_a_nt [serial],sensor_b_nt [serial],a_minus_b_nt";
constexpr char TIME_EXAMPLE[] = "2025-01-31T09:05:07.042+00:00";
constexpr std::size_t TIME_LENGTH = sizeof(TIME_EXAMPLE) - 1;
// "2025-01-31T09:05:07": the time up to its second.
constexpr std::size_t SECOND_LENGTH = 19;
constexpr int FIELD_COUNT = 5;
// No line of a recording comes near this; a longer one means the file is something else.
constexpr std::size_t MAX_LINE_BYTES = 4096;
constexpr qint64 READ_CHUNK_BYTES = 4 * 1024 * 1024;
// Room for rows a little shorter than those of the first chunk.
constexpr double ROW_COUNT_MARGIN = 1.02;
// How often progress is told while the calling thread waits for the other pieces.
constexpr int PROGRESS_INTERVAL_MS = 50;
// Skipped lines named in the warning; the recording keeps more.
constexpr std::size_t SKIPS_NAMED = 5;

QString quoted(std::string_view text) {
    constexpr std::size_t SHOWN = 40;
    QString shown = QString::fromUtf8(text.data(), static_cast<int>(std::min(text.size(), SHOWN)));
    if (text.size() > SHOWN) shown += QStringLiteral("…");
    return QStringLiteral("\"%1\"").arg(shown);
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

std::optional<std::int64_t> parse_utc_ms(std::string_view text) {
    if (text.size() != TIME_LENGTH) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text[19] != '.' || text.substr(23) != "+00:00") {
        return std::nullopt;
    }
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
        !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) ||
        !digits(text, 17, 2, second) || !digits(text, 20, 3, milli)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(year, month, day);
    return ((days * 24 + hour) * 60 + minute) * 60000 + std::int64_t{second} * 1000 + milli;
}

std::optional<std::uint64_t> parse_timestamp(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<double> parse_value(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Splits a header line at commas outside double quotes, undoing the quoting.
std::vector<QString> header_fields(std::string_view line) {
    std::vector<QString> fields;
    std::string field;
    bool in_quotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_quotes) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                in_quotes = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            in_quotes = true;
        } else if (c == ',') {
            fields.push_back(QString::fromStdString(field));
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(QString::fromStdString(field));
    return fields;
}

// The serial number of a sensor column header "sensor_x_nt [serial]", or nothing.
std::optional<QString> column_serial(const QString& header, const QString& letter) {
    const QString prefix = QStringLiteral("sensor_%1_nt [").arg(letter);
    if (!header.startsWith(prefix) || !header.endsWith(QLatin1Char(']'))) return std::nullopt;
    return header.mid(prefix.size(), header.size() - prefix.size() - 1);
}

}  // namespace

std::size_t Recording::line_of(std::size_t row) const {
    // The header is line 1, so without skipped lines row r is on line r + 2. Each skipped line at
    // or before a row's line moves it one further: the count of them is the number of skipped
    // lines s_i with s_i − i ≤ r + 2, a non-decreasing measure, so a binary search finds it.
    const std::size_t target = row + 2;
    std::size_t low = 0;
    std::size_t high = skipped_lines.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (skipped_lines[middle] - middle <= target) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return target + low;
}

QString RecordingParser::_overlong_reason() const {
    return QStringLiteral("Line %1 is far longer than any row of a recording.").arg(_line_number);
}

bool RecordingParser::_skip(const QString& reason) {
    _recording.skipped_lines.push_back(_line_number);
    if (_recording.skip_reasons.size() < Recording::SKIP_REASONS_KEPT) {
        _recording.skip_reasons.push_back(reason);
    }
    return true;
}

bool RecordingParser::_fail(const QString& message) {
    _failed = true;
    _error = message;
    return false;
}

bool RecordingParser::feed(std::string_view bytes) {
    if (_failed) return false;
    while (!bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        if (found == nullptr) {
            if (_overlong) return true;
            _partial.append(bytes.data(), bytes.size());
            if (_partial.size() > MAX_LINE_BYTES) {
                if (!_header_seen) {
                    return _fail(QStringLiteral("Line %1 is far longer than any line of a "
                                                "recording; this is not a gradiometer recording.")
                                     .arg(_line_number + 1));
                }
                // Damage inside a recording (a run of zero bytes after a power loss): the line
                // is dropped up to its end and the rows after it are read.
                _overlong = true;
                _partial.clear();
            }
            return true;
        }
        const std::size_t length =
            static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        bool ok = true;
        if (_overlong) {
            _overlong = false;
            _partial.clear();
            ++_line_number;
            _skip(_overlong_reason());
        } else if (_partial.empty()) {
            ok = _parse_line(bytes.substr(0, length));
        } else {
            _partial.append(bytes.data(), length);
            ok = _parse_line(_partial);
            _partial.clear();
        }
        if (!ok) return false;
        bytes.remove_prefix(length + 1);
    }
    return true;
}

void RecordingParser::_continue_after(std::size_t lines_before) {
    _line_number = lines_before;
    _header_seen = true;
}

bool RecordingParser::finish() { return _end_input() && _summarise(); }

bool RecordingParser::_end_input() {
    if (_failed) return false;
    if (_overlong) {
        _overlong = false;
        ++_line_number;
        _skip(_overlong_reason());
    } else if (!_partial.empty()) {
        // Every row the recorder writes ends with a line end: one without it was cut short.
        if (!_header_seen) {
            ++_line_number;
            if (!_parse_header(_partial)) return false;
        } else {
            _warning = QStringLiteral(
                           "The last line (line %1) is cut short and was left out: the recording "
                           "probably ended without being stopped. Everything before it was read.")
                           .arg(_line_number + 1);
        }
        _partial.clear();
    }
    return true;
}

void RecordingParser::_append(RecordingParser&& later) {
    Recording& rows = _recording;
    Recording& more = later._recording;
    const auto append = [](auto& column, const auto& tail) {
        column.insert(column.end(), tail.begin(), tail.end());
    };
    append(rows.utc_ms, more.utc_ms);
    append(rows.timestamp_ms, more.timestamp_ms);
    append(rows.a_nt, more.a_nt);
    append(rows.b_nt, more.b_nt);
    append(rows.difference_nt, more.difference_nt);
    append(rows.skipped_lines, more.skipped_lines);
    // The reasons kept are those of the first skipped lines of the whole file.
    for (QString& reason : more.skip_reasons) {
        if (rows.skip_reasons.size() >= Recording::SKIP_REASONS_KEPT) break;
        rows.skip_reasons.push_back(std::move(reason));
    }
    _line_number = later._line_number;
    // Only the last piece can end in a line cut short.
    if (!later._warning.isEmpty()) _warning = later._warning;
    later = RecordingParser();
}

bool RecordingParser::_summarise() {
    if (_failed) return false;
    if (!_header_seen) return _fail(QStringLiteral("The file is empty."));
    const std::vector<std::size_t>& skipped = _recording.skipped_lines;
    if (_recording.size() == 0 && !skipped.empty()) {
        return _fail(QStringLiteral("None of the %1 line(s) after the header is a row of a "
                                    "recording. %2")
                         .arg(skipped.size())
                         .arg(_recording.skip_reasons.front()));
    }
    if (!skipped.empty()) {
        QStringList listed;
        for (std::size_t i = 0; i < std::min(skipped.size(), SKIPS_NAMED); ++i)
            listed << _recording.skip_reasons[i];
        if (skipped.size() > SKIPS_NAMED)
            listed << QStringLiteral("and %1 more.").arg(skipped.size() - SKIPS_NAMED);
        const QString summary =
            QStringLiteral("%1 malformed line(s) were left out and show as gaps: %2")
                .arg(skipped.size())
                .arg(listed.join(QLatin1Char(' ')));
        _warning = _warning.isEmpty() ? summary : summary + QLatin1Char(' ') + _warning;
    }
    return true;
}

bool RecordingParser::_parse_line(std::string_view line) {
    ++_line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!_header_seen) return _parse_header(line);
    return _parse_row(line);
}

bool RecordingParser::_parse_header(std::string_view line) {
    if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    const std::vector<QString> fields = header_fields(line);
    const bool shape = fields.size() == FIELD_COUNT && fields[0] == QLatin1String("pc_time_utc") &&
                       fields[1] == QLatin1String("timestamp_ms") &&
                       fields[4] == QLatin1String("a_minus_b_nt");
    const std::optional<QString> serial_a =
        shape ? column_serial(fields[2], QStringLiteral("a")) : std::nullopt;
    const std::optional<QString> serial_b =
        shape ? column_serial(fields[3], QStringLiteral("b")) : std::nullopt;
    if (!serial_a || !serial_b) {
        return _fail(QStringLiteral("This is not a gradiometer recording of this program: its "
                                    "first line should be the header \"%1\".")
                         .arg(QLatin1String(EXPECTED_HEADER)));
    }
    _recording.serial_a = *serial_a;
    _recording.serial_b = *serial_b;
    _header_seen = true;
    return true;
}

std::optional<std::int64_t> RecordingParser::_parse_time(std::string_view text) {
    // A thousand rows share each second: the date and time up to the second are worked out once
    // for them, and each row adds its milliseconds.
    unsigned milli = 0;
    if (text.size() == TIME_LENGTH && text.compare(0, SECOND_LENGTH, _second_text) == 0 &&
        text[SECOND_LENGTH] == '.' && digits(text, SECOND_LENGTH + 1, 3, milli) &&
        text.substr(SECOND_LENGTH + 4) == "+00:00") {
        return _second_ms + milli;
    }
    const std::optional<std::int64_t> time = parse_utc_ms(text);
    if (time) {
        _second_text.assign(text.data(), SECOND_LENGTH);
        digits(text, SECOND_LENGTH + 1, 3, milli);
        _second_ms = *time - milli;
    }
    return time;
}

bool RecordingParser::_parse_row(std::string_view line) {
    if (line.size() > MAX_LINE_BYTES) return _skip(_overlong_reason());
    std::string_view fields[FIELD_COUNT];
    int count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ',') {
            if (count == FIELD_COUNT) {
                return _skip(QStringLiteral("Line %1 has more than %2 fields; a row of a recording "
                                            "has exactly %2.")
                                 .arg(_line_number)
                                 .arg(FIELD_COUNT));
            }
            fields[count++] = line.substr(start, i - start);
            start = i + 1;
        }
    }
    if (count != FIELD_COUNT) {
        return _skip(QStringLiteral("Line %1 has %2 field(s); a row of a recording has exactly %3.")
                         .arg(_line_number)
                         .arg(line.empty() ? 0 : count)
                         .arg(FIELD_COUNT));
    }
    const std::optional<std::int64_t> utc = _parse_time(fields[0]);
    if (!utc) {
        return _skip(QStringLiteral("Line %1: the time %2 is not of the form %3.")
                         .arg(_line_number)
                         .arg(quoted(fields[0]), QLatin1String(TIME_EXAMPLE)));
    }
    const std::optional<std::uint64_t> timestamp = parse_timestamp(fields[1]);
    if (!timestamp) {
        return _skip(QStringLiteral("Line %1: the device timestamp %2 is not a whole number.")
                         .arg(_line_number)
                         .arg(quoted(fields[1])));
    }
    static const char* const VALUE_NAMES[] = {"Sensor A value", "Sensor B value", "A−B difference"};
    double values[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::optional<double> value = parse_value(fields[2 + i]);
        if (!value) {
            return _skip(QStringLiteral("Line %1: the %2 %3 is not a number.")
                             .arg(_line_number)
                             .arg(QString::fromUtf8(VALUE_NAMES[i]), quoted(fields[2 + i])));
        }
        values[i] = *value;
    }
    _recording.utc_ms.push_back(*utc);
    _recording.timestamp_ms.push_back(*timestamp);
    _recording.a_nt.push_back(values[0]);
    _recording.b_nt.push_back(values[1]);
    _recording.difference_nt.push_back(values[2]);
    return true;
}

namespace {

// Line ends a line at a time: memchr runs through a row's hundred bytes far faster than a count
// byte by byte.
std::size_t line_ends(std::string_view text) {
    std::size_t count = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (found == nullptr) break;
        ++count;
        at = static_cast<const char*>(found) + 1;
    }
    return count;
}

}  // namespace

// Cuts a recording into pieces at line ends and reads them side by side: the first on the calling
// thread, which alone reports progress, the others on threads of their own. Each later piece
// counts the lines before it, so that its messages name the lines of the whole file, and the
// pieces are then joined in order.
struct RecordingPieces {
    std::string_view bytes;
    // Where each piece starts, and the end of the last.
    std::vector<std::size_t> bounds;
    std::vector<RecordingParser> parsers;
    std::atomic<std::size_t> bytes_read{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable piece_done;
    std::size_t pieces_done = 0;

    RecordingPieces(std::string_view text, unsigned wanted, std::size_t min_piece_bytes)
        : bytes(text) {
        const std::size_t count =
            std::max<std::size_t>(1, std::min<std::size_t>(wanted, text.size() / min_piece_bytes));
        bounds.push_back(0);
        for (std::size_t k = 1; k < count; ++k) {
            const std::size_t from = std::max(k * text.size() / count, bounds.back());
            const std::size_t line_end = text.find('\n', from);
            if (line_end == std::string_view::npos || line_end + 1 >= text.size()) break;
            bounds.push_back(line_end + 1);
        }
        bounds.push_back(text.size());
        parsers.resize(bounds.size() - 1);
    }

    std::size_t piece_count() const { return parsers.size(); }
    std::string_view piece(std::size_t k) const {
        return bytes.substr(bounds[k], bounds[k + 1] - bounds[k]);
    }

    // Reserves each piece's columns for its rows, judged from the length of the first lines:
    // the columns then grow once instead of doubling past the size of the numbers.
    void reserve() {
        const std::string_view sample = bytes.substr(0, static_cast<std::size_t>(READ_CHUNK_BYTES));
        const std::size_t lines = line_ends(sample);
        if (lines < 2) return;
        const double per_row = double(sample.size()) / double(lines);
        for (std::size_t k = 0; k < piece_count(); ++k) {
            // The first piece's columns receive all the others' rows.
            const std::size_t piece_bytes = k == 0 ? bytes.size() : piece(k).size();
            const auto expected =
                static_cast<std::size_t>(double(piece_bytes) / per_row * ROW_COUNT_MARGIN) + 16;
            Recording& recording = parsers[k].recording();
            recording.utc_ms.reserve(expected);
            recording.timestamp_ms.reserve(expected);
            recording.a_nt.reserve(expected);
            recording.b_nt.reserve(expected);
            recording.difference_nt.reserve(expected);
        }
    }

    // Feeds piece k to its parser a chunk at a time; false once refused or stopped.
    bool read_piece(std::size_t k, const std::function<bool()>& after_chunk) {
        std::string_view rest = piece(k);
        RecordingParser& parser = parsers[k];
        while (!rest.empty()) {
            if (stop.load()) return false;
            const std::string_view chunk =
                rest.substr(0, static_cast<std::size_t>(READ_CHUNK_BYTES));
            if (!parser.feed(chunk)) return false;
            rest.remove_prefix(chunk.size());
            bytes_read += chunk.size();
            if (after_chunk && !after_chunk()) return false;
        }
        return true;
    }

    void read_later_piece(std::size_t k) {
        parsers[k]._continue_after(line_ends(bytes.substr(0, bounds[k])));
        if (read_piece(k, {})) parsers[k]._end_input();
        const std::lock_guard<std::mutex> lock(mutex);
        ++pieces_done;
        piece_done.notify_all();
    }

    // The later pieces' rows and skipped lines, taken into the first parser in file order.
    void join() {
        for (std::size_t k = 1; k < piece_count(); ++k) {
            parsers.front()._end_input();
            parsers.front()._append(std::move(parsers[k]));
        }
    }

    double fraction() const {
        return bytes.empty() ? 1.0 : double(bytes_read.load()) / double(bytes.size());
    }
};

RecordingLoad parse_recording(std::string_view bytes, const std::function<bool(double)>& progress,
                              const RecordingSplit& split) {
    const unsigned wanted =
        split.pieces > 0 ? split.pieces : std::max(1u, std::thread::hardware_concurrency());
    RecordingPieces pieces(bytes, wanted, std::max<std::size_t>(1, split.min_piece_bytes));
    RecordingParser& first = pieces.parsers.front();
    // Refused before anything else is read: the header decides whether the file is a recording.
    const std::size_t header_end = bytes.find('\n');
    const bool header_read = header_end == std::string_view::npos ||
                             first.feed(bytes.substr(0, std::min(header_end + 1, bytes.size())));
    RecordingLoad load;
    if (!header_read) {
        load.error = first.error();
        return load;
    }
    pieces.bytes_read = header_end == std::string_view::npos ? 0 : header_end + 1;
    pieces.bounds.front() = pieces.bytes_read;
    if (pieces.bounds.front() > pieces.bounds[1]) pieces.bounds[1] = pieces.bounds.front();
    pieces.reserve();
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < pieces.piece_count(); ++k) {
        threads.emplace_back([&pieces, k] { pieces.read_later_piece(k); });
    }
    double reported = -1.0;
    const auto report = [&] {
        reported = pieces.fraction();
        return !progress || progress(reported);
    };
    bool cancelled = false;
    if (!pieces.read_piece(0, report)) cancelled = first.error().isEmpty();
    // Progress goes on while the other pieces end.
    if (!cancelled && first.error().isEmpty()) {
        std::unique_lock<std::mutex> lock(pieces.mutex);
        while (pieces.pieces_done + 1 < pieces.piece_count()) {
            pieces.piece_done.wait_for(lock, std::chrono::milliseconds(PROGRESS_INTERVAL_MS));
            lock.unlock();
            cancelled = !report();
            lock.lock();
            if (cancelled) break;
        }
    }
    // Every piece read: the last report says so.
    if (!cancelled && first.error().isEmpty() && !bytes.empty() && reported < pieces.fraction()) {
        cancelled = !report();
    }
    pieces.stop = true;
    for (std::thread& thread : threads) thread.join();
    if (cancelled) {
        load.cancelled = true;
        return load;
    }
    if (!first.error().isEmpty()) {
        load.error = first.error();
        return load;
    }
    pieces.join();
    if (!first.finish()) {
        load.error = first.error();
        return load;
    }
    load.warning = first.warning();
    load.recording = std::move(first.recording());
    return load;
}

namespace {

// A file that cannot be mapped (a pipe, say) is read a chunk at a time.
RecordingLoad read_in_chunks(QFile& file, const QString& path,
                             const std::function<bool(double)>& progress) {
    RecordingLoad load;
    const qint64 total = file.size();
    RecordingParser parser;
    std::vector<char> buffer(static_cast<std::size_t>(READ_CHUNK_BYTES));
    qint64 done = 0;
    while (true) {
        const qint64 got = file.read(buffer.data(), READ_CHUNK_BYTES);
        if (got < 0) {
            load.error = QStringLiteral("Could not read %1: %2").arg(path, file.errorString());
            return load;
        }
        if (got == 0) break;
        if (!parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            load.error = parser.error();
            return load;
        }
        done += got;
        if (progress && !progress(total > 0 ? double(done) / double(total) : 1.0)) {
            load.cancelled = true;
            return load;
        }
    }
    if (!parser.finish()) {
        load.error = parser.error();
        return load;
    }
    load.warning = parser.warning();
    load.recording = std::move(parser.recording());
    return load;
}

}  // namespace

RecordingLoad read_recording(const QString& path, const std::function<bool(double)>& progress) {
    QFile file(path);
    // Each return builds its load in place: moving a load out of a named one trips the
    // compiler's maybe-uninitialized analysis on the empty optional under ThreadSanitizer.
    if (!file.open(QIODevice::ReadOnly)) {
        return RecordingLoad{std::nullopt,
                             QStringLiteral("Could not open %1: %2").arg(path, file.errorString()),
                             QString(), false};
    }
    const qint64 total = file.size();
    // A pipe has no size and cannot be mapped; nor can an empty file.
    const uchar* mapped = total > 0 ? file.map(0, total) : nullptr;
    if (mapped == nullptr) return read_in_chunks(file, path, progress);
    // The mapping ends when the file closes, after the load is made.
    return parse_recording(
        std::string_view(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(total)),
        progress);
}
