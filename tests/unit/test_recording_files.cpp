/*
 * Tests three sets of rules around long recordings: how a file is named from the chosen name, its
 * period and its part number, when a UTC period gives way to the next, and how a size text becomes
 * bytes. Each set is a table of cases with one test that runs them. The naming cases work in a
 * temporary folder, because names already taken there decide the first free part. The period cases
 * pass fixed times in, so no real clock is involved.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "file_period.h"
#include "recording_files.h"
#include "retention.h"

// These registrations let the types travel as columns of the test tables.
Q_DECLARE_METATYPE(SplitPeriod)
Q_DECLARE_METATYPE(FilePeriod::Change)
Q_DECLARE_METATYPE(std::optional<qint64>)

// The names of a long recording's files, the UTC periods they cover and the sizes the
// free-space floor is given in: rules that need no sensor.
class RecordingFilesTest : public QObject {
    Q_OBJECT
private slots:
    void namesFollowThePeriodAndThePart_data();
    void namesFollowThePeriodAndThePart();
    void periodsOnlyMoveForward_data();
    void periodsOnlyMoveForward();
    void sizesAreInPowersOf1024_data();
    void sizesAreInPowersOf1024();
};

namespace {

// Qt::UTC is given explicitly; in local time the midnight cases would move with the time zone of
// the machine.
qint64 utc_ms(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC)
        .toMSecsSinceEpoch();
}

// Leaves an empty file behind, since only the name matters to these tests. A failed QVERIFY leaves
// just this helper, not the test that called it.
void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

void RecordingFilesTest::namesFollowThePeriodAndThePart_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QStringList>("existing");
    // What first_free() must give for the period; the next column is what next_part() must make of
    // that name.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("next");

    QTest::newRow("no split: the chosen name, then a part")
        << "run.csv" << QString() << QStringList{} << "run.csv"
        << "run.2.csv";
    // A part number must never be read as the suffix the recording's name drops.
    QTest::newRow("no split, no suffix") << "run" << QString() << QStringList{} << "run"
                                         << "run.2.csv";
    QTest::newRow("a day") << "night.csv"
                           << "2026-12-16" << QStringList{} << "night_2026-12-16.csv"
                           << "night_2026-12-16.2.csv";
    // The chosen suffix is replaced: "night.dat" still gives a .csv file.
    QTest::newRow("an hour") << "night.dat"
                             << "2026-12-16T05" << QStringList{} << "night_2026-12-16T05.csv"
                             << "night_2026-12-16T05.2.csv";
    // The unnumbered first part and part 2 are taken, one of them only by a session file. Either
    // kind of file uses up its number, so the first free part is 3.
    QTest::newRow("a restart continues in a part")
        << "night.csv"
        << "2026-12-16"
        << QStringList{"night_2026-12-16_gradiometer.csv",
                       "night_2026-12-16.2_gradiometer_session.csv"}
        << "night_2026-12-16.3.csv"
        << "night_2026-12-16.4.csv";
}

void RecordingFilesTest::namesFollowThePeriodAndThePart() {
    QFETCH(QString, chosen);
    QFETCH(QString, period);
    QFETCH(QStringList, existing);
    QFETCH(QString, first);
    QFETCH(QString, next);
    // A new folder for each row, so that names made for one case cannot take a number in another.
    QTemporaryDir dir;
    for (const QString& name : existing) touch(dir.filePath(name));
    const RecordingFiles files(dir.filePath(chosen));
    const RecordingFiles::Name name = files.first_free(period);
    QCOMPARE(name.selected_path, QDir::toNativeSeparators(dir.filePath(first)));
    // No file has been made under the first name, so the step from "run.csv" to "run.2.csv" has to
    // come from the name passed in and not from the folder.
    QCOMPARE(files.next_part(name).selected_path, QDir::toNativeSeparators(dir.filePath(next)));
}

void RecordingFilesTest::periodsOnlyMoveForward_data() {
    QTest::addColumn<SplitPeriod>("split");
    QTest::addColumn<qint64>("begin");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<FilePeriod::Change>("change");
    QTest::addColumn<QString>("label");

    const qint64 evening = utc_ms(2026, 12, 16, 23, 59, 59, 999);
    QTest::newRow("last millisecond of the day")
        << SplitPeriod::day << evening << evening << FilePeriod::Change::none << "2026-12-16";
    // One millisecond after the row above. The label is still the 16th because the test reads it
    // before check() sees the new time.
    QTest::newRow("midnight starts the next day")
        << SplitPeriod::day << evening << utc_ms(2026, 12, 17, 0, 0, 0) << FilePeriod::Change::next
        << "2026-12-16";
    // Only half an hour has passed since 04:30; crossing the full hour is what counts, not the
    // length of the period so far.
    QTest::newRow("the top of the hour")
        << SplitPeriod::hour << utc_ms(2026, 12, 17, 4, 30, 0) << utc_ms(2026, 12, 17, 5, 0, 0)
        << FilePeriod::Change::next << "2026-12-17T04";
    // The time given is 1.001 s before the begin and falls on the 16th, while the label stays with
    // the 17th.
    QTest::newRow("clock stepped back across midnight")
        << SplitPeriod::day << utc_ms(2026, 12, 17, 0, 0, 1) << evening
        << FilePeriod::Change::stepped_back << "2026-12-17";
    // Without a split the period has no label, and months later there is still no change.
    QTest::newRow("no split never moves")
        << SplitPeriod::none << evening << utc_ms(2027, 6, 1, 0, 0, 0) << FilePeriod::Change::none
        << QString();
}

void RecordingFilesTest::periodsOnlyMoveForward() {
    QFETCH(SplitPeriod, split);
    QFETCH(qint64, begin);
    QFETCH(qint64, now);
    QFETCH(FilePeriod::Change, change);
    QFETCH(QString, label);
    FilePeriod period(split);
    // The period has to begin before its label or a check means anything, as both refer to this
    // time.
    period.begin(begin);
    QCOMPARE(period.label(), label);
    QCOMPARE(period.check(now), change);
    // A step back is said once, not at every reading after it.
    if (change == FilePeriod::Change::stepped_back) {
        QCOMPARE(period.check(now + 1), FilePeriod::Change::none);
    }
}

void RecordingFilesTest::sizesAreInPowersOf1024_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint64>>("bytes");
    QTest::newRow("gibibytes") << "1G" << std::optional<qint64>(qint64{1} << 30);
    // 1.5 times 2^20 is 1572864, the same as 3 << 19; the fraction must survive until after the
    // multiplication.
    QTest::newRow("lower case, a fraction") << "1.5m" << std::optional<qint64>(3 << 19);
    QTest::newRow("kibibytes") << "64K" << std::optional<qint64>(64 << 10);
    QTest::newRow("bytes") << "4096" << std::optional<qint64>(4096);
    // An empty optional stands for a refused text, which keeps it apart from a valid size of zero
    // bytes.
    QTest::newRow("terabytes are not offered") << "1T" << std::optional<qint64>();
    QTest::newRow("negative") << "-1G" << std::optional<qint64>();
    QTest::newRow("no number") << "G" << std::optional<qint64>();
}

void RecordingFilesTest::sizesAreInPowersOf1024() {
    QFETCH(QString, text);
    QFETCH(std::optional<qint64>, bytes);
    QCOMPARE(parse_size(text), bytes);
}

// Creates a core application without a GUI, so these tests run without a display.
QTEST_GUILESS_MAIN(RecordingFilesTest)
#include "test_recording_files.moc"
