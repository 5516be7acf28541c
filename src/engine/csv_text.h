#pragma once

#include <QDateTime>
#include <QString>

// Text forms shared by the files a recording writes.
namespace csv_text {

// The field as written: quoted only when it holds a comma, a double quote or a line end, with
// inner double quotes doubled.
QString field(const QString& text);

// UTC time as "2025-01-31T09:05:07.042+00:00": milliseconds cut, not rounded.
QString utc_time(const QDateTime& time);

}  // namespace csv_text
