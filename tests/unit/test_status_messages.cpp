/*
 * Checks the parsers for sensor status lines, and the formatter for byte literals, with Qt's
 * data-driven tests. Qt Test runs a test function once for each row that its partner ending in
 * _data has made. QFETCH takes the row's cells by column name, so names and types must agree
 * between the two. A parser with a value to report returns an optional, and the tests turn an
 * empty one into a marker, -1 or an empty string, so that one column serves both outcomes. The
 * rows share no state, so their order doesn't matter.
 */
#include <QtTest>
#include <optional>

#include "status_messages.h"

// The six status messages that a sensor card recognises in a status line.
class StatusMessagesTest : public QObject {
    Q_OBJECT
private slots:
    void isrError_data();
    void isrError();
    void modeReport_data();
    void modeReport();
    void dataRateReport_data();
    void dataRateReport();
    void serialNumber_data();
    void serialNumber();
    void syncPhrases_data();
    void syncPhrases();
    void bytesLiteral_data();
    void bytesLiteral();
};

// The digit 1 must end the word: a digit, letter or underscore after it spoils the match, while a
// comma or the end of the line doesn't. ISR.Er10 is thus another message, not this one with a zero
// behind it.
void StatusMessagesTest::isrError_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("found");
    QTest::newRow("plain") << "ISR.Er1" << true;
    QTest::newRow("lower case") << "isr.er1" << true;
    QTest::newRow("mixed case with text around") << "#Isr.eR1 during sync" << true;
    QTest::newRow("followed by comma") << "ISR.Er1, retry" << true;
    QTest::newRow("white space before the digit") << "ISR.Er \t 1" << true;
    QTest::newRow("followed by zero") << "ISR.Er10" << false;
    QTest::newRow("followed by letter") << "ISR.Er1a" << false;
    QTest::newRow("followed by underscore") << "ISR.Er1_x" << false;
    QTest::newRow("other digit") << "ISR.Er2" << false;
    // The point is a literal one. A pattern with an unescaped point would accept this line.
    QTest::newRow("any character for the point") << "ISRxEr1" << false;
    // A candidate that fails must not end the search: ISR.Er12 is refused because of the 2, and
    // the word after it still counts.
    QTest::newRow("second occurrence counts") << "ISR.Er12 ISR.Er1" << true;
}

void StatusMessagesTest::isrError() {
    QFETCH(QString, line);
    QFETCH(bool, found);
    QCOMPARE(status_messages::has_isr_error(line), found);
}

void StatusMessagesTest::modeReport_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("mode");  // -1: no report
    QTest::addColumn<QString>("role");
    QTest::newRow("master") << "MS Mode: 1" << 1 << "master";
    QTest::newRow("slave, no space") << "MS Mode:0" << 0 << "slave";
    QTest::newRow("pps is other") << "MS Mode:   2" << 2 << "other";
    QTest::newRow("gps is other") << "ms mode:\t3" << 3 << "other";
    QTest::newRow("prefixed") << "#Slave MS Mode: 0" << 0 << "slave";
    // One digit is read and what follows is ignored, so 12 gives mode 1. Unlike the error word
    // above, the digit needs no word end after it.
    QTest::newRow("further digits ignored") << "MS Mode: 12" << 1 << "master";
    QTest::newRow("two spaces between words") << "MS  Mode: 1" << -1 << "";
    QTest::newRow("no colon") << "MS Mode 1" << -1 << "";
    // Modes 0 to 3 are accepted. A 4 makes the line no report at all, rather than a report with
    // the role "other".
    QTest::newRow("digit out of range") << "MS Mode: 4" << -1 << "";
    QTest::newRow("letter") << "MS Mode: x1" << -1 << "";
}

void StatusMessagesTest::modeReport() {
    QFETCH(QString, line);
    QFETCH(int, mode);
    QFETCH(QString, role);
    const std::optional<int> found = status_messages::mode_report(line);
    // -1 can stand for "no report" because no accepted mode is negative. The role is compared just
    // when there is a report, so the empty role in the other rows is a filler.
    QCOMPARE(found.value_or(-1), mode);
    if (found) QCOMPARE(to_text(status_messages::role_for_mode(*found)), role);
}

void StatusMessagesTest::dataRateReport_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("run");   // empty: no report
    QTest::addColumn<double>("value");  // -1: the run forms no number
    QTest::newRow("integer") << "#Data rate: 4"
                             << "4" << 4.0;
    QTest::newRow("fraction, lower case") << "#data RATE:7.8125 ms"
                                          << "7.8125" << 7.8125;
    QTest::newRow("trailing point") << "#Data rate: 1000."
                                    << "1000." << 1000.0;
    QTest::newRow("leading point") << "#Data rate: .5"
                                   << ".5" << 0.5;
    QTest::newRow("without number sign") << "Data rate: 4"
                                         << "" << -1.0;
    QTest::newRow("nothing after the colon") << "#Data rate: ms"
                                             << "" << -1.0;
    // Reading takes two steps: the run of digits and points is cut out first and converted
    // afterwards. A lone point passes the first step and fails the second, so the run is "." and
    // the value is missing.
    QTest::newRow("lone point") << "#Data rate: ."
                                << "." << -1.0;
    QTest::newRow("two points") << "#Data rate: 1.2.3"
                                << "1.2.3" << -1.0;
    // 400 nines exceed the largest double, about 1.8e308. The run is still reported in full, but
    // its conversion must give no value instead of infinity.
    QTest::newRow("overflow") << QStringLiteral("#Data rate: ") + QString(400, QLatin1Char('9'))
                              << QString(400, QLatin1Char('9')) << -1.0;
}

void StatusMessagesTest::dataRateReport() {
    QFETCH(QString, line);
    QFETCH(QString, run);
    QFETCH(double, value);
    const std::optional<QString> found = status_messages::data_rate_run(line);
    // A null and an empty QString compare equal, so QString() matches the empty text of the rows
    // without a report.
    QCOMPARE(found.value_or(QString()), run);
    if (!found) return;
    const std::optional<double> number = status_messages::data_rate_value(*found);
    QCOMPARE(number.value_or(-1.0), value);
}

void StatusMessagesTest::serialNumber_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("serial");  // empty: no report
    QTest::newRow("plain") << "#Serial Number: NORV-A-1001"
                           << "NORV-A-1001";
    // The serial ends at the next white space, so "X7 rest" gives X7.
    QTest::newRow("case and tab") << "#SERIAL number:\tX7 rest"
                                  << "X7";
    QTest::newRow("only spaces") << "#Serial Number:    "
                                 << "";
    QTest::newRow("without number sign") << "Serial Number: 5"
                                         << "";
}

void StatusMessagesTest::serialNumber() {
    QFETCH(QString, line);
    QFETCH(QString, serial);
    QCOMPARE(status_messages::serial_number(line).value_or(QString()), serial);
}

void StatusMessagesTest::syncPhrases_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("event");  // empty: none
    QTest::newRow("complete as the sensor writes it") << "#Sensors Sync Complete"
                                                      << "complete";
    QTest::newRow("complete in lower case") << "sensors sync complete"
                                            << "complete";
    QTest::newRow("needs clock") << "Slave NEEDS INPUT CLOCK!"
                                 << "needs_clock";
    // The clock phrase stands first in the line and still loses: the choice goes by the event, not
    // by the position.
    QTest::newRow("both phrases: complete wins") << "needs input clock; sensors sync complete"
                                                 << "complete";
    QTest::newRow("neither") << "sync started"
                             << "";
}

void StatusMessagesTest::syncPhrases() {
    QFETCH(QString, line);
    QFETCH(QString, event);
    const std::optional<SyncEvent> found = status_messages::sync_event(line);
    QCOMPARE(found ? to_text(*found) : QString(), event);
}

void StatusMessagesTest::bytesLiteral_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("literal");
    QTest::newRow("space") << QByteArray(" ") << "b' '";
    QTest::newRow("reboot") << QByteArray("e") << "b'e'";
    // Single quotes are the default. Text that holds a single quote but no double one is wrapped
    // in double quotes, which saves the escape; with both kinds present, the single ones are
    // escaped.
    QTest::newRow("single quote switches quotes") << QByteArray("it's") << "b\"it's\"";
    QTest::newRow("both quotes") << QByteArray("'\"") << "b'\\'\"'";
    QTest::newRow("backslash and controls") << QByteArray("\\\t\r\n", 4) << "b'\\\\\\t\\r\\n'";
    // The explicit length keeps the leading zero byte. Without it the constructor would stop there
    // and give an empty array.
    QTest::newRow("other bytes in hex") << QByteArray("\x00\x7f\xff", 3) << "b'\\x00\\x7f\\xff'";
}

void StatusMessagesTest::bytesLiteral() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, literal);
    QCOMPARE(bytes_literal(bytes), literal);
}

// Nothing here needs a window, so a core application without GUI is enough.
QTEST_GUILESS_MAIN(StatusMessagesTest)
#include "test_status_messages.moc"
