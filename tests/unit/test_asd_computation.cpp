/*
 * Checks calculate_asd and nearest_spectrum_value against hand-computed numbers, boundary cases
 * and a slow reference transform. Sample series come from make_samples, when exact times matter,
 * or from uniform_samples, when only an even grid with a lively signal is needed. calculate_asd
 * receives timed samples plus a length N and returns an optional spectrum, so the tests separate
 * three outcomes: no result, an empty spectrum, and parallel lists of frequencies and values.
 * direct_asd recomputes the expected spectrum from the definition, and compare_relative holds both
 * against each other bin by bin.
 */
#include <QtTest>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "asd_computation.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Pairs the two lists by index and takes the count from times, so values must be at least as long.
std::vector<AsdSample> make_samples(const QVector<double>& times, const QVector<double>& values) {
    std::vector<AsdSample> samples;
    for (int i = 0; i < times.size(); ++i) samples.emplace_back(times[i], values[i]);
    return samples;
}

// The generator is seeded, so the same count, dt and seed give the same series on each run. The
// offset of 49000 dwarfs the sine of amplitude 3 and the unit noise, so a mean that is not removed
// properly would swamp the low bins.
std::vector<AsdSample> uniform_samples(int count, double dt, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<AsdSample> samples;
    for (int i = 0; i < count; ++i) {
        samples.emplace_back(i * dt, 49000.0 + 3.0 * std::sin(0.3 * i) + noise(random));
    }
    return samples;
}

// Straight evaluation of the windowed one-sided ASD with a direct DFT in long double.
Spectrum direct_asd(const std::vector<AsdSample>& samples, double dt) {
    // Needs at least three samples: with one the window divides by zero, and with two both window
    // weights vanish, leaving no power to divide by.
    const int n = static_cast<int>(samples.size());
    const long double pi = 3.141592653589793238462643383279L;
    long double mean = 0;
    for (const auto& s : samples) mean += s.second;
    mean /= n;
    long double power = 0;
    std::vector<long double> y(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Symmetric Hann window: dividing by n - 1 makes the first and last weights zero. For n =
        // 4 the weights are 0, 0.75, 0.75, 0 and their squares sum to 1.125.
        const long double w = 0.5L - 0.5L * std::cos(2 * pi * i / (n - 1));
        power += w * w;
        y[static_cast<std::size_t>(i)] = (samples[static_cast<std::size_t>(i)].second - mean) * w;
    }
    // The factors repeat after n steps, so one table of n entries serves every bin, and reducing k
    // * i modulo n keeps the angles small and accurate. The cost is still about n * n / 2 steps,
    // which is fine for the lengths tested here.
    std::vector<std::complex<long double>> twiddle(static_cast<std::size_t>(n));
    for (int m = 0; m < n; ++m) {
        twiddle[static_cast<std::size_t>(m)] = std::polar(1.0L, -2 * pi * m / n);
    }
    Spectrum result;
    // Starts at 1 because the spectrum has no zero-frequency bin; the mean was removed before.
    // Integer division gives 4 bins for both n = 8 and n = 9.
    for (int k = 1; k <= n / 2; ++k) {
        std::complex<long double> sum = 0;
        for (int i = 0; i < n; ++i) {
            const auto m = static_cast<std::size_t>((static_cast<long long>(k) * i) % n);
            sum += y[static_cast<std::size_t>(i)] * twiddle[m];
        }
        // A one-sided spectrum folds the negative frequencies onto the positive ones, which
        // doubles the power and so scales the amplitude by the root of 2. The Nyquist bin, present
        // only for even n, has no mirror partner and keeps factor 1.
        const bool nyquist = n % 2 == 0 && k == n / 2;
        const long double factor = nyquist ? 1.0L : std::sqrt(2.0L);
        result.frequencies.push_back(k / (n * dt));
        // For values 1, 2, 3, 4 at dt = 0.1 the windowed data are 0, -0.375, 0.375, 0. Bin 1 sums
        // to magnitude 0.5303, times the root of 2 is 0.75, and divided by the root of 1.125 / 0.1
        // gives 0.2236.
        result.values.push_back(
            static_cast<double>(factor * std::abs(sum) / std::sqrt(power / dt)));
    }
    return result;
}

// The error is divided by the expected value, so no expected entry may be zero. A failed check
// returns from this helper only: the test is marked as failed, but the caller runs on.
void compare_relative(const std::vector<double>& actual, const std::vector<double>& expected,
                      double tolerance) {
    // Equal sizes must be established first, because the loop indexes both vectors with one
    // counter.
    QCOMPARE(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double error = std::abs(actual[i] - expected[i]) / std::abs(expected[i]);
        if (error > tolerance) {
            QFAIL(qPrintable(QStringLiteral("bin %1: %2 instead of %3")
                                 .arg(i)
                                 .arg(actual[i], 0, 'g', 17)
                                 .arg(expected[i], 0, 'g', 17)));
        }
    }
}

}  // namespace

// Lets std::vector<double> travel through the test table as a column type, which addColumn and
// QFETCH need.
Q_DECLARE_METATYPE(std::vector<double>)

class AsdComputationTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its _data slot by name and runs the test once per row, so both
    // must be renamed together.
    void workedExamples_data();
    void workedExamples();
    void unusableWindowsGiveNoResult_data();
    void unusableWindowsGiveNoResult();
    void evenIntervalCountUsesMeanOfMiddleIntervals();
    void lengthLimits();
    void usesOnlyTheLatestSamples();
    void matchesDirectTransform_data();
    void matchesDirectTransform();
    void cachedPlansStayCorrectAcrossLengths();
    void allZeroInputIsAnEmptySpectrum();
    void nearestValue_data();
    void nearestValue();
    void nearestValueRejectsBadArrays();
};

void AsdComputationTest::workedExamples_data() {
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<std::vector<double>>("frequencies");
    QTest::addColumn<std::vector<double>>("asd");
    QTest::newRow("even length keeps Nyquist bin unscaled")
        << QVector<double>{0, 0.1, 0.2, 0.3} << QVector<double>{1, 2, 3, 4}
        << std::vector<double>{2.5, 5.0} << std::vector<double>{0.2236068, 0.2236068};
    // With five points the weights are 0, 0.5, 1, 0.5, 0 and the top bin lies at 4 Hz, below the
    // Nyquist frequency of 5 Hz, so both bins carry the root of 2.
    QTest::newRow("odd length scales every bin")
        << QVector<double>{0, 0.1, 0.2, 0.3, 0.4} << QVector<double>{1, 2, 3, 4, 5}
        << std::vector<double>{2.0, 4.0} << std::vector<double>{0.3472767, 0.2146288};
}

void AsdComputationTest::workedExamples() {
    QFETCH(QVector<double>, times);
    QFETCH(QVector<double>, values);
    QFETCH(std::vector<double>, frequencies);
    QFETCH(std::vector<double>, asd);
    const auto spectrum = calculate_asd(make_samples(times, values), times.size());
    QVERIFY(spectrum);
    compare_relative(spectrum->frequencies, frequencies, 1e-12);
    // The expected values are rounded to seven decimals.
    QCOMPARE(spectrum->values.size(), asd.size());
    for (std::size_t i = 0; i < asd.size(); ++i) {
        // Half a unit of the seventh decimal is the largest error that rounding the table can
        // cause.
        QVERIFY2(std::abs(spectrum->values[i] - asd[i]) <= 0.5e-7,
                 qPrintable(QString::number(spectrum->values[i], 'g', 17)));
    }
}

void AsdComputationTest::unusableWindowsGiveNoResult_data() {
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<bool>("computable");
    const QVector<double> ramp{1, 2, 3, 4};
    // The intervals are 10, 10.5 and 10, so the median is 10 and the largest deviation exactly
    // 0.5. In the next row 10.6 is 6 % off the median; measured against the mean of 10.2 it would
    // be 3.9 % off and pass.
    QTest::newRow("deviation equal to 5 % passes")
        << QVector<double>{0, 10, 20.5, 30.5} << ramp << true;
    QTest::newRow("deviation beyond 5 % fails")
        << QVector<double>{0, 10, 20.6, 30.6} << ramp << false;
    QTest::newRow("repeated time") << QVector<double>{0, 1, 1, 2} << ramp << false;
    QTest::newRow("time going back") << QVector<double>{0, 2, 1, 3} << ramp << false;
    QTest::newRow("invalid reading")
        << QVector<double>{0, 1, 2, 3} << QVector<double>{1, NaN, 3, 4} << false;
    QTest::newRow("infinite value")
        << QVector<double>{0, 1, 2, 3} << QVector<double>{1, 2, INF, 4} << false;
    QTest::newRow("infinite time") << QVector<double>{0, 1, 2, INF} << ramp << false;
}

void AsdComputationTest::unusableWindowsGiveNoResult() {
    QFETCH(QVector<double>, times);
    QFETCH(QVector<double>, values);
    QFETCH(bool, computable);
    QCOMPARE(calculate_asd(make_samples(times, values), 4).has_value(), computable);
}

void AsdComputationTest::evenIntervalCountUsesMeanOfMiddleIntervals() {
    // Intervals 1, 1, 1.1, 1.1: only their middle mean 1.05 keeps all within 5 %.
    const auto spectrum = calculate_asd(make_samples({0, 1, 2, 3.1, 4.2}, {1, 3, 2, 5, 4}), 5);
    QVERIFY(spectrum);
    QVERIFY(!spectrum->frequencies.empty());
    // The interval estimate also sets the frequency scale: the first bin is 1 / (N * interval),
    // here 1 / 5.25.
    QCOMPARE(spectrum->frequencies.front(), 1.0 / (5 * 1.05));
}

void AsdComputationTest::lengthLimits() {
    const auto samples = uniform_samples(12, 0.004);
    QVERIFY(!calculate_asd(std::vector<AsdSample>(samples.begin(), samples.begin() + 3), 3));
    // Three is refused as a length even though twelve samples are at hand, and 13 is refused below
    // because one sample is lacking.
    QVERIFY(!calculate_asd(samples, 3));
    QVERIFY(calculate_asd(std::vector<AsdSample>(samples.begin(), samples.begin() + 4), 4));
    QVERIFY(calculate_asd(samples, 12));
    QVERIFY(!calculate_asd(samples, 13));
    QVERIFY(!calculate_asd(std::vector<AsdSample>{}, 8));

    const auto even = calculate_asd(samples, 8);
    QVERIFY(even);
    QCOMPARE(even->frequencies.size(), std::size_t(4));
    QCOMPARE(even->frequencies.back(), 0.5 / 0.004);
    const auto odd = calculate_asd(samples, 9);
    QVERIFY(odd);
    // Nine points give as many bins as eight, but the last one lies at 4 / (9 * 0.004), about 111
    // Hz, instead of 125 Hz.
    QCOMPARE(odd->frequencies.size(), std::size_t(4));
}

void AsdComputationTest::usesOnlyTheLatestSamples() {
    // An invalid reading and a time jump before the last N do not matter.
    auto samples = uniform_samples(40, 0.01);
    samples[3].second = NaN;
    samples[5].first = 1e6;
    const std::vector<AsdSample> tail(samples.end() - 32, samples.end());
    const auto from_tail = calculate_asd(tail, 32);
    QVERIFY(from_tail);

    const auto from_stream = calculate_asd(samples, 32);
    QVERIFY(from_stream);
    QCOMPARE(from_stream->values, from_tail->values);

    // A ring buffer that has wrapped gives the same spectrum.
    RingBuffer<AsdSample> ring(35);
    for (const auto& sample : samples) ring.append(sample);
    const auto from_ring = calculate_asd(ring, 32);
    QVERIFY(from_ring);
    QCOMPARE(from_ring->frequencies, from_tail->frequencies);
    QCOMPARE(from_ring->values, from_tail->values);

    // Spoiling one of the last N suppresses the spectrum.
    samples[10].second = NaN;
    QVERIFY(!calculate_asd(samples, 32));
}

void AsdComputationTest::matchesDirectTransform_data() {
    QTest::addColumn<int>("n");
    QTest::newRow("small prime") << 7;
    QTest::newRow("power of two") << 16;
    QTest::newRow("odd composite") << 45;
    QTest::newRow("prime") << 97;
    QTest::newRow("prime over a thousand") << 1009;
    QTest::newRow("even with a large prime factor") << 2026;
    QTest::newRow("odd with a large prime factor") << 3 * 1013;
}

void AsdComputationTest::matchesDirectTransform() {
    QFETCH(int, n);
    const double dt = 0.004;
    // Seeding with n gives each row its own noise while keeping it repeatable.
    const auto samples = uniform_samples(n, dt, static_cast<unsigned>(n));
    const auto spectrum = calculate_asd(samples, n);
    QVERIFY(spectrum);
    const Spectrum expected = direct_asd(samples, dt);
    // calculate_asd is not told dt and has to derive it from the sample times, whose rounding
    // calls for a looser limit than in the worked examples.
    compare_relative(spectrum->frequencies, expected.frequencies, 1e-9);
    compare_relative(spectrum->values, expected.values, 1e-7);
}

void AsdComputationTest::cachedPlansStayCorrectAcrossLengths() {
    const auto samples = uniform_samples(64, 0.01);
    const auto first = calculate_asd(samples, 20);
    QVERIFY(first);
    // More lengths than any cache holds, then the first length again.
    for (int n = 21; n < 40; ++n) QVERIFY(calculate_asd(samples, n));
    const auto again = calculate_asd(samples, 20);
    QVERIFY(again);
    QCOMPARE(again->values, first->values);
    // Equality with the first run shows repeatability only; the direct transform of the same 20
    // samples shows that the values are right as well.
    const std::vector<AsdSample> tail(samples.end() - 20, samples.end());
    compare_relative(again->values, direct_asd(tail, 0.01).values, 1e-7);
}

void AsdComputationTest::allZeroInputIsAnEmptySpectrum() {
    std::vector<AsdSample> samples;
    for (int i = 0; i < 16; ++i) samples.emplace_back(i * 0.1, 0.0);
    const auto spectrum = calculate_asd(samples, 16);
    // A result is present but has no bins, unlike an unusable window, which gives no result at
    // all.
    QVERIFY(spectrum);
    QVERIFY(spectrum->frequencies.empty());
    QVERIFY(spectrum->values.empty());
}

void AsdComputationTest::nearestValue_data() {
    QTest::addColumn<double>("target");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("frequency");
    // The spectrum searched is 1, 2, 3 with values 10, 20, 30. In rows where nothing is found the
    // last column is not read.
    QTest::newRow("closer to lower") << 1.4 << true << 1.0;
    QTest::newRow("closer to upper") << 1.6 << true << 2.0;
    QTest::newRow("tie goes to lower") << 1.5 << true << 1.0;
    QTest::newRow("first bin exactly") << 1.0 << true << 1.0;
    QTest::newRow("last bin exactly") << 3.0 << true << 3.0;
    QTest::newRow("below first") << 0.99 << false << 0.0;
    QTest::newRow("above last") << 3.01 << false << 0.0;
    QTest::newRow("not a number") << NaN << false << 0.0;
    QTest::newRow("infinite") << INF << false << 0.0;
}

void AsdComputationTest::nearestValue() {
    QFETCH(double, target);
    QFETCH(bool, found);
    QFETCH(double, frequency);
    const auto result = nearest_spectrum_value({1, 2, 3}, {10, 20, 30}, target);
    QCOMPARE(result.has_value(), found);
    if (found) {
        QCOMPARE(result->first, frequency);
        // Each value is ten times its frequency, so this catches a value taken from a neighbouring
        // bin.
        QCOMPARE(result->second, frequency * 10);
    }
}

void AsdComputationTest::nearestValueRejectsBadArrays() {
    QVERIFY(!nearest_spectrum_value({}, {}, 1.0));
    QVERIFY(!nearest_spectrum_value({1, 2}, {10}, 1.0));
}

// Runs without a GUI application, since only calculations are tested. The moc include that follows
// is needed because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(AsdComputationTest)
#include "test_asd_computation.moc"
