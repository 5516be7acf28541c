/*
 * Checks how a typed sensor spacing is read and how a difference between two sensors becomes a
 * gradient by dividing it by that spacing. The table-driven tests come in pairs: the function
 * ending in _data fills named rows, and Qt Test then runs the slot of the same name once per row.
 * Text goes through parse(), which yields either a spacing or a message for the user, while the
 * statistics test builds its spacing directly with from_metres(). Displayed results pass through
 * the export formatting functions, so their rounding is covered as well.
 */
#include <QtTest>
#include <cmath>
#include <limits>

#include "measurement_export.h"
#include "sensor_spacing.h"

class SensorSpacingTest : public QObject {
    Q_OBJECT
private slots:
    void typedSpacingIsReadOrRefused_data();
    void typedSpacingIsReadOrRefused();
    void gradientIsExactToTheDigitsShown_data();
    void gradientIsExactToTheDigitsShown();
    void statisticsScaleExceptTheCount();
};

void SensorSpacingTest::typedSpacingIsReadOrRefused_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("metres");
    QTest::addColumn<QString>("error");
    // Messages are compared whole, so this shared ending must match the wording of the parser to
    // the last character.
    const QString example = QStringLiteral("in metres, for example 1.5.");
    QTest::newRow("metres") << QStringLiteral("1.5") << 1.5 << QString();
    QTest::newRow("with its unit and spaces") << QStringLiteral("  0.75 m ") << 0.75 << QString();
    QTest::newRow("whole number") << QStringLiteral("2") << 2.0 << QString();
    // Empty and blank input get a prompt to enter something, not the "is not a distance" message.
    // The 0.0 in refused rows only fills the column; the test does not compare it.
    QTest::newRow("empty") << QString() << 0.0
                           << QStringLiteral("Enter the sensor spacing ") + example;
    QTest::newRow("blank") << QStringLiteral("   ") << 0.0
                           << QStringLiteral("Enter the sensor spacing ") + example;
    QTest::newRow("zero") << QStringLiteral("0") << 0.0
                          << QStringLiteral("The sensor spacing must be more than 0 m: enter it ") +
                                 example;
    // Zero and negative input read as numbers but fail the range rule, so their message states the
    // limit instead of quoting the text back.
    QTest::newRow("negative") << QStringLiteral("-1.5") << 0.0
                              << QStringLiteral(
                                     "The sensor spacing must be more than 0 m: enter it ") +
                                     example;
    QTest::newRow("not a number")
        << QStringLiteral("one metre") << 0.0
        << QStringLiteral("“one metre” is not a distance: enter the sensor spacing ") + example;
    // Only a point separates decimals. Reading "1,5" as 1 or 15 would silently give a wrong
    // gradient, so it is refused and quoted back as typed.
    QTest::newRow("comma decimal")
        << QStringLiteral("1,5") << 0.0
        << QStringLiteral("“1,5” is not a distance: enter the sensor spacing ") + example;
    // Infinity would pass a plain "more than 0" check, and dividing by it would turn finite
    // differences into 0, so it is refused as not being a distance.
    QTest::newRow("infinite") << QStringLiteral("inf") << 0.0
                              << QStringLiteral(
                                     "“inf” is not a distance: enter the sensor spacing ") +
                                     example;
}

void SensorSpacingTest::typedSpacingIsReadOrRefused() {
    QFETCH(QString, typed);
    QFETCH(double, metres);
    QFETCH(QString, error);
    const SensorSpacing::Parsed parsed = SensorSpacing::parse(typed);
    QCOMPARE(parsed.error, error);
    // A spacing is present exactly when the error is empty; the two never come together and are
    // never both missing.
    QCOMPARE(parsed.spacing.has_value(), error.isEmpty());
    if (parsed.spacing) QCOMPARE(parsed.spacing->metres(), metres);
}

void SensorSpacingTest::gradientIsExactToTheDigitsShown_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("difference");
    QTest::addColumn<QString>("mean");
    QTest::addColumn<QString>("spread");
    QTest::addColumn<QString>("spacing");
    // Expected texts are the exact decimal quotients, rounded to the digits the views show.
    QTest::newRow("one metre changes nothing")
        << QStringLiteral("1") << 12.3456 << QStringLiteral("12.346") << QStringLiteral("12.3456")
        << QStringLiteral("1 m");
    // -0.61735 / 0.5 = -1.2347, shown as -1.235 with the three decimals of a mean and as -1.2347
    // with the four of a spread.
    QTest::newRow("half a metre doubles")
        << QStringLiteral("0.5") << -0.61735 << QStringLiteral("-1.235")
        << QStringLiteral("-1.2347") << QStringLiteral("0.5 m");
    QTest::newRow("a spacing with a third")
        << QStringLiteral("1.5") << 0.3702 << QStringLiteral("0.247") << QStringLiteral("0.2468")
        << QStringLiteral("1.5 m");
    // 1234.5678 / 0.25 = 4938.2712. The expected texts also fix the comma between thousands, and
    // the typed unit does not appear twice in the spacing text.
    QTest::newRow("spacing in centimetres")
        << QStringLiteral("0.25 m") << 1234.5678 << QStringLiteral("4,938.271")
        << QStringLiteral("4,938.2712") << QStringLiteral("0.25 m");
    // 100.1 / 12.8 = 7.8203125, so the mean text keeps its trailing zero: 7.820, not 7.82.
    QTest::newRow("a long baseline") << QStringLiteral("12.8") << 100.1 << QStringLiteral("7.820")
                                     << QStringLiteral("7.8203") << QStringLiteral("12.8 m");
}

void SensorSpacingTest::gradientIsExactToTheDigitsShown() {
    QFETCH(QString, typed);
    QFETCH(double, difference);
    QFETCH(QString, mean);
    QFETCH(QString, spread);
    QFETCH(QString, spacing);
    const std::optional<SensorSpacing> parsed = SensorSpacing::parse(typed).spacing;
    // QVERIFY leaves the slot on failure, so the optional is not dereferenced below when it is
    // empty.
    QVERIFY(parsed);
    QCOMPARE(parsed->text(), spacing);
    QCOMPARE(measurement_export::text::mean(parsed->gradient(difference)), mean);
    QCOMPARE(measurement_export::text::spread(parsed->gradient(difference)), spread);
}

void SensorSpacingTest::statisticsScaleExceptTheCount() {
    const std::optional<SensorSpacing> spacing = SensorSpacing::from_metres(0.5);
    QVERIFY(spacing);
    // With a spacing of 0.5 m every field in nanotesla doubles, the trend from -0.5 to -1.0
    // included. The count of 7200 samples is no field value and must stay as it is.
    const TraceStatistics difference{7200, 0.25, 0.0125, 0.1, -0.5, 0.3};
    const TraceStatistics gradient = spacing->gradient_statistics(difference);
    QCOMPARE(gradient.count, std::size_t{7200});
    QCOMPARE(gradient.mean_nt, 0.5);
    QCOMPARE(gradient.standard_deviation_nt, 0.025);
    QCOMPARE(gradient.peak_to_peak_nt, 0.2);
    QCOMPARE(gradient.trend_nt_per_hour, -1.0);
    QCOMPARE(gradient.rms_nt, 0.6);
    // An invalid reading stays invalid rather than becoming a number.
    QVERIFY(std::isnan(spacing->gradient(std::numeric_limits<double>::quiet_NaN())));
    QVERIFY(!SensorSpacing::from_metres(0.0));
    QVERIFY(!SensorSpacing::from_metres(-2.0));
    // NaN compares false with everything, so a check for "zero or less" alone would let it
    // through; it has to be refused as well.
    QVERIFY(!SensorSpacing::from_metres(std::numeric_limits<double>::quiet_NaN()));
}

QTEST_GUILESS_MAIN(SensorSpacingTest)
#include "test_sensor_spacing.moc"
