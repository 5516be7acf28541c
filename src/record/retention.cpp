/*
 * Deletes dated split files by age or to free space, and converts sizes between text and bytes.
 * prune and remove_oldest both take a fresh list from RecordingFiles, leave out the open recording
 * through _is_open and hand the chosen paths to _remove. Nothing is remembered between calls, so a
 * file that could not be deleted is a candidate again next time.
 */
#include "retention.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>

#include "session_log.h"

namespace {

// The recording a file belongs to: its path without the recording's or the log's ending.
QString recording_key(const QString& path) {
    static const QString log_end = QStringLiteral("_gradiometer_session.csv");
    static const QString recording_end = QStringLiteral("_gradiometer.csv");
    if (path.endsWith(log_end)) return path.chopped(log_end.size());
    if (path.endsWith(recording_end)) return path.chopped(recording_end.size());
    return path;
}

}  // namespace

// Both sides are made absolute, so that an open recording given by a relative path still matches
// the absolute paths of the list. An empty open_recording protects nothing.
bool Retention::_is_open(const QString& path, const QString& open_recording) {
    if (open_recording.isEmpty()) return false;
    const QString canonical = QFileInfo(path).absoluteFilePath();
    return canonical == QFileInfo(open_recording).absoluteFilePath() ||
           canonical == QFileInfo(SessionLog::path_for(open_recording)).absoluteFilePath();
}

QStringList Retention::_remove(const QStringList& paths) {
    QStringList removed;
    for (const QString& path : paths) {
        if (QFile::remove(path)) removed << path;
    }
    return removed;
}

QStringList Retention::prune(const QDate& today, const QString& open_recording) const {
    if (!_keep_days) return {};
    // The limit day itself is kept: with 7 days and today 2026-12-16 it is 2026-12-09, so files of
    // 2026-12-08 go.
    const QDate oldest_kept = today.addDays(-*_keep_days);
    QStringList doomed;
    for (const RecordingFiles::OwnFile& file : _files.own_split_files()) {
        if (file.date < oldest_kept && !_is_open(file.path, open_recording)) doomed << file.path;
    }
    return _remove(doomed);
}

QStringList Retention::remove_oldest(const QString& open_recording) const {
    if (!_keep_days) return {};
    QList<RecordingFiles::OwnFile> files = _files.own_split_files();
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const RecordingFiles::OwnFile& file) {
                                   return _is_open(file.path, open_recording);
                               }),
                files.end());
    if (files.isEmpty()) return {};
    const auto oldest = std::min_element(
        files.begin(), files.end(),
        [](const RecordingFiles::OwnFile& left, const RecordingFiles::OwnFile& right) {
            // Hourly files share a date, so the path decides: T05 comes before T06.
            return left.date != right.date ? left.date < right.date : left.path < right.path;
        });
    // The key is the path without either ending, so a recording and its session log share one and
    // go together, while another part of the same period has its own key and stays.
    const QString key = recording_key(oldest->path);
    QStringList doomed;
    for (const RecordingFiles::OwnFile& file : files) {
        if (recording_key(file.path) == key) doomed << file.path;
    }
    return _remove(doomed);
}

QString size_text(qint64 bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 becomes 1.5 KiB; the bound of 4 keeps the index within units, so larger values stay in
    // TiB.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return unit == 0
               ? QStringLiteral("%1 B").arg(bytes)
               : QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

// Fractions are allowed: 1.5G is 1.5 times 2^30, or 1610612736 bytes. A bare K leaves no number
// and is refused, as is 1GB, since B is not a unit.
std::optional<qint64> parse_size(const QString& text) {
    QString number = text.trimmed();
    qint64 factor = 1;
    if (!number.isEmpty()) {
        const QChar unit = number.back().toUpper();
        if (unit == QLatin1Char('K')) factor = qint64{1} << 10;
        if (unit == QLatin1Char('M')) factor = qint64{1} << 20;
        if (unit == QLatin1Char('G')) factor = qint64{1} << 30;
        if (factor > 1) number.chop(1);
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    // Written as a negation so that NaN is refused too; the upper limit, checked on the double,
    // keeps the cast below within qint64.
    if (!ok || !(value >= 0.0) ||
        value * static_cast<double>(factor) >
            static_cast<double>(std::numeric_limits<qint64>::max() / 2)) {
        return std::nullopt;
    }
    return static_cast<qint64>(value * static_cast<double>(factor));
}
