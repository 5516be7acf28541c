/*
 * Runs decimate_to_columns over series of points and checks that what is left draws the same
 * picture: in each column the smallest and largest value, the series' first and last samples, and
 * one NaN per run of gaps. The caller supplies two functions, one from a key to its column and one
 * from a column to the key where it ends, and the two must agree. Tabled rows pin exact outputs, a
 * long noisy series is checked against extremes worked out separately, and a last test uses
 * columns of growing width.
 */
#include <QtTest>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "column_decimator.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct Point {
    double key = 0.0;
    double value = 0.0;
};
using Points = std::vector<Point>;

// Unit-wide columns: [0, 1) is column 0, [1, 2) column 1, ...
Points decimate(const Points& input) {
    Points output;
    // floor rather than a bare cast, which rounds towards zero and would put -0.5 in column 0
    // together with 0.5. The second function gives the first key past the column, so column 0 ends
    // at 1.
    decimate_to_columns(
        input.cbegin(), input.cend(), output,
        [](double key) { return static_cast<long>(std::floor(key)); },
        [](long column) { return static_cast<double>(column + 1); });
    return output;
}

// Keys and values are compared exactly, since the output should hold samples of the input and not
// computed ones. NaN is unequal to itself, so two NaN values need their own test to count as the
// same gap.
bool same(const Points& a, const Points& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool values_equal =
            a[i].value == b[i].value || (std::isnan(a[i].value) && std::isnan(b[i].value));
        if (a[i].key != b[i].key || !values_equal) return false;
    }
    return true;
}

// Gives the actual points when a row fails, as QVERIFY2 prints only the text it is handed.
QString describe(const Points& points) {
    QStringList parts;
    for (const Point& p : points) parts << QStringLiteral("(%1, %2)").arg(p.key).arg(p.value);
    return parts.join(QStringLiteral(" "));
}

}  // namespace

// addColumn and QFETCH carry Points through Qt's meta-type system, which needs this declaration,
// placed outside any namespace.
Q_DECLARE_METATYPE(Points)

class ColumnDecimatorTest : public QObject {
    Q_OBJECT
private slots:
    void reduces_to_extremes_data();
    void reduces_to_extremes();
    void keeps_every_column_extreme_of_a_long_noisy_series();
    void follows_uneven_columns();
};

void ColumnDecimatorTest::reduces_to_extremes_data() {
    QTest::addColumn<Points>("input");
    QTest::addColumn<Points>("expected");
    QTest::newRow("empty") << Points{} << Points{};
    QTest::newRow("one sample per column passes unchanged")
        << Points{{0.5, 3}, {1.5, 1}, {2.5, 2}} << Points{{0.5, 3}, {1.5, 1}, {2.5, 2}};
    // First and last samples are no extremes here, yet start and end the line.
    QTest::newRow("minimum before maximum, first and last kept")
        << Points{{0.0, 5}, {0.2, 1}, {0.4, 9}, {0.6, 3}, {0.8, 4}}
        << Points{{0.0, 5}, {0.2, 1}, {0.4, 9}, {0.8, 4}};
    // In column 1 the 4 goes although it is the column's first sample: only the extremes 2 and 6
    // stay, in key order. The 5 stays because it ends the series.
    QTest::newRow("maximum before minimum keeps that order")
        << Points{{0.0, 8}, {0.5, 1}, {1.0, 4}, {1.3, 2}, {1.6, 6}, {1.9, 5}}
        << Points{{0.0, 8}, {0.5, 1}, {1.3, 2}, {1.6, 6}, {1.9, 5}};
    QTest::newRow("inner samples of a middle column drop")
        << Points{{0.0, 0}, {1.0, 5}, {1.2, 6}, {1.4, 4}, {1.6, 5}, {2.0, 0}}
        << Points{{0.0, 0}, {1.2, 6}, {1.4, 4}, {2.0, 0}};
    // Minimum and maximum are the same value here, so the first sample stands for both.
    QTest::newRow("a flat column gives one point")
        << Points{{0.0, 2}, {0.3, 2}, {0.6, 2}, {1.0, 7}} << Points{{0.0, 2}, {1.0, 7}};
    // Taken as one column, the extremes would be 3 and 0 with a line drawn across the gap. Each
    // side keeps its own pair instead.
    QTest::newRow("a gap inside a column splits it")
        << Points{{0.0, 1}, {0.2, 3}, {0.4, NaN}, {0.6, 2}, {0.8, 0}}
        << Points{{0.0, 1}, {0.2, 3}, {0.4, NaN}, {0.6, 2}, {0.8, 0}};
    // The break keeps the key of the first gap, 1.5; the two after it add nothing to the drawing.
    QTest::newRow("a run of gaps is one break")
        << Points{{0.5, 1}, {1.5, NaN}, {2.5, NaN}, {3.5, NaN}, {4.5, 2}}
        << Points{{0.5, 1}, {1.5, NaN}, {4.5, 2}};
    // An infinite sample comes out as NaN at its own key. Kept as a maximum, it would hide the
    // column's real one.
    QTest::newRow("infinities are gaps, never extremes")
        << Points{{0.0, 1}, {0.1, INF}, {0.2, 2}, {0.3, -INF}, {0.4, 3}}
        << Points{{0.0, 1}, {0.1, NaN}, {0.2, 2}, {0.3, NaN}, {0.4, 3}};
    QTest::newRow("leading and trailing gaps stay")
        << Points{{0.0, NaN}, {0.5, 4}, {0.7, 6}, {1.0, NaN}}
        << Points{{0.0, NaN}, {0.5, 4}, {0.7, 6}, {1.0, NaN}};
}

void ColumnDecimatorTest::reduces_to_extremes() {
    QFETCH(Points, input);
    QFETCH(Points, expected);
    const Points output = decimate(input);
    QVERIFY2(same(output, expected), qPrintable(describe(output)));
}

// Per column the drawn span must be exactly the data's: the same smallest and largest finite
// value, taken from samples of that column, in ascending key order, at most four points.
void ColumnDecimatorTest::keeps_every_column_extreme_of_a_long_noisy_series() {
    // The fixed seed makes each run see the same series, so a failure can be repeated.
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    Points input;
    for (int i = 0; i < 20000; ++i) {
        // About 73 samples fall in each unit column, and the 20000 samples fill 274 columns.
        const double key = i * 0.0137;
        // Single gaps at every multiple of 997, the very first sample among them, and one run of
        // 39 samples, 12001 to 12039, which covers about half a column.
        const bool gap = i % 997 == 0 || (i > 12000 && i < 12040);
        input.push_back({key, gap ? NaN : std::sin(key) + noise(random)});
    }
    const Points output = decimate(input);

    std::map<long, std::pair<double, double>> expected;
    for (const Point& p : input) {
        if (!std::isfinite(p.value)) continue;
        const long column = static_cast<long>(std::floor(p.key));
        // try_emplace leaves an existing entry alone, so the first finite sample sets both ends of
        // the span and later ones can only widen it.
        auto [it, added] = expected.try_emplace(column, p.value, p.value);
        if (!added) {
            it->second.first = std::min(it->second.first, p.value);
            it->second.second = std::max(it->second.second, p.value);
        }
    }
    std::map<long, std::pair<double, double>> drawn;
    std::map<long, int> counts;
    for (std::size_t i = 0; i < output.size(); ++i) {
        // Checked before gaps are skipped, so the keys of the NaN points must be in order too.
        if (i > 0) QVERIFY(output[i].key >= output[i - 1].key);
        if (std::isnan(output[i].value)) continue;
        const long column = static_cast<long>(std::floor(output[i].key));
        auto [it, added] = drawn.try_emplace(column, output[i].value, output[i].value);
        if (!added) {
            it->second.first = std::min(it->second.first, output[i].value);
            it->second.second = std::max(it->second.second, output[i].value);
        }
        ++counts[column];
    }
    // Exact equality of the maps covers three things: no column lost, none made up, and both
    // extremes unchanged to the last bit.
    QCOMPARE(drawn, expected);
    // A column split by a gap holds a pair on each side of it (no column here holds two
    // gaps); the series' first and last samples add one each.
    for (const auto& [column, count] : counts)
        QVERIFY2(count <= 5, qPrintable(QString::number(column)));
    // The bound is 1000 points. Two per column make 548, and the 22 breaks with the extra pairs
    // beside them add fewer than 70.
    QVERIFY(output.size() < input.size() / 20);
    // Every gap of the input is still a break in the output.
    int input_gaps = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Counts runs, not samples: a NaN counts only if the one before it is not NaN. Testing i
        // == 0 first keeps input[i - 1] from reading before the start.
        if (std::isnan(input[i].value) && (i == 0 || !std::isnan(input[i - 1].value))) ++input_gaps;
    }
    int output_gaps = 0;
    // Here every NaN counts, so a run that left two of them fails the comparison just as a lost
    // gap does.
    for (const Point& p : output) output_gaps += std::isnan(p.value) ? 1 : 0;
    QCOMPARE(output_gaps, input_gaps);
}

// A logarithmic axis: columns widen with the key. Each decade here is one column.
void ColumnDecimatorTest::follows_uneven_columns() {
    // Keys must be above zero, as log10 has no finite value at 0 to turn into a column.
    const Points input{{1, 5}, {2, 7}, {5, 6}, {10, 1}, {40, 3}, {90, 2}, {100, 4}, {500, 4}};
    Points output;
    decimate_to_columns(
        input.cbegin(), input.cend(), output,
        [](double key) { return static_cast<long>(std::floor(std::log10(key))); },
        [](long column) { return std::pow(10.0, static_cast<double>(column + 1)); });
    // The first decade keeps 5 and 7 and drops the 6, the second keeps 1 and 3 and drops the 2.
    // The third is flat and would give one point, but the sample at 500 also stays as the last of
    // the series.
    const Points expected{{1, 5}, {2, 7}, {10, 1}, {40, 3}, {100, 4}, {500, 4}};
    QVERIFY2(same(output, expected), qPrintable(describe(output)));
}

QTEST_APPLESS_MAIN(ColumnDecimatorTest)
#include "test_column_decimator.moc"
