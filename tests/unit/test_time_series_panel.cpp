/*
 * Feeds synthetic readings to a live TimeSeriesPanel and checks its axes, titles, labels, curves,
 * A − B pairing and drawing. Each test starts from a new panel made in init(), calls
 * add_measurement(), forces a redraw through refresh() and compares the result with times and
 * values worked out from the readings. The gate starts closed, so tests that need A − B pairs open
 * it with open_gate(). The panel is shown only where real painting or the window state matters.
 * One data-driven test leaves the curves aside and compares the pixels of fill_column_spans() with
 * plain rectangle fills.
 */
#include <qcustomplot.h>

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "axis_fit.h"
#include "peak_curve.h"
#include "theme.h"
#include "time_series_panel.h"

namespace {

// One curve sample, copied out of the plot's container by curve_points() so that it outlives the
// next redraw.
struct Point {
    double key;
    double value;
};

// A reading whose device timestamp and host arrival agree: t ms arrives at
// host time t / 1000 s, so its timeline time is (t - first t) / 1000.
NORVMeasurement reading(std::uint64_t timestamp_ms, double value_nt, bool valid = true) {
    NORVMeasurement measurement;
    measurement.value_nt = value_nt;
    // An invalid reading still carries a value and both times; the flag alone makes it a gap.
    measurement.valid = valid;
    measurement.timestamp_ms = timestamp_ms;
    measurement.host_time = static_cast<double>(timestamp_ms) / 1000.0;
    return measurement;
}

std::vector<Point> curve_points(QCPGraph* curve) {
    std::vector<Point> points;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
        points.push_back({it->key, it->value});
    }
    return points;
}

// NaN is unequal to itself, so a plain == would reject two matching gaps. Other values must agree
// exactly, without a tolerance.
bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Column spans of a curve across `columns` pixel columns starting at x = 20, `width` pixels wide,
// from the rows that y_range gives for each column; a column for which it gives nothing is left
// out (a gap in the data).
template <typename YRange>
QVector<QRect> column_spans(int columns, int width, YRange y_range) {
    QVector<QRect> spans;
    for (int c = 0; c < columns; ++c) {
        if (const std::optional<std::pair<int, int>> rows = y_range(c)) {
            // With width 2 the span of column c covers x = 20 + c and the pixel after it,
            // overlapping the next span by one; with width 1 it covers just its own column. Both
            // rows are included, hence the + 1: rows 30 to 34 are 5 pixels high.
            spans.append(QRect(20 + c - (width - 1) / 2, rows->first, width,
                               rows->second - rows->first + 1));
        }
    }
    return spans;
}

// The plot painter's legacy hint, deprecated by name.
constexpr QPainter::RenderHint HIGH_QUALITY_ANTIALIASING = QPainter::RenderHint(0x08);

// Painted as the plot paints: antialiasing hints on, clipped to an inner rectangle.
// Paints on an image (whose pixels a curve writes directly) or on a pixmap (filled through the
// painter), as a plot's paint buffers are one or the other.
QImage painted(const std::function<void(QPainter&)>& draw, bool on_pixmap = false) {
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    // Made from the black image, so both targets start out with the same pixels.
    QPixmap pixmap = QPixmap::fromImage(image);
    {
        // The inner scope ends the painter before the pixmap is converted or the image returned; a
        // pixmap must not be read back while a painter is still active on it.
        QPainter painter;
        if (on_pixmap) {
            painter.begin(&pixmap);
        } else {
            painter.begin(&image);
        }
        painter.setRenderHints(QPainter::Antialiasing | HIGH_QUALITY_ANTIALIASING |
                               QPainter::TextAntialiasing);
        // Covers x = 10 … 389 and y = 5 … 189 of the 400 × 200 picture, leaving a border in which
        // painting past the clip would show.
        painter.setClipRect(QRect(10, 5, 380, 185));
        draw(painter);
    }
    // Both paths return the same pixel format, so their pictures can be compared directly.
    return on_pixmap ? pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied)
                     : image;
}

}  // namespace

class TimeSeriesPanelTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startsEmptyOverDefaultWindow();
    void xRangeFollowsLatestTime_data();
    void xRangeFollowsLatestTime();
    void widerWindowShowsBufferedHistoryAgain();
    void valueLabelsUseGroupedThreeDecimals();
    void pairsExactTimestampsOnlyWhileGateOpen();
    void gateChangeClearsPendingAndClosingClearsDifference();
    void invalidPartnerGivesNanSampleAndGap();
    void missingTimestampClearsOnlyThatSensor();
    void stateLabelsAndTitles_data();
    void stateLabelsAndTitles();
    void clearRestartsTimeline();
    void valueAxisCoversFiniteSamplesAcrossGaps();
    void denseCurveIsDrawnWithGapAtInvalidStretch();
    void curvesMatchBufferAcrossOverflowAndWindowChanges();
    void backwardTimesAreDrawnInTimeOrder();
    void columnSpansFillExactlyTheirPixels_data();
    void columnSpansFillExactlyTheirPixels();
    void minimisedWindowKeepsDataButSkipsDrawing();

private:
    // Calls the redraw slot directly by name, so curves, axes and labels are up to date on the
    // next line.
    void refresh() { QMetaObject::invokeMethod(_panel, "_refresh_curves", Qt::DirectConnection); }
    // Reads plot A's time axis; startsEmptyOverDefaultWindow() checks that the difference plot's
    // axis agrees with it.
    QCPRange x_range() const { return _panel->plot_a()->axis(QCPAxis::atBottom)->range(); }
    void open_gate() { _panel->set_gradiometer_status(true, "Sensors aligned."); }

    TimeSeriesPanel* _panel = nullptr;
};

void TimeSeriesPanelTest::init() {
    // Not shown here, since most checks read data, axes and texts. Tests that look at painting or
    // at the window state call show() themselves.
    _panel = new TimeSeriesPanel();
    _panel->resize(1200, 900);
}

void TimeSeriesPanelTest::cleanup() {
    delete _panel;
    _panel = nullptr;
}

void TimeSeriesPanelTest::startsEmptyOverDefaultWindow() {
    refresh();
    QCOMPARE(x_range(), QCPRange(0.0, 10.0));
    // The linked axes follow the first plot.
    QCOMPARE(_panel->plot_difference()->axis(QCPAxis::atBottom)->range(), QCPRange(0.0, 10.0));
    QVERIFY(_panel->curve_a()->data()->isEmpty());
    QVERIFY(_panel->curve_b()->data()->isEmpty());
    QVERIFY(_panel->curve_difference()->data()->isEmpty());
    // A dash stands for a value that has not come yet, while the difference label names the closed
    // gate instead.
    QCOMPARE(_panel->value_a_label()->text(), QString("A: — nT"));
    QCOMPARE(_panel->value_difference_label()->text(),
             QString("A − B: not plotting — SYNC SENSORS"));
    QCOMPARE(_panel->title_a()->text(), QString("Sensor A — WAITING FOR MS TIMESTAMP"));
    QCOMPARE(_panel->title_b()->text(), QString("Sensor B — WAITING FOR MS TIMESTAMP"));
    QCOMPARE(_panel->title_difference()->text(),
             QString("Gradiometer A − B — NOT PLOTTING: Waiting for synchronized sensors. — "
                     "SYNC SENSORS"));
    QCOMPARE(_panel->title_difference()->textColor(), QColor(theme::GOLDEN_ROD));
    QCOMPARE(_panel->plot_difference_tooltip(), QString("Waiting for synchronized sensors."));
    // The time axis carries its numbers at the difference plot and not at plot A.
    QVERIFY(!_panel->plot_a()->axis(QCPAxis::atBottom)->tickLabels());
    QVERIFY(_panel->plot_difference()->axis(QCPAxis::atBottom)->tickLabels());
}

void TimeSeriesPanelTest::xRangeFollowsLatestTime_data() {
    QTest::addColumn<int>("latest_ms");
    QTest::addColumn<int>("window_index");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    // latest_ms counts from the first reading, and indices 0, 1 and 2 choose windows of 10, 30 and
    // 60 s. Until the latest time passes the window length the axis stays at 0 … window; after
    // that it ends at the latest time, so 25 s in a 10 s window shows 15 … 25.
    QTest::newRow("inside the first window") << 4000 << 0 << 0.0 << 10.0;
    QTest::newRow("exactly one window") << 10000 << 0 << 0.0 << 10.0;
    QTest::newRow("scrolled") << 25000 << 0 << 15.0 << 25.0;
    QTest::newRow("scrolled, 30 s window") << 45000 << 1 << 15.0 << 45.0;
    QTest::newRow("60 s window not yet full") << 25000 << 2 << 0.0 << 60.0;
}

void TimeSeriesPanelTest::xRangeFollowsLatestTime() {
    QFETCH(int, latest_ms);
    QFETCH(int, window_index);
    QFETCH(double, left);
    QFETCH(double, right);
    _panel->history_combo()->setCurrentIndex(window_index);
    // The first reading sets the origin of the timeline, the second alone moves the latest time.
    _panel->add_measurement("A", reading(100000, 1.0));
    _panel->add_measurement("A", reading(100000 + latest_ms, 1.0));
    refresh();
    QCOMPARE(x_range(), QCPRange(left, right));
}

void TimeSeriesPanelTest::widerWindowShowsBufferedHistoryAgain() {
    // One reading per second, its value equal to its time, at 0 … 25 s.
    for (int s = 0; s <= 25; ++s) _panel->add_measurement("A", reading(50000 + s * 1000, s));
    refresh();
    QCOMPARE(x_range(), QCPRange(15.0, 25.0));
    std::vector<Point> shown = curve_points(_panel->curve_a());
    // 15 to 25 s with both ends: a reading exactly on the left edge still belongs to the curve.
    QCOMPARE(shown.size(), std::size_t(11));
    QCOMPARE(shown.front().key, 15.0);
    QCOMPARE(shown.back().key, 25.0);

    // Nothing new is fed. The 15 readings that had scrolled out must come back from the panel's
    // buffer.
    _panel->history_combo()->setCurrentIndex(1);
    refresh();
    QCOMPARE(x_range(), QCPRange(0.0, 30.0));
    shown = curve_points(_panel->curve_a());
    QCOMPARE(shown.size(), std::size_t(26));
    QCOMPARE(shown.front().key, 0.0);
}

void TimeSeriesPanelTest::valueLabelsUseGroupedThreeDecimals() {
    open_gate();
    _panel->add_measurement("A", reading(1000, 12345.6789));
    // The same timestamp as A's reading, so the two pair: 12345.6789 − 13580.1789 = −1234.5.
    _panel->add_measurement("B", reading(1000, 13580.1789));
    refresh();
    QCOMPARE(_panel->value_a_label()->text(), QString("A: 12,345.679 nT"));
    QCOMPARE(_panel->value_b_label()->text(), QString("B: 13,580.179 nT"));
    QCOMPARE(_panel->value_difference_label()->text(), QString("A − B: -1,234.500 nT"));
    QCOMPARE(_panel->title_difference()->text(),
             QString("Gradiometer A − B — EXACT MS TIMESTAMP PAIRS"));
    QCOMPARE(_panel->title_difference()->textColor(), QColor(theme::DIFFERENCE_GREEN));

    // An invalid reading is a gap and leaves the label on the last valid value.
    _panel->add_measurement("A", reading(1001, 1.0, false));
    refresh();
    QCOMPARE(_panel->value_a_label()->text(), QString("A: 12,345.679 nT"));
    // The invalid reading is the last point and holds NaN, at which the plot breaks the line.
    QVERIFY(std::isnan(curve_points(_panel->curve_a()).back().value));
}

void TimeSeriesPanelTest::pairsExactTimestampsOnlyWhileGateOpen() {
    QSignalSpy samples(_panel, &TimeSeriesPanel::gradiometer_sample);
    // Closed: nothing is paired, nor held for later.
    _panel->add_measurement("A", reading(1000, 10.0));
    _panel->add_measurement("B", reading(1000, 4.0));
    _panel->add_measurement("A", reading(1001, 10.0));
    QCOMPARE(samples.count(), 0);
    open_gate();
    // A's reading at 1001 came before the gate opened and was not kept, so its partner finds
    // nothing to pair with.
    _panel->add_measurement("B", reading(1001, 4.0));
    QCOMPARE(samples.count(), 0);

    _panel->add_measurement("A", reading(1002, 10.0));
    _panel->add_measurement("B", reading(1002, 4.5));
    QCOMPARE(samples.count(), 1);
    // The signal carries the time and then the difference: 1002 ms is 2 ms after the first
    // reading, and 10.0 − 4.5 = 5.5.
    QCOMPARE(samples.at(0).at(0).toDouble(), 0.002);
    QCOMPARE(samples.at(0).at(1).toDouble(), 5.5);
    // 1003 and 1004 are only 1 ms apart, yet they must not pair: the timestamps have to be equal.
    _panel->add_measurement("B", reading(1003, 4.0));
    _panel->add_measurement("A", reading(1004, 10.0));
    QCOMPARE(samples.count(), 1);

    refresh();
    const std::vector<Point> difference = curve_points(_panel->curve_difference());
    QCOMPARE(difference.size(), std::size_t(1));
    QCOMPARE(difference[0].value, 5.5);
    // A and B are plotted whatever the gate.
    QCOMPARE(_panel->curve_a()->data()->size(), 4);
    // B was fed at 1000 to 1003 and A at 1000, 1001, 1002 and 1004; all of these are on the
    // curves, whether they paired or not.
    QCOMPARE(_panel->curve_b()->data()->size(), 4);
}

void TimeSeriesPanelTest::gateChangeClearsPendingAndClosingClearsDifference() {
    QSignalSpy samples(_panel, &TimeSeriesPanel::gradiometer_sample);
    open_gate();
    _panel->add_measurement("A", reading(1000, 3.0));
    _panel->add_measurement("B", reading(1000, 1.0));
    _panel->add_measurement("A", reading(1001, 3.0));
    // Re-told the same gate: pending readings stay.
    _panel->set_gradiometer_status(true, "Still aligned.");
    _panel->add_measurement("B", reading(1001, 1.0));
    // Pairs at 1000 and 1001. The second was completed after the status had been repeated with
    // another message, so new wording alone does not count as a gate change.
    QCOMPARE(samples.count(), 2);
    // Left without a partner on purpose: closing the gate has to drop it, which B's reading at
    // 1002 checks after reopening.
    _panel->add_measurement("A", reading(1002, 3.0));
    refresh();
    QCOMPARE(_panel->curve_difference()->data()->size(), 2);

    _panel->set_gradiometer_status(false, "Timing drifted.");
    // Read before refresh(), so closing must empty the curve by itself. The check after the redraw
    // makes sure that the old pairs do not return from the buffer.
    QVERIFY(_panel->curve_difference()->data()->isEmpty());
    QCOMPARE(_panel->title_difference()->text(),
             QString("Gradiometer A − B — NOT PLOTTING: Timing drifted. — SYNC SENSORS"));
    QCOMPARE(_panel->plot_difference_tooltip(), QString("Timing drifted."));
    refresh();
    QVERIFY(_panel->curve_difference()->data()->isEmpty());
    QCOMPARE(_panel->value_difference_label()->text(),
             QString("A − B: not plotting — SYNC SENSORS"));
    // The gate governs the difference alone; A's three readings stay.
    QCOMPARE(_panel->curve_a()->data()->size(), 3);

    // Reopened: the A reading pending before the close does not pair.
    open_gate();
    _panel->add_measurement("B", reading(1002, 1.0));
    QCOMPARE(samples.count(), 2);
    refresh();
    // With the gate open but no pair, label and title ask for matched packets and no longer say
    // that nothing is plotted.
    QCOMPARE(_panel->value_difference_label()->text(),
             QString("A − B: no matched packets — SYNC SENSORS"));
    QCOMPARE(_panel->title_difference()->text(),
             QString("Gradiometer A − B — WAITING FOR MATCHED PACKETS; SYNC SENSORS IF THIS "
                     "CONTINUES"));
}

void TimeSeriesPanelTest::invalidPartnerGivesNanSampleAndGap() {
    QSignalSpy samples(_panel, &TimeSeriesPanel::gradiometer_sample);
    open_gate();
    for (std::uint64_t t = 1000; t < 1005; ++t) {
        _panel->add_measurement("A", reading(t, 7.0));
        // B is invalid at 1002 only. The timestamps still match, so a sample is sent for it, with
        // NaN as its difference, at index 2 of five.
        _panel->add_measurement("B", reading(t, 2.0, t != 1002));
    }
    QCOMPARE(samples.count(), 5);
    QVERIFY(std::isnan(samples.at(2).at(1).toDouble()));
    refresh();
    const std::vector<Point> difference = curve_points(_panel->curve_difference());
    QCOMPARE(difference.size(), std::size_t(5));
    QVERIFY(std::isnan(difference[2].value));
    // The curve goes on after the gap with 7 − 2 = 5.
    QCOMPARE(difference[3].value, 5.0);
    QCOMPARE(_panel->value_difference_label()->text(), QString("A − B: 5.000 nT"));

    // With no finite difference formed yet the title keeps waiting.
    _panel->clear();
    _panel->add_measurement("A", reading(2000, 7.0));
    _panel->add_measurement("B", reading(2000, 2.0, false));
    // clear() left the gate open, so this pair forms as well and brings the count to six, though
    // without a finite difference.
    QCOMPARE(samples.count(), 6);
    QVERIFY(std::isnan(samples.last().at(1).toDouble()));
    QCOMPARE(_panel->title_difference()->text(),
             QString("Gradiometer A − B — WAITING FOR MATCHED PACKETS; SYNC SENSORS IF THIS "
                     "CONTINUES"));
}

void TimeSeriesPanelTest::missingTimestampClearsOnlyThatSensor() {
    open_gate();
    for (std::uint64_t t = 1000; t < 1010; ++t) {
        _panel->add_measurement("A", reading(t, 7.0));
        _panel->add_measurement("B", reading(t, 2.0));
    }
    _panel->set_timestamp_state("A", "available");
    _panel->set_timestamp_state("B", "available");
    refresh();
    QCOMPARE(_panel->curve_a()->data()->size(), 10);

    _panel->set_timestamp_state("B", "missing");
    // The curve is empty as soon as the state is set; the check after the redraw shows that it
    // stays so.
    QVERIFY(_panel->curve_b()->data()->isEmpty());
    QCOMPARE(_panel->title_b()->text(),
             QString("Sensor B — CANNOT PLOT: MS TIMESTAMP UNAVAILABLE"));
    QCOMPARE(_panel->title_b()->textColor(), QColor(theme::GOLDEN_ROD));
    refresh();
    QVERIFY(_panel->curve_b()->data()->isEmpty());
    QCOMPARE(_panel->value_b_label()->text(), QString("B: timestamp required"));
    // Losing B's timestamps leaves A's curve and the differences already formed in place.
    QCOMPARE(_panel->curve_a()->data()->size(), 10);
    QCOMPARE(_panel->curve_difference()->data()->size(), 10);
    QCOMPARE(_panel->value_a_label()->text(), QString("A: 7.000 nT"));

    // B's timebase was cleared: its next reading anchors at its own arrival.
    _panel->set_timestamp_state("B", "available");
    NORVMeasurement late = reading(1010, 2.0);
    // The timeline still starts at the first arrival, 1.0 s, so an arrival at 6.0 s lands at 5.0
    // s. On B's former timebase the timestamp 1010 would have landed at 0.010 s.
    late.host_time = 1.0 + 5.0;
    _panel->add_measurement("B", late);
    // A is told the state it already has, which must not clear its curve.
    _panel->set_timestamp_state("A", "available");
    refresh();
    QCOMPARE(curve_points(_panel->curve_b()).back().key, 5.0);
    QCOMPARE(_panel->curve_a()->data()->size(), 10);
    QCOMPARE(_panel->value_b_label()->text(), QString("B: 2.000 nT"));
}

void TimeSeriesPanelTest::stateLabelsAndTitles_data() {
    // The rows share one valid reading of 1.0 nT. Its value appears in the label in the
    // "available" state; the other states put their own text there.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("label");
    QTest::newRow("available") << "available"
                               << "Sensor A" << theme::LIGHT_GRAY << "A: 1.000 nT";
    QTest::newRow("missing") << "missing"
                             << "Sensor A — CANNOT PLOT: MS TIMESTAMP UNAVAILABLE"
                             << theme::GOLDEN_ROD << "A: timestamp required";
    QTest::newRow("enabling") << "enabling"
                              << "Sensor A — ENABLING MS TIMESTAMP…" << theme::GOLDEN_ROD
                              << "A: enabling timestamp…";
    QTest::newRow("unknown") << "unknown"
                             << "Sensor A — WAITING FOR MS TIMESTAMP" << theme::LIGHT_GRAY
                             << "A: — nT";
}

void TimeSeriesPanelTest::stateLabelsAndTitles() {
    QFETCH(QString, state);
    QFETCH(QString, title);
    QFETCH(QString, color);
    QFETCH(QString, label);
    // Added before the state is set, so the state has to override a value that is already there.
    _panel->add_measurement("A", reading(1000, 1.0));
    _panel->set_timestamp_state("A", state);
    // "C" is not a sensor of the panel. The call must leave the other titles alone, and B's is
    // checked below.
    _panel->set_timestamp_state("C", "missing");
    refresh();
    QCOMPARE(_panel->title_a()->text(), title);
    QCOMPARE(_panel->title_a()->textColor(), QColor(color));
    QCOMPARE(_panel->value_a_label()->text(), label);
    QCOMPARE(_panel->title_b()->text(), QString("Sensor B — WAITING FOR MS TIMESTAMP"));
}

void TimeSeriesPanelTest::clearRestartsTimeline() {
    open_gate();
    // The state does not stop the timeline: A's first reading at 1.0 s still sets the origin,
    // which puts the readings at 40.0 s at 39.0 s.
    _panel->set_timestamp_state("A", "missing");
    _panel->add_measurement("A", reading(1000, 1.0));
    _panel->add_measurement("A", reading(40000, 1.0));
    _panel->add_measurement("B", reading(40000, 1.0));
    refresh();
    // The axis moves on by whole pixel columns: it ends within a column after the newest reading.
    const QCPRange range = x_range();
    // Seconds per pixel column. For a plot 1000 pixels wide it would be 0.01 s, and the axis could
    // then end anywhere from 39.00 up to, but not including, 39.01 s.
    const double column_s = 10.0 / _panel->plot_a()->rect().width();
    QVERIFY2(range.upper >= 39.0 && range.upper < 39.0 + column_s,
             qPrintable(QString::number(range.upper, 'g', 17)));
    QVERIFY(qFuzzyCompare(range.size(), 10.0));

    _panel->clear();
    // clear() puts dashes in the labels at once. The next refresh() writes the texts of the kept
    // state and gate again, as the last checks show.
    QCOMPARE(_panel->value_a_label()->text(), QString("A: — nT"));
    QCOMPARE(_panel->value_difference_label()->text(), QString("A − B: — nT"));
    for (QCPGraph* curve : {_panel->curve_a(), _panel->curve_b(), _panel->curve_difference()}) {
        QVERIFY(curve->data()->isEmpty());
    }
    // State and gate stay; the next reading is the new origin.
    QCOMPARE(_panel->title_a()->text(),
             QString("Sensor A — CANNOT PLOT: MS TIMESTAMP UNAVAILABLE"));
    QVERIFY(_panel->gradiometer_enabled());
    _panel->add_measurement("B", reading(90000, 1.0));
    _panel->add_measurement("B", reading(93000, 1.0));
    refresh();
    // The reading at 90000 is at 0 s and the one at 93000 at 3 s, inside the first window. From
    // the old origin they would be at 89 and 92 s.
    QCOMPARE(x_range(), QCPRange(0.0, 10.0));
    QCOMPARE(curve_points(_panel->curve_b()).front().key, 0.0);
    QCOMPARE(_panel->value_a_label()->text(), QString("A: timestamp required"));
    QCOMPARE(_panel->value_difference_label()->text(),
             QString("A − B: no matched packets — SYNC SENSORS"));
}

void TimeSeriesPanelTest::valueAxisCoversFiniteSamplesAcrossGaps() {
    // An invalid reading follows each value, so no two finite samples are neighbours. The fit must
    // still find the extremes −3 and 9 among the gaps.
    const double values[] = {5.0, -3.0, 0.0, 1.0, 9.0, 2.0};
    std::uint64_t t = 1000;
    for (double value : values) {
        _panel->add_measurement("A", reading(t++, value));
        _panel->add_measurement("A", reading(t++, 0.0, false));
    }
    refresh();
    const QCPRange range = _panel->plot_a()->axis(QCPAxis::atLeft)->range();
    QVERIFY2(range.lower <= -3.0 && range.upper >= 9.0,
             qPrintable(QStringLiteral("[%1, %2]").arg(range.lower).arg(range.upper)));
    // The data span 12 nT; the axis may add less than 2 nT at either end.
    QVERIFY(range.lower > -5.0 && range.upper < 11.0);
}

void TimeSeriesPanelTest::denseCurveIsDrawnWithGapAtInvalidStretch() {
    // 1 ms readings over 10 s: several per pixel column, so the curve is
    // down-sampled. A square wave adds jumps that only the joins between
    // columns bridge. Readings from 3 s to 5 s are invalid.
    _panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(_panel));
    for (std::uint64_t t = 0; t <= 10000; ++t) {
        const double s = static_cast<double>(t) / 1000.0;
        // The sign changes after each 250 readings: +1 for t = 0 … 249, −1 for 250 … 499. That
        // makes a jump of about 2 nT four times a second.
        const double square = (t / 250) % 2 == 0 ? 1.0 : -1.0;
        _panel->add_measurement(
            "A", reading(20000 + t, 0.3 * std::sin(3.0 * s) + square, s < 3.0 || s > 5.0));
    }
    refresh();
    const QImage image = _panel->plot_canvas()->grab().toImage();
    // The grabbed picture can have more pixels than the widget has units, so is_curve() scales
    // widget coordinates by this ratio.
    const double ratio = image.devicePixelRatio();
    QCPAxis* x_axis = _panel->plot_a()->axis(QCPAxis::atBottom);
    const QRect area = _panel->plot_a()->rect();
    const QColor pen(theme::GOLDEN_ROD);
    // Asks for the exact pen colour, so a pixel blended with its background does not count as
    // curve.
    const auto is_curve = [&](int x, int y) {
        return image.pixelColor(QPoint(int(x * ratio), int(y * ratio))) == pen;
    };
    // Number of 8-connected pieces of curve pixels between two times.
    const auto pieces = [&](double from_s, double to_s) {
        // Rounding up at the left and down at the right keeps the columns inside the two times.
        const int left = int(std::ceil(x_axis->coordToPixel(from_s)));
        const int right = int(std::floor(x_axis->coordToPixel(to_s)));
        const int width = right - left + 1;
        // One flag per pixel of the examined rectangle, stored row by row; index() turns widget
        // coordinates into its offset.
        std::vector<char> seen(std::size_t(width * area.height()), 0);
        const auto index = [&](int x, int y) {
            return std::size_t((y - area.top()) * width + (x - left));
        };
        int count = 0;
        // Flood fill: an unseen curve pixel opens a new piece, and the stack then spreads over its
        // eight neighbours until the piece is used up. Pixels are marked when pushed, not when
        // popped, so none is stacked twice.
        for (int x = left; x <= right; ++x) {
            for (int y = area.top(); y <= area.bottom(); ++y) {
                if (seen[index(x, y)] || !is_curve(x, y)) continue;
                ++count;
                std::vector<QPoint> stack{QPoint(x, y)};
                seen[index(x, y)] = 1;
                while (!stack.empty()) {
                    const QPoint p = stack.back();
                    stack.pop_back();
                    for (int dx = -1; dx <= 1; ++dx) {
                        for (int dy = -1; dy <= 1; ++dy) {
                            const int nx = p.x() + dx;
                            const int ny = p.y() + dy;
                            if (nx < left || nx > right || ny < area.top() || ny > area.bottom())
                                continue;
                            if (seen[index(nx, ny)] || !is_curve(nx, ny)) continue;
                            seen[index(nx, ny)] = 1;
                            stack.emplace_back(nx, ny);
                        }
                    }
                }
            }
        }
        return count;
    };
    // The 0.05 s margins keep clear of the ends of the invalid stretch at 3 and 5 s. No curve
    // pixel may lie inside it, and each side must be one piece: a missing join at a jump of the
    // square wave would split it.
    QCOMPARE(pieces(3.05, 4.95), 0);
    QCOMPARE(pieces(0.05, 2.95), 1);
    QCOMPARE(pieces(5.05, 9.95), 1);
}

void TimeSeriesPanelTest::curvesMatchBufferAcrossOverflowAndWindowChanges() {
    // Readings at 1 ms with repeated timestamps and invalid ones, fed in
    // frames; after each redraw curve A must hold exactly the newest
    // MAX_POINTS readings at or after the cutoff, in time order.
    struct Fed {
        double time;
        double value;
    };
    // The test's own record of what was fed, from which check() works out the expected curve.
    std::vector<Fed> fed;
    // Raised before its first use, so the first reading carries 5001, the origin subtracted when
    // its time is recorded.
    std::uint64_t timestamp = 5000;
    double amplitude = 1.0;
    const auto feed = [&](int count) {
        // The counts passed in are even, which keeps both readings of a timestamp within one call.
        // Because i restarts at 0, each call also begins with an invalid reading.
        for (int i = 0; i < count; ++i) {
            // Every timestamp twice: equal times, and more than MAX_POINTS
            // readings fit in the 60 s window, so overflow drops visible ones.
            if (i % 2 == 0) ++timestamp;
            const bool valid = i % 101 != 0;
            // The phase follows the total number of readings fed, so the wave runs on smoothly
            // from one call to the next.
            const double value = amplitude * std::sin(0.001 * static_cast<double>(fed.size()));
            _panel->add_measurement("A", reading(timestamp, value, valid));
            fed.push_back(
                {static_cast<double>(timestamp - 5001) / 1000.0, valid ? value : qQNaN()});
        }
    };
    const auto check = [&](const char* step) {
        refresh();
        // The combo box entry carries the window length in seconds as its data.
        const double window = _panel->history_combo()->currentData().toDouble();
        const double cutoff = fed.back().time - window;
        std::vector<Fed> expected;
        // The size test comes first because the subtraction is unsigned and would wrap around with
        // fewer than MAX_POINTS readings.
        const std::size_t start = fed.size() > std::size_t(TimeSeriesPanel::MAX_POINTS)
                                      ? fed.size() - TimeSeriesPanel::MAX_POINTS
                                      : 0;
        // Both limits apply: first the newest MAX_POINTS readings, then those at or after the
        // cutoff. A reading exactly on the cutoff stays.
        for (std::size_t i = start; i < fed.size(); ++i) {
            if (fed[i].time >= cutoff) expected.push_back(fed[i]);
        }
        const std::vector<Point> shown = curve_points(_panel->curve_a());
        QVERIFY2(shown.size() == expected.size(),
                 qPrintable(QStringLiteral("%1: %2 shown, %3 expected")
                                .arg(step)
                                .arg(shown.size())
                                .arg(expected.size())));
        for (std::size_t i = 0; i < shown.size(); ++i) {
            QVERIFY2(
                shown[i].key == expected[i].time && same_value(shown[i].value, expected[i].value),
                qPrintable(QStringLiteral("%1: point %2 differs").arg(step).arg(i)));
        }
        // The value axis follows what the curve holds: it covers every finite value, and they
        // fill enough of it.
        double low = qInf();
        double high = -qInf();
        for (const Fed& point : expected) {
            // Gaps are NaN and must not take part in the extremes.
            if (!std::isfinite(point.value)) continue;
            low = std::min(low, point.value);
            high = std::max(high, point.value);
        }
        const QCPRange axis = _panel->plot_a()->axis(QCPAxis::atLeft)->range();
        QVERIFY2(axis.lower <= low && high <= axis.upper, step);
        // The data range with VALUE_PADDING added at both ends. It has to fill at least the
        // VALUE_LEAST_FILL share of the axis, so the axis may be wider than needed but not by more
        // than that; the factor 1 − 1e-9 allows for rounding.
        const double padded = (high - low) * (1.0 + 2.0 * axis_fit::VALUE_PADDING);
        QVERIFY2(padded >= axis_fit::VALUE_LEAST_FILL * axis.size() * (1.0 - 1e-9), step);
    };
    _panel->history_combo()->setCurrentIndex(2);
    feed(3000);
    check("first frame");
    // With the first 3000 this makes 83,000 readings. At two per millisecond they span 41.5 s,
    // less than the 60 s window, so a reading missing from the curve was dropped by the count
    // limit and not by the cutoff.
    for (int frame = 0; frame < 16; ++frame) {
        feed(5000);
        check("filling up to overflow");
        // A failing QVERIFY2 inside check() returns from the lambda only, so the loop has to end
        // the test itself.
        if (QTest::currentTestFailed()) return;
    }
    // The swing shrinks: once the wide one has left the curve, the value axis narrows.
    amplitude = 0.1;
    // 70,000 more readings take the timeline to 76.5 s, past the 60 s window, so older readings
    // now fall behind the cutoff too.
    for (int frame = 0; frame < 14; ++frame) {
        feed(5000);
        check("smaller swing");
        if (QTest::currentTestFailed()) return;
    }
    _panel->history_combo()->setCurrentIndex(0);
    feed(40);
    check("narrower window");
    _panel->history_combo()->setCurrentIndex(2);
    // check() redraws without a new reading, so the change of window alone must bring the longer
    // history back.
    check("wider window again, no new data");
    feed(40);
    check("wider window with new data");
}

void TimeSeriesPanelTest::backwardTimesAreDrawnInTimeOrder() {
    // A backward device step re-anchors at the host time, which here lies
    // before the last mapped time.
    for (std::uint64_t t = 10000; t <= 12000; t += 500)
        _panel->add_measurement("A", reading(t, 1.0));
    refresh();
    // The device clock jumps from 12000 back to 3000. The arrival at 11.2 s lies 1.2 s after the
    // origin at 10.0 s and so before the latest time of 2.0 s.
    NORVMeasurement back = reading(3000, 2.0);
    back.host_time = 11.2;
    _panel->add_measurement("A", back);
    // 500 ms after 3000 on the device clock, so it lands at 1.2 + 0.5 = 1.7 s although its arrival
    // time has not moved.
    NORVMeasurement next = reading(3500, 3.0);
    next.host_time = 11.2;
    _panel->add_measurement("A", next);
    refresh();
    const std::vector<Point> shown = curve_points(_panel->curve_a());
    QCOMPARE(shown.size(), std::size_t(7));
    // Expected order: 0, 0.5, 1.0, 1.2, 1.5, 1.7, 2.0. The two late readings are sorted in among
    // the earlier ones, the first of them at index 3.
    for (std::size_t i = 1; i < shown.size(); ++i) QVERIFY(shown[i - 1].key <= shown[i].key);
    QCOMPARE(shown[3].key, 1.2);
    QCOMPARE(shown[3].value, 2.0);
    QCOMPARE(shown.back().key, 2.0);
    // 9000 ms after 3500 is continuous: 10.7 s, which moves the cutoff to 0.7 s
    // while the buffer still holds the backward step.
    _panel->add_measurement("A", reading(12500, 4.0));
    refresh();
    const std::vector<Point> later = curve_points(_panel->curve_a());
    // The cutoff at 10.7 − 10 = 0.7 s removes 0 and 0.5 and leaves 1.0, 1.2, 1.5, 1.7, 2.0 and
    // 10.7.
    QCOMPARE(later.size(), std::size_t(6));
    QCOMPARE(later.front().key, 1.0);
    QCOMPARE(later.back().key, 10.7);
    for (std::size_t i = 1; i < later.size(); ++i) QVERIFY(later[i - 1].key <= later[i].key);
}

void TimeSeriesPanelTest::columnSpansFillExactlyTheirPixels_data() {
    QTest::addColumn<QVector<QRect>>("spans");
    // A noisy band: tall overlapping spans, drawn as runs along the rows.
    std::uint32_t state = 7;
    // A linear congruential generator from a fixed start, so each run draws the same shapes.
    // Unsigned arithmetic wraps by definition, and the upper half of the state is used because the
    // low bits of such a generator repeat after few steps. The result lies in 0 … range − 1.
    const auto noise = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 16) % std::uint32_t(range));
    };
    // Tops lie at 30 … 34 and bottoms at 140 … 144, so neighbouring spans share nearly all of
    // their rows.
    QTest::newRow("noisy band") << column_spans(340, 2, [&](int) {
        return std::optional<std::pair<int, int>>({30 + noise(5), 140 + noise(5)});
    });
    // A steep thin line: spans barely overlap, drawn as spans.
    QTest::newRow("steep line") << column_spans(340, 2, [](int c) {
        // Each span joins the row of its own column to that of the next. The line both rises and
        // falls, so min and max put the smaller row first, as column_spans() needs it.
        const int y = 100 + int(80.0 * std::sin(c / 6.0));
        const int next = 100 + int(80.0 * std::sin((c + 1) / 6.0));
        return std::optional<std::pair<int, int>>({std::min(y, next), std::max(y, next)});
    });
    // Gaps break runs; beyond the clip nothing is drawn; one-pixel-wide spans.
    QTest::newRow("band with gaps, one pixel wide") << column_spans(380, 1, [&](int c) {
        // Leaves out the first six of each 97 columns. The remaining spans run from about −20 to
        // 230, beyond the 200 rows of the picture at both ends.
        if (c % 97 < 6) return std::optional<std::pair<int, int>>();
        return std::optional<std::pair<int, int>>({-20 + noise(4), 230 + noise(4)});
    });
    // An empty list must leave the picture black and the painter unchanged.
    QTest::newRow("no spans") << QVector<QRect>();
}

void TimeSeriesPanelTest::columnSpansFillExactlyTheirPixels() {
    QFETCH(QVector<QRect>, spans);
    const QColor color(theme::GOLDEN_ROD);
    // The reference: each span filled as a plain rectangle with antialiasing off, so whole pixels
    // are set.
    const QImage expected = painted([&](QPainter& painter) {
        painter.setRenderHints(QPainter::Antialiasing | HIGH_QUALITY_ANTIALIASING, false);
        for (const QRect& span : spans) painter.fillRect(span, color);
    });
    // Both kinds of paint target must match the one reference, which is painted on an image.
    for (const bool on_pixmap : {false, true}) {
        const QImage actual = painted(
            [&](QPainter& painter) {
                fill_column_spans(painter, spans, color);
                // The painter is handed back as it came.
                QVERIFY(painter.testRenderHint(HIGH_QUALITY_ANTIALIASING));
                // A fresh painter has a solid pen, so one switched to another style for the fill
                // and not restored is caught here.
                QCOMPARE(painter.pen().style(), Qt::SolidLine);
            },
            on_pixmap);
        QCOMPARE(actual, expected);
    }
}

// Nobody sees a minimised window: its curves and readouts stay current, but it is not drawn
// until it is restored.
void TimeSeriesPanelTest::minimisedWindowKeepsDataButSkipsDrawing() {
    _panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(_panel));
    // Draws once before the spy is attached, so that the first frame is not counted.
    refresh();
    QSignalSpy replots(_panel->plot_canvas(), &QCustomPlot::afterReplot);
    _panel->showMinimized();
    for (std::uint64_t t = 0; t < 500; ++t) _panel->add_measurement("A", reading(7000 + t, 42.0));
    refresh();
    // No replot took place, and yet the curve holds all 500 readings and the label shows the
    // latest value: the redraw slot still has to update the data when it skips the painting.
    QCOMPARE(replots.count(), 0);
    QCOMPARE(_panel->curve_a()->data()->size(), 500);
    QCOMPARE(_panel->value_a_label()->text(), QStringLiteral("A: 42.000 nT"));

    _panel->showNormal();
    refresh();
    // Restored, the window is painted again, once for the one refresh().
    QCOMPARE(replots.count(), 1);
}

// Runs the slots under a QApplication, which the panel and the pixmaps need. The .moc include must
// stay below the class it was generated for.
QTEST_MAIN(TimeSeriesPanelTest)
#include "test_time_series_panel.moc"
