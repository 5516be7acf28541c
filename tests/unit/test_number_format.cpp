/*
 * Pins down the exact strings that the number_format functions give for fixed decimals,
 * significant digits, grouped and padded integers, and elapsed time. Most cases are rows of a
 * _data slot, which Qt Test runs before the slot of the same name; that slot then runs once for
 * each row and fetches the columns by name. The functions are called directly and the tests share
 * no state.
 */
#include <QtTest>
#include <cmath>
#include <limits>

#include "number_format.h"

class NumberFormatTest : public QObject {
    Q_OBJECT
private slots:
    void fixed_data();
    void fixed();
    void general_data();
    void general();
    void integers();
    void elapsedTime_data();
    void elapsedTime();
};

void NumberFormatTest::fixed_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<QString>("expected");
    QTest::newRow("grouped three decimals") << 12345.6789 << 3 << true << "12,345.679";
    QTest::newRow("negative grouped") << -1234.5 << 3 << true << "-1,234.500";
    // 62.5 lies exactly between 62 and 63 and goes to the even neighbour, not upwards.
    QTest::newRow("tie to even") << 62.5 << 0 << false << "62";
    QTest::newRow("comma with one decimal") << 1000.0 << 1 << true << "1,000.0";
    QTest::newRow("millions") << 1234567.0 << 0 << true << "1,234,567";
    QTest::newRow("below a thousand") << 999.0 << 0 << true << "999";
    // The value rounds to zero at nine decimals but keeps its minus sign.
    QTest::newRow("negative zero stays signed") << -0.0000000001 << 9 << false << "-0.000000000";
    // 0.25 is exact in binary, so this is a true tie between 0.2 and 0.3, and the even digit wins.
    QTest::newRow("rounded from the binary value") << 0.25 << 1 << true << "0.2";
    // 309 digits in 103 groups: the result must not be cut to a buffer sized for everyday numbers.
    QTest::newRow("largest double written out in full")
        << 1.7976931348623157e308 << 0 << true
        << "179,769,313,486,231,570,814,527,423,731,704,356,798,070,567,525,844,996,598,917,476,"
           "803,157,260,780,028,538,760,589,558,632,766,878,171,540,458,953,514,382,464,234,321,"
           "326,889,464,182,768,467,546,703,537,516,986,049,910,576,551,282,076,245,490,090,389,"
           "328,944,075,868,508,455,133,942,304,583,236,903,222,948,165,808,559,332,123,348,274,"
           "797,826,204,144,723,168,738,177,180,919,299,881,250,404,026,184,124,858,368";
    // Neither decimals nor separators are added to nan.
    QTest::newRow("not a number") << std::nan("") << 3 << true << "nan";
}

void NumberFormatTest::fixed() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(bool, grouped);
    QFETCH(QString, expected);
    QCOMPARE(number_format::fixed(value, decimals, grouped), expected);
}

void NumberFormatTest::general_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("significant");
    QTest::addColumn<QString>("expected");
    QTest::newRow("integer") << 4.0 << 6 << "4";
    QTest::newRow("fraction") << 7.8125 << 6 << "7.8125";
    QTest::newRow("half") << 0.5 << 6 << "0.5";
    // The exponent form starts when the decimal exponent reaches the number of significant digits:
    // 1234567 has exponent 6, and 6 digits are asked for.
    QTest::newRow("million uses exponent") << 1234567.0 << 6 << "1.23457e+06";
    // Small values change over below an exponent of -4; this one has -5.
    QTest::newRow("tiny uses exponent") << 0.00005 << 6 << "5e-05";
    QTest::newRow("four significant") << 123.456 << 4 << "123.5";
}

void NumberFormatTest::general() {
    QFETCH(double, value);
    QFETCH(int, significant);
    QFETCH(QString, expected);
    QCOMPARE(number_format::general(value, significant), expected);
}

void NumberFormatTest::integers() {
    QCOMPARE(number_format::grouped(115200), QString("115,200"));
    QCOMPARE(number_format::grouped(-1000), QString("-1,000"));
    // The smallest value has no positive counterpart in long long, so grouping must not depend on
    // negating it.
    QCOMPARE(number_format::grouped(std::numeric_limits<long long>::min()),
             QString("-9,223,372,036,854,775,808"));
    QCOMPARE(number_format::zero_padded(5, 2), QString("05"));
    // The width is a minimum: longer numbers keep all their digits.
    QCOMPARE(number_format::zero_padded(100, 2), QString("100"));
}

void NumberFormatTest::elapsedTime_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0.0 << "00:00:00";
    // 3725.9 s is 1 h, 2 min and 5.9 s; the fraction is dropped, not rounded up to 06.
    QTest::newRow("fraction cut off") << 3725.9 << "01:02:05";
    // 360000 / 3600 = 100 hours, which neither wrap into days nor lose a digit.
    QTest::newRow("hours beyond two digits") << 360000.0 << "100:00:00";
    QTest::newRow("negative counts as zero") << -5.0 << "00:00:00";
    QTest::newRow("just under a minute") << 59.999 << "00:00:59";
}

void NumberFormatTest::elapsedTime() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(number_format::elapsed_time(seconds), text);
}

QTEST_APPLESS_MAIN(NumberFormatTest)
#include "test_number_format.moc"
