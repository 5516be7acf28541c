/*
 * Tests reading gradiometer CSV recordings back into columns of numbers. Most cases feed bytes to
 * a RecordingParser through parse(), in chunks that may end inside a line, then look at the rows,
 * the error and the warning. The same bytes go through parse_recording() cut into pieces, with the
 * single parser's result as the reference. Other tests go through read_recording() with real
 * files, including one written by CSVRecorder. A file with some malformed lines loads with a
 * warning; one that gives no usable recording fails with an error.
 */
#include <QTemporaryDir>
#include <QtTest>
#include <string>
#include <thread>

#include "csv_recorder.h"
#include "recording_reader.h"

namespace {

// Five columns, with the serial numbers in brackets inside the sensor column names, where the
// parser finds them.
const QByteArray HEADER =
    "pc_time_utc,timestamp_ms,sensor_a_nt [12345],sensor_b_nt [unknown],"
    "a_minus_b_nt\r\n";
// 82 bytes with its line end. Tests below edit it by searching for its exact text and cut data by
// its size, so a change here reaches them too.
const QByteArray ROW_1 =
    "2025-01-31T09:05:07.042+00:00,123456,50000.500000000,49999.250000000,1.250000000\r\n";
// Same length as the first row and 1 ms later, with another Sensor A value and difference.
const QByteArray ROW_2 =
    "2025-01-31T09:05:07.043+00:00,123457,50000.400000000,49999.250000000,1.150000000\r\n";

// What a parser holds at the end of a run, copied out so that it outlives the parser. After a
// failure the recording is filled in as well, so ok has to be looked at first.
struct Parsed {
    bool ok = false;
    QString error;
    QString warning;
    Recording recording;
};

// Feeds the bytes in chunks of the given size, so that lines are split anywhere.
Parsed parse(const QByteArray& bytes, int chunk = 1 << 20) {
    RecordingParser parser;
    Parsed parsed;
    parsed.ok = true;
    // Stops at the first chunk that is refused. Empty input never enters the loop, so finish()
    // alone has to report an empty file.
    for (int at = 0; at < bytes.size() && parsed.ok; at += chunk) {
        // The view handed to feed() points into this piece, so the piece must live until the call
        // returns.
        const QByteArray piece = bytes.mid(at, chunk);
        parsed.ok = parser.feed(std::string_view(piece.constData(), std::size_t(piece.size())));
    }
    // Called only if every chunk was accepted, so that an earlier error is kept. Only here can the
    // parser know that a last line without a line end will not be continued.
    if (parsed.ok) parsed.ok = parser.finish();
    parsed.error = parser.error();
    parsed.warning = parser.warning();
    parsed.recording = parser.recording();
    return parsed;
}

}  // namespace

class RecordingReaderTest : public QObject {
    Q_OBJECT
private slots:
    void files_data();
    void files();
    void rowsReadBackExactly();
    void skippedLinesKeepTheRowsLineNumbers();
    void splitChunksReadTheSame();
    void recorderOutputReadsBackToItsNumbers();
    void missingFileIsAnError();
    void cancelStopsTheLoad();
    void piecesReadAsOneParser_data();
    void piecesReadAsOneParser();
    void piecesReportProgressAndCancel();
};

void RecordingReaderTest::files_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows");
    // Empty when the file loads; else a piece of the message, which names the line.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("warning");

    QTest::newRow("header only") << HEADER << 0 << QString() << QString();
    QTest::newRow("two rows") << HEADER + ROW_1 + ROW_2 << 2 << QString() << QString();
    // The copy is needed because replace() edits in place and the shared rows are constant.
    QTest::newRow("LF line ends") << QByteArray(HEADER + ROW_1).replace("\r\n", "\n") << 1
                                  << QString() << QString();
    // Within quotes a comma belongs to the field and a doubled quote stands for one, so this
    // header still has five columns.
    QTest::newRow("quoted serial number")
        << QByteArray(
               "pc_time_utc,timestamp_ms,\"sensor_a_nt [1,2]\",\"sensor_b_nt [x\"\"y]\","
               "a_minus_b_nt\r\n") +
               ROW_1
        << 1 << QString() << QString();
    // 40 bytes of the row end inside the Sensor A value, after "500". A number cut there would
    // still look valid, so the unfinished line must not become a row.
    QTest::newRow("last row cut short")
        << HEADER + ROW_1 + ROW_2.left(40) << 1 << QString() << QStringLiteral("line 3");
    QTest::newRow("last row without its line end")
        << HEADER + ROW_1 + ROW_2.chopped(2) << 1 << QString() << QStringLiteral("line 3");
    QTest::newRow("empty file") << QByteArray() << 0 << QStringLiteral("empty") << QString();
    QTest::newRow("another CSV") << QByteArray("time,value\r\n1,2\r\n") << 0
                                 << QStringLiteral("not a gradiometer recording") << QString();
    // No line end anywhere in 100000 bytes: the parser has to give up on the header instead of
    // waiting for it to end.
    QTest::newRow("binary bytes") << QByteArray(100000, '\x01') << 0
                                  << QStringLiteral("not a gradiometer recording") << QString();
    // A malformed row is left out and named; the rows around it load.
    QTest::newRow("bad time") << HEADER + ROW_1 + QByteArray(ROW_2).replace("T09", "X09") << 1
                              << QString() << QStringLiteral("Line 3: the time");
    // The same kind of fault as above, but in the only row: with nothing left to load, the message
    // becomes the error and not a warning.
    QTest::newRow("bad month") << HEADER + QByteArray(ROW_1).replace("-01-", "-13-") << 0
                               << QStringLiteral("Line 2: the time") << QString();
    QTest::newRow("signed timestamp")
        << HEADER + QByteArray(ROW_1).replace(",123456,", ",-1,") << 0
        << QStringLiteral("Line 2: the device timestamp") << QString();
    // Many number parsers accept "nan" as a value; in a recording it makes the row malformed.
    QTest::newRow("value not a number")
        << HEADER + QByteArray(ROW_1).replace("49999.250000000", "nan") << 0
        << QStringLiteral("Line 2: the Sensor B value \"nan\"") << QString();
    QTest::newRow("missing field") << HEADER + QByteArray(ROW_1).replace(",1.250000000", "") << 0
                                   << QStringLiteral("Line 2 has 4 field") << QString();
    QTest::newRow("extra field") << HEADER + QByteArray(ROW_1).replace("\r\n", ",7\r\n") << 0
                                 << QStringLiteral("Line 2 has more than 5") << QString();
    QTest::newRow("empty line inside") << HEADER + ROW_1 + "\r\n" + ROW_2 << 2 << QString()
                                       << QStringLiteral("Line 3 has 0 field");
    QTest::newRow("malformed rows among good ones")
        << HEADER + ROW_1 + QByteArray(ROW_2).replace(",123457,", ",-1,") + ROW_2 +
               QByteArray(ROW_1).replace("1.250000000", "x")
        << 2 << QString() << QStringLiteral("2 malformed line(s)");
    // The overlong line is dropped up to its line end, after which reading resumes: the row behind
    // it is the second one loaded.
    QTest::newRow("a run of zero bytes inside")
        << HEADER + ROW_1 + QByteArray(100000, '\0') + "\r\n" + ROW_2 << 2 << QString()
        << QStringLiteral("Line 3 is far longer");
    // The two lines are the row with the bad time and the empty line after it.
    QTest::newRow("a header and no readable row")
        << HEADER + QByteArray(ROW_1).replace("T09", "X09") + "\r\n"
        << 0 << QStringLiteral("None of the 2 line(s)") << QString();
}

void RecordingReaderTest::files() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, rows);
    QFETCH(QString, error);
    QFETCH(QString, warning);
    const Parsed parsed = parse(bytes);
    QCOMPARE(parsed.ok, error.isEmpty());
    // An expected error need only be contained in the message, but where none is expected the
    // message must be empty. The actual text is printed on failure.
    QVERIFY2(error.isEmpty() ? parsed.error.isEmpty() : parsed.error.contains(error),
             qPrintable(parsed.error));
    QVERIFY2(warning.isEmpty() ? parsed.warning.isEmpty() : parsed.warning.contains(warning),
             qPrintable(parsed.warning));
    if (parsed.ok) QCOMPARE(int(parsed.recording.size()), rows);
}

void RecordingReaderTest::rowsReadBackExactly() {
    const Parsed parsed = parse(HEADER + ROW_1 + ROW_2);
    QVERIFY(parsed.ok);
    const Recording& recording = parsed.recording;
    QCOMPARE(recording.serial_a, QStringLiteral("12345"));
    QCOMPARE(recording.serial_b, QStringLiteral("unknown"));
    const qint64 expected_ms =
        QDateTime(QDate(2025, 1, 31), QTime(9, 5, 7, 42), Qt::UTC).toMSecsSinceEpoch();
    // The expected time is built from its parts in UTC, independently of the parser, with the 42
    // ms included.
    QCOMPARE(recording.utc_ms[0], expected_ms);
    QCOMPARE(recording.utc_ms[1], expected_ms + 1);
    QCOMPARE(recording.timestamp_ms[1], std::uint64_t(123457));
    QCOMPARE(recording.a_nt[0], 50000.5);
    QCOMPARE(recording.b_nt[1], 49999.25);
    QCOMPARE(recording.difference_nt[1], 1.15);
}

void RecordingReaderTest::skippedLinesKeepTheRowsLineNumbers() {
    const QByteArray bad = QByteArray(ROW_2).replace("T09", "X09");
    for (const int chunk : {1, 7, 1 << 20}) {
        // The lines run: header 1, row 2, bad 3 and 4, row 5, bad 6, row 7. One byte at a time,
        // seven at a time and all at once must give the same numbering.
        const Parsed parsed = parse(HEADER + ROW_1 + bad + bad + ROW_2 + bad + ROW_1, chunk);
        QVERIFY(parsed.ok);
        const Recording& recording = parsed.recording;
        QCOMPARE(recording.size(), std::size_t(3));
        QCOMPARE(recording.skipped_lines, (std::vector<std::size_t>{3, 4, 6}));
        QCOMPARE(recording.skip_reasons.size(), std::size_t(3));
        QVERIFY(recording.skip_reasons[1].startsWith(QStringLiteral("Line 4: the time")));
        QCOMPARE(recording.line_of(0), std::size_t(2));
        // A row's line is its index plus 2, plus the lines skipped before it: row 1 has two of
        // them, so 1 + 2 + 2 = 5.
        QCOMPARE(recording.line_of(1), std::size_t(5));
        QCOMPARE(recording.line_of(2), std::size_t(7));
        QVERIFY2(parsed.warning.startsWith(QStringLiteral("3 malformed line(s)")),
                 qPrintable(parsed.warning));
    }
}

void RecordingReaderTest::splitChunksReadTheSame() {
    QByteArray bytes = HEADER;
    for (int i = 0; i < 50; ++i) bytes += (i % 2 ? ROW_1 : ROW_2);
    const Parsed whole = parse(bytes);
    // Rows are 82 bytes, so chunks of 83 cut each following row one byte further on, while 4096
    // holds many rows and ends inside one.
    for (const int chunk : {1, 7, 83, 4096}) {
        const Parsed split = parse(bytes, chunk);
        QVERIFY(split.ok);
        QCOMPARE(split.recording.a_nt, whole.recording.a_nt);
        QCOMPARE(split.recording.utc_ms, whole.recording.utc_ms);
    }
}

void RecordingReaderTest::recorderOutputReadsBackToItsNumbers() {
    QTemporaryDir folder;
    CSVRecorder recorder;
    const QDateTime start(QDate(2026, 12, 15), QTime(23, 59, 59, 990), Qt::UTC);
    int tick = 0;
    // Each call gives a time 1 ms after the last, beginning with the start itself. The check on
    // utc_ms below therefore also requires one clock reading per row and none before the first.
    // Starting at 23:59:59.990, row 10 falls on the next day.
    recorder.set_utc_clock([&] { return start.addMSecs(tick++); });
    const QString path =
        recorder.start(folder.filePath(QStringLiteral("run.csv")), QStringLiteral("A-1"));
    recorder.set_gradiometer_enabled(true);
    std::vector<double> a_values;
    for (int i = 0; i < 1000; ++i) {
        NORVMeasurement a;
        // The offset adds a tenth decimal: the first value, 48999.9999999996, is written as
        // 49000.000000000, so rounding is really exercised.
        a.value_nt = 49000.0 + i * 0.001 - 0.0000000004;
        // Passes 2^32 at i = 6, so a reader keeping only 32 bits would fail the comparison below.
        a.timestamp_ms = 4294967290ULL + std::uint64_t(i);
        // The copy gives B the timestamp of A, so that the two measurements form one row; only the
        // value is then changed.
        NORVMeasurement b = a;
        b.value_nt = -12.5 - i * 0.0001;
        recorder.add_measurement(QStringLiteral("A"), a);
        recorder.add_measurement(QStringLiteral("B"), b);
        a_values.push_back(a.value_nt);
    }
    // The recording is ended before the file is read, so that all the rows are in it.
    recorder.stop();

    const RecordingLoad load = read_recording(path);
    QVERIFY2(load.recording, qPrintable(load.error));
    const Recording& recording = *load.recording;
    QCOMPARE(recording.size(), std::size_t(1000));
    QCOMPARE(recording.serial_a, QStringLiteral("A-1"));
    // Only the serial number of A was passed to start(), so the one for B is written as "unknown".
    QCOMPARE(recording.serial_b, QStringLiteral("unknown"));
    for (std::size_t i = 0; i < recording.size(); ++i) {
        // Nine decimals are written; the numbers come back to that precision.
        QVERIFY(std::abs(recording.a_nt[i] - a_values[i]) <= 0.5e-9);
        QCOMPARE(recording.timestamp_ms[i], 4294967290ULL + i);
        QCOMPARE(recording.utc_ms[i], start.toMSecsSinceEpoch() + qint64(i));
    }
}

void RecordingReaderTest::missingFileIsAnError() {
    const RecordingLoad load = read_recording(QStringLiteral("/nonexistent/run_gradiometer.csv"));
    QVERIFY(!load.recording);
    // The message has to name the path, so that the user can tell which file could not be read.
    QVERIFY(load.error.contains(QStringLiteral("/nonexistent/run_gradiometer.csv")));
}

void RecordingReaderTest::cancelStopsTheLoad() {
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("big.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(HEADER);
    // 120000 rows of 82 bytes make about 9.8 MB, enough for progress to be reported while the load
    // is still under way.
    for (int i = 0; i < 120000; ++i) file.write(ROW_1);
    // Closing writes out what is still buffered; otherwise the reader could see a shorter file.
    file.close();
    int calls = 0;
    const RecordingLoad load = read_recording(file.fileName(), [&](double fraction) {
        ++calls;
        // Returning false asks the load to stop, here from the first report at half or later. Rows
        // read up to then are not handed out.
        return fraction < 0.5;
    });
    QVERIFY(load.cancelled);
    QVERIFY(!load.recording);
    QVERIFY(calls >= 1);
}

// Rows that differ from each other, so that rows joined out of order or twice show.
QByteArray numbered_rows(int count) {
    QByteArray rows;
    for (int i = 0; i < count; ++i) {
        rows += QByteArray(ROW_1)
                    .replace("07.042", QByteArray::number(10 + i / 1000) + "." +
                                           QByteArray::number(i % 1000).rightJustified(3, '0'))
                    .replace("123456", QByteArray::number(123456 + i))
                    .replace("50000.500000000", QByteArray::number(50000.0 + i * 0.001, 'f', 9));
    }
    return rows;
}

void RecordingReaderTest::piecesReadAsOneParser_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray rows = numbered_rows(40);
    const QByteArray bad = QByteArray(ROW_2).replace("T09", "X09");
    QTest::newRow("rows only") << HEADER + rows;
    // Malformed lines stand first, last and between rows 20 and 21, so the line numbers of a later
    // piece depend on the lines counted in the pieces before it.
    QTest::newRow("malformed rows in every piece")
        << HEADER + bad + rows.left(20 * ROW_1.size()) + bad + rows.mid(20 * ROW_1.size()) + bad;
    // Thirty lines beyond the limit on reasons. The pieces together must keep the same reasons as
    // a single parser, although each piece sees only some of the lines.
    QTest::newRow("more skipped lines than reasons kept")
        << HEADER + rows + bad.repeated(int(Recording::SKIP_REASONS_KEPT) + 30) + rows;
    // 30 bytes end just after the comma behind the time, so the last line has no further field.
    QTest::newRow("last line cut short") << HEADER + rows + ROW_2.left(30);
    QTest::newRow("last line without its line end") << HEADER + rows + ROW_2.chopped(2);
    // The zeros begin after about 330 bytes and cover the middle of some 12600, so a cut into two
    // halves lands inside a line that has no line end nearby.
    QTest::newRow("zero bytes across the middle")
        << HEADER + rows.left(ROW_1.size() * 3) + QByteArray(9000, '\0') + "\r\n" + rows;
    // The long line runs to the end of the data, so a cut inside it finds no later line start and
    // the piece behind it has no rows of its own.
    QTest::newRow("one long line after the middle")
        << HEADER + rows.left(ROW_1.size() * 3) + QByteArray(9000, 'x');
    QTest::newRow("LF line ends") << QByteArray(HEADER + rows).replace("\r\n", "\n");
    QTest::newRow("header only") << HEADER;
    // Leaves the file without one finished line, so there is nothing after the header to share
    // out.
    QTest::newRow("header without its line end") << HEADER.chopped(2);
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("another CSV") << QByteArray("time,value\r\n").repeated(50);
    // Each piece fails to find a row, and the joined result must still give one message covering
    // all 30 lines.
    QTest::newRow("no readable row in any piece") << HEADER + bad.repeated(30);
    QTest::newRow("binary bytes") << QByteArray(100000, '\x01');
}

// Cut into pieces read side by side, a file reads as it does through one parser: the same rows
// in order, the same skipped lines named by their line in the whole file, the same messages.
void RecordingReaderTest::piecesReadAsOneParser() {
    QFETCH(QByteArray, bytes);
    const Parsed one = parse(bytes);
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    for (const unsigned pieces : {1u, 2u, 3u, 7u}) {
        // With a minimum of 1 byte even these small inputs can be cut; with 1 MiB a shorter input
        // is below the smallest piece allowed.
        for (const std::size_t min_piece_bytes : {std::size_t{1}, std::size_t{1} << 20}) {
            const RecordingLoad load = parse_recording(text, {}, {pieces, min_piece_bytes});
            const QString where =
                QStringLiteral("%1 pieces of at least %2 bytes").arg(pieces).arg(min_piece_bytes);
            // On failure this names the split in use, which the data row's name does not tell.
            QVERIFY2(load.recording.has_value() == one.ok, qPrintable(where));
            QCOMPARE(load.error, one.error);
            QCOMPARE(load.warning, one.warning);
            QVERIFY(!load.cancelled);
            // The line above has already matched the outcome with the single parser, so a failed
            // load has no rows left to compare.
            if (!load.recording) continue;
            const Recording& got = *load.recording;
            const Recording& want = one.recording;
            QCOMPARE(got.serial_a, want.serial_a);
            QCOMPARE(got.serial_b, want.serial_b);
            QVERIFY2(got.utc_ms == want.utc_ms, qPrintable(where));
            QVERIFY2(got.timestamp_ms == want.timestamp_ms, qPrintable(where));
            QVERIFY2(got.a_nt == want.a_nt && got.b_nt == want.b_nt &&
                         got.difference_nt == want.difference_nt,
                     qPrintable(where));
            // Line numbers must be those of the whole text, not counted from the start of a piece.
            QVERIFY2(got.skipped_lines == want.skipped_lines, qPrintable(where));
            QVERIFY2(got.skip_reasons == want.skip_reasons, qPrintable(where));
        }
    }
}

void RecordingReaderTest::piecesReportProgressAndCancel() {
    const QByteArray bytes = HEADER + numbered_rows(3000);
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    // Two pieces of at least one byte, so that the 246000 bytes of rows are cut and not read as
    // one.
    const RecordingSplit split{2, 1};
    // Progress is told on the calling thread only, never goes back and ends at the whole.
    std::vector<double> fractions;
    const std::thread::id caller = std::this_thread::get_id();
    bool other_thread = false;
    const RecordingLoad load = parse_recording(
        text,
        [&](double fraction) {
            other_thread = other_thread || std::this_thread::get_id() != caller;
            fractions.push_back(fraction);
            return true;
        },
        split);
    // Checked before the recording is used, as the next line reaches into the optional.
    QVERIFY(load.recording);
    QCOMPARE(load.recording->size(), std::size_t(3000));
    QVERIFY(!other_thread);
    QVERIFY(!fractions.empty());
    // Equal neighbours pass, so a fraction may be reported twice but must not fall.
    QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
    QCOMPARE(fractions.back(), 1.0);
    // Refusing at the first report stops every piece: nothing is loaded.
    const RecordingLoad cancelled = parse_recording(
        text, [](double) { return false; }, split);
    QVERIFY(cancelled.cancelled);
    QVERIFY(!cancelled.recording);
    // A cancelled load is not a failed one: the flag alone tells it, and there is no message to
    // show.
    QVERIFY(cancelled.error.isEmpty());
}

// Runs without any application object; reading files and parsing need no event loop.
QTEST_APPLESS_MAIN(RecordingReaderTest)
#include "test_recording_reader.moc"
