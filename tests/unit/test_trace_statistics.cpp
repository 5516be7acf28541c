/*
 * Feeds small synthetic signals through the trace statistics and compares the results with values
 * worked out by hand. The helpers build lists of time and value pairs, one accumulator takes them
 * sample by sample, and the finished statistics are read from it. Qt Test runs the table-driven
 * check once per row, while a separate test mixes non-finite samples into a ramp. In the table,
 * NaN stands for a result that must be undefined, except in the rms column, where it skips the
 * check.
 */
#include <QtTest>
#include <cmath>
#include <limits>
#include <vector>

#include "trace_statistics.h"

namespace {

using Samples = std::vector<std::pair<double, double>>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double PI = 3.14159265358979323846;
// In the expected-trend column: the row does not check the trend.
constexpr double NOT_CHECKED = std::numeric_limits<double>::infinity();

TraceStatistics statistics_of(const Samples& samples) {
    TraceStatisticsAccumulator accumulator;
    for (const auto& [time, value] : samples) accumulator.add(time, value);
    return TraceStatistics::from(accumulator);
}

// A field of about 50,000 nT varying by fractions of a nanotesla, as the sensors deliver it.
Samples sine(double offset, double amplitude, double frequency_hz, double rate_hz, int count) {
    Samples samples;
    for (int i = 0; i < count; ++i) {
        const double t = i / rate_hz;
        samples.emplace_back(t, offset + amplitude * std::sin(2.0 * PI * frequency_hz * t));
    }
    return samples;
}

// The last sample lies at (count - 1) / rate_hz, so 601 samples at 10 Hz span exactly 60 s.
Samples ramp(double start, double slope_per_s, double rate_hz, int count) {
    Samples samples;
    for (int i = 0; i < count; ++i)
        samples.emplace_back(i / rate_hz, start + slope_per_s * i / rate_hz);
    return samples;
}

// NaN never compares equal to itself, so an expected NaN needs its own branch. A NaN result
// against a finite expectation fails, because the comparison with the tolerance is then false.
bool same(double expected, double actual, double tolerance) {
    if (std::isnan(expected)) return std::isnan(actual);
    return std::abs(expected - actual) <= tolerance;
}

}  // namespace

// Lets QVariant carry the type through the test table. The macro has to stand at global scope, and
// the alias keeps the comma of the pair type out of its argument.
Q_DECLARE_METATYPE(Samples)

class TraceStatisticsTest : public QObject {
    Q_OBJECT
private slots:
    void knownSignals_data();
    void knownSignals();
    void invalidSamplesAreSkipped();
};

void TraceStatisticsTest::knownSignals_data() {
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("deviation");
    QTest::addColumn<double>("peak_to_peak");
    QTest::addColumn<double>("trend_per_hour");
    QTest::addColumn<double>("rms");

    // Ten whole periods: the mean is the offset, the deviation amplitude / sqrt(2) (n − 1 makes
    // it a little larger). A sine has a fitted slope of its own, so its trend is not checked.
    const Samples whole_periods = sine(49000.0, 0.5, 10.0, 1000.0, 1000);
    // A double, so that n / (n - 1) is not an integer division, which would give 1.
    const double n = 1000.0;
    QTest::newRow("sine on a large offset")
        << whole_periods << 1000 << 49000.0 << 0.5 / std::sqrt(2.0) * std::sqrt(n / (n - 1)) << 1.0
        << NOT_CHECKED << std::sqrt(49000.0 * 49000.0 + 0.125);
    // 2 nT per minute is 120 nT/h.
    QTest::newRow("linear drift") << ramp(100.0, 2.0 / 60.0, 10.0, 601) << 601 << 101.0
                                  << std::sqrt(601.0 * 602.0 / 12.0) * (2.0 / 600.0) << 2.0 << 120.0
                                  << NaN;
    QTest::newRow("constant") << Samples{{0.0, -3.0}, {1.0, -3.0}, {2.0, -3.0}} << 3 << -3.0 << 0.0
                              << 0.0 << 0.0 << 3.0;
    // With n - 1 = 0 the deviation is undefined, and a single point has no slope.
    QTest::newRow("one sample") << Samples{{5.0, 7.0}} << 1 << 7.0 << NaN << 0.0 << NaN << 7.0;
    // Without any spread in time no line can be fitted, but the rest is defined: the mean is 2,
    // the deviation sqrt((1 + 1) / 1) and the rms sqrt((1 + 9) / 2).
    QTest::newRow("two samples at one time") << Samples{{5.0, 1.0}, {5.0, 3.0}} << 2 << 2.0
                                             << std::sqrt(2.0) << 2.0 << NaN << std::sqrt(5.0);
    QTest::newRow("no samples") << Samples{} << 0 << NaN << NaN << NaN << NaN << NaN;
}

void TraceStatisticsTest::knownSignals() {
    QFETCH(Samples, samples);
    QFETCH(int, count);
    QFETCH(double, mean);
    QFETCH(double, deviation);
    QFETCH(double, peak_to_peak);
    QFETCH(double, trend_per_hour);
    QFETCH(double, rms);

    const TraceStatistics statistics = statistics_of(samples);
    QCOMPARE(statistics.count, std::size_t(count));
    QVERIFY2(same(mean, statistics.mean_nt, 1e-9),
             qPrintable(QString::number(statistics.mean_nt, 'g', 17)));
    QVERIFY2(same(deviation, statistics.standard_deviation_nt, 1e-6 * std::max(1.0, deviation)),
             qPrintable(QString::number(statistics.standard_deviation_nt, 'g', 17)));
    // A sampled sine need not reach its crest exactly.
    QVERIFY2(same(peak_to_peak, statistics.peak_to_peak_nt, 1e-3),
             qPrintable(QString::number(statistics.peak_to_peak_nt, 'g', 17)));
    if (!std::isnan(rms)) QVERIFY(same(rms, statistics.rms_nt, 1e-6 * std::abs(rms)));
    // NaN differs from infinity, so rows that expect an undefined trend are still checked here.
    if (trend_per_hour != NOT_CHECKED) {
        QVERIFY2(
            same(trend_per_hour, statistics.trend_nt_per_hour, 1e-6 * std::abs(trend_per_hour)),
            qPrintable(QString::number(statistics.trend_nt_per_hour, 'g', 17)));
    }
}

void TraceStatisticsTest::invalidSamplesAreSkipped() {
    Samples samples = ramp(10.0, 1.0, 1.0, 5);
    samples.insert(samples.begin() + 2, {2.5, NaN});
    // The value is finite and only the time is not; if it were counted, the mean and peak-to-peak
    // would jump.
    samples.push_back({NaN, 1e9});
    samples.push_back({9.0, std::numeric_limits<double>::infinity()});
    const TraceStatistics statistics = statistics_of(samples);
    QCOMPARE(statistics.count, std::size_t(5));
    // The five valid values 10 to 14 average 12 and span 4, and 1 nT per second is 3600 nT/h.
    QVERIFY(same(12.0, statistics.mean_nt, 1e-12));
    QCOMPARE(statistics.peak_to_peak_nt, 4.0);
    QVERIFY(same(3600.0, statistics.trend_nt_per_hour, 1e-9));
}

QTEST_APPLESS_MAIN(TraceStatisticsTest)
#include "test_trace_statistics.moc"
