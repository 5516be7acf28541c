/*
 * Checks that a session log can be read back, first as a round trip through SessionLog and then
 * from hand-made bytes. The reader separates two kinds of trouble: an event cut off at the end of
 * the file gives a warning and keeps the events before it, while a complete but malformed row
 * gives an error and no events. Line numbers in messages count lines of the file, which differ
 * from the row count once a quoted detail contains a line break. The rows are built by joining and
 * cutting the sample lines below.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "session_log.h"
#include "session_log_reader.h"

namespace {

const QByteArray HEADER = "pc_time_utc,event,sensor,detail\r\n";
const QByteArray START = "2025-01-31T09:05:07.042+00:00,start,,version 1.0.0\r\n";
// One event on two lines of the file: its quoted detail holds a comma, doubled quotes and a CRLF.
const QByteArray QUOTED =
    "2025-01-31T09:05:08.000+00:00,status,A,\"#Serial, \"\"12\"\"\r\nsecond line\"\r\n";
const QByteArray STOP = "2025-01-31T09:06:00.500+00:00,stop,,rows 3\r\n";

qint64 utc_ms(int hour, int minute, int second, int ms) {
    return QDateTime(QDate(2025, 1, 31), QTime(hour, minute, second, ms), Qt::UTC)
        .toMSecsSinceEpoch();
}

}  // namespace

class SessionLogReaderTest : public QObject {
    Q_OBJECT
private slots:
    void writerOutputReadsBack();
    void files_data();
    void files();
    void missingFileIsAnError();
};

void SessionLogReaderTest::writerOutputReadsBack() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("run_gradiometer_session.csv"));
    SessionLog log;
    int tick = 0;
    // The clock moves on one second per call, which gives the events 7, 8, 9 and 10 seconds. This
    // relies on append() asking for the time once per event and on open() not asking at all.
    log.set_clock([&] {
        return QDateTime(QDate(2025, 1, 31), QTime(9, 5, 7, 42), Qt::UTC).addMSecs(1000 * tick++);
    });
    QVERIFY(log.open(path));
    // The details hold what CSV has to quote: commas, quotes and a line break. They must come back
    // unchanged.
    const std::vector<SessionEvent> written = {
        {utc_ms(9, 5, 7, 42), "start", "", "COM3, COM4 at 115200 baud"},
        {utc_ms(9, 5, 8, 42), "command", "A", "\"w\", high-pass 10 Hz"},
        {utc_ms(9, 5, 9, 42), "status", "B", "line one\r\nline two"},
        {utc_ms(9, 5, 10, 42), "gate closed", "", "Sensor B disconnected"},
    };
    for (const SessionEvent& event : written) {
        QVERIFY(log.append(event.event, event.sensor, event.detail));
    }
    log.close();

    const SessionLogRead read = read_session_log(path);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QVERIFY(read.warning.isEmpty());
    // The sizes are compared first, since the loop indexes the events read by the positions of
    // those written.
    QCOMPARE(read.events.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        QCOMPARE(read.events[i].utc_ms, written[i].utc_ms);
        QCOMPARE(read.events[i].event, written[i].event);
        QCOMPARE(read.events[i].sensor, written[i].sensor);
        QCOMPARE(read.events[i].detail, written[i].detail);
    }
}

void SessionLogReaderTest::files_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("events");
    // Pieces of the messages; empty when there is none.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("warning");

    QTest::newRow("header only") << HEADER << QStringList() << QString() << QString();
    QTest::newRow("events") << HEADER + START + QUOTED + STOP
                            << QStringList{"start", "status", "stop"} << QString() << QString();
    // Files whose CRLF became LF, as some editors do, read the same.
    QTest::newRow("LF line ends") << QByteArray(HEADER + START + STOP).replace("\r\n", "\n")
                                  << QStringList{"start", "stop"} << QString() << QString();
    // The first 30 bytes are the time and its comma, with no line end: what a log interrupted in
    // mid-write looks like. The start event before it survives.
    QTest::newRow("last event cut short") << HEADER + START + STOP.left(30) << QStringList{"start"}
                                          << QString() << QStringLiteral("line 3");
    QTest::newRow("cut inside a quoted detail")
        << HEADER + START + QUOTED.left(60) << QStringList{"start"} << QString()
        << QStringLiteral("line 3");
    QTest::newRow("empty file") << QByteArray() << QStringList() << QStringLiteral("empty")
                                << QString();
    // A recording begins with the same column name, so the header has to be compared beyond its
    // first field.
    QTest::newRow("a recording instead")
        << QByteArray("pc_time_utc,timestamp_ms,sensor_a_nt [1],sensor_b_nt [2],a_minus_b_nt\r\n")
        << QStringList() << QStringLiteral("not a session log") << QString();
    // The quoted detail spans lines 3 and 4, so the bad row is line 5.
    QTest::newRow("missing field after a two-line detail")
        << HEADER + START + QUOTED + "2025-01-31T09:06:00.500+00:00,stop\r\n"
        << QStringList() << QStringLiteral("Line 5 of the session log has 2 field") << QString();
    // The row has its four fields and its line end, so it is damaged and not merely cut short; the
    // start event is not returned either.
    QTest::newRow("bad time") << HEADER + START + QByteArray(STOP).replace("T09", "at 09")
                              << QStringList()
                              << QStringLiteral(
                                     "Line 3 of the session log: the "
                                     "time")
                              << QString();
    // A time without its offset could be taken for local time and shift the event by hours, so it
    // is refused.
    QTest::newRow("time without its offset")
        << HEADER + START + QByteArray(STOP).replace("+00:00", "") << QStringList()
        << QStringLiteral("Line 3 of the session log: the time") << QString();
}

void SessionLogReaderTest::files() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, events);
    QFETCH(QString, error);
    QFETCH(QString, warning);
    const SessionLogRead read = parse_session_log(bytes);
    // A row gives only a piece of the message. An empty piece means there must be no message,
    // which contains() alone would miss, since every string contains the empty one.
    QVERIFY2(error.isEmpty() ? read.error.isEmpty() : read.error.contains(error),
             qPrintable(read.error));
    QVERIFY2(warning.isEmpty() ? read.warning.isEmpty() : read.warning.contains(warning),
             qPrintable(read.warning));
    QStringList names;
    for (const SessionEvent& event : read.events) names << event.event;
    QCOMPARE(names, events);
}

void SessionLogReaderTest::missingFileIsAnError() {
    const SessionLogRead read = read_session_log(QStringLiteral("/nonexistent/x_session.csv"));
    // The message names the path, so the user can tell which file was not found.
    QVERIFY(read.error.contains(QStringLiteral("/nonexistent/x_session.csv")));
    QVERIFY(read.events.empty());
}

QTEST_APPLESS_MAIN(SessionLogReaderTest)
#include "test_session_log_reader.moc"
