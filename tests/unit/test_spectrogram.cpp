#include <QtTest>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "asd_spectrogram.h"
#include "recording_analysis.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double RATE_HZ = 1000.0;
constexpr double LINE_HZ = 50.0;
constexpr double LINE_NT = 1.0;
constexpr int POINTS = 1000;

// A recording's time axis and values as the review holds them: device timestamps in ms, the
// times in seconds they give, a white noise floor and, between line_from_s and line_to_s, a sine.
struct Synthetic {
    std::vector<std::uint64_t> timestamps_ms;
    std::vector<double> times_s;
    std::vector<double> values;

    void add(std::uint64_t timestamp_ms, double line_from_s, double line_to_s,
             std::mt19937& random) {
        std::normal_distribution<double> noise(0.0, 0.01);
        const double t = timestamp_ms / RATE_HZ;
        timestamps_ms.push_back(timestamp_ms);
        times_s.push_back(t);
        const bool line = t >= line_from_s && t < line_to_s;
        values.push_back(noise(random) + (line ? LINE_NT * std::sin(2.0 * PI * LINE_HZ * t) : 0.0));
    }
};

// The ASD of a sine of amplitude a on a bin, under the symmetric Hann window of n points.
double line_asd(double amplitude, int n, double rate_hz) {
    return amplitude * std::sqrt((n - 1) / (3.0 * rate_hz));
}

}  // namespace

class SpectrogramTest : public QObject {
    Q_OBJECT
private slots:
    void lineShowsWhereAndAtTheFrequencyItIsPresent_data();
    void lineShowsWhereAndAtTheFrequencyItIsPresent();
    void segmentsStartAgainAfterAGap_data();
    void segmentsStartAgainAfterAGap();
};

void SpectrogramTest::lineShowsWhereAndAtTheFrequencyItIsPresent_data() {
    QTest::addColumn<int>("max_columns");
    QTest::addColumn<int>("max_rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("a segment per column, a bin per row") << 1000 << 1000 << 20 << 500;
    QTest::newRow("four segments per column") << 5 << 1000 << 5 << 500;
    QTest::newRow("ten bins per row") << 1000 << 50 << 20 << 50;
}

void SpectrogramTest::lineShowsWhereAndAtTheFrequencyItIsPresent() {
    QFETCH(int, max_columns);
    QFETCH(int, max_rows);
    QFETCH(int, columns);
    QFETCH(int, rows);
    // 20 s at 1 kHz; the 50 Hz line is there from 8 s to 12 s only.
    std::mt19937 random(7);
    Synthetic recording;
    for (std::uint64_t ms = 0; ms < 20000; ++ms) recording.add(ms, 8.0, 12.0, random);
    const Spectrogram spectrogram = compute_spectrogram(
        recording.times_s, recording.values, find_gaps(recording.timestamps_ms).starts, 0,
        recording.times_s.size(), POINTS, 0.0, 20.0, 1.0 / RATE_HZ, max_columns, max_rows);
    QCOMPARE(spectrogram.columns, columns);
    QCOMPARE(spectrogram.rows, rows);
    QCOMPARE(spectrogram.used_segments, 20);
    QCOMPARE(spectrogram.skipped_segments, 0);
    QCOMPARE(spectrogram.resolution_hz, 1.0);
    const int line_row = spectrogram.row_of(LINE_HZ);
    QVERIFY(line_row >= 0);
    const double expected = line_asd(LINE_NT, POINTS, RATE_HZ);
    for (int segment = 0; segment < 20; ++segment) {
        const int column = spectrogram.column_of(segment + 0.5);
        const bool line = segment >= 8 && segment < 12;
        const double value = spectrogram.value(column, line_row);
        if (line) {
            QVERIFY2(std::abs(value - expected) < 0.01 * expected,
                     qPrintable(QStringLiteral("segment %1: %2").arg(segment).arg(value)));
            // The column's strongest row is the line's.
            int strongest = 0;
            for (int r = 1; r < spectrogram.rows; ++r) {
                if (spectrogram.value(column, r) > spectrogram.value(column, strongest))
                    strongest = r;
            }
            QCOMPARE(strongest, line_row);
            QVERIFY(std::abs(spectrogram.row_frequency_hz(strongest) - LINE_HZ) <=
                    0.5 * (spectrogram.high_hz - spectrogram.low_hz) / spectrogram.rows);
        } else {
            // The noise floor, hundreds of times lower.
            QVERIFY2(value < 0.01 * expected,
                     qPrintable(QStringLiteral("segment %1: %2").arg(segment).arg(value)));
        }
    }
}

void SpectrogramTest::segmentsStartAgainAfterAGap_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("used");
    // Cut from the first row on, the second segment would bridge the gap and the third would
    // fall short of the end.
    QTest::newRow("a segment and a half, then one") << 1500 << 1000 << 2;
    QTest::newRow("two stretches shorter than a segment") << 600 << 600 << 0;
}

void SpectrogramTest::segmentsStartAgainAfterAGap() {
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, used);
    std::mt19937 random(3);
    Synthetic recording;
    for (int i = 0; i < before; ++i) recording.add(std::uint64_t(i), 0.0, 100.0, random);
    // Half a second without pairs.
    const std::uint64_t resumed = std::uint64_t(before) + 500;
    for (int i = 0; i < after; ++i) recording.add(resumed + std::uint64_t(i), 0.0, 100.0, random);
    const RecordingGaps gaps = find_gaps(recording.timestamps_ms);
    QCOMPARE(gaps.starts.size(), std::size_t(1));
    const Spectrogram spectrogram = compute_spectrogram(
        recording.times_s, recording.values, gaps.starts, 0, recording.times_s.size(), POINTS,
        recording.times_s.front(), recording.times_s.back(), 1.0 / RATE_HZ, 1000, 1000);
    QCOMPARE(spectrogram.used_segments, used);
    QCOMPARE(spectrogram.skipped_segments, 0);
    if (used == 0) {
        QVERIFY(spectrogram.values.empty());
        return;
    }
    // The segment after the gap starts at its first row: its column shows the line whole.
    const double after_gap = recording.times_s[std::size_t(before)] + 0.5;
    const double value =
        spectrogram.value(spectrogram.column_of(after_gap), spectrogram.row_of(LINE_HZ));
    const double expected = line_asd(LINE_NT, POINTS, RATE_HZ);
    QVERIFY2(std::abs(value - expected) < 0.01 * expected, qPrintable(QString::number(value)));
}

QTEST_MAIN(SpectrogramTest)
#include "test_spectrogram.moc"
