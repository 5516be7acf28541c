#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QFile;

// The session log beside a recording: what happened while it ran (start settings, gate closures
// and reopenings, commands sent, connection errors, stop), one event per CSV row with the
// columns pc_time_utc, event, sensor, detail. UTF-8, CR LF, quoting as in the recording. Each
// event is flushed as it is written, so the log is complete up to a crash. A write failure is
// kept in last_error() and ends the log; it never concerns the recording itself.
class SessionLog {
public:
    using Clock = std::function<QDateTime()>;
    // Hears every byte written, with the log's path: the header, then each event's row.
    using Listener = std::function<void(const QString& path, const QByteArray& bytes)>;

    SessionLog();
    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    // "run_gradiometer.csv" → "run_gradiometer_session.csv": "_session" before the suffix.
    static QString path_for(const QString& recording_path);

    // Creates or truncates the log and writes its header; false with last_error() set when the
    // file cannot be written.
    bool open(const QString& path);
    // Opens an existing log to add events after its last, as a recording that moved on to its
    // next file tells why; false with last_error() set when it cannot.
    bool open_to_append(const QString& path);
    // Appends one event; sensor is "A", "B" or empty. False when the log is not open or the
    // write failed (then the log closes).
    bool append(const QString& event, const QString& sensor, const QString& detail);
    void close();

    bool is_open() const;
    std::optional<QString> path() const { return _path; }
    const QString& last_error() const { return _last_error; }

    // Test seam: the wall clock of the events.
    void set_clock(Clock clock);
    void set_listener(Listener listener) { _listener = std::move(listener); }

private:
    std::unique_ptr<QFile> _file;
    std::optional<QString> _path;
    QString _last_error;
    Clock _clock;
    Listener _listener;
};
