#include <QtTest>
#include <cmath>
#include <random>
#include <vector>

#include "asd_computation.h"
#include "band_noise.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double RATE_HZ = 1000.0;
constexpr int POINTS = 70000;
constexpr double RESOLUTION_HZ = RATE_HZ / POINTS;

// The three streams of a pair of sensors: a field common to both plus each sensor's own noise.
struct Pair {
    std::vector<AsdSample> a;
    std::vector<AsdSample> b;
    std::vector<AsdSample> difference;
};

Pair make_pair_of_sensors(double common_amplitude, double common_hz, double noise_sigma) {
    std::mt19937 generator(12345);
    std::normal_distribution<double> noise(0.0, noise_sigma);
    Pair pair;
    for (int i = 0; i < POINTS; ++i) {
        const double t = i / RATE_HZ;
        const double common = 49000.0 + common_amplitude * std::sin(2.0 * PI * common_hz * t);
        const double a = common + noise(generator);
        const double b = common + 2.5 + noise(generator);
        pair.a.emplace_back(t, a);
        pair.b.emplace_back(t, b);
        pair.difference.emplace_back(t, a - b);
    }
    return pair;
}

Spectrum spectrum_of(const std::vector<AsdSample>& samples) {
    const std::optional<Spectrum> spectrum = calculate_asd(samples, POINTS);
    return spectrum ? *spectrum : Spectrum{};
}

}  // namespace

class BandNoiseTest : public QObject {
    Q_OBJECT
private slots:
    void whiteNoiseGivesItsDensity();
    void sineGivesItsRms();
    void commonFieldCancelsInTheDifference();
    void unusableBands_data();
    void unusableBands();
    void bandEdgesOnBinsAreIn_data();
    void bandEdgesOnBinsAreIn();
    void rejectionSpectrumSkipsBinsNotInAllThree();
};

void BandNoiseTest::whiteNoiseGivesItsDensity() {
    // White noise of standard deviation sigma sampled at fs has the one-sided density
    // sigma * sqrt(2 / fs); over a band of width W its RMS is that density times sqrt(W).
    const double sigma = 0.02;
    const Pair pair = make_pair_of_sensors(0.0, 1.0, sigma);
    const double density = sigma * std::sqrt(2.0 / RATE_HZ);
    const std::optional<BandNoise> band =
        band_noise(spectrum_of(pair.a), RESOLUTION_HZ, 10.0, 110.0);
    QVERIFY(band);
    // 7001 bin centres from 10 Hz to 110 Hz; a band edge may fall a rounding either side of one.
    QVERIFY(std::abs(band->bin_count - 7001) <= 2);
    // The mean of an ASD over many bins sits a little under the RMS density (Rayleigh mean).
    QVERIFY2(std::abs(band->rms_nt / (density * std::sqrt(100.0)) - 1.0) < 0.03,
             qPrintable(QString::number(band->rms_nt)));
    QVERIFY2(band->mean_asd < density && band->mean_asd > 0.8 * density,
             qPrintable(QString::number(band->mean_asd)));
}

void BandNoiseTest::sineGivesItsRms() {
    // A sine of amplitude A has the RMS A / sqrt(2): all of it inside a band around its
    // frequency, none of it in a band far away.
    const Pair pair = make_pair_of_sensors(0.3, 25.0, 1e-6);
    const Spectrum a = spectrum_of(pair.a);
    const std::optional<BandNoise> around = band_noise(a, RESOLUTION_HZ, 24.0, 26.0);
    QVERIFY(around);
    QVERIFY2(std::abs(around->rms_nt - 0.3 / std::sqrt(2.0)) < 0.003,
             qPrintable(QString::number(around->rms_nt)));
    const std::optional<BandNoise> far = band_noise(a, RESOLUTION_HZ, 100.0, 200.0);
    QVERIFY(far);
    QVERIFY(far->rms_nt < 0.001);
}

void BandNoiseTest::commonFieldCancelsInTheDifference() {
    // A 2 nT common sine at 5 Hz over 0.02 nT noise per sensor: in the band around 5 Hz each
    // sensor shows the sine, the difference only its noise (sqrt(2) times one sensor's).
    const double sigma = 0.02;
    const Pair pair = make_pair_of_sensors(2.0, 5.0, sigma);
    const auto band = [](const std::vector<AsdSample>& samples) {
        return band_noise(spectrum_of(samples), RESOLUTION_HZ, 4.0, 6.0);
    };
    const std::optional<BandNoise> a = band(pair.a);
    const std::optional<BandNoise> b = band(pair.b);
    const std::optional<BandNoise> d = band(pair.difference);
    QVERIFY(a && b && d);
    const double sine_rms = 2.0 / std::sqrt(2.0);
    const double difference_rms =
        std::sqrt(2.0) * sigma * std::sqrt(2.0 / RATE_HZ) * std::sqrt(2.0);
    const double expected_db = 20.0 * std::log10(sine_rms / difference_rms);
    const std::optional<double> rejection = common_mode_rejection_db(*a, *b, *d);
    QVERIFY(rejection);
    // The noise estimate over a 2 Hz band is good to a few percent: well under 1 dB.
    QVERIFY2(std::abs(*rejection - expected_db) < 1.0,
             qPrintable(QStringLiteral("%1 dB, expected %2 dB").arg(*rejection).arg(expected_db)));

    const Spectrum curve =
        rejection_spectrum(spectrum_of(pair.a), spectrum_of(pair.b), spectrum_of(pair.difference));
    QVERIFY(!curve.frequencies.empty());
    const auto at_5_hz =
        std::min_element(curve.frequencies.begin(), curve.frequencies.end(),
                         [](double x, double y) { return std::abs(x - 5.0) < std::abs(y - 5.0); });
    const double peak = curve.values[std::size_t(at_5_hz - curve.frequencies.begin())];
    QVERIFY2(peak > 40.0, qPrintable(QString::number(peak)));
}

void BandNoiseTest::unusableBands_data() {
    QTest::addColumn<double>("resolution");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("reversed") << 1.0 << 5.0 << 2.0;
    QTest::newRow("between two bins") << 1.0 << 2.2 << 2.8;
    QTest::newRow("above every bin") << 1.0 << 10.0 << 20.0;
    QTest::newRow("zero resolution") << 0.0 << 1.0 << 3.0;
    QTest::newRow("not a number") << 1.0 << std::nan("") << 3.0;
}

void BandNoiseTest::unusableBands() {
    QFETCH(double, resolution);
    QFETCH(double, low);
    QFETCH(double, high);
    const Spectrum spectrum{{1.0, 2.0, 3.0, 4.0}, {1.0, 1.0, 1.0, 1.0}};
    QVERIFY(!band_noise(spectrum, resolution, low, high));
}

void BandNoiseTest::bandEdgesOnBinsAreIn_data() {
    QTest::addColumn<double>("resolution");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("bins");
    // Δf measured from the sample intervals carries rounding: the live view and the review find
    // 0.25 Hz a hair above and below. Bins k = 1 … 400 at k·Δf.
    for (const auto& [name, resolution] :
         {std::pair<const char*, double>{"live grid", 0.25000000000058},
          std::pair<const char*, double>{"review grid", 0.24999999999969}}) {
        const QByteArray grid(name);
        QTest::newRow(grid + ", both edges on bins") << resolution << 50.0 << 60.0 << 41;
        QTest::newRow(grid + ", low edge on a bin") << resolution << 50.0 << 59.9 << 40;
        QTest::newRow(grid + ", high edge on a bin") << resolution << 50.1 << 60.0 << 40;
        QTest::newRow(grid + ", edges a millionth of a bin inside")
            << resolution << 50.0 + 1e-7 << 60.0 - 1e-7 << 41;
        QTest::newRow(grid + ", edges a thousandth of a bin inside")
            << resolution << 50.0 + 2.5e-4 << 60.0 - 2.5e-4 << 39;
        QTest::newRow(grid + ", one bin") << resolution << 50.0 << 50.0 << 1;
        QTest::newRow(grid + ", first bin") << resolution << 0.0 << 0.25 << 1;
        QTest::newRow(grid + ", last bin") << resolution << 100.0 << 200.0 << 1;
    }
}

void BandNoiseTest::bandEdgesOnBinsAreIn() {
    QFETCH(double, resolution);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, bins);
    Spectrum spectrum;
    for (int k = 1; k <= 400; ++k) {
        spectrum.frequencies.push_back(k * resolution);
        spectrum.values.push_back(2.0);
    }
    const std::optional<BandNoise> noise = band_noise(spectrum, resolution, low, high);
    QVERIFY(noise);
    QCOMPARE(noise->bin_count, bins);
    QVERIFY(std::abs(noise->rms_nt - 2.0 * std::sqrt(bins * resolution)) < 1e-12);
}

void BandNoiseTest::rejectionSpectrumSkipsBinsNotInAllThree() {
    const Spectrum a{{1.0, 2.0, 3.0, 4.0}, {2.0, 2.0, 2.0, 2.0}};
    const Spectrum b{{1.0, 3.0, 4.0}, {4.0, 4.0, 4.0}};
    const Spectrum d{{1.0, 2.0, 3.0}, {0.03, 0.03, 0.3}};
    const Spectrum curve = rejection_spectrum(a, b, d);
    QCOMPARE(curve.frequencies, (std::vector<double>{1.0, 3.0}));
    QCOMPARE(curve.values.size(), std::size_t(2));
    QVERIFY(std::abs(curve.values[0] - 40.0) < 1e-9);
    QVERIFY(std::abs(curve.values[1] - 20.0) < 1e-9);
}

QTEST_APPLESS_MAIN(BandNoiseTest)
#include "test_band_noise.moc"
