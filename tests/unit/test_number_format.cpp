#include <QtTest>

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
    QTest::newRow("tie to even") << 62.5 << 0 << false << "62";
    QTest::newRow("comma with one decimal") << 1000.0 << 1 << true << "1,000.0";
    QTest::newRow("millions") << 1234567.0 << 0 << true << "1,234,567";
    QTest::newRow("below a thousand") << 999.0 << 0 << true << "999";
    QTest::newRow("negative zero stays signed") << -0.0000000001 << 9 << false << "-0.000000000";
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
    QTest::newRow("million uses exponent") << 1234567.0 << 6 << "1.23457e+06";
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
    QCOMPARE(number_format::zero_padded(5, 2), QString("05"));
    QCOMPARE(number_format::zero_padded(100, 2), QString("100"));
}

void NumberFormatTest::elapsedTime_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0.0 << "00:00:00";
    QTest::newRow("fraction cut off") << 3725.9 << "01:02:05";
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
