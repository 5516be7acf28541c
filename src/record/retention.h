#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>

#include "recording_files.h"

// Removes the recorder's own finished split files (recordings and their session logs of the
// same chosen name, matched by the naming rule, never any other file): those of periods more
// than keep_days before today, and on request the oldest one to free space. The files of the
// open recording are never removed.
class Retention {
public:
    // Absent keep_days: retention is off and nothing is ever removed.
    Retention(RecordingFiles files, std::optional<int> keep_days)
        : _files(std::move(files)), _keep_days(keep_days) {}

    bool enabled() const { return _keep_days.has_value(); }
    // Removes the files whose period's date is more than keep_days before today (UTC). Returns
    // the paths removed.
    QStringList prune(const QDate& today, const QString& open_recording) const;
    // Removes the oldest finished recording and its session log; empty when none is left.
    QStringList remove_oldest(const QString& open_recording) const;

private:
    static bool _is_open(const QString& path, const QString& open_recording);
    static QStringList _remove(const QStringList& paths);

    RecordingFiles _files;
    std::optional<int> _keep_days;
};

// "1.5 GiB", "512.0 MiB": a size in powers of 1024, as --min-free takes it.
QString size_text(qint64 bytes);
// "1G", "512M", "64K" or a number of bytes, in powers of 1024; absent when it is none of these.
std::optional<qint64> parse_size(const QString& text);
