/*
 * Checks two pure text functions: a sort key that orders port names the way people count, and a
 * quoter that makes control characters and quotes visible. Both are table-driven, with one
 * expected result in each row. The key is tested through its comparison operators alone, so its
 * inner form may change freely.
 */
#include <QtTest>

#include "text_helpers.h"

using text_helpers::_port_sort_key;
using text_helpers::quoted_literal;

class TextHelpersTest : public QObject {
    Q_OBJECT
private slots:
    void sortKeyOrder_data();
    void sortKeyOrder();
    void descriptionLiteral_data();
    void descriptionLiteral();
};

void TextHelpersTest::sortKeyOrder_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("order");  // -1: first sorts before second, 0: equal keys
    QTest::newRow("numbers compare as integers") << "COM2"
                                                 << "COM10" << -1;
    // The letters decide before any number is looked at: after "/dev/tty", S comes before U.
    QTest::newRow("text before number") << "/dev/ttyS0"
                                        << "/dev/ttyUSB0" << -1;
    QTest::newRow("case is ignored") << "com3"
                                     << "COM3" << 0;
    QTest::newRow("leading zeros are ignored") << "COM007"
                                               << "COM7" << 0;
    QTest::newRow("prefix sorts first") << "COM"
                                        << "COM1" << -1;
    QTest::newRow("later number decides") << "/dev/ttyUSB1-2"
                                          << "/dev/ttyUSB1-10" << -1;
    // Both numbers are too large for 64 bits, so a key that converts them to a built-in integer
    // would overflow. Comparing them as plain text would fail too, as 1 sorts before 9.
    QTest::newRow("longer digit run is larger") << "P99999999999999999999"
                                                << "P100000000000000000000" << -1;
    QTest::newRow("empty name first") << ""
                                      << "A" << -1;
}

void TextHelpersTest::sortKeyOrder() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, order);
    const auto a = _port_sort_key(first);
    const auto b = _port_sort_key(second);
    // One row checks both directions and equality, so exactly one of less, greater and equal may
    // hold. A sort needs that consistency.
    QCOMPARE(a < b, order < 0);
    QCOMPARE(b<a, order> 0);
    QCOMPARE(a == b, order == 0);
}

void TextHelpersTest::descriptionLiteral_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("literal");
    QTest::newRow("plain") << "abc"
                           << "'abc'";
    QTest::newRow("single quote switches to double") << "it's"
                                                     << "\"it's\"";
    // With both kinds of quote present, neither wrapper avoids an escape: single quotes stay
    // outside, the inner single one gets a backslash and the double one is left as it is.
    QTest::newRow("both quotes escape the single") << "a'b\"c"
                                                   << "'a\\'b\"c'";
    QTest::newRow("double quote alone") << "say \"hi\""
                                        << "'say \"hi\"'";
    QTest::newRow("backslash") << "a\\b"
                               << "'a\\\\b'";
    QTest::newRow("tab, CR, LF") << "\t\r\n"
                                 << "'\\t\\r\\n'";
    // Controls without a short form such as \t are written as \x and two hex digits. 0x7f counts
    // as one of them although it lies above the printable range.
    QTest::newRow("other control characters")
        << QString::fromLatin1("\x01\x1b\x7f", 3) << "'\\x01\\x1b\\x7f'";
    QTest::newRow("lone space") << " "
                                << "' '";
}

void TextHelpersTest::descriptionLiteral() {
    QFETCH(QString, text);
    QFETCH(QString, literal);
    QCOMPARE(quoted_literal(text), literal);
}

// The functions work on strings alone, so no application object is created.
QTEST_APPLESS_MAIN(TextHelpersTest)
#include "test_text_helpers.moc"
