/*
 * Checks the numerical side of recording analysis on data made in memory: finding gaps in device
 * timestamps, averaging spectra over segments, and answering minimum and maximum over a range. The
 * gap cases are a table of timestamps with the expected interval and gap starts. The spectrum test
 * plants one time hole and one invalid sample in a known sine and counts the segments left. The
 * pyramid test compares its answers with a direct scan over many random ranges.
 */
#include <QtTest>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "min_max_pyramid.h"
#include "recording_analysis.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double PI = 3.14159265358979323846;

using Timestamps = std::vector<std::uint64_t>;
using Indices = std::vector<std::size_t>;

}  // namespace

// One declaration serves both: std::uint64_t and std::size_t are the same type here.
static_assert(std::is_same_v<Timestamps, Indices>);
Q_DECLARE_METATYPE(Timestamps)

class RecordingAnalysisTest : public QObject {
    Q_OBJECT
private slots:
    void gaps_data();
    void gaps();
    void segmentsCrossingAGapAreSkipped();
    void pyramidAgreesWithAScan();
};

void RecordingAnalysisTest::gaps_data() {
    QTest::addColumn<Timestamps>("timestamps");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<Indices>("starts");
    QTest::newRow("steady 4 ms") << Timestamps{0, 4, 8, 12} << qint64(4) << Indices{};
    // A start is the index of the first row after the gap: 8 is followed by 16 where 12 was due,
    // and 16 stands at index 3.
    QTest::newRow("one pair missing") << Timestamps{0, 4, 8, 16, 20, 24} << qint64(4) << Indices{3};
    // The jump from 103 to 5 makes index 4 a start, while the interval stays at the usual step of
    // 1.
    QTest::newRow("re-sync jumps back")
        << Timestamps{100, 101, 102, 103, 5, 6, 7} << qint64(1) << Indices{4};
    QTest::newRow("counter wraps")
        << Timestamps{4294967294ULL, 4294967295ULL, 4294967296ULL, 4294967297ULL} << qint64(1)
        << Indices{};
    // From 4294967295 to 0 is a single step for a 32-bit counter, so it must not count as a jump
    // back.
    QTest::newRow("device wrap as parsed")
        << Timestamps{4294967294ULL, 4294967295ULL, 0, 1} << qint64(1) << Indices{};
    // A single row has no difference to measure, hence the interval of 0.
    QTest::newRow("one row") << Timestamps{7} << qint64(0) << Indices{};
}

void RecordingAnalysisTest::gaps() {
    QFETCH(Timestamps, timestamps);
    QFETCH(qint64, interval);
    QFETCH(Indices, starts);
    const RecordingGaps gaps = find_gaps(timestamps);
    QCOMPARE(gaps.sample_interval_ms, interval);
    QCOMPARE(gaps.starts, starts);
}

void RecordingAnalysisTest::segmentsCrossingAGapAreSkipped() {
    // Ten segments of 1000 samples at 1 ms holding a 50 Hz sine; a 3 ms hole falls into the
    // fourth segment and an invalid sample into the seventh.
    std::vector<double> times;
    std::vector<double> values;
    double t = 0.0;
    for (int i = 0; i < 10000; ++i) {
        // Added before the sample is stored, so samples 3499 and 3500 lie 4 ms apart. Index 3500
        // falls into the segment from 3000 to 3999.
        if (i == 3500) t += 0.003;
        times.push_back(t);
        values.push_back(i == 6200 ? NaN : 0.5 * std::sin(2.0 * PI * 50.0 * t));
        t += 0.001;
    }
    const SegmentAveragedSpectrum result = segment_averaged_asd(times, values, 0, 10000, 1000);
    QCOMPARE(result.used_segments, 8);
    QCOMPARE(result.skipped_segments, 2);
    // Segments of 1000 samples at 1 ms last one second, so the frequencies are 1 Hz apart and 50
    // Hz has an entry of its own.
    QCOMPARE(result.spectrum.frequencies.size(), std::size_t(500));
    // The sine stands out at 50 Hz in the average.
    const auto peak =
        std::max_element(result.spectrum.values.begin(), result.spectrum.values.end());
    QCOMPARE(result.spectrum.frequencies[std::size_t(peak - result.spectrum.values.begin())], 50.0);

    // A stretch shorter than one segment gives nothing; an empty one too.
    QCOMPARE(segment_averaged_asd(times, values, 0, 999, 1000).used_segments, 0);
    QCOMPARE(segment_averaged_asd(times, values, 500, 500, 1000).spectrum.values.size(),
             std::size_t(0));
}

void RecordingAnalysisTest::pyramidAgreesWithAScan() {
    // The fixed seed repeats the same values and ranges on each run, so a failure can be
    // reproduced.
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(49000.0, 3.0);
    // An odd length, so blocks of any even size cannot fill it exactly and the last one is
    // partial.
    std::vector<double> values(100003);
    for (double& value : values) value = noise(generator);
    // A gap of invalid samples wider than the largest block in one place, single ones elsewhere.
    for (std::size_t i = 40000; i < 40300; ++i) values[i] = NaN;
    values[17] = NaN;
    values[99999] = std::numeric_limits<double>::infinity();
    const MinMaxPyramid pyramid(values);

    // The upper bound is inclusive, so an index may be one past the last value, as a half-open
    // range needs.
    std::uniform_int_distribution<std::size_t> index(0, values.size());
    for (int trial = 0; trial < 2000; ++trial) {
        std::size_t begin = index(generator);
        // Every tenth range is short, 0 to 36 values. Trial 40 takes 3, trial 370 takes none, and
        // the end may pass the last value, which is why the scan limits it.
        std::size_t end = trial % 10 == 0 ? begin + trial % 37 : index(generator);
        if (end < begin) std::swap(begin, end);
        double low = NaN;
        double high = NaN;
        for (std::size_t i = begin; i < std::min(end, values.size()); ++i) {
            if (!std::isfinite(values[i])) continue;
            // fmin and fmax ignore a NaN operand, so the first finite value replaces the starting
            // NaN.
            low = std::fmin(low, values[i]);
            high = std::fmax(high, values[i]);
        }
        const auto [got_low, got_high] = pyramid.range(begin, end);
        // low is still NaN only if the range held no finite value, and then high is too.
        if (std::isnan(low)) {
            QVERIFY(std::isnan(got_low) && std::isnan(got_high));
        } else {
            QCOMPARE(got_low, low);
            QCOMPARE(got_high, high);
        }
    }
    // All 280 samples lie inside the invalid stretch, so there is no minimum or maximum to report.
    const auto [gap_low, gap_high] = pyramid.range(40010, 40290);
    QVERIFY(std::isnan(gap_low) && std::isnan(gap_high));
}

QTEST_APPLESS_MAIN(RecordingAnalysisTest)
#include "test_recording_analysis.moc"
