/*
 * Feeds raw bytes to the serial code and checks what comes out at three levels: single lines read
 * as measurements or status text, chunks of a stream cut into lines and judged by
 * StreamQualityMonitor, and system error texts turned into messages for the user. Times are passed
 * in as plain numbers almost throughout, so grace periods and silences are tested without waiting.
 * Most cases are table rows, one run of the slot per row. The line parsers and the monitor apply
 * different rules to stray bytes, so one line can be a measurement to the parser and yet not count
 * as a frame.
 */
#include <QtTest>
#include <limits>

#include "monotonic_clock.h"
#include "serial_connection.h"

namespace {
// "Field absent" in the integer columns of the tables.
constexpr qint64 NONE = -1;

// The largest 64-bit value would become -1 in this cast and look like NONE, so fields near 2^64
// are checked in a test of their own, without this helper.
qint64 or_none(const std::optional<std::uint64_t>& field) {
    return field ? static_cast<qint64>(*field) : NONE;
}
}  // namespace

class SerialParsingTest : public QObject {
    Q_OBJECT
private slots:
    void dataLineFields_data();
    void dataLineFields();
    void nonDataLines_data();
    void nonDataLines();
    void integerFieldsTooLargeForSixtyFourBitsAreAbsent();
    void hostTimeIsPassedOrTakenNow();
    void statusLines_data();
    void statusLines();
    void framing_data();
    void framing();
    void overlongLineIsCutToItsTail();
    void health_data();
    void health();
    void validStaysValidThroughSilence();
    void friendlyErrors_data();
    void friendlyErrors();
};

void SerialParsingTest::dataLineFields_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("timestamp");
    QTest::addColumn<qint64>("counter");
    // clang-format off
    QTest::newRow("full line") << QByteArray("!49231.125_>1234567@42") << 49231.125 << true << qint64(1234567) << qint64(42);
    // Fields are found by their marker and not by position: "!" leads the value, ">" the timestamp
    // and "@" the counter.
    QTest::newRow("fields in any order") << QByteArray("@42>1234567!49231.125_") << 49231.125 << true << qint64(1234567) << qint64(42);
    // A star makes the reading invalid but does not discard it: the value is still returned, with
    // valid set to false.
    QTest::newRow("star marks invalid") << QByteArray("!-12.5*") << -12.5 << false << NONE << NONE;
    QTest::newRow("plus sign") << QByteArray("!+7") << 7.0 << true << NONE << NONE;
    QTest::newRow("trailing point") << QByteArray("!49231.") << 49231.0 << true << NONE << NONE;
    QTest::newRow("equals marker is valid") << QByteArray("!12.5=") << 12.5 << true << NONE << NONE;
    QTest::newRow("question marker is valid") << QByteArray("!12.5?") << 12.5 << true << NONE << NONE;
    // The star counts only when it directly follows the number; after a space it is ordinary text
    // and the reading stays valid.
    QTest::newRow("space before star is valid") << QByteArray("!12.5 *") << 12.5 << true << NONE << NONE;
    QTest::newRow("star after trailing point") << QByteArray("!3.*") << 3.0 << false << NONE << NONE;
    QTest::newRow("first bang without number skipped") << QByteArray("!x!3") << 3.0 << true << NONE << NONE;
    // Value and validity come from the same occurrence, so the star behind the 2 does not affect
    // the 1.
    QTest::newRow("leftmost scalar wins") << QByteArray("!1_!2*") << 1.0 << true << NONE << NONE;
    // The number ends at the "e", which gives 1 and not 100000; what follows is ignored like other
    // text.
    QTest::newRow("exponent is not part of the number") << QByteArray("!1e5") << 1.0 << true << NONE << NONE;
    QTest::newRow("leading zeros in timestamp") << QByteArray("!1>0012") << 1.0 << true << qint64(12) << NONE;
    // A marker without a digit behind it is passed over and the search goes on: ">" before the
    // space and ">x" are skipped and ">5" is taken; "@!" and "@y" are skipped and "@6" is taken.
    QTest::newRow("bare markers skipped") << QByteArray("> @!1>x>5@y@6") << 1.0 << true << qint64(5) << qint64(6);
    QTest::newRow("leftmost timestamp wins") << QByteArray("!1>7>8@9@10") << 1.0 << true << qint64(7) << qint64(9);
    QTest::newRow("surrounded by text") << QByteArray("T=21C !5_ ok") << 5.0 << true << NONE << NONE;
    QTest::newRow("CR inside the line") << QByteArray("\r!5") << 5.0 << true << NONE << NONE;
    QTest::newRow("high byte in the line") << QByteArray("\x80!5") << 5.0 << true << NONE << NONE;
    // These 18 digits and 291 zeros make a 309-digit number, about 1.7976931348623157e308. It lies
    // slightly below the largest double and rounds to it, so it is still a reading.
    QTest::newRow("largest double") << QByteArray("!179769313486231570" + QByteArray(291, '0')) << std::numeric_limits<double>::max() << true << NONE << NONE;
    // This is 1e-401, far below the smallest double. Underflow gives a valid reading of 0, unlike
    // overflow, which refuses the line.
    QTest::newRow("below double is zero") << QByteArray("!0." + QByteArray(400, '0') + "1") << 0.0 << true << NONE << NONE;
    // The number is 2^53 + 1, exactly between the doubles 2^53 and 2^53 + 2. The tie goes to the
    // even one, 9007199254740992.
    QTest::newRow("halfway rounds to even") << QByteArray("!9007199254740993") << 9007199254740992.0 << true << NONE << NONE;
    QTest::newRow("just above halfway rounds up") << QByteArray("!9007199254740993.000000000001") << 9007199254740994.0 << true << NONE << NONE;
    // clang-format on
}

void SerialParsingTest::dataLineFields() {
    QFETCH(QByteArray, line);
    QFETCH(double, value);
    QFETCH(bool, valid);
    QFETCH(qint64, timestamp);
    QFETCH(qint64, counter);
    // The host time is passed in only so that the clock is not read; it has its own test.
    const auto measurement = parse_norv_measurement(line, 5.0);
    // Stops the slot before the empty optional is dereferenced in the lines below.
    QVERIFY(measurement.has_value());
    QCOMPARE(measurement->value_nt, value);
    QCOMPARE(measurement->valid, valid);
    QCOMPARE(or_none(measurement->timestamp_ms), timestamp);
    QCOMPARE(or_none(measurement->counter), counter);
    // A data line is never a status line.
    QVERIFY(!parse_norv_status_line(line).has_value());
}

void SerialParsingTest::nonDataLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("empty") << QByteArray();
    // The number must start right behind the bang: an optional single sign, then at least one
    // digit. This row and the next four each break that rule in one place.
    QTest::newRow("space after bang") << QByteArray("! 3");
    QTest::newRow("two signs") << QByteArray("!+-3");
    QTest::newRow("point before digits") << QByteArray("!.5");
    QTest::newRow("sign only at end") << QByteArray("!-");
    QTest::newRow("bang at end") << QByteArray("5!");
    // Without a value there is no measurement, even when the timestamp and the counter are well
    // formed.
    QTest::newRow("timestamp and counter only") << QByteArray(">1234567@42");
    QTest::newRow("status text") << QByteArray("#Data rate: 10 ms");
    // A reading of infinity would be plotted and recorded as "inf".
    QTest::newRow("number beyond double") << QByteArray("!1" + QByteArray(400, '0') + "_>5");
    QTest::newRow("negative number beyond double")
        << QByteArray("!-1" + QByteArray(400, '0') + ".5*");
    // The line between rounding to the largest double and overflowing runs at about
    // 1.797693134862315808e308. This number, 1.79769313486231581e308, is just above it, while the
    // "largest double" row of the other table is below it.
    QTest::newRow("beyond double even just past the largest")
        << QByteArray("!179769313486231581" + QByteArray(291, '0'));
}

void SerialParsingTest::nonDataLines() {
    QFETCH(QByteArray, line);
    QVERIFY(!parse_norv_measurement(line, 1.0).has_value());
}

void SerialParsingTest::integerFieldsTooLargeForSixtyFourBitsAreAbsent() {
    // 2^64 and beyond: the field counts as absent, the rest of the line stands.
    const auto measurement =
        parse_norv_measurement("!49231.125*>18446744073709551616@99999999999999999999999", 1.0);
    // The timestamp here is exactly 2^64, one more than fits. Losing both fields must not cost the
    // reading or its star.
    QVERIFY(measurement.has_value());
    QCOMPARE(measurement->value_nt, 49231.125);
    QCOMPARE(measurement->valid, false);
    QVERIFY(!measurement->timestamp_ms.has_value());
    QVERIFY(!measurement->counter.has_value());

    // 2^64 - 1 still fits.
    const auto largest =
        parse_norv_measurement("!1>18446744073709551615@18446744073709551615", 1.0);
    // Compared as unsigned numbers, since this value has no signed 64-bit equivalent.
    QCOMPARE(largest->timestamp_ms.value(), std::numeric_limits<std::uint64_t>::max());
    QCOMPARE(largest->counter.value(), std::numeric_limits<std::uint64_t>::max());

    // Leading zeros do not make a small value overflow.
    const auto padded = parse_norv_measurement("!1>" + QByteArray(40, '0') + "12", 1.0);
    // The field has 42 digits but a value of 12, so overflow must be judged by value and not by
    // length.
    QCOMPARE(padded->timestamp_ms.value(), std::uint64_t(12));

    // The overflowing field is not replaced by a later occurrence.
    const auto later = parse_norv_measurement("!1>99999999999999999999>5@3", 1.0);
    // The leftmost field with digits is chosen first and only then converted. Falling back to the
    // 5 would report a timestamp from the wrong place, so the field is absent; the counter is
    // still read.
    QVERIFY(!later->timestamp_ms.has_value());
    QCOMPARE(later->counter.value(), std::uint64_t(3));
}

void SerialParsingTest::hostTimeIsPassedOrTakenNow() {
    QCOMPARE(parse_norv_measurement("!1", 1234.5)->host_time, 1234.5);
    // Without a second argument the parser stamps the line itself. Two readings of the same
    // monotonic clock enclose the call, so the check holds however slow the machine is.
    const double before = monotonic_seconds();
    const double stamped = parse_norv_measurement("!1")->host_time;
    const double after = monotonic_seconds();
    QVERIFY(stamped >= before && stamped <= after);
}

void SerialParsingTest::statusLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("forwarded");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("plain") << QByteArray("#Serial Number: N1234") << true << "#Serial Number: N1234";
    QTest::newRow("CR and LF stripped at both ends") << QByteArray("\r\n\rabc\r\n") << true << "abc";
    // Only CR and LF are stripped, which a general trim would not respect: spaces and tabs at the
    // ends belong to the text.
    QTest::newRow("spaces and tabs at ends kept") << QByteArray(" \tMS Mode: 1 \t") << true << " \tMS Mode: 1 \t";
    // A line with nothing left after stripping is not forwarded, while a line of spaces is.
    QTest::newRow("only CR and LF") << QByteArray("\r\n\r") << false << QString();
    QTest::newRow("empty") << QByteArray() << false << QString();
    QTest::newRow("only spaces is text") << QByteArray("   ") << true << "   ";
    // A bang followed by a digit makes the whole line data, wherever it stands, so a line cannot
    // be reported both as a reading and as status text.
    QTest::newRow("bang digit is data") << QByteArray("Error !5 occurred") << false << QString();
    // The number is too large for a double, so the line is no measurement and is forwarded as text
    // instead of vanishing from both paths.
    QTest::newRow("number beyond double is text") << QByteArray("Error !1" + QByteArray(400, '9') + "\r\n") << true << "Error !1" + QString(400, '9');
    QTest::newRow("bang without digit is text") << QByteArray("Hello! World") << true << "Hello! World";
    // One byte outside printable text is enough to hold back the whole line; the rows below show
    // it for a high byte, DEL and NUL.
    QTest::newRow("CR inside") << QByteArray("a\rb") << false << QString();
    QTest::newRow("high byte") << QByteArray("temp \x80") << false << QString();
    QTest::newRow("DEL byte") << QByteArray("temp\x7f") << false << QString();
    // The length is given because the literal contains a NUL, at which the array would otherwise
    // end after "ab".
    QTest::newRow("NUL byte") << QByteArray("ab\0cd", 5) << false << QString();
    // clang-format on
}

void SerialParsingTest::statusLines() {
    QFETCH(QByteArray, line);
    QFETCH(bool, forwarded);
    QFETCH(QString, text);
    const auto status = parse_norv_status_line(line);
    QCOMPARE(status.has_value(), forwarded);
    if (forwarded) {
        QCOMPARE(*status, text);
    }
}

void SerialParsingTest::framing_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<qint64>("invalid");
    // The carry is what follows the last LF; it waits in the monitor for the next chunk.
    QTest::addColumn<QByteArray>("carry");
    using L = QByteArrayList;
    // clang-format off
    QTest::newRow("CRs at end removed") << L{"abc\r\r\n"} << L{"abc"} << qint64(0) << qint64(0) << QByteArray();
    QTest::newRow("CR at start kept") << L{"\rabc\r\n"} << L{"\rabc"} << qint64(0) << qint64(0) << QByteArray();
    // The CR keeps the line from counting as a frame, yet it is not counted as an invalid byte.
    // The measurement parser, by contrast, does read a value from this same line.
    QTest::newRow("CR inside spoils frame") << L{"\r!5\r\n"} << L{"\r!5"} << qint64(0) << qint64(0) << QByteArray();
    QTest::newRow("CR alone ends no line") << L{"abc\r"} << L{} << qint64(0) << qint64(0) << QByteArray("abc\r");
    QTest::newRow("LF alone is an empty line") << L{"\n"} << L{""} << qint64(0) << qint64(0) << QByteArray();
    // The CR arrives with the second chunk and its LF with the third. The line is cut only at the
    // LF, so the CR must stay in the carry until then and be removed afterwards.
    QTest::newRow("split line joined") << L{"!49231.1", "25_>7\r", "\n!1"} << L{"!49231.125_>7"} << qint64(1) << qint64(0) << QByteArray("!1");
    // Both readings count as frames, "ok" counts as a line only, and "!-3" has no LF yet and
    // counts as neither.
    QTest::newRow("several lines in one chunk") << L{"!1_\n!+2*\nok\n!-3"} << L{"!1_", "!+2*", "ok"} << qint64(2) << qint64(0) << QByteArray("!-3");
    QTest::newRow("invalid reading is a frame") << L{"!5*\n"} << L{"!5*"} << qint64(1) << qint64(0) << QByteArray();
    QTest::newRow("frame anywhere in line") << L{"xx !7 yy\n"} << L{"xx !7 yy"} << qint64(1) << qint64(0) << QByteArray();
    // The line is still returned, so bad bytes affect the counts but do not make data disappear.
    QTest::newRow("high byte spoils frame") << L{"\x80!5\n"} << L{"\x80!5"} << qint64(0) << qint64(1) << QByteArray();
    // Two of the three bytes before the LF are invalid; the tab is accepted. The explicit lengths
    // 4 and 3 carry the NUL into the arrays.
    QTest::newRow("DEL and NUL are invalid") << L{QByteArray("\x7f\0\t\n", 4)} << L{QByteArray("\x7f\0\t", 3)} << qint64(0) << qint64(2) << QByteArray();
    QTest::newRow("no frame without digit") << L{"! 5\n!+-5\n"} << L{"! 5", "!+-5"} << qint64(0) << qint64(0) << QByteArray();
    QTest::newRow("empty chunk changes nothing") << L{"", "!1", ""} << L{} << qint64(0) << qint64(0) << QByteArray("!1");
    // clang-format on
}

void SerialParsingTest::framing() {
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, lines);
    QFETCH(qint64, frames);
    QFETCH(qint64, invalid);
    QFETCH(QByteArray, carry);
    StreamQualityMonitor monitor(0.0);
    QByteArrayList cut;
    qint64 bytes = 0;
    // One monitor takes the chunks in order, because the carry of one chunk is the start of the
    // next.
    for (const QByteArray& chunk : chunks) {
        for (const QByteArray& line : monitor.feed(chunk, 1.0)) {
            cut << line;
        }
        bytes += chunk.size();
    }
    QCOMPARE(cut, lines);
    QCOMPARE(monitor.total_lines, qint64(lines.size()));
    QCOMPARE(monitor.valid_frames, frames);
    QCOMPARE(monitor.invalid_bytes, invalid);
    // Every byte fed is counted, including line ends and bytes still waiting in the carry.
    QCOMPARE(monitor.total_bytes, bytes);
    QCOMPARE(monitor.pending_bytes(), carry);
}

void SerialParsingTest::overlongLineIsCutToItsTail() {
    StreamQualityMonitor monitor(0.0);
    QByteArray stream;
    // A run of letters without any LF, so nothing can be cut into a line and the buffer keeps
    // growing.
    for (int i = 0; i < 9000; ++i) {
        stream.append(char('a' + i % 26));
    }
    // Exactly at the limit nothing is cut.
    QVERIFY(monitor.feed(stream.left(StreamQualityMonitor::MAX_BUFFER_BYTES)).empty());
    QCOMPARE(monitor.pending_bytes().size(), StreamQualityMonitor::MAX_BUFFER_BYTES);

    // The rest takes the buffer over its limit. It is then cut to the last KEEP_BUFFER_BYTES, not
    // to the limit, while total_bytes still counts what was dropped.
    QVERIFY(monitor.feed(stream.mid(StreamQualityMonitor::MAX_BUFFER_BYTES)).empty());
    QCOMPARE(monitor.total_bytes, qint64(9000));
    QCOMPARE(monitor.pending_bytes(), stream.right(StreamQualityMonitor::KEEP_BUFFER_BYTES));

    // The first LF ends the shortened line, which comes out like any other, and the line after it
    // is whole again. These 4 bytes bring the total from 9000 to 9004.
    const auto lines = monitor.feed("\n!1\n");
    QCOMPARE(int(lines.size()), 2);
    QCOMPARE(lines[0], stream.right(StreamQualityMonitor::KEEP_BUFFER_BYTES));
    QCOMPARE(lines[1], QByteArray("!1"));
    QCOMPARE(monitor.total_bytes, qint64(9004));
}

void SerialParsingTest::health_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("health");
    using L = QByteArrayList;
    const QByteArray printable(200, 'x');
    // clang-format off
    QTest::newRow("nothing yet within grace") << L{} << 1.99 << "checking";
    // The grace period ends at 2.0 seconds exactly: at 1.99 the same silence is still "checking".
    QTest::newRow("no byte for the grace period") << L{} << 2.0 << "silent";
    QTest::newRow("garbage within grace still checking") << L{QByteArray(200, '\xff')} << 1.0 << "checking";
    QTest::newRow("mostly invalid bytes") << L{QByteArray(200, '\xff')} << 3.0 << "garbled";
    // All 200 bytes are printable, but no line ever ends, which also counts as garbled. Three line
    // ends added to the same bytes, in the "many lines" row, change the verdict to unrecognized.
    QTest::newRow("long text without LF") << L{printable} << 3.0 << "garbled";
    QTest::newRow("three lines without frame") << L{"a\nb\nc\n"} << 3.0 << "unrecognized";
    QTest::newRow("one short printable line") << L{QByteArray(49, 'x') + "\n"} << 3.0 << "unrecognized";
    // 5 invalid bytes of 100 are exactly 5 percent and pass; the next row has 6 of 100 and does
    // not.
    QTest::newRow("five percent invalid is tolerated") << L{QByteArray(95, 'x') + QByteArray(5, '\xff')} << 3.0 << "unrecognized";
    QTest::newRow("over five percent invalid") << L{QByteArray(94, 'x') + QByteArray(6, '\xff')} << 3.0 << "garbled";
    QTest::newRow("many lines beat byte count") << L{QByteArray(200, 'x') + "\n\n\n"} << 3.0 << "unrecognized";
    QTest::newRow("two frames are not enough") << L{"!1\n!2\n"} << 3.0 << "unrecognized";
    // The third frame completes the verdict before the grace period is over. Frames add up across
    // chunks, and a reading marked invalid by its star counts too.
    QTest::newRow("three frames inside grace") << L{"!1\n!2\n", "!3*\n"} << 0.5 << "valid";
    // The third reading has no LF, so only two frames are complete and the verdict stays open.
    QTest::newRow("frame without LF not counted") << L{"!1\n!2\n!3"} << 0.5 << "checking";
    // clang-format on
}

void SerialParsingTest::health() {
    QFETCH(QByteArrayList, chunks);
    QFETCH(double, elapsed);
    QFETCH(QString, health);
    const double started = 1000.0;
    StreamQualityMonitor monitor(started);
    for (const QByteArray& chunk : chunks) {
        // The bytes arrive early, 0.1 s after the start; only the time passed to evaluate()
        // decides whether the grace period is over.
        monitor.feed(chunk, started + 0.1);
    }
    QCOMPARE(monitor.evaluate(started + elapsed), health);
}

void SerialParsingTest::validStaysValidThroughSilence() {
    // Once three frames have led to "valid", neither 500 invalid bytes nor almost an hour without
    // data takes it back.
    StreamQualityMonitor monitor(10.0);
    monitor.feed("!1\n!2\n!3\n", 10.5);
    QCOMPARE(monitor.evaluate(11.0), QString("valid"));
    monitor.feed(QByteArray(500, '\xff'), 12.0);
    QCOMPARE(monitor.evaluate(3600.0), QString("valid"));

    // A monitor made without a start time starts now and is checking.
    QCOMPARE(StreamQualityMonitor().evaluate(), QString("checking"));
}

void SerialParsingTest::friendlyErrors_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    const QString busy = "Port is already open in another application.";
    const QString missing = "Device was not found. Check its USB connection.";
    const QString stalled = "The device stopped responding. Reconnect its USB cable.";
    // The message is chosen by a phrase found anywhere in the error text, in upper or lower case.
    QTest::newRow("access denied") << "could not open port: Access is denied." << busy;
    QTest::newRow("permission") << "Permission error while locking the device" << busy;
    QTest::newRow("cannot find") << "The system cannot find the file specified." << missing;
    QTest::newRow("not found") << "Device NOT FOUND (No such file or directory)" << missing;
    QTest::newRow("semaphore") << "The semaphore timeout period has expired." << stalled;
    // Some texts match two phrases, so the order of the checks matters: permission comes before
    // not found, and not found before the semaphore timeout in the next row.
    QTest::newRow("permission before not found") << "permission: device not found" << busy;
    QTest::newRow("not found before semaphore") << "not found, semaphore timeout" << missing;
    // An unknown error keeps its own wording behind a prefix, so no detail is lost.
    QTest::newRow("anything else unchanged") << "Operation timed out"
                                             << "Serial error: Operation timed out";
}

void SerialParsingTest::friendlyErrors() {
    QFETCH(QString, error);
    QFETCH(QString, message);
    QCOMPARE(SerialConnection::_friendly_error(error), message);
}

QTEST_APPLESS_MAIN(SerialParsingTest)
#include "test_serial_parsing.moc"
