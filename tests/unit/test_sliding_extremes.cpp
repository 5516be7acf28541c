/*
 * Compares SlidingExtremes with a plain pass over the same window after each of 3000 steps. In a
 * step a numbered value is pushed, the window's old end is dropped, and the range must equal the
 * smallest and largest finite value left. The numbers come from a fixed starting state, so a
 * failure repeats on every run.
 */
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "sliding_extremes.h"

// The window's extremes are those of a pass over its values, however it moves.
class SlidingExtremesTest : public QObject {
    Q_OBJECT
private slots:
    void extremesFollowTheWindow_data();
    void extremesFollowTheWindow();
};

void SlidingExtremesTest::extremesFollowTheWindow_data() {
    QTest::addColumn<int>("width");
    // Values are whole numbers from -spread/2 up; a spread of 4 gives only -2 to 1, hence many
    // equal extremes.
    QTest::addColumn<int>("spread");
    QTest::addColumn<int>("nan_every");
    QTest::newRow("narrow, many repeats") << 3 << 4 << 0;
    QTest::newRow("wide, distinct values") << 200 << 1000000 << 0;
    QTest::newRow("with gaps of invalid values") << 50 << 100 << 7;
    QTest::newRow("mostly invalid") << 4 << 100 << 2;
}

void SlidingExtremesTest::extremesFollowTheWindow() {
    QFETCH(int, width);
    QFETCH(int, spread);
    QFETCH(int, nan_every);
    SlidingExtremes extremes;
    std::vector<double> values;
    std::uint32_t state = 3;
    for (std::uint64_t n = 0; n < 3000; ++n) {
        state = state * 1664525u + 1013904223u;
        double value = double(state % std::uint32_t(spread)) - spread / 2;
        // A zero switches the gaps off and also avoids a modulo by zero. Other bits than the
        // lowest decide, so gaps are not tied simply to the value.
        if (nan_every > 0 && (state >> 8) % std::uint32_t(nan_every) == 0) {
            value = std::numeric_limits<double>::quiet_NaN();
        }
        values.push_back(value);
        extremes.push(n, value);
        // The window moves on by a varying step, as a plot's drops its oldest samples.
        const std::int64_t start = std::int64_t(n) + 1 - width - std::int64_t(n % 3);
        // The start is signed because it is negative at first. With width 3, steps 9, 10 and 11
        // give 7 and step 12 gives 10: the window stands still, then jumps, but never moves back.
        const auto first = std::uint64_t(std::max<std::int64_t>(0, start));
        extremes.drop_before(first);
        // Stays empty when the window holds no finite value; range() must then be empty too.
        std::optional<std::pair<double, double>> expected;
        for (std::uint64_t k = first; k <= n; ++k) {
            if (!std::isfinite(values[k])) continue;
            expected = expected ? std::make_pair(std::min(expected->first, values[k]),
                                                 std::max(expected->second, values[k]))
                                : std::make_pair(values[k], values[k]);
        }
        QCOMPARE(extremes.range(), expected);
    }
    extremes.clear();
    QVERIFY(!extremes.range());
}

QTEST_MAIN(SlidingExtremesTest)
#include "test_sliding_extremes.moc"
