/*
 * Builds candidate paths from a stem, a period label and a part number, and tries them against the
 * disk until one has no recording files yet. first_free starts at part 1 and next_part after the
 * current part; both share _name for the spelling and _taken for the check. own_split_files goes
 * the other way and reads the date back out of file names, so its pattern must change together
 * with _name.
 */
#include "recording_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "csv_recorder.h"
#include "gradiometer_session.h"

namespace {
const QString RECORDING_END = QStringLiteral("_gradiometer.csv");
}

RecordingFiles::RecordingFiles(const QString& selected_path)
    : _selected_path(selected_path),
      _stem(QDir::fromNativeSeparators(CSVRecorder::output_path(selected_path))
                .chopped(RECORDING_END.size())) {}

RecordingFiles::Name RecordingFiles::_name(const QString& period, int part) const {
    Name name{period, part, QString()};
    if (period.isEmpty() && part == 1) {
        name.selected_path = _selected_path;
        return name;
    }
    QString path = _stem;
    if (!period.isEmpty()) path += QLatin1Char('_') + period;
    if (part > 1) path += QLatin1Char('.') + QString::number(part);
    // Always a suffix, so that the part number is never taken for one.
    name.selected_path = QDir::toNativeSeparators(path + QStringLiteral(".csv"));
    return name;
}

bool RecordingFiles::_taken(const Name& name) const {
    return !GradiometerSession::existing_recording_files(name.selected_path).isEmpty();
}

RecordingFiles::Name RecordingFiles::first_free(const QString& period) const {
    Name name = _name(period, 1);
    while (_taken(name)) name = _name(period, name.part + 1);
    return name;
}

RecordingFiles::Name RecordingFiles::next_part(const Name& current) const {
    Name name = _name(current.period, current.part + 1);
    while (_taken(name)) name = _name(current.period, name.part + 1);
    return name;
}

QList<RecordingFiles::OwnFile> RecordingFiles::own_split_files() const {
    const QFileInfo stem(_stem);
    // Escaping the stem keeps a dot in it literal. With the stem "night",
    // night_2026-12-16T05.2_gradiometer.csv matches and gives 2026-12-16, while the unsplit
    // night_gradiometer.csv has no date and does not match.
    const QRegularExpression rule(
        QStringLiteral(
            "^%1_(\\d{4}-\\d{2}-\\d{2})(T\\d{2})?(\\.\\d+)?_gradiometer(_session)?\\.csv$")
            .arg(QRegularExpression::escape(stem.fileName())));
    QList<OwnFile> files;
    const QDir folder = stem.dir();
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QRegularExpressionMatch match = rule.match(entry.fileName());
        if (!match.hasMatch()) continue;
        const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
        // The pattern checks digits only, so a name with month 13 gets this far and is dropped
        // here.
        if (date.isValid()) files.append({entry.absoluteFilePath(), date});
    }
    return files;
}
