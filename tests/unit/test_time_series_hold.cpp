/*
 * Drives a TimeSeriesPanel with synthetic readings and checks what its paused view shows, measures
 * and exports while new readings keep arriving. init() builds a shown panel with both sensors
 * available and the gradiometer gate open, so feed() gives A, B and A − B samples at once, and
 * cleanup() deletes it. A typical test feeds readings, redraws through refresh(), pauses and then
 * zooms, clicks or exports. Expected ranges, cursor texts, statistics and file rows follow by hand
 * from the linear ramps a_value() and b_value(), sampled at known times.
 */
#include <qcustomplot.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>
#include <vector>

#include "csv_recorder.h"
#include "plot_export.h"
#include "statistics_strip.h"
#include "time_series_panel.h"

namespace {

// A reading whose device timestamp and host arrival agree: t ms arrives at host time t / 1000 s,
// so its timeline time is (t - first t) / 1000.
NORVMeasurement reading(std::uint64_t timestamp_ms, double value_nt) {
    NORVMeasurement measurement;
    measurement.value_nt = value_nt;
    measurement.valid = true;
    measurement.timestamp_ms = timestamp_ms;
    measurement.host_time = static_cast<double>(timestamp_ms) / 1000.0;
    return measurement;
}

// Sample i carries device timestamp 100000 + 100 i ms and is plotted at i / 10 s, so i = 20 reads
// 102,000 ms and sits at 2.0 s.
constexpr std::uint64_t FIRST_MS = 100000;
constexpr std::uint64_t STEP_MS = 100;

// Steps of 0.5 and 0.25 nT are exact in binary, so expected texts can be written out without
// rounding doubts. A − B is 10 + 0.25 i; i = 60 gives 50030, 50005 and 25.
double a_value(int i) { return 50000.0 + 0.5 * i; }
double b_value(int i) { return 49990.0 + 0.25 * i; }

// Copies the sample times out, so a snapshot taken before more readings arrive can be compared
// with the curve afterwards.
QVector<double> keys(QCPGraph* curve) {
    QVector<double> result;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
        result.append(it->key);
    }
    return result;
}

// Splitting at CRLF and skipping empty parts means the line end after the last row adds no entry,
// while a file with bare LF ends would come back as one line. A file that cannot be opened gives
// an empty list, which the callers' size and content checks turn into a failure.
QStringList lines_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

}  // namespace

// Hold and inspect on the live time series: a paused copy that stays put while the readings keep
// flowing, zoom and pan within it, cursors on its samples, its statistics and its export.
class TimeSeriesHoldTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these two around each test function, and around each row of a data-driven one,
    // so no reading, pause or cursor carries over.
    void init();
    void cleanup();

    void pausedViewHoldsWhileReadingsKeepFlowing();
    void resumeShowsTheLiveRangeAgain();
    void spaceBarOnThePlotsToggles();
    // Qt Test calls the slot with the _data suffix first, then runs its namesake once per row.
    void zoomAndPanStayWithinTheCopy_data();
    void zoomAndPanStayWithinTheCopy();
    void wheelZoomsTimeOverThePlotAndValueOverItsAxis();
    void liveViewTakesNoWheelOrClick();
    void cursorsReadNearestSamplesAndTheirDifference();
    void cursorsReadAPairAtOneDeviceTimestamp();
    void statisticsFollowTheVisibleSpan();
    void samplesExportWritesTheVisibleSpan();
    void samplesExportMatchesTheRecordedPairs();
    void exportsThroughTheButtonAndFailsCleanly();

private:
    // Samples i = 0 … count − 1 at 100 ms steps, A and B paired through the open gate.
    void feed(int from, int count) {
        // The index starts at `from`, so a later call carries the ramp on: feed(0, 101) covers 0
        // to 10 s and feed(101, 50) covers 10.1 to 15 s.
        for (int i = from; i < from + count; ++i) {
            const std::uint64_t t = FIRST_MS + static_cast<std::uint64_t>(i) * STEP_MS;
            // A goes in first and B follows with the same timestamp, so B's reading completes the
            // pair.
            _panel->add_measurement("A", reading(t, a_value(i)));
            _panel->add_measurement("B", reading(t, b_value(i)));
        }
    }
    // Runs the redraw slot directly, so it has finished before the next line. The slot is looked
    // up by its name at run time; renaming it in the panel means changing the string here too.
    void refresh() { QMetaObject::invokeMethod(_panel, "_refresh_curves", Qt::DirectConnection); }
    QCPRange x_range(QCPAxisRect* plot) const { return plot->axis(QCPAxis::atBottom)->range(); }
    // Maps a time to a canvas pixel through the plot's own bottom axis. The result holds for the
    // axis range at the moment of the call, so compute it after the pause or zoom it is meant for.
    // Rounding to a pixel column moves the time slightly, so test times should keep clear of the
    // midpoint between two samples.
    QPoint plot_point(QCPAxisRect* plot, double time_s, double y_fraction = 0.5) const {
        return QPoint(int(std::lround(plot->axis(QCPAxis::atBottom)->coordToPixel(time_s))),
                      plot->top() + int(plot->height() * y_fraction));
    }
    // The event is handled before sendEvent returns. The delta is in eighths of a degree, 120
    // being one notch of a common mouse wheel, and a positive one turns the wheel away from the
    // user.
    void wheel(const QPoint& pos, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent event(QPointF(pos), QPointF(_panel->plot_canvas()->mapToGlobal(pos)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(_panel->plot_canvas(), &event);
    }

    // Owned by the test: created in init(), deleted and nulled in cleanup().
    TimeSeriesPanel* _panel = nullptr;
};

void TimeSeriesHoldTest::init() {
    _panel = new TimeSeriesPanel();
    _panel->resize(1200, 900);
    _panel->show();
    // Pixel positions need laid-out plots, and isVisible() is false for a child of a hidden
    // window, so the panel has to be on screen before a test starts.
    QVERIFY(QTest::qWaitForWindowExposed(_panel));
    _panel->set_timestamp_state("A", "available");
    _panel->set_timestamp_state("B", "available");
    // The open gate lets equal timestamps pair up, which fills the difference curve and fires
    // gradiometer_sample.
    _panel->set_gradiometer_status(true, "Sensors aligned.");
}

void TimeSeriesHoldTest::cleanup() {
    delete _panel;
    _panel = nullptr;
}

void TimeSeriesHoldTest::pausedViewHoldsWhileReadingsKeepFlowing() {
    feed(0, 101);  // 0 … 10 s
    refresh();
    // Attached after the first 101 pairs, so its count covers just the readings that arrive during
    // the pause.
    QSignalSpy pairs(_panel, &TimeSeriesPanel::gradiometer_sample);
    _panel->pause();
    QVERIFY(_panel->paused());
    QVERIFY(_panel->paused_label()->isVisible());
    QCOMPARE(_panel->paused_label()->text(), QStringLiteral("PAUSED — live data continue"));
    QCOMPARE(_panel->pause_button()->text(), QStringLiteral("RESUME"));
    // Both snapshots are taken after pause() and describe the held copy. A live view would move on
    // to 5 … 15 s at the next refresh().
    const QCPRange held = x_range(_panel->plot_a());
    const QVector<double> held_keys = keys(_panel->curve_difference());

    feed(101, 50);  // 5 s more arrive while paused
    refresh();

    QCOMPARE(x_range(_panel->plot_a()), held);
    QCOMPARE(x_range(_panel->plot_difference()), held);
    QCOMPARE(keys(_panel->curve_difference()), held_keys);
    // The pairs still went on to the spectra, and the readouts follow the live data.
    QCOMPARE(pairs.count(), 50);
    // The newest reading is i = 150: 50000 + 0.5 · 150 = 50,075, whereas the held copy ends at
    // 50,050.
    QCOMPARE(_panel->value_a_label()->text(), QStringLiteral("A: 50,075.000 nT"));
}

void TimeSeriesHoldTest::resumeShowsTheLiveRangeAgain() {
    feed(0, 101);
    refresh();
    _panel->pause();
    // A zoomed span and a cursor give resume() something to undo.
    _panel->set_visible_time_range(2.0, 3.0);
    _panel->place_cursor(2.5);
    feed(101, 50);
    _panel->resume();

    QVERIFY(!_panel->paused());
    QVERIFY(!_panel->paused_label()->isVisible());
    QCOMPARE(_panel->pause_button()->text(), QStringLiteral("PAUSE"));
    // The newest reading lies at 15.0 s and the window is 10 s long. There is no refresh() between
    // resume() and this check, so resume() itself must bring range and curves up to date.
    QCOMPARE(x_range(_panel->plot_b()), QCPRange(5.0, 15.0));
    // The curves hold the live window, the readings that came during the pause included.
    const QVector<double> live = keys(_panel->curve_a());
    // Keys 5.0 to 15.0 s in steps of 0.1 s, both ends included.
    QCOMPARE(live.size(), 101);
    QCOMPARE(live.constLast(), 15.0);
    QCOMPARE(_panel->cursor_text(0, 0), QString());
    // Pan and zoom are off again.
    QCOMPARE(_panel->plot_canvas()->interactions(), QCP::Interactions());
}

void TimeSeriesHoldTest::spaceBarOnThePlotsToggles() {
    feed(0, 11);
    refresh();
    // The key goes to the canvas rather than the button, so the shortcut must work with the plots
    // as its receiver.
    QTest::keyClick(_panel->plot_canvas(), Qt::Key_Space);
    QVERIFY(_panel->paused());
    QTest::keyClick(_panel->plot_canvas(), Qt::Key_Space);
    QVERIFY(!_panel->paused());
}

void TimeSeriesHoldTest::zoomAndPanStayWithinTheCopy_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("shown_from");
    QTest::addColumn<double>("shown_to");
    // The copy spans 0 … 20 s.
    QTest::newRow("inside") << 4.0 << 6.0 << 4.0 << 6.0;
    // A span that leaves the copy on one side is shifted back at its full length: −3 … 2 is 5 s
    // long and becomes 0 … 5, 18 … 25 is 7 s long and becomes 13 … 20. A span longer than the copy
    // is cut to it.
    QTest::newRow("panned past the start") << -3.0 << 2.0 << 0.0 << 5.0;
    QTest::newRow("panned past the end") << 18.0 << 25.0 << 13.0 << 20.0;
    QTest::newRow("zoomed out past both") << -10.0 << 40.0 << 0.0 << 20.0;
}

void TimeSeriesHoldTest::zoomAndPanStayWithinTheCopy() {
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, shown_from);
    QFETCH(double, shown_to);
    // Readings reach 20 s while the live window is 10 s long, so the rows that start at 0 s also
    // check that the copy holds older readings than the live view showed.
    feed(0, 201);
    refresh();
    _panel->pause();
    _panel->set_visible_time_range(from, to);
    // The range is set once on the panel and must reach the time axes of all three plots.
    for (QCPAxisRect* plot : {_panel->plot_a(), _panel->plot_b(), _panel->plot_difference()}) {
        QCOMPARE(x_range(plot), QCPRange(shown_from, shown_to));
    }
}

void TimeSeriesHoldTest::wheelZoomsTimeOverThePlotAndValueOverItsAxis() {
    feed(0, 101);
    refresh();
    _panel->pause();
    QCPAxisRect* plot = _panel->plot_b();
    QCPAxis* value_axis = plot->axis(QCPAxis::atLeft);
    const QCPRange values = value_axis->range();
    const QCPRange times = x_range(plot);

    wheel(plot->rect().center(), 120);
    // The time axes are linked: a notch over B has to shorten A's span as well and leave the two
    // equal, with B's value axis unmoved.
    QVERIFY(x_range(_panel->plot_a()).size() < times.size());
    QCOMPARE(x_range(_panel->plot_a()), x_range(plot));
    QCOMPARE(value_axis->range(), values);

    const QCPRange zoomed_times = x_range(plot);
    // Ten pixels left of the plot area lies over its value axis, where the wheel must change the
    // values and leave the times alone.
    wheel(QPoint(plot->left() - 10, plot->rect().center().y()), 120);
    QVERIFY(value_axis->range().size() < values.size());
    QCOMPARE(x_range(plot), zoomed_times);
    // The other plots' value axes keep theirs.
    const QCPRange a_values = _panel->plot_a()->axis(QCPAxis::atLeft)->range();
    wheel(plot->rect().center(), -120, Qt::ShiftModifier);
    QCOMPARE(_panel->plot_a()->axis(QCPAxis::atLeft)->range(), a_values);
}

void TimeSeriesHoldTest::liveViewTakesNoWheelOrClick() {
    feed(0, 101);
    refresh();
    const QCPRange times = x_range(_panel->plot_a());
    // The same notch and click that zoom and set a cursor in a paused view must change nothing
    // here.
    wheel(_panel->plot_a()->rect().center(), 120);
    QTest::mouseClick(_panel->plot_canvas(), Qt::LeftButton, Qt::NoModifier,
                      _panel->plot_a()->rect().center());
    QCOMPARE(x_range(_panel->plot_a()), times);
    QCOMPARE(_panel->cursor_count(), 0);
}

void TimeSeriesHoldTest::cursorsReadNearestSamplesAndTheirDifference() {
    feed(0, 101);
    refresh();
    _panel->pause();
    // A click on the B plot near 2.04 s: the nearest samples are those at 2.0 s (i = 20).
    QTest::mouseClick(_panel->plot_canvas(), Qt::LeftButton, Qt::NoModifier,
                      plot_point(_panel->plot_b(), 2.04));
    QCOMPARE(_panel->cursor_count(), 1);
    // The first argument picks the row (0 for A, 1 for B, 2 for A − B), the second the cursor. The
    // click on B sets the cursor in all three rows: 100000 + 20 · 100 = 102000 ms, and 50010 −
    // 49995 = 15 nT.
    QCOMPARE(_panel->cursor_text(0, 0), QStringLiteral("1  102,000 ms  50,010.000 nT"));
    QCOMPARE(_panel->cursor_text(1, 0), QStringLiteral("1  102,000 ms  49,995.000 nT"));
    QCOMPARE(_panel->cursor_text(2, 0), QStringLiteral("1  102,000 ms  15.000 nT"));

    _panel->place_cursor(6.0);  // i = 60
    QCOMPARE(_panel->cursor_text(0, 1), QStringLiteral("2  106,000 ms  50,030.000 nT"));
    // Differences run from cursor 1 to cursor 2. From i = 20 to 60 that is 4 s; A rises by 40 ·
    // 0.5 = 20 nT, B by 40 · 0.25 = 10 nT, and A − B from 15 to 25 nT.
    const QString readout = _panel->cursor_readout_label()->text();
    QVERIFY2(readout.contains(QStringLiteral("A: Δt 4.000 s, Δ 20.000 nT")), qPrintable(readout));
    QVERIFY2(readout.contains(QStringLiteral("B: Δt 4.000 s, Δ 10.000 nT")), qPrintable(readout));
    QVERIFY2(readout.contains(QStringLiteral("A − B: Δt 4.000 s, Δ 10.000 nT")),
             qPrintable(readout));

    // A third click starts a new pair.
    _panel->place_cursor(1.0);
    QCOMPARE(_panel->cursor_count(), 1);
    QCOMPARE(_panel->cursor_text(0, 1), QString());
}

void TimeSeriesHoldTest::cursorsReadAPairAtOneDeviceTimestamp() {
    // A 4 ms rate with B's first reading arriving 3 ms after A's: B's plotted times run 3 ms
    // behind A's, so near a cursor their nearest samples differ by one timestamp.
    constexpr std::uint64_t first_ms = 62000;
    for (int i = 0; i < 500; ++i) {
        const std::uint64_t t = first_ms + 4 * static_cast<std::uint64_t>(i);
        _panel->add_measurement("A", reading(t, a_value(i)));
        NORVMeasurement b = reading(t, b_value(i));
        // Only the arrival moves, the device timestamp still equals A's, so the two pair. B's
        // sample i is plotted at 0.003 + 0.004 i s: i = 51 at 0.207 s and i = 52 at 0.211 s.
        b.host_time += 0.003;
        _panel->add_measurement("B", b);
    }
    refresh();
    _panel->pause();
    // 0.2081 s: A's nearest is 62,208 ms (0.208 s), B's nearest 62,204 ms (plotted at 0.207 s).
    _panel->place_cursor(0.2081);
    // Two spaces separate number, timestamp and value in a cursor text, so section 1 is the
    // timestamp; the single space inside "62,208 ms" does not split it.
    const auto stamp = [this](int row) {
        return _panel->cursor_text(row, 0).section(QStringLiteral("  "), 1, 1);
    };
    QCOMPARE(stamp(0), QStringLiteral("62,208 ms"));
    QCOMPARE(stamp(1), QStringLiteral("62,208 ms"));
    QCOMPARE(stamp(2), QStringLiteral("62,208 ms"));
    // For i = 52 this is 50026 − 50003 = 23.000 nT. Taking B's nearest sample by plotted time, i =
    // 51, would give 23.250.
    QCOMPARE(_panel->cursor_text(2, 0),
             QStringLiteral("1  62,208 ms  %1 nT")
                 .arg(QString::number(a_value(52) - b_value(52), 'f', 3)));
}

void TimeSeriesHoldTest::statisticsFollowTheVisibleSpan() {
    feed(0, 201);  // 0 … 20 s; the live window shows 10 … 20 s
    refresh();
    _panel->refresh_statistics();
    const auto& live = _panel->statistics_strip()->statistics();
    // Entries are in the order A, B, A − B. The window holds i = 100 … 200, and the mean of a
    // linear ramp is its middle value, here that of i = 150.
    QCOMPARE(live[0].count, std::size_t(101));
    QVERIFY(std::abs(live[0].mean_nt - a_value(150)) < 1e-6);
    // A − B = 10 + 0.25 i: its RMS about zero, not about its mean.
    double squares = 0.0;
    for (int i = 100; i <= 200; ++i) squares += (10.0 + 0.25 * i) * (10.0 + 0.25 * i);
    // About zero the RMS is near 48 nT; about the mean of 47.5 nT it would be near 7.3 nT.
    QVERIFY(std::abs(live[2].rms_nt - std::sqrt(squares / 101.0)) < 1e-6);

    _panel->pause();
    _panel->set_visible_time_range(1.0, 3.0);
    feed(201, 100);
    _panel->refresh_statistics();
    const auto& held = _panel->statistics_strip()->statistics();
    // 1 to 3 s holds i = 10 … 30, which makes 21 samples with their middle at i = 20 and a spread
    // of 20 · 0.25 = 5 nT. The 100 readings fed since the pause must not count.
    QCOMPARE(held[1].count, std::size_t(21));
    QVERIFY(std::abs(held[1].mean_nt - b_value(20)) < 1e-6);
    QVERIFY(std::abs(held[1].peak_to_peak_nt - 5.0) < 1e-9);
    // 0.25 nT per 100 ms.
    QVERIFY(std::abs(held[1].trend_nt_per_hour - 9000.0) < 1e-6);
}

void TimeSeriesHoldTest::samplesExportWritesTheVisibleSpan() {
    QTemporaryDir dir;
    const QString path = dir.filePath("span.csv");
    feed(0, 101);
    refresh();
    // An empty optional means success, so a value here is the refusal.
    QVERIFY(_panel->export_samples(path).has_value());  // live: refused
    QVERIFY(!QFile::exists(path));

    // B alone at one timestamp: its row has no A and no A − B.
    _panel->add_measurement("B", reading(FIRST_MS + 101 * STEP_MS, 1.0));
    _panel->set_serial_number("A", "N1001");
    _panel->pause();
    // Keeps i = 98, 99 and 100 and B's lone reading at 10.1 s, which lies on the right edge: four
    // rows below the header.
    _panel->set_visible_time_range(9.75, 10.1);
    QCOMPARE(_panel->export_samples(path), std::nullopt);
    const QStringList lines = lines_of(path);
    QCOMPARE(lines.size(), 1 + 4);
    QVERIFY2(lines[0].startsWith("timestamp_ms,") && lines[0].contains("N1001"),
             qPrintable(lines[0]));
    // Sample 98: 50000 + 49, 49990 + 24.5 and their difference of 34.5, with nine decimals.
    QCOMPARE(lines[1], QStringLiteral("109800,50049.000000000,50014.500000000,34.500000000"));
    QCOMPARE(lines[3], QStringLiteral("110000,50050.000000000,50015.000000000,35.000000000"));
    // An absent value leaves its field empty but keeps the commas, so the row still has four
    // columns.
    QCOMPARE(lines[4], QStringLiteral("110100,,1.000000000,"));
}

void TimeSeriesHoldTest::samplesExportMatchesTheRecordedPairs() {
    // A 4 ms rate; A's first reading arrives 6 ms after B's, so A's plotted times run 6 ms ahead
    // of B's. Some readings of each sensor are lost and one of A is invalid.
    QTemporaryDir dir;
    // The recorder gets the same readings as the panel and supplies the reference for the A − B
    // rows.
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    const QString recording = recorder.start(dir.filePath("run.csv"));
    constexpr std::uint64_t first_ms = 278000;
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t t = first_ms + 4 * static_cast<std::uint64_t>(i);
        // Losing one B in 7 and one A in 11 gives timestamps with both sensors, with one, and with
        // none, such as i = 38.
        if (i % 7 != 3) {
            NORVMeasurement b = reading(t, b_value(i));
            _panel->add_measurement("B", b);
            recorder.add_measurement("B", b);
        }
        if (i % 11 != 5) {
            NORVMeasurement a = reading(t, a_value(i));
            a.host_time += 0.006;
            // Sample 400 is sent but marked invalid: its row must keep B and leave A and A − B
            // empty.
            a.valid = i != 400;
            _panel->add_measurement("A", a);
            recorder.add_measurement("A", a);
        }
    }
    recorder.stop();
    QStringList pairs = lines_of(recording).mid(1);
    // What remains is timestamp, A, B and A − B, the columns of the span export, so rows compare
    // as plain strings.
    for (QString& pair : pairs) pair = pair.section(QLatin1Char(','), 1);  // drop the host time

    _panel->pause();
    // The edges fall between samples and cut the sensors at different timestamps. A is plotted at
    // 4 i + 6 ms, so its first visible sample is i = 249; B at 4 i ms starts with i = 251.
    _panel->set_visible_time_range(1.0011, 2.0031);
    const QString path = dir.filePath("span.csv");
    QCOMPARE(_panel->export_samples(path), std::nullopt);
    const QStringList rows = lines_of(path).mid(1);
    // Keeps the loop below from passing on a nearly empty file. Samples 249 to 499 make 251
    // timestamps, three of which neither sensor sent.
    QVERIFY(rows.size() > 200);
    std::uint64_t previous = 0;
    QStringList exported_pairs;
    for (const QString& row : rows) {
        const QStringList fields = row.split(QLatin1Char(','));
        QCOMPARE(fields.size(), 4);
        const std::uint64_t stamp = fields[0].toULongLong();
        // Strictly rising, so a timestamp written twice, once per sensor, fails here.
        QVERIFY2(stamp > previous, qPrintable(row));
        previous = stamp;
        const bool a = !fields[1].isEmpty();
        const bool b = !fields[2].isEmpty();
        QVERIFY2(a || b, qPrintable(row));
        // Every row holds whatever the sensors sent for its timestamp.
        const int i = int((stamp - first_ms) / 4);
        QCOMPARE(a, i % 11 != 5 && i != 400);
        QCOMPARE(b, i % 7 != 3);
        QVERIFY2(fields[3].isEmpty() == !(a && b), qPrintable(row));
        if (a && b) exported_pairs << row;
    }
    // The span's rows are whole: A − B exactly as recorded, for every pair in it.
    const std::uint64_t from = rows.first().section(QLatin1Char(','), 0, 0).toULongLong();
    const std::uint64_t to = rows.last().section(QLatin1Char(','), 0, 0).toULongLong();
    // The recording is cut to the exported timestamps and compared in order, so a pair that lost
    // one half at an edge of the span would show up as missing.
    QStringList recorded_pairs;
    for (const QString& pair : pairs) {
        const std::uint64_t stamp = pair.section(QLatin1Char(','), 0, 0).toULongLong();
        if (stamp >= from && stamp <= to) recorded_pairs << pair;
    }
    QCOMPARE(exported_pairs, recorded_pairs);
    // From the first device timestamp shown (A's, 6 ms ahead) to the last (B's at 2000 ms is lost).
    QCOMPARE(from, first_ms + 996);
    QCOMPARE(to, first_ms + 1996);
}

void TimeSeriesHoldTest::exportsThroughTheButtonAndFailsCleanly() {
    QTemporaryDir dir;
    QString chosen = dir.filePath("statistics.txt");
    QStringList errors;
    ExportDialogs dialogs;
    // Captures `chosen` by reference: assigning a new path steers the next export without opening
    // a file dialog.
    dialogs.choose_path = [&chosen](const QString&, const QString&, const QString&) {
        return chosen;
    };
    dialogs.choose_size = [](const QSize& size, ImageFormat) { return std::optional<QSize>(size); };
    dialogs.show_error = [&errors](const QString& message) { errors << message; };
    _panel->set_export_dialogs(dialogs);
    feed(0, 101);
    refresh();
    _panel->refresh_statistics();

    PlotExportButton* button = _panel->export_button();
    // Samples can be exported from a paused view, so the action is off here and on after pause().
    QVERIFY(!_panel->samples_export_action()->isEnabled());
    QAction* statistics = nullptr;
    for (QAction* action : button->export_menu()->actions()) {
        if (action->text() == QStringLiteral("Statistics text…")) statistics = action;
    }
    QVERIFY(statistics);
    statistics->trigger();
    QVERIFY(errors.isEmpty());
    const QString text = lines_of(chosen).join('\n');
    QVERIFY2(text.contains(QStringLiteral("live window")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("A − B")), qPrintable(text));

    _panel->pause();
    QVERIFY(_panel->samples_export_action()->isEnabled());
    // The folder does not exist, so the file cannot be created; the failure must reach show_error
    // exactly once.
    chosen = dir.filePath("missing-folder/samples.csv");
    _panel->samples_export_action()->trigger();
    QCOMPARE(errors.size(), 1);
    QVERIFY(!QFile::exists(chosen));

    chosen = dir.filePath("plot.png");
    QVERIFY(button->export_png());
    QImage image(chosen);
    // choose_size hands back the size it is offered, so the picture must be as large as the
    // canvas.
    QCOMPARE(image.size(), _panel->plot_canvas()->size());
}

// Supplies main() with a QApplication, which widgets need. The .moc include belongs here because a
// class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TimeSeriesHoldTest)
#include "test_time_series_hold.moc"
