/*
 * Writes one CSV event log at a time. An open call makes a file current, append() turns each event
 * into one flushed row, and close() lets the file go. Whether a log is open is held in _file
 * alone, so a failed write closes the log and later appends return false until another open
 * succeeds. The path and the error text outlast the file, so both can still be read after a
 * failure.
 */
#include "session_log.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "csv_text.h"

SessionLog::SessionLog() : _clock([] { return QDateTime::currentDateTimeUtc(); }) {}

SessionLog::~SessionLog() { close(); }

// For "data/run.csv" the dot is at 3, giving folder "data/", stem "run" and suffix ".csv", hence
// "data/run_session.csv". A name such as ".csv" has its dot at 0 and becomes ".csv_session".
QString SessionLog::path_for(const QString& recording_path) {
    const QFileInfo info(recording_path);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // The same suffix rule as the recording's own name: a leading or trailing dot is no suffix.
    const bool has_suffix = dot > 0 && dot < name.size() - 1;
    const QString stem = has_suffix ? name.left(dot) : name;
    const QString suffix = has_suffix ? name.mid(dot) : QString();
    const QString folder = recording_path.left(recording_path.size() - name.size());
    return folder + stem + QStringLiteral("_session") + suffix;
}

bool SessionLog::open(const QString& path) {
    close();
    _last_error.clear();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        _last_error = file->errorString();
        return false;
    }
    _file = std::move(file);
    _path = path;
    const QByteArray header = QByteArrayLiteral("pc_time_utc,event,sensor,detail\r\n");
    if (_file->write(header) != header.size() || !_file->flush()) {
        // The error text is copied first because close() destroys the file it comes from.
        _last_error = _file->errorString();
        close();
        return false;
    }
    if (_listener) _listener(path, header);
    return true;
}

bool SessionLog::open_to_append(const QString& path) {
    close();
    _last_error.clear();
    auto file = std::make_unique<QFile>(path);
    // Append mode would create a missing file, so existence is tested before opening.
    if (!file->exists() || !file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        _last_error = file->exists() ? file->errorString() : QStringLiteral("No such file");
        return false;
    }
    _file = std::move(file);
    _path = path;
    return true;
}

bool SessionLog::append(const QString& event, const QString& sensor, const QString& detail) {
    if (!_file) return false;
    const QString row = QStringList{csv_text::utc_time(_clock()), csv_text::field(event),
                                    csv_text::field(sensor), csv_text::field(detail)}
                            .join(QLatin1Char(','));
    const QByteArray bytes = row.toUtf8() + QByteArrayLiteral("\r\n");
    if (_file->write(bytes) != bytes.size() || !_file->flush()) {
        _last_error = _file->errorString();
        close();
        return false;
    }
    // The listener is called only after the write and flush succeeded, so it doesn't hear a row
    // that failed.
    if (_listener) _listener(*_path, bytes);
    return true;
}

void SessionLog::close() {
    if (!_file) return;
    _file->close();
    _file.reset();
}

bool SessionLog::is_open() const { return _file != nullptr; }

void SessionLog::set_clock(Clock clock) { _clock = std::move(clock); }
