#pragma once

#include <QDate>
#include <QList>
#include <QString>

// The names of the recordings of one chosen path (--out). Without a split, the first file is
// the chosen path's own and each further one (a replaced sensor) a part file "run.2.csv"; with
// a split, "night_2026-12-16.csv" for a period, then "night_2026-12-16.2.csv", "….3.csv" when
// the period already has files (a restart) or a sensor was replaced. These are the names handed
// to the recording, which writes NAME_gradiometer.csv and NAME_gradiometer_session.csv.
class RecordingFiles {
public:
    struct Name {
        // The period's label, empty without a split.
        QString period;
        int part = 1;
        // The path handed to the recording.
        QString selected_path;
    };

    // One of the recorder's own files, with the period its name gives.
    struct OwnFile {
        QString path;
        QDate date;
    };

    explicit RecordingFiles(const QString& selected_path);

    // The first name of the period whose recording and session log are both absent.
    Name first_free(const QString& period) const;
    // The first free name after current in its period.
    Name next_part(const Name& current) const;
    // The recordings and session logs of split files of this name in its folder, matched by
    // the naming rule; any other file is never listed.
    QList<OwnFile> own_split_files() const;

private:
    Name _name(const QString& period, int part) const;
    bool _taken(const Name& name) const;

    QString _selected_path;
    // The recording's path without "_gradiometer.csv".
    QString _stem;
};
