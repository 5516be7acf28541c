/*
 * Checks a recorder that matches the readings of sensors A and B by timestamp and writes each
 * match as one CSV line. Tests feed it built readings through add_measurement, then compare the
 * row count, the returned flags and the bytes of a file in a temporary folder with exact expected
 * text. A fixed clock makes those bytes predictable. The gate set by set_gradiometer_enabled must
 * be open before readings can pair, and start must come before add_measurement. Since rows are
 * buffered, tests that read rows back call stop first or count on the flush at every 250th row.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstring>

#include "csv_recorder.h"
#include "file_size_limit.h"

namespace {

// Has a millisecond part below 100, so the text form also proves zero padding: 42 ms must come out
// as ".042".
const QDateTime ROW_TIME(QDate(2025, 1, 31), QTime(9, 5, 7, 42), Qt::UTC);
const QByteArray ROW_TIME_TEXT("2025-01-31T09:05:07.042+00:00");
// The header when no serial number is given for either sensor, as in start_plain. Its 83 bytes
// also enter the file size sums below.
const QByteArray PLAIN_HEADER(
    "pc_time_utc,timestamp_ms,sensor_a_nt [unknown],sensor_b_nt [unknown],a_minus_b_nt\r\n");

// The timestamp is always set here. A test that needs a reading without one must reset the field
// afterwards.
NORVMeasurement reading(std::uint64_t timestamp_ms, double value_nt, bool valid = true) {
    NORVMeasurement m;
    m.value_nt = value_nt;
    m.valid = valid;
    m.timestamp_ms = timestamp_ms;
    return m;
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    // A marker instead of an empty result, so a file that cannot be opened shows up as such in a
    // failed comparison and is not mistaken for an empty file.
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return file.readAll();
}

// The data line for a pair written at ROW_TIME.
QByteArray row(std::uint64_t timestamp_ms, const char* values) {
    // The values argument holds the last three columns already joined: A, B and A minus B. Lines
    // end in CR LF on every platform, so the expected text spells it out.
    return ROW_TIME_TEXT + ',' + QByteArray::number(qulonglong(timestamp_ms)) + ',' + values +
           "\r\n";
}

}  // namespace

// QtTest runs the private slots as tests, except that init runs before each test and a slot ending
// in _data supplies the rows for the test of the same name. Helpers such as start_plain must
// therefore stay outside the slots section, or they would be treated as tests.
class CSVRecorderTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void outputPath_data();
    void outputPath();
    void fieldHeader_data();
    void fieldHeader();
    void headerLine_data();
    void headerLine();
    void pairIsWrittenAsTheExampleLine();
    void pairRows_data();
    void pairRows();
    void rowTimeIsWrittenInUtc();
    void invalidReadingsAreSkipped();
    void gatePushesKeepOrEmptyPending();
    void pendingMapEvictsTheOldestReading();
    void rowsReachTheFileEvery250Rows();
    void writeFailureStopsWithHonestRowCount_data();
    void writeFailureStopsWithHonestRowCount();
    void unwritableHeaderFailsStart();
    void missingFolderChainIsCreated();
    void uncreatableFolderFailsStartAndChangesNothing();
    void startWhileActiveFails();
    void stopIsIdempotentAndStartBeginsAfresh();
    void pairingCarriedIntoTheNextFileLosesNoPair();
    void inactiveOrUnknownSensorIsRefused();

private:
    QString start_plain(CSVRecorder& recorder, const QString& name = "run.csv");

    std::unique_ptr<QTemporaryDir> _dir;
};

// Runs again for every data row, so no test sees files left by another. Replacing the pointer
// destroys the previous QTemporaryDir, which deletes its folder.
void CSVRecorderTest::init() {
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

// Starts without serial numbers, so the file begins with PLAIN_HEADER, and returns the path really
// written, not the chosen one. It replaces any clock set earlier and leaves the gate alone, so
// callers open the gate themselves.
QString CSVRecorderTest::start_plain(CSVRecorder& recorder, const QString& name) {
    recorder.set_utc_clock([] { return ROW_TIME; });
    return recorder.start(_dir->filePath(name));
}

void CSVRecorderTest::outputPath_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("csv suffix") << "run.csv"
                                << "run_gradiometer.csv";
    QTest::newRow("no suffix") << "run"
                               << "run_gradiometer.csv";
    // Only the text after the last dot of the file name is dropped: "run.dat.csv" keeps "run.dat"
    // and gains "_gradiometer.csv".
    QTest::newRow("only the last suffix") << "run.dat.csv"
                                          << "run.dat_gradiometer.csv";
    QTest::newRow("any suffix") << "run.txt"
                                << "run_gradiometer.csv";
    QTest::newRow("upper-case suffix") << "run.CSV"
                                       << "run_gradiometer.csv";
    QTest::newRow("leading dot starts no suffix") << ".csv"
                                                  << ".csv_gradiometer.csv";
    QTest::newRow("trailing dot is no suffix") << "run."
                                               << "run._gradiometer.csv";
    QTest::newRow("folder kept") << "/data/run.csv"
                                 << "/data/run_gradiometer.csv";
    // The dot belongs to the folder, so nothing may be cut. A search for the last dot in the whole
    // path would wrongly yield "/data_gradiometer.csv".
    QTest::newRow("dot in a folder name") << "/data.v2/run"
                                          << "/data.v2/run_gradiometer.csv";
    QTest::newRow("hidden file in a folder") << "/data/.csv"
                                             << "/data/.csv_gradiometer.csv";
}

void CSVRecorderTest::outputPath() {
    QFETCH(QString, chosen);
    QTEST(CSVRecorder::output_path(chosen), "written");
}

void CSVRecorderTest::fieldHeader_data() {
    QTest::addColumn<QString>("sensor");
    QTest::addColumn<bool>("has_serial");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("header");
    QTest::newRow("serial") << "A" << true << "12345"
                            << "sensor_a_nt [12345]";
    QTest::newRow("absent") << "B" << false << ""
                            << "sensor_b_nt [unknown]";
    // Trimming leaves nothing, so a serial of blanks is reported like a missing one.
    QTest::newRow("three spaces") << "A" << true << "   "
                                  << "sensor_a_nt [unknown]";
    QTest::newRow("surrounding space trimmed") << "B" << true << " SN7\t"
                                               << "sensor_b_nt [SN7]";
}

void CSVRecorderTest::fieldHeader() {
    QFETCH(QString, sensor);
    QFETCH(bool, has_serial);
    QFETCH(QString, serial);
    // The separate flag lets a table row tell a missing serial from one that is present but blank,
    // which a plain string column cannot express.
    const std::optional<QString> serial_number =
        has_serial ? std::optional<QString>(serial) : std::nullopt;
    QTEST(CSVRecorder::_field_header(sensor, serial_number), "header");
}

void CSVRecorderTest::headerLine_data() {
    QTest::addColumn<QString>("serial_a");
    QTest::addColumn<QString>("serial_b");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("plain") << "12345"
                           << ""
                           << QByteArray(
                                  "pc_time_utc,timestamp_ms,sensor_a_nt [12345],sensor_b_nt "
                                  "[unknown],a_minus_b_nt\r\n");
    QTest::newRow("comma is quoted")
        << "SN,7"
        << "8"
        << QByteArray(
               "pc_time_utc,timestamp_ms,\"sensor_a_nt [SN,7]\",sensor_b_nt [8],a_minus_b_nt\r\n");
    // By CSV rules a quote inside a field is doubled and the whole field is wrapped in quotes, so
    // SN"9 becomes "sensor_b_nt [SN""9]" with its outer quotes.
    QTest::newRow("quote is doubled") << "1"
                                      << "SN\"9"
                                      << QByteArray(
                                             "pc_time_utc,timestamp_ms,sensor_a_nt "
                                             "[1],\"sensor_b_nt [SN\"\"9]\",a_minus_b_nt\r\n");
    // Trimming affects the ends only. A line break inside the serial is kept as it is, and the
    // quotes stop a CSV reader from taking it as the end of the header.
    QTest::newRow("inner line break is quoted")
        << "X\r\nY"
        << ""
        << QByteArray(
               "pc_time_utc,timestamp_ms,\"sensor_a_nt [X\r\nY]\",sensor_b_nt "
               "[unknown],a_minus_b_nt\r\n");
    // U+00C4 is the two bytes C3 84 in UTF-8. The hyphen after \x84 also ends the hex escape,
    // which would otherwise swallow any following hex digit.
    QTest::newRow("non-ASCII as UTF-8")
        << QString::fromUtf8("Ä-1") << ""
        << QByteArray(
               "pc_time_utc,timestamp_ms,sensor_a_nt [\xC3\x84-1],sensor_b_nt "
               "[unknown],a_minus_b_nt\r\n");
}

void CSVRecorderTest::headerLine() {
    QFETCH(QString, serial_a);
    QFETCH(QString, serial_b);
    CSVRecorder recorder;
    const QString path = recorder.start(_dir->filePath("run.csv"), serial_a, serial_b);
    recorder.stop();
    QTEST(read_file(path), "header");
}

void CSVRecorderTest::pairIsWrittenAsTheExampleLine() {
    CSVRecorder recorder;
    recorder.set_utc_clock([] { return ROW_TIME; });
    recorder.set_gradiometer_enabled(true);
    const QString path =
        recorder.start(_dir->filePath("run.csv"), QStringLiteral("12345"), std::nullopt);
    QCOMPARE(path, _dir->filePath("run_gradiometer.csv"));
    QVERIFY(recorder.active());

    // Accepted means taken, not written: this call returns true although the reading only waits
    // for its partner. The B with the same timestamp completes the pair and raises the count to 1.
    QVERIFY(recorder.add_measurement("A", reading(123456, 50000.5)));
    QVERIFY(recorder.add_measurement("B", reading(123456, 49999.25)));
    QCOMPARE(recorder.rows(), 1);
    // Must come before the file is read, because a single row is still buffered until stop flushes
    // it.
    QCOMPARE(recorder.stop(), std::optional<QString>(path));

    QCOMPARE(read_file(path),
             QByteArray("pc_time_utc,timestamp_ms,sensor_a_nt [12345],sensor_b_nt [unknown],"
                        "a_minus_b_nt\r\n"
                        "2025-01-31T09:05:07.042+00:00,123456,50000.500000000,49999.250000000,"
                        "1.250000000\r\n"));
    QVERIFY(!recorder.active());
    QCOMPARE(recorder.last_error(), QString());
}

void CSVRecorderTest::pairRows_data() {
    QTest::addColumn<bool>("b_first");
    QTest::addColumn<double>("value_a");
    QTest::addColumn<double>("value_b");
    QTest::addColumn<QByteArray>("values");
    QTest::newRow("A then B") << false << 50000.5 << 49999.25
                              << QByteArray("50000.500000000,49999.250000000,1.250000000");
    QTest::newRow("B then A: column 3 is still A")
        << true << 50000.5 << 49999.25 << QByteArray("50000.500000000,49999.250000000,1.250000000");
    // With B arriving first, the sign shows that the difference is A minus B and not first minus
    // second: -5.5 - 2.25 = -7.75.
    QTest::newRow("negative values")
        << true << -5.5 << 2.25 << QByteArray("-5.500000000,2.250000000,-7.750000000");
    // The difference is about -0.0000000001, which rounds to zero at nine decimals but is still
    // printed with its minus sign.
    QTest::newRow("tiny negative difference keeps its sign")
        << false << 1.0 << 1.0000000001 << QByteArray("1.000000000,1.000000000,-0.000000000");
    // Each value rounds to zero, yet the difference is 0.0000000008 and rounds to 0.000000001.
    // Subtracting the rounded columns would give 0.
    QTest::newRow("difference from unrounded values")
        << false << 0.0000000004 << -0.0000000004
        << QByteArray("0.000000000,-0.000000000,0.000000001");
    // Rounded from the binary values, digit for digit as printf's "%.9f" does.
    QTest::newRow("ninth decimal rounded from the binary value")
        << false << 0.1234567895 << 2.0000000015
        << QByteArray("0.123456789,2.000000002,-1.876543212");
    // No exponent form is allowed, however large the value. Doubles near 1e17 are 16 apart, so the
    // true difference of about 100000000123456789.99 lands on ...784.
    QTest::newRow("large magnitudes written out in full")
        << false << 1e17 << -123456789.987654321
        << QByteArray(
               "100000000000000000.000000000,-123456789.987654328,"
               "100000000123456784.000000000");
}

void CSVRecorderTest::pairRows() {
    QFETCH(bool, b_first);
    QFETCH(double, value_a);
    QFETCH(double, value_b);
    QFETCH(QByteArray, values);
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    const QString path = start_plain(recorder);
    if (b_first) {
        QVERIFY(recorder.add_measurement("B", reading(7, value_b)));
        QVERIFY(recorder.add_measurement("A", reading(7, value_a)));
    } else {
        QVERIFY(recorder.add_measurement("A", reading(7, value_a)));
        QVERIFY(recorder.add_measurement("B", reading(7, value_b)));
    }
    recorder.stop();
    QCOMPARE(read_file(path), PLAIN_HEADER + row(7, values));
}

void CSVRecorderTest::rowTimeIsWrittenInUtc() {
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    // start_plain installs its own clock, so the replacement has to follow it. The test thereby
    // also requires that a clock set during a recording applies to later rows: 10:05:07.042 at
    // +01:00 must be written as 09:05:07.042+00:00.
    const QString path = start_plain(recorder);
    // A clock reporting local time one hour east of UTC.
    recorder.set_utc_clock(
        [] { return QDateTime(QDate(2025, 1, 31), QTime(10, 5, 7, 42), Qt::OffsetFromUTC, 3600); });
    recorder.add_measurement("A", reading(1, 1.0));
    recorder.add_measurement("B", reading(1, 1.0));
    recorder.stop();
    QCOMPARE(read_file(path), PLAIN_HEADER + row(1, "1.000000000,1.000000000,0.000000000"));
}

void CSVRecorderTest::invalidReadingsAreSkipped() {
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    const QString path = start_plain(recorder);
    // Skipped readings still return true, since a bad reading is no reason to end a recording. Had
    // this A been stored, the B below would have formed a row with 7.0.
    QVERIFY(recorder.add_measurement("A", reading(100, 7.0, false)));
    QVERIFY(recorder.add_measurement("B", reading(100, 2.0)));
    NORVMeasurement untimed = reading(0, 9.0);
    untimed.timestamp_ms.reset();
    QVERIFY(recorder.add_measurement("A", untimed));
    QCOMPARE(recorder.rows(), 0);

    // B was kept and pairs with a later valid A of the same timestamp.
    QVERIFY(recorder.add_measurement("A", reading(100, 5.0)));
    QCOMPARE(recorder.rows(), 1);
    recorder.stop();
    QCOMPARE(read_file(path), PLAIN_HEADER + row(100, "5.000000000,2.000000000,3.000000000"));
}

void CSVRecorderTest::gatePushesKeepOrEmptyPending() {
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    start_plain(recorder);

    // Setting an already open gate to open again must not drop waiting readings, so this A still
    // finds its B after two repeated pushes.
    recorder.add_measurement("A", reading(100, 1.0));
    recorder.set_gradiometer_enabled(true);
    recorder.set_gradiometer_enabled(true);
    recorder.add_measurement("B", reading(100, 1.0));
    QCOMPARE(recorder.rows(), 1);

    recorder.add_measurement("A", reading(200, 1.0));
    // Closing empties the waiting readings, so the A at 200 is gone. After reopening, the B at 200
    // and the A at 300 both find no partner and are stored, which leaves the count at 1.
    recorder.set_gradiometer_enabled(false);
    recorder.add_measurement("B", reading(300, 1.0));  // skipped while closed
    recorder.set_gradiometer_enabled(true);
    recorder.add_measurement("B", reading(200, 1.0));
    recorder.add_measurement("A", reading(300, 1.0));
    QCOMPARE(recorder.rows(), 1);

    // The B at 200 was stored after reopening and still pairs.
    recorder.add_measurement("A", reading(200, 1.0));
    QCOMPARE(recorder.rows(), 2);
    QVERIFY(recorder.gradiometer_enabled());
}

void CSVRecorderTest::pendingMapEvictsTheOldestReading() {
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    start_plain(recorder);
    // The bound is inclusive, so MAX_PENDING + 1 readings go in and exactly one, the A at 0, has
    // to be evicted.
    for (std::uint64_t t = 0; t <= CSVRecorder::MAX_PENDING; ++t) {
        recorder.add_measurement("A", reading(t, 1.0));
    }
    recorder.add_measurement("B", reading(0, 1.0));
    QCOMPARE(recorder.rows(), 0);
    // The A at 1 must still be there: only one reading was evicted, and storing the B at 0 must
    // not have pushed out another.
    recorder.add_measurement("B", reading(1, 1.0));
    QCOMPARE(recorder.rows(), 1);
    // The B at 0 was stored instead of paired.
    recorder.add_measurement("A", reading(0, 1.0));
    QCOMPARE(recorder.rows(), 2);
}

void CSVRecorderTest::rowsReachTheFileEvery250Rows() {
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    const QString path = start_plain(recorder);
    // Six-digit timestamps give every row in this test the same length, 75 bytes, so file sizes
    // can be worked out as header plus rows times 75.
    const QByteArray one_row = row(100000, "1.000000000,2.000000000,-1.000000000");
    const auto add_pair = [&](std::uint64_t t) {
        recorder.add_measurement("A", reading(t, 1.0));
        recorder.add_measurement("B", reading(t, 2.0));
    };

    // These are 249 pairs, one short of a flush. The count already includes them while the file
    // holds just the header, which start has written.
    for (std::uint64_t t = 100000; t < 100249; ++t) add_pair(t);
    QCOMPARE(recorder.rows(), 249);
    QCOMPARE(QFileInfo(path).size(), qint64(PLAIN_HEADER.size()));

    // The 250th row triggers the flush, taking the file to 83 + 250 * 75 = 18833 bytes. The next
    // pair starts a new batch and must leave the size unchanged.
    add_pair(100249);
    QCOMPARE(QFileInfo(path).size(), qint64(PLAIN_HEADER.size() + 250 * one_row.size()));
    add_pair(100250);
    QCOMPARE(QFileInfo(path).size(), qint64(PLAIN_HEADER.size() + 250 * one_row.size()));

    recorder.stop();
    const QByteArray content = read_file(path);
    QCOMPARE(content.size(), PLAIN_HEADER.size() + 251 * one_row.size());
    QVERIFY(content.endsWith(row(100250, "1.000000000,2.000000000,-1.000000000")));
    QCOMPARE(recorder.rows(), 251);
}

void CSVRecorderTest::writeFailureStopsWithHonestRowCount_data() {
    QTest::addColumn<int>("pairs");
    QTest::addColumn<bool>("fails_while_recording");
    // The first flush, at 250 rows, fits under the size limit. The second, at 500 rows, would need
    // 37583 bytes and fails inside add_measurement.
    QTest::newRow("periodic flush fails") << 500 << true;
    // 300 pairs never reach the second periodic flush, so the 50 rows still buffered meet the
    // limit only when stop writes them.
    QTest::newRow("final flush at stop fails") << 300 << false;
}

void CSVRecorderTest::writeFailureStopsWithHonestRowCount() {
#ifndef Q_OS_UNIX
    QSKIP("needs a file size limit");
#else
    QFETCH(int, pairs);
    QFETCH(bool, fails_while_recording);
    const QByteArray one_row = row(100000, "1.000000000,2.000000000,-1.000000000");
    // Room for the header, 252 rows and half of the next one.
    const qint64 room = PLAIN_HEADER.size() + 252 * one_row.size() + one_row.size() / 2;

    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    QString path;
    bool all_accepted = true;
    {
        // The limit object lives only inside this block, so the checks below run after it has been
        // destroyed.
        FileSizeLimit limit{rlim_t(room)};
        path = start_plain(recorder);
        for (int i = 0; i < pairs && recorder.active(); ++i) {
            const std::uint64_t t = 100000 + std::uint64_t(i);
            // The call stands left of && on purpose. The other way round, one refused reading
            // would short-circuit all later calls.
            all_accepted = recorder.add_measurement("A", reading(t, 1.0)) && all_accepted;
            all_accepted = recorder.add_measurement("B", reading(t, 2.0)) && all_accepted;
        }
        if (!fails_while_recording) {
            QVERIFY(all_accepted);
            // Before stop the count still includes the buffered rows. The failed final flush then
            // has to lower it from 300 to the 252 that were saved.
            QCOMPARE(recorder.rows(), pairs);
            recorder.stop();
        }
    }

    QCOMPARE(all_accepted, !fails_while_recording);
    QVERIFY(!recorder.active());
    QCOMPARE(recorder.last_error(), QString::fromLocal8Bit(std::strerror(EFBIG)));
    // Only whole rows that reached the file are counted; the cut row is removed.
    QCOMPARE(recorder.rows(), 252);
    const QByteArray content = read_file(path);
    QCOMPARE(content.size(), PLAIN_HEADER.size() + 252 * one_row.size());
    // Rows start at 100000, so the 252nd and last whole row carries 100251.
    QVERIFY(content.endsWith(row(100251, "1.000000000,2.000000000,-1.000000000")));

    // After a failure the recorder refuses readings, but stop still returns the path of the
    // partial file and leaves the error text in place.
    QVERIFY(!recorder.add_measurement("A", reading(1, 1.0)));
    QCOMPARE(recorder.stop(), std::optional<QString>(path));
    QCOMPARE(recorder.last_error(), QString::fromLocal8Bit(std::strerror(EFBIG)));
#endif
}

void CSVRecorderTest::unwritableHeaderFailsStart() {
    if (!QFileInfo::exists("/dev/full")) QSKIP("no /dev/full on this system");
    // On Linux every write to /dev/full fails with ENOSPC. The link must bear the derived name,
    // because that is the file start opens. The failure can only surface here if start pushes the
    // header out at once and does not leave it buffered.
    QVERIFY(QFile::link("/dev/full", _dir->filePath("run_gradiometer.csv")));
    CSVRecorder recorder;
    try {
        recorder.start(_dir->filePath("run.csv"));
        QFAIL("start did not fail");
    } catch (const CSVRecorderError& error) {
        QCOMPARE(error.message(), QString::fromLocal8Bit(std::strerror(ENOSPC)) + ": " +
                                      _dir->filePath("run_gradiometer.csv"));
    }
    QVERIFY(!recorder.active());
    // A failed start leaves no trace: no path, no rows, and an empty last_error, because the
    // exception already carried the message.
    QVERIFY(!recorder.path());
    QCOMPARE(recorder.rows(), 0);
    QCOMPARE(recorder.last_error(), QString());
}

void CSVRecorderTest::missingFolderChainIsCreated() {
    CSVRecorder recorder;
    const QString path = start_plain(recorder, "one/two/three/run.csv");
    QCOMPARE(path, _dir->filePath("one/two/three/run_gradiometer.csv"));
    recorder.stop();
    QCOMPARE(read_file(path), PLAIN_HEADER);
}

void CSVRecorderTest::uncreatableFolderFailsStartAndChangesNothing() {
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    const QString first = start_plain(recorder);
    recorder.add_measurement("A", reading(1, 1.0));
    recorder.add_measurement("B", reading(1, 1.0));
    recorder.stop();

    // A regular file stands where a folder is needed, so "plain_file/sub" cannot be created.
    QFile blocker(_dir->filePath("plain_file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY_EXCEPTION_THROWN(recorder.start(_dir->filePath("plain_file/sub/run.csv")),
                             CSVRecorderError);
    QVERIFY(!recorder.active());
    // Path and count still describe the finished first recording. start may replace them only once
    // the new file is ready.
    QCOMPARE(recorder.path(), std::optional<QString>(first));
    QCOMPARE(recorder.rows(), 1);
}

void CSVRecorderTest::startWhileActiveFails() {
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    const QString first = start_plain(recorder);
    recorder.add_measurement("A", reading(1, 1.0));
    try {
        recorder.start(_dir->filePath("other.csv"));
        QFAIL("second start did not fail");
    } catch (const CSVRecorderError& error) {
        QCOMPARE(error.message(), QString("A CSV recording is already active."));
    }
    QVERIFY(recorder.active());
    QCOMPARE(recorder.path(), std::optional<QString>(first));
    // The refusal must come before any file is created.
    QVERIFY(!QFileInfo::exists(_dir->filePath("other_gradiometer.csv")));
    // The pending A survived the refused start.
    recorder.add_measurement("B", reading(1, 1.0));
    QCOMPARE(recorder.rows(), 1);
}

void CSVRecorderTest::stopIsIdempotentAndStartBeginsAfresh() {
    CSVRecorder recorder;
    // With no recording ever started, stop returns an empty optional instead of a path.
    QCOMPARE(recorder.stop(), std::optional<QString>());

    recorder.set_gradiometer_enabled(true);
    const QString path = start_plain(recorder);
    recorder.add_measurement("A", reading(1, 1.0));
    recorder.add_measurement("B", reading(1, 1.0));
    // Left without a partner on purpose. If the next start kept it, the B at 2 below would produce
    // a row.
    recorder.add_measurement("A", reading(2, 1.0));
    QCOMPARE(recorder.stop(), std::optional<QString>(path));
    QCOMPARE(recorder.stop(), std::optional<QString>(path));
    QCOMPARE(recorder.rows(), 1);
    QVERIFY(recorder.gradiometer_enabled());

    // Same file again: truncated, count reset, and the old pending A is gone.
    QCOMPARE(start_plain(recorder), path);
    QCOMPARE(recorder.rows(), 0);
    recorder.add_measurement("B", reading(2, 1.0));
    QCOMPARE(recorder.rows(), 0);
    recorder.stop();
    QCOMPARE(read_file(path), PLAIN_HEADER);
}

// A file changed while A's readings wait for B's: their pairs are written in the next file,
// none lost; the carry holds for that one change only.
void CSVRecorderTest::pairingCarriedIntoTheNextFileLosesNoPair() {
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    const QString first = start_plain(recorder);
    recorder.add_measurement("A", reading(1, 1.0));
    recorder.add_measurement("B", reading(1, 0.5));
    recorder.add_measurement("A", reading(2, 2.0));
    recorder.add_measurement("A", reading(3, 3.0));
    // Requested while the recording is still active, before stop. The A readings at 2 and 3 stay
    // waiting and are not counted in the first file.
    recorder.carry_pending_into_next_file();
    recorder.stop();
    QCOMPARE(recorder.rows(), 1);
    const QString second = start_plain(recorder, QStringLiteral("second.csv"));
    QVERIFY(second != first);
    // Both B readings pair with carried ones. The count of 2 belongs to the second file alone,
    // without the row of the first.
    recorder.add_measurement("B", reading(2, 0.5));
    recorder.add_measurement("B", reading(3, 0.5));
    QCOMPARE(recorder.rows(), 2);
    recorder.add_measurement("A", reading(4, 4.0));
    recorder.stop();
    // Without a carry, the next start begins afresh.
    start_plain(recorder);
    recorder.add_measurement("B", reading(4, 0.5));
    QCOMPARE(recorder.rows(), 0);
    recorder.stop();
}

void CSVRecorderTest::inactiveOrUnknownSensorIsRefused() {
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    // The gate is open here, so the refusal can only come from the recorder not having been
    // started.
    QVERIFY(!recorder.add_measurement("A", reading(1, 1.0)));
    start_plain(recorder);
    QVERIFY(!recorder.add_measurement("C", reading(1, 1.0)));
    QVERIFY(!recorder.add_measurement("D", reading(1, 1.0)));
    // A known sensor is accepted under the same conditions, which ties the two refusals above to
    // the sensor name. The reading merely waits, so no row is counted.
    QVERIFY(recorder.add_measurement("B", reading(1, 1.0)));
    QCOMPARE(recorder.rows(), 0);
}

// Runs the tests without creating an application object, so nothing here may depend on an event
// loop. The .moc include is needed because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(CSVRecorderTest)
#include "test_csv_recorder.moc"
