#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "norv_measurement.h"
#include "pending_map.h"
#include "shared_limits.h"

class QFile;

// Thrown by CSVRecorder::start only: the recording could not be opened. The
// message is meant for the user (the operating system's text, with the path).
class CSVRecorderError : public std::runtime_error {
public:
    explicit CSVRecorderError(const QString& message);
    const QString& message() const { return _message; }

private:
    QString _message;
};

// Writes exact-timestamp pairs of sensors "A" and "B" to one CSV file
// (UTF-8, CR LF, minimal quoting) while the gradiometer gate is open.
// Write failures never escape: they stop the recording and set last_error().
// GUI thread only.
class CSVRecorder {
public:
    static constexpr std::size_t MAX_PENDING = PENDING_PAIR_CAPACITY;
    static constexpr std::int64_t FLUSH_EVERY_ROWS = 250;
    static constexpr int WRITE_BUFFER_RESERVE_BYTES = 64 * 1024;

    CSVRecorder();
    ~CSVRecorder();
    CSVRecorder(const CSVRecorder&) = delete;
    CSVRecorder& operator=(const CSVRecorder&) = delete;

    // The file that a recording for the chosen path writes: any suffix of the
    // final component replaced by "_gradiometer.csv", in native separators.
    static QString output_path(const QString& selected_path);
    // "sensor_a_nt [SERIAL]"; a missing or blank serial number reads "unknown".
    static QString _field_header(const QString& sensor,
                                 const std::optional<QString>& serial_number);

    // Creates the folder chain, creates or truncates the file and writes the
    // header. Returns the path of the opened file; throws CSVRecorderError
    // when a recording is already active or the operating system refuses.
    QString start(const QString& selected_path,
                  const std::optional<QString>& sensor_a_serial = std::nullopt,
                  const std::optional<QString>& sensor_b_serial = std::nullopt);
    void set_gradiometer_enabled(bool enabled);
    // True when a recording was active, the letter was "A" or "B" and nothing
    // failed; false otherwise, also when a write failure stopped the recording.
    bool add_measurement(const QString& sensor, const NORVMeasurement& measurement);
    // Flushes and closes the file; returns path(). Safe to call when idle.
    std::optional<QString> stop();
    // The next stop and start keep the readings that wait for their partner, so that a
    // recording continued in another file loses no pair formed across the change.
    void carry_pending_into_next_file() { _carry_pending = true; }

    bool active() const { return _active; }
    // File of the most recent successful start; kept after stop.
    const std::optional<QString>& path() const { return _path; }
    // Why the last recording ended early; emptied by start.
    const QString& last_error() const { return _last_error; }
    // Data rows of the current or last recording. After a write failure it
    // counts only the rows that reached the file.
    std::int64_t rows() const { return _rows; }
    bool gradiometer_enabled() const { return _gradiometer_enabled; }

    // Hears each data row exactly as it goes to the file, line end included.
    using RowListener = std::function<void(const char* row, std::size_t size)>;
    void set_row_listener(RowListener listener) { _row_listener = std::move(listener); }
    // Source of the UTC wall-clock time written in each row.
    void set_utc_clock(std::function<QDateTime()> clock) { _utc_now = std::move(clock); }

    // Pairs one valid reading or keeps it pending. Returns the operating
    // system's message when writing failed.
    std::optional<QString> _add_gradiometer_candidate(const QString& sensor,
                                                      std::uint64_t timestamp_ms, double value_nt);
    // Flushes and closes the open file, if any. Returns the message of a
    // failed final flush; rows() then counts only what reached the file.
    std::optional<QString> _close_file();

private:
    void _append_row(std::uint64_t timestamp_ms, double value_a, double value_b);
    std::optional<QString> _flush_buffer();
    void _clear_pending();

    bool _active = false;
    std::optional<QString> _path;
    QString _last_error;
    std::int64_t _rows = 0;
    bool _gradiometer_enabled = false;
    bool _carry_pending = false;

    std::unique_ptr<QFile> _file;
    // Rows not yet handed to the operating system, and what already was.
    std::string _buffer;
    std::int64_t _rows_in_file = 0;
    std::int64_t _bytes_in_file = 0;
    std::array<PendingMap<double>, 2> _pending{PendingMap<double>(MAX_PENDING),
                                               PendingMap<double>(MAX_PENDING)};
    std::function<QDateTime()> _utc_now = &QDateTime::currentDateTimeUtc;
    RowListener _row_listener;
};
