/*
 * Feeds a SortedWindow a repeatable pseudo-random stream and, after each append, compares its size
 * and middle pair with a plain deque of the latest values, sorted from scratch. The data rows vary
 * capacity and spread, so windows of one, odd and even size are checked while filling and once
 * values drop out. A second test checks that clear leaves nothing behind.
 */
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "sorted_window.h"

// The window's middle values are those of sorting its latest values afresh.
class SortedWindowTest : public QObject {
    Q_OBJECT
private slots:
    void middleValuesFollowTheLatestValues_data();
    void middleValuesFollowTheLatestValues();
    void clearStartsAfresh();
};

void SortedWindowTest::middleValuesFollowTheLatestValues_data() {
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("spread");
    QTest::newRow("one value") << 1 << 50;
    QTest::newRow("odd window, many repeats") << 5 << 3;
    QTest::newRow("even window, wide values") << 64 << 100000;
    QTest::newRow("even window, repeats") << 64 << 4;
}

void SortedWindowTest::middleValuesFollowTheLatestValues() {
    QFETCH(int, capacity);
    QFETCH(int, spread);
    SortedWindow<std::int64_t> window(static_cast<std::size_t>(capacity));
    std::deque<std::int64_t> latest;
    std::uint32_t state = 7;
    for (int i = 0; i < 1000; ++i) {
        state = state * 1664525u + 1013904223u;
        // The remainder is never negative, so a spread of 3 gives -1 to 1 and a spread of 4 gives
        // -2 to 1.
        const std::int64_t value = static_cast<std::int64_t>(state >> 8) % spread - spread / 2;
        window.append(value);
        latest.push_back(value);
        if (latest.size() > static_cast<std::size_t>(capacity)) latest.pop_front();

        std::vector<std::int64_t> sorted(latest.begin(), latest.end());
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        const auto [lower, upper] = window.middle_values();
        QCOMPARE(window.size(), n);
        QCOMPARE(upper, sorted[n / 2]);
        // An odd count has one middle value, returned twice; of four values the pair is sorted[1]
        // and sorted[2].
        QCOMPARE(lower, n % 2 == 1 ? sorted[n / 2] : sorted[n / 2 - 1]);
    }
}

void SortedWindowTest::clearStartsAfresh() {
    SortedWindow<double> window(4);
    // Five values in a window of four, so clear is tried after one has been dropped.
    for (double value : {9.0, 8.0, 7.0, 6.0, 5.0}) window.append(value);
    window.clear();
    QVERIFY(window.empty());
    window.append(1.0);
    window.append(3.0);
    QCOMPARE(window.middle_values(), std::make_pair(1.0, 3.0));
}

QTEST_GUILESS_MAIN(SortedWindowTest)
#include "test_sorted_window.moc"
