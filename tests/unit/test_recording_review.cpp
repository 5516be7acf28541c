/*
 * Drives a review window for recorded sensor data from outside: CSV files go in, setters and mouse
 * events act on it, and the plotted curves, labels, markers and exported files are read back. Most
 * cases start from RecordingFixture, whose recorder and session log write two matching files with
 * a known gap, noise and spike, so expected figures follow from the row index alone. open_window
 * then loads the file, waits for load_finished and replots, because axis rectangles and pixel
 * conversions hold good only after a layout. Cases share nothing but the application set-up of
 * initTestCase; each builds its own files and window, so they can run alone or in any order.
 */
#include <qcustomplot.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "app.h"
#include "asd_pointer.h"
#include "asd_spectrogram_view.h"
#include "band_noise_panel.h"
#include "csv_recorder.h"
#include "layout_checks.h"
#include "number_format.h"
#include "plot_export.h"
#include "recording_review.h"
#include "session_log.h"
#include "statistics_strip.h"
#include "theme.h"
#include "time_cursors.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

using Trace = ReviewedRecording::Trace;
// An upper limit, not a delay: QSignalSpy::wait returns as soon as the signal arrives, so the full
// 20 s pass only when a load never finishes.
constexpr int LOAD_TIMEOUT_MS = 20000;

// Two stretches at 1 ms written by the recorder, with 2.5 s of missing pairs between them (a
// sensor unplugged), and a session log that says so.
struct RecordingFixture {
    // With one row per millisecond, the first stretch covers 0.000 to 2.999 s and the second 5.500
    // to 9.499 s. Many expectations below are literals worked out from these three constants
    // (1,501 rows in a span, 16 segments used, device time 506,000 ms), so changing one means
    // working those out again.
    static constexpr int FIRST_ROWS = 3000;
    static constexpr int SECOND_ROWS = 4000;
    static constexpr int MISSING_MS = 2500;

    // QTemporaryDir deletes the folder when it is destroyed. The cases declare the fixture before
    // the window, so the window, destroyed first, never outlives its files.
    QTemporaryDir folder;
    // Holds the path returned by CSVRecorder::start, not the name that was asked for; the session
    // log's path is derived from it as well.
    QString path;

    // Writes both files completely before the constructor ends. Row i has device timestamp 500000
    // + i ms and computer time 09:05:07.000 + i ms, both 2500 ms later from row 3000 on, so row
    // 3500 lies at 6.000 s with timestamp 506000.
    RecordingFixture() {
        CSVRecorder recorder;
        // One simulated clock for recorder and log: both lambdas read this variable by reference,
        // so advancing it moves them together. That is what puts the log's events at the right
        // rows.
        qint64 tick = 0;
        const QDateTime start(QDate(2025, 1, 31), QTime(9, 5, 7, 0), Qt::UTC);
        recorder.set_utc_clock([&] { return start.addMSecs(tick); });
        path = recorder.start(folder.filePath(QStringLiteral("run.csv")), QStringLiteral("A-1"),
                              QStringLiteral("B-2"));
        SessionLog log;
        log.set_clock([&] { return start.addMSecs(tick); });
        log.open(SessionLog::path_for(path));
        log.append(QStringLiteral("start"), QString(), QStringLiteral("1 ms"));
        recorder.set_gradiometer_enabled(true);
        std::uint64_t timestamp = 500000;
        // The row index runs on across the gap while the two clocks jump. The sine and the
        // alternating noise therefore depend on the row number, not on the elapsed time.
        for (int i = 0; i < FIRST_ROWS + SECOND_ROWS; ++i) {
            if (i == FIRST_ROWS) {
                log.append(QStringLiteral("gate closed"), QStringLiteral("B"),
                           QStringLiteral("Sensor B disconnected"));
                // The device timestamp and the computer clock must jump by the same amount, or the
                // log's events would no longer line up with the rows on the time axis. "gate
                // closed" is logged before the jump, at 3.000 s, and "gate reopened" after it, at
                // 5.500 s.
                timestamp += MISSING_MS;
                tick += MISSING_MS;
                log.append(QStringLiteral("gate reopened"), QString(), QString());
            }
            NORVMeasurement a;
            a.timestamp_ms = timestamp;
            // The sine advances 0.05 rad per row, about 7.96 Hz at 1 ms, and is the same in A and
            // B, so it cancels in A − B. The 7 nT spike goes into A alone at row 5000, which is
            // 7.500 s, and so survives in the difference.
            a.value_nt = 49000.0 + std::sin(i * 0.05) + (i == 5000 ? 7.0 : 0.0);
            // Copying A gives B the same device timestamp, which makes the two a pair; only the
            // value is then replaced.
            NORVMeasurement b = a;
            // A − B is 10 nT with a little noise at the highest frequency, and one spike.
            b.value_nt = 48990.0 + std::sin(i * 0.05) + (i % 2 == 0 ? 0.001 : -0.001);
            recorder.add_measurement(QStringLiteral("A"), a);
            recorder.add_measurement(QStringLiteral("B"), b);
            // Both clocks advance after the pair is added, so they stand at 9.500 s when "stop" is
            // logged, 1 ms past the last row at 9.499 s.
            ++timestamp;
            ++tick;
        }
        recorder.stop();
        log.append(QStringLiteral("stop"), QString(), QStringLiteral("7000 rows"));
    }

    // Seconds on the review's axis where the rows after the gap start.
    static double second_stretch_s() { return (FIRST_ROWS + MISSING_MS) / 1000.0; }
};

// Shows the window and runs the event loop until the load has ended, well or badly. It does not
// report a timeout itself; the cases find out by checking recording() or the message label.
std::unique_ptr<RecordingReviewWindow> open_window(const QString& path) {
    auto window = std::make_unique<RecordingReviewWindow>(path);
    // The spy is connected before the window is shown, so a load that ends during show() is still
    // counted and the wait below is skipped.
    QSignalSpy finished(window.get(), &RecordingReviewWindow::load_finished);
    window->show();
    if (window->loading() || finished.isEmpty()) finished.wait(LOAD_TIMEOUT_MS);
    // Lay the plots out now, as the first paint would.
    window->_plot_canvas()->replot();
    // Without these replots the axis rectangles would keep their size from before the layout, and
    // every pixel position computed from them would be off.
    window->_overview_plot()->replot();
    return window;
}

struct Point {
    double x;
    double y;
};

// Copies the plotted points in key order, including those with a NaN value. QCustomPlot interrupts
// the line at a NaN, so these points are what the gap checks look for.
std::vector<Point> curve_points(QCPGraph* curve) {
    std::vector<Point> points;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
        points.push_back({it->key, it->value});
    }
    return points;
}

// Hashes the whole content, so two equal digests mean that the bytes are unchanged, whatever
// happened to the file's times.
QByteArray digest(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Matches the full text of the entry, including the single ellipsis character, and gives nullptr
// when nothing matches. The callers trigger the result directly, so their strings must follow the
// menu's wording exactly.
QAction* menu_entry(PlotExportButton* button, const QString& text) {
    for (QAction* action : button->export_menu()->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

}  // namespace

// QtTest calls the private slots as cases in the order they are declared, initTestCase before the
// others. A slot ending in _data is not a case itself: it fills the table of rows for the slot
// with the same name, which then runs once per row.
class RecordingReviewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void opensARecordingAndShowsItsRows();
    void gapsAreBreaksAtEveryZoom_data();
    void gapsAreBreaksAtEveryZoom();
    void sessionLogEventsAreMarkers();
    void eventsOfOneMomentKeepTheLogOrder();
    void everyMarkerLabelIsDrawnWholeInsideThePlot();
    void zoomStaysLinkedAndInsideTheRecording();
    void overviewDragChoosesTheSpan();
    void figuresCoverTheVisibleSpan();
    void spectrumSkipsSegmentsAcrossTheGap();
    void exportsSaveTheVisibleSpanAndNeverTheRecording();
    void spectrogramShowsTheVisibleSpanPerPixel();
    void foreignFileShowsTheReadersMessage();
    void cutLastLineLoadsWithItsWarning();
    void malformedLinesAreLeftOutListedAndShownAsGaps();
    void cancelStopsTheLoad();
    void plotsFillTheWindow_data();
    void plotsFillTheWindow();
    void plotsGrowWithTheWindow();
    void cursorsReadThePairOfTheNearestRow();
    void aClickPlacesACursorAndADragPans();
    void spectrumCursorReadsTheBinsUnderThePointer();
    void spectrumCursorHidesAsInTheLiveView();
    void spectrumCursorStaysOutOfFigures();
};

void RecordingReviewTest::initTestCase() {
    // Applies the program's own set-up to the application that QTEST_MAIN created, so that fonts
    // and styles are in place before the first window is built.
    configure_app(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    // The sizes below are those of a Debian desktop's default font; the sheet's family list
    // falls back to it.
    QLabel probe(QStringLiteral("probe"));
    // Polishing makes the style sheet take effect on a widget that is never shown; before that,
    // font() would still give the default. QFontInfo then reports the family really in use, not
    // the one requested. When this check fails, QtTest runs none of the cases, so a different font
    // shows up here once instead of as many layout failures.
    probe.ensurePolished();
    QVERIFY2(QFontInfo(probe.font()).family() == QLatin1String("DejaVu Sans"),
             qPrintable(QFontInfo(probe.font()).family()));
}

// Covers the plain load: the row count, which widgets are visible, the summary line, the initial
// span and the size of the drawn curves.
void RecordingReviewTest::opensARecordingAndShowsItsRows() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    QVERIFY(!window->loading());
    QVERIFY(window->recording());
    QCOMPARE(window->recording()->size(),
             std::size_t(RecordingFixture::FIRST_ROWS + RecordingFixture::SECOND_ROWS));
    QVERIFY(window->_tabs()->isVisible());
    QVERIFY(!window->_progress_bar()->isVisible());
    QVERIFY(!window->_message_label()->isVisible());
    // The summary may hold no-break spaces, which would not match the plain ones in the pieces
    // below, so they are replaced first.
    const QString summary =
        window->_summary_label()->text().replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    for (const QString& piece :
         {QStringLiteral("A-1"), QStringLiteral("B-2"), QStringLiteral("7,000"),
          QStringLiteral("1 gap"), QStringLiteral("4 event")}) {
        QVERIFY2(summary.contains(piece), qPrintable(summary));
    }
    // The whole file in view, each curve drawn by at most a (min, max) pair per pixel column.
    const auto [from, to] = window->visible_range();
    // Comparing with 0.0 through QCOMPARE allows no tolerance, because its fuzzy comparison is
    // relative to the smaller value. The span must start at exactly zero.
    QCOMPARE(from, 0.0);
    QVERIFY(to >= window->recording()->last_time_s());
    // The limit on points depends on the plot's width in pixels, so it is taken from the laid-out
    // canvas. Two points per column are the (min, max) pair; the further 8 leave some room beyond
    // the pairs.
    const int columns = window->_plot_canvas()->axisRect(0)->width();
    for (const Trace trace : ReviewedRecording::TRACES) {
        const std::size_t points = window->_curve(trace)->data()->size();
        QVERIFY(points > 0);
        QVERIFY2(points <= std::size_t(2 * columns + 8), qPrintable(QString::number(points)));
    }
    QVERIFY(window->_visible_span_label()->text().contains(
        QStringLiteral("2025-01-31 09:05:07.000 UTC")));
    // Pointing at a time reads the nearest row with its device time.
    const QString readout = window->_readout_at(1.0);
    // Row 1000 lies at 1.000 s, and the fixture's timestamps start at 500000 ms, which gives
    // 501000.
    QVERIFY2(readout.contains(QStringLiteral("device 501000 ms")), qPrintable(readout));
}

void RecordingReviewTest::gapsAreBreaksAtEveryZoom_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    // The three spans differ in how many rows share a pixel column: 7000 rows, then 6000, then
    // only 21 (rows 2990 to 3010). Both the thinned drawing and the drawing of single rows thus
    // have to break at the gap.
    QTest::newRow("whole recording") << 0.0 << 10.0;
    QTest::newRow("around the gap, min and max per column") << 0.5 << 9.0;
    QTest::newRow("every row drawn") << 2.99 << 5.51;
}

// Walks over neighbouring points of each curve and asks two things: that a NaN point lies strictly
// between 2.999 s and 5.500 s, and that no pair of real points spans that stretch. The second
// alone would also pass for a curve that has no points on one side.
void RecordingReviewTest::gapsAreBreaksAtEveryZoom() {
    QFETCH(double, from);
    QFETCH(double, to);
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    window->set_visible_range(from, to);
    const double last_before = (RecordingFixture::FIRST_ROWS - 1) / 1000.0;
    const double first_after = RecordingFixture::second_stretch_s();
    for (const Trace trace : ReviewedRecording::TRACES) {
        const std::vector<Point> points = curve_points(window->_curve(trace));
        bool broken = false;
        for (std::size_t k = 1; k < points.size(); ++k) {
            const Point& left = points[k - 1];
            const Point& right = points[k];
            if (std::isnan(right.y) && right.x > last_before && right.x < first_after) {
                broken = true;
            }
            // A pair with a NaN end draws no line, so it cannot bridge the gap and is left out of
            // the check below.
            if (std::isnan(left.y) || std::isnan(right.y)) continue;
            QVERIFY2(
                !(left.x <= last_before + 1e-9 && right.x >= first_after - 1e-9),
                qPrintable(QStringLiteral("a line from %1 s to %2 s").arg(left.x).arg(right.x)));
        }
        // Checked once per curve, since A, B and A − B each need a break of their own.
        QVERIFY(broken);
    }
}

// Checks that the four logged events become markers in order, with the sensor's letter added to
// the text where the log names one, and that they lie at the right times.
void RecordingReviewTest::sessionLogEventsAreMarkers() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    const auto markers = window->_markers();
    QCOMPARE(markers.size(), std::size_t(4));
    QCOMPARE(markers[0].second, QStringLiteral("start"));
    QCOMPARE(markers[1].second, QStringLiteral("gate closed B"));
    QCOMPARE(markers[2].second, QStringLiteral("gate reopened"));
    QCOMPARE(markers[3].second, QStringLiteral("stop"));
    // The disconnect lies at the end of the first stretch, the reopening at the second's start.
    QVERIFY(std::abs(markers[1].first - RecordingFixture::FIRST_ROWS / 1000.0) < 0.002);
    // The 2 ms tolerance allows for an event lying a row or so beside the stretch: "gate closed"
    // was logged at 3.000 s, while the last row before it is at 2.999 s.
    QVERIFY(std::abs(markers[2].first - RecordingFixture::second_stretch_s()) < 0.002);
}

// A recording's start writes the sensors' set-up in the same millisecond: the start stays the
// first marker, the one whose label shows.
void RecordingReviewTest::eventsOfOneMomentKeepTheLogOrder() {
    RecordingFixture fixture;
    SessionLog log;
    // A constant clock gives all 40 events the same time, so sorting by time alone cannot decide
    // their order. So many equal entries make it likely that a sort which does not keep equal
    // elements in place would mix them up.
    log.set_clock([] { return QDateTime(QDate(2025, 1, 31), QTime(9, 5, 7, 0), Qt::UTC); });
    // Opening the log again has to drop the four events of the fixture, since the comparison at
    // the end expects just the 40 written here.
    QVERIFY(log.open(SessionLog::path_for(fixture.path)));
    QStringList written;
    for (int i = 0; i < 40; ++i) {
        written << (i == 0 ? QStringLiteral("start") : QStringLiteral("settings%1").arg(i));
        log.append(written.constLast(), QString(), QString());
    }
    // Closed before the window opens, so that the events are in the file when it is read.
    log.close();
    const auto window = open_window(fixture.path);
    QStringList marked;
    for (const auto& marker : window->_markers()) marked << marker.second;
    QCOMPARE(marked, written);
}

// The gate opens in the moment the recording starts, and the stop lies on the right edge: each
// label is still drawn, whole and inside the plot.
void RecordingReviewTest::everyMarkerLabelIsDrawnWholeInsideThePlot() {
    RecordingFixture fixture;
    const QDateTime start(QDate(2025, 1, 31), QTime(9, 5, 7, 0), Qt::UTC);
    qint64 tick = 0;
    SessionLog log;
    // The log is written anew with the fixture's own timing: events at 0, 0, 3000, 5500 and 9500
    // ms. The first two share a moment and the last is at the right edge, the two places where
    // labels collide or run out of the plot.
    log.set_clock([&] { return start.addMSecs(tick); });
    QVERIFY(log.open(SessionLog::path_for(fixture.path)));
    log.append(QStringLiteral("start"), QString(), QString());
    log.append(QStringLiteral("gate opened"), QString(), QString());
    tick = RecordingFixture::FIRST_ROWS;
    log.append(QStringLiteral("gate closed"), QStringLiteral("B"), QString());
    tick += RecordingFixture::MISSING_MS;
    log.append(QStringLiteral("gate reopened"), QString(), QString());
    tick += RecordingFixture::SECOND_ROWS;
    log.append(QStringLiteral("stop"), QString(), QString());
    log.close();
    const auto window = open_window(fixture.path);
    // The smallest of the window sizes used in these cases, where the labels have the least width
    // to share. The replot afterwards places them for the new size, and only then can their
    // corners be read in pixels.
    window->resize(960, 780);
    window->_plot_canvas()->replot();
    const QCPAxisRect* rect = window->_plot_canvas()->axisRects().first();
    // Built from the four numbers as a QRectF so that it can be compared with the labels' corners,
    // which lie at fractions of a pixel.
    const QRectF plot(rect->left(), rect->top(), rect->width(), rect->height());
    QStringList drawn;
    for (QCPItemText* label : window->_marker_labels()) {
        // Hidden labels are passed over here, but not forgiven: the final comparison requires all
        // five texts, in the order of the events.
        if (!label->visible()) continue;
        drawn << label->text();
        const QRectF box(label->topLeft->pixelPosition(), label->bottomRight->pixelPosition());
        QVERIFY2(plot.contains(box), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                                    .arg(label->text())
                                                    .arg(box.x())
                                                    .arg(box.y())
                                                    .arg(box.width())
                                                    .arg(box.height())));
    }
    QCOMPARE(drawn, QStringList({QStringLiteral("start"), QStringLiteral("gate opened"),
                                 QStringLiteral("gate closed B"), QStringLiteral("gate reopened"),
                                 QStringLiteral("stop")}));
}

void RecordingReviewTest::zoomStaysLinkedAndInsideTheRecording() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    QCustomPlot* canvas = window->_plot_canvas();
    const QCPRange whole = canvas->axisRect(0)->axis(QCPAxis::atBottom)->range();
    QCPAxisRect* middle = canvas->axisRect(1);
    // The wheel turns over the middle plot while the result is read from the top one, so this also
    // checks that the time axes are linked, not just that one of them zooms.
    const QPointF centre = middle->rect().center();
    // An angle delta of 720 is six notches of an ordinary wheel, at 120 each, turned away from the
    // user. The span has to shrink to less than half.
    QWheelEvent wheel(centre, canvas->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 720),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    const QCPRange zoomed = canvas->axisRect(0)->axis(QCPAxis::atBottom)->range();
    QVERIFY(zoomed.size() < whole.size() / 2.0);
    for (int r = 1; r < 3; ++r) {
        // QCPRange compares both ends exactly, so the other axes must hold the very same range and
        // not one worked out separately with its own rounding.
        QCOMPARE(canvas->axisRect(r)->axis(QCPAxis::atBottom)->range(), zoomed);
    }
    // Panning beyond either end stops at the recording's edge, keeping the span.
    window->set_visible_range(-50.0, -50.0 + zoomed.size());
    QCOMPARE(window->visible_range().first, 0.0);
    QVERIFY(std::abs(window->visible_range().second - zoomed.size()) < 1e-9);
    // Zooming in stops at a few samples.
    window->set_visible_range(1.0, 1.0000001);
    // The request spans a tenth of a microsecond, far less than one row. Rows are 0.001 s apart,
    // so the smallest span allowed is MIN_VISIBLE_SAMPLES times that, less a little for rounding.
    QVERIFY(window->visible_range().second - window->visible_range().first >=
            RecordingReviewWindow::MIN_VISIBLE_SAMPLES * 0.001 - 1e-9);
}

void RecordingReviewTest::overviewDragChoosesTheSpan() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    QCustomPlot* overview = window->_overview_plot();
    // Converts at the moment of each call through the overview's axis, at mid-height, so that the
    // events land inside its drawing area.
    const auto pixel = [overview](double seconds) {
        return QPointF(overview->xAxis->coordToPixel(seconds), overview->axisRect()->center().y());
    };
    // The button that caused the event is always the left one, while the buttons still held
    // differ: on release none is held any more, which is how Qt itself reports it.
    const auto send = [overview](QEvent::Type type, const QPointF& at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, overview->mapToGlobal(at.toPoint()), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(overview, &event);
    };
    send(QEvent::MouseButtonPress, pixel(1.0), Qt::LeftButton);
    // Two moves, one of them short of the end, imitate a real drag; a press and release without a
    // move in between counts as a click, as the second half shows.
    send(QEvent::MouseMove, pixel(2.0), Qt::LeftButton);
    send(QEvent::MouseMove, pixel(3.0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, pixel(3.0), Qt::NoButton);
    // One pixel's worth of seconds. Each edge may be off by two pixels because positions are
    // turned from time to pixels and back.
    const double pixel_s = overview->xAxis->range().size() / overview->axisRect()->width();
    QVERIFY(std::abs(window->visible_range().first - 1.0) <= 2 * pixel_s);
    QVERIFY(std::abs(window->visible_range().second - 3.0) <= 2 * pixel_s);

    // A click moves the span, keeping its length, to be centred there.
    send(QEvent::MouseButtonPress, pixel(7.0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, pixel(7.0), Qt::NoButton);
    const auto [from, to] = window->visible_range();
    QVERIFY(std::abs((from + to) / 2.0 - 7.0) <= 2 * pixel_s);
    // Twice the tolerance of a single edge, since both ends of the span contribute their error to
    // its length.
    QVERIFY(std::abs((to - from) - 2.0) <= 4 * pixel_s);
}

// Checks that the statistics are computed from the rows in view and not from the whole recording
// or from the thinned points of the curves.
void RecordingReviewTest::figuresCoverTheVisibleSpan() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    // Rows at 0.000 … 2.999 s, then from 5.500 s: [2.0, 6.0] holds 1000 + 501 rows.
    window->set_visible_range(2.0, 6.0);
    // Recomputes the figures at once, so the labels read next belong to the span just set,
    // whenever the window would have got round to it by itself.
    window->refresh_span_figures();
    StatisticsStrip* strip = window->_statistics_strip();
    QCOMPARE(strip->figure_label(0, StatisticsStrip::Figure::count)->text(),
             QStringLiteral("1,501"));
    // A − B is 10 ± 0.001 nT but for one 7 nT spike, at row 5000, which lies outside this span.
    QCOMPARE(strip->figure_label(2, StatisticsStrip::Figure::mean)->text(),
             QStringLiteral("10.000"));
    // Even rows hold 9.999 nT and odd rows 10.001 nT, so the peak to peak is 0.002 nT.
    QCOMPARE(strip->figure_label(2, StatisticsStrip::Figure::peak_to_peak)->text(),
             QStringLiteral("0.0020"));
    window->show_whole_recording();
    window->refresh_span_figures();
    // With the spike in view the largest value is 10 − 0.001 + 7 = 16.999 nT, since row 5000 is
    // even, and the smallest remains 9.999 nT.
    QCOMPARE(strip->figure_label(2, StatisticsStrip::Figure::peak_to_peak)->text(),
             QStringLiteral("7.0000"));
    QVERIFY(window->_visible_span_label()->text().contains(QStringLiteral("7,000 rows")));
}

void RecordingReviewTest::spectrumSkipsSegmentsAcrossTheGap() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    // Short segments keep the sum easy to follow and make the gap fall inside one of them: 3000 is
    // not a multiple of 400.
    window->_point_count_spin()->setValue(400);
    window->_tabs()->setCurrentIndex(1);
    // 7000 rows in segments of 400: 17 whole ones, of which rows 2800 … 3199 cross the gap.
    QCOMPARE(window->_segments_label()->text(),
             QStringLiteral("Segments of 400 rows: 16 used, 1 skipped"));
    for (const Trace trace : ReviewedRecording::TRACES) {
        QVERIFY(window->_spectrum_curve(trace)->data()->size() > 0);
    }
    // Zoomed into the first stretch alone: nothing to skip.
    window->set_visible_range(0.0, 2.9);
    window->refresh_span_figures();
    QCOMPARE(window->_segments_label()->text(),
             QStringLiteral("Segments of 400 rows: 7 used, 0 skipped"));
}

// Runs the exports with the dialogs replaced by callbacks, compares the written numbers with the
// fixture's, and then aims the exports at the source files to see that they refuse.
void RecordingReviewTest::exportsSaveTheVisibleSpanAndNeverTheRecording() {
    RecordingFixture fixture;
    // Taken before the window opens, so that the comparison at the end covers loading as well as
    // exporting.
    const QByteArray recording_before = digest(fixture.path);
    const QByteArray log_before = digest(SessionLog::path_for(fixture.path));
    const auto window = open_window(fixture.path);
    QString chosen;
    QStringList errors;
    ExportDialogs dialogs;
    // Captured by reference, so assigning a new path to "chosen" redirects the next export without
    // setting the dialogs again.
    dialogs.choose_path = [&chosen](const QString&, const QString&, const QString&) {
        return chosen;
    };
    dialogs.choose_figure = [](const QSize&, ImageFormat) {
        FigureOptions options;
        options.pixels = QSize(800, 600);
        options.page_mm = plot_export::A4_MM;
        return std::optional<FigureOptions>(options);
    };
    dialogs.show_error = [&errors](const QString& message) { errors << message; };
    window->set_export_dialogs(dialogs);
    // Holds rows 1000 to 2000, both ends included. The 1001 rows, the timestamps 501000 to 502000
    // and the times 09:05:08 to 09:05:09 below follow from this.
    window->set_visible_range(1.0, 2.0);

    chosen = fixture.folder.filePath(QStringLiteral("span.csv"));
    menu_entry(window->_time_series_export(), QStringLiteral("Visible samples CSV…"))->trigger();
    QFile samples(chosen);
    QVERIFY(samples.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = samples.readAll().split('\n');
    // Header, the rows from 1.000 to 2.000 s, and the empty piece after the last line end.
    QCOMPARE(lines.size(), 1 + 1001 + 1);
    QVERIFY(lines[0].startsWith("timestamp_ms,sensor_a_nt [A-1],sensor_b_nt [B-2]"));
    // Compares only the start of the first row: its device timestamp shows that the export begins
    // at row 1000, not at the start of the file.
    QVERIFY(lines[1].startsWith("501000,"));

    chosen = fixture.folder.filePath(QStringLiteral("spectrum.csv"));
    menu_entry(window->_spectrum_export(), QStringLiteral("Spectrum CSV…"))->trigger();
    QFile spectrum(chosen);
    QVERIFY(spectrum.open(QIODevice::ReadOnly));
    const QByteArray spectrum_text = spectrum.readAll();
    // No point count has been set in this case, so 1000 is the window's initial value; the figure
    // title further down repeats it.
    QVERIFY(spectrum_text.contains("# points_per_spectrum: 1000\r\n"));
    QVERIFY(spectrum_text.contains("# data_rate: 1 ms (1000 Hz)\r\n"));
    QVERIFY(spectrum_text.contains("# serial_b: B-2\r\n"));

    chosen = fixture.folder.filePath(QStringLiteral("band.csv"));
    menu_entry(window->_spectrum_export(), QStringLiteral("Band noise CSV…"))->trigger();
    QFile band(chosen);
    QVERIFY(band.open(QIODevice::ReadOnly));
    const QByteArray band_text = band.readAll();
    QVERIFY2(band_text.contains("# span_device_timestamps_ms: 501000 to 502000\r\n"),
             band_text.constData());
    QVERIFY(band_text.contains("# span_file_lines: 1002 to 2002\r\n"));
    QVERIFY(
        band_text.contains("# span_utc: 2025-01-31T09:05:08.000+00:00 to "
                           "2025-01-31T09:05:09.000+00:00\r\n"));
    QVERIFY(band_text.contains("# band_rule: bins k with ceil(low/df - 1e-6)"));
    QVERIFY(band_text.contains("\r\na_minus_b,"));
    // The figures' title line: what, the sensors, the visible span in UTC and the rate.
    QCOMPARE(
        window->_spectrum_export()->figure_title(),
        QStringLiteral("ASD of the visible span, segments of 1,000 rows  •  A A-1, B B-2  •  "
                       "2025-01-31 09:05:08.000 to 09:05:09.000 UTC  •  every 1 ms (1000 Hz)"));
    QVERIFY(window->_time_series_export()->figure_title().startsWith(QStringLiteral(
        "Recording review: A, B and A − B  •  A A-1, B B-2  •  2025-01-31 09:05:08")));

    chosen = fixture.folder.filePath(QStringLiteral("statistics.txt"));
    menu_entry(window->_time_series_export(), QStringLiteral("Statistics text…"))->trigger();
    QVERIFY(QFileInfo::exists(chosen));

    chosen = fixture.folder.filePath(QStringLiteral("plots.png"));
    QVERIFY(window->_time_series_export()->export_png());
    // All exports so far share one error callback, so an empty list covers each of them, including
    // those whose content is not examined.
    QVERIFY(errors.isEmpty());

    // The recording and its log are refused as destinations of any export.
    for (const QString& own : {fixture.path, SessionLog::path_for(fixture.path)}) {
        chosen = own;
        menu_entry(window->_time_series_export(), QStringLiteral("Visible samples CSV…"))
            ->trigger();
        QVERIFY(!window->_spectrum_export()->export_pdf());
    }
    // Two files, each tried with a CSV export and a PDF export, make four messages. The CSV entry
    // returns nothing, so the count is what proves its refusal.
    QCOMPARE(errors.size(), 4);
    QVERIFY(errors.first().contains(QStringLiteral("never changes")));
    QCOMPARE(digest(fixture.path), recording_before);
    QCOMPARE(digest(SessionLog::path_for(fixture.path)), log_before);
}

// Checks the grid behind the spectrogram: how segments are cut, that the gap stays empty, where
// the strongest frequency lies for two traces, and how the grid follows the visible span into an
// export.
void RecordingReviewTest::spectrogramShowsTheVisibleSpanPerPixel() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    window->_point_count_spin()->setValue(500);
    SpectrogramView* view = window->_spectrogram_view();
    window->_tabs()->setCurrentWidget(view);
    // Gives the plot its real size first, because the grid is limited to the pixels of the drawing
    // area.
    view->plot()->replot();
    // Keeps processing events until the grid has data, so the case holds whether or not the result
    // is ready at once.
    QTRY_VERIFY(view->spectrogram().used_segments > 0);
    const Spectrogram& grid = view->spectrogram();
    // Both stretches, cut into segments of their own: none is lost to the gap.
    QCOMPARE(grid.used_segments,
             (RecordingFixture::FIRST_ROWS + RecordingFixture::SECOND_ROWS) / 500);
    QCOMPARE(grid.skipped_segments, 0);
    const QRect area = view->plot()->axisRect()->rect();
    QVERIFY(grid.columns >= 2 && grid.columns <= area.width());
    QVERIFY(grid.rows >= 2 && grid.rows <= area.height());
    // Nothing is drawn over the missing pairs.
    const int in_gap = grid.column_of(RecordingFixture::FIRST_ROWS / 1000.0 +
                                      RecordingFixture::MISSING_MS / 2000.0);
    QVERIFY(in_gap >= 0);
    for (int r = 0; r < grid.rows; ++r) QVERIFY(std::isnan(grid.value(in_gap, r)));
    // Fetches the grid anew on each call, so it can be used again after the trace has changed. A
    // NaN cell never wins, since comparisons with NaN are false, but a NaN in row 0 would keep
    // that row; the time passed should therefore lie inside a stretch.
    const auto strongest_hz = [view](double time_s) {
        const Spectrogram& cells = view->spectrogram();
        const int column = cells.column_of(time_s);
        int strongest = 0;
        for (int r = 1; r < cells.rows; ++r) {
            if (cells.value(column, r) > cells.value(column, strongest)) strongest = r;
        }
        return cells.row_frequency_hz(strongest);
    };
    // A − B alternates at every row (500 Hz); A holds the 1000/(40π) Hz sine.
    QCOMPARE(view->trace(), ReviewedRecording::Trace::difference);
    // The sine is the same in both sensors and cancels in the difference, leaving the ±0.001 nT
    // alternation, which sits at half the sampling rate.
    QVERIFY(strongest_hz(1.0) > 490.0);
    view->set_trace(ReviewedRecording::Trace::a);
    // Within the row that holds it (a row may hold several bins).
    const double row_hz =
        (view->spectrogram().high_hz - view->spectrogram().low_hz) / view->spectrogram().rows;
    // A turn of 0.05 rad per row at 1000 rows per second is 50/(2π), about 7.96 Hz.
    const double sine_hz = 1000.0 / (40.0 * 3.14159265);
    QVERIFY2(std::abs(strongest_hz(1.0) - sine_hz) <= row_hz,
             qPrintable(QStringLiteral("%1 Hz, rows of %2 Hz").arg(strongest_hz(1.0)).arg(row_hz)));

    window->set_visible_range(1.0, 2.0);
    window->refresh_span_figures();
    // Rows 1000 to 2000 make two whole segments of 500 with one row left over. The grid is no
    // wider than its segments, so only two columns remain, however many pixels the plot has.
    QCOMPARE(view->spectrogram().columns, 2);
    QCOMPARE(view->spectrogram().used_segments, 2);
    QCOMPARE(
        view->export_button()->figure_title(),
        QStringLiteral("Spectrogram of A, segments of 500 rows  •  A A-1, B B-2  •  "
                       "2025-01-31 09:05:08.000 to 09:05:09.000 UTC  •  every 1 ms (1000 Hz)"));
    QTemporaryDir folder;
    ExportDialogs dialogs;
    const QString chosen = folder.filePath(QStringLiteral("spectrogram.png"));
    dialogs.choose_path = [&chosen](const QString&, const QString&, const QString&) {
        return chosen;
    };
    dialogs.choose_figure = [](const QSize&, ImageFormat) {
        FigureOptions options;
        options.pixels = QSize(900, 500);
        options.look = FigureLook::print;
        return std::optional<FigureOptions>(options);
    };
    window->set_export_dialogs(dialogs);
    QVERIFY(view->export_button()->export_png());
    // Read back from the file, which shows that the chosen pixel size was used and not the size of
    // the view on screen.
    QCOMPARE(QImage(chosen).size(), QSize(900, 500));
}

// A file with the wrong header ends the load without a recording: the tabs stay hidden and the
// message takes their place.
void RecordingReviewTest::foreignFileShowsTheReadersMessage() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("weather.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("time,temperature\r\n2025-01-31,4.5\r\n");
    file.close();
    const auto window = open_window(path);
    QVERIFY(!window->recording());
    QVERIFY(!window->_tabs()->isVisible());
    QVERIFY(window->_message_label()->isVisible());
    QVERIFY2(
        window->_message_label()->text().contains(QStringLiteral("not a gradiometer recording")),
        qPrintable(window->_message_label()->text()));
}

void RecordingReviewTest::cutLastLineLoadsWithItsWarning() {
    RecordingFixture fixture;
    QFile file(fixture.path);
    // Opened for both reading and writing, because QFile empties a file that is opened with
    // WriteOnly alone.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Twenty bytes are less than one row, so the cut falls inside the last line and costs exactly
    // that row.
    QVERIFY(file.resize(file.size() - 20));
    file.close();
    const auto window = open_window(fixture.path);
    QVERIFY(window->recording());
    QCOMPARE(window->recording()->size(),
             std::size_t(RecordingFixture::FIRST_ROWS + RecordingFixture::SECOND_ROWS - 1));
    QVERIFY(window->_message_label()->isVisible());
    QVERIFY(window->_message_label()->text().contains(QStringLiteral("cut short")));
    // Here the message is a warning beside usable data, unlike the foreign file, where the tabs
    // are hidden.
    QVERIFY(window->_tabs()->isVisible());
}

void RecordingReviewTest::malformedLinesAreLeftOutListedAndShownAsGaps() {
    RecordingFixture fixture;
    QFile file(fixture.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting at line feeds leaves the carriage return at the end of each piece, and joining the
    // same way restores the untouched lines byte for byte.
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    // Lines 1001 and 1500 damaged (index 0 is the header, line 1).
    lines[1000] = lines[1000].replace(',', ';');
    lines[1499] = QByteArray("\x00\x00\x00\r");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join('\n'));
    file.close();

    const auto window = open_window(fixture.path);
    QVERIFY(window->recording());
    // Two rows fewer than were written: damaged lines are dropped one by one and do not end the
    // load.
    const std::size_t rows = RecordingFixture::FIRST_ROWS + RecordingFixture::SECOND_ROWS - 2;
    QCOMPARE(window->recording()->size(), rows);
    const QString message = window->_message_label()->text();
    QVERIFY2(message.contains(QStringLiteral("2 malformed line(s)")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("Line 1001 ")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("Line 1500 ")), qPrintable(message));
    QVERIFY(window->_message_label()->toolTip().contains(QStringLiteral("Line 1500 ")));
    // Each left-out row is a gap of its own, beside the unplugged sensor's.
    QCOMPARE(window->recording()->gaps().starts.size(), std::size_t(3));
    // The rows keep their own line numbers in the readout.
    const std::vector<double>& times = window->recording()->times_s();
    QVERIFY(window->_readout_at(times[998]).startsWith(QStringLiteral("Line 1,000 ")));
    QVERIFY(window->_readout_at(times[999]).startsWith(QStringLiteral("Line 1,002 ")));
    QVERIFY(window->_readout_at(times[1497]).startsWith(QStringLiteral("Line 1,501 ")));
}

void RecordingReviewTest::cancelStopsTheLoad() {
#ifdef Q_OS_UNIX
    // A pipe stands in for a large file: the load waits on it for as long as the test likes.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("slow.csv"));
    // mkfifo returns 0 on success. The mode lets the owner read and write, which both ends of the
    // pipe need.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    RecordingReviewWindow window(path);
    QSignalSpy finished(&window, &RecordingReviewWindow::load_finished);
    window.show();
    QFile writer(path);
    // Opening a pipe for writing blocks until someone opens it for reading. It returns here only
    // because the load opens its end outside the interface thread, and from then on the load is
    // known to be waiting for data.
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QVERIFY(window.loading());
    QVERIFY(window._progress_bar()->isVisible());
    // The window answers while the file is read.
    QTest::mouseClick(window._cancel_button(), Qt::LeftButton);
    // The button is disabled at once, although the load has not ended yet; the end is reported
    // later through load_finished.
    QVERIFY(!window._cancel_button()->isEnabled());
    writer.write("pc_time_utc,timestamp_ms,sensor_a_nt [1],sensor_b_nt [2],a_minus_b_nt\r\n");
    // The header and the end of the data release the reader from its blocking read, so that it can
    // notice the cancellation and finish.
    writer.close();
    QVERIFY(finished.wait(LOAD_TIMEOUT_MS));
    QVERIFY(!window.recording());
    QVERIFY(!window._progress_bar()->isVisible());
    QVERIFY(window._message_label()->text().contains(QStringLiteral("cancelled")));
#else
    QSKIP("needs a named pipe");
#endif
}

namespace {

// The drawing areas of the shown tab's plots, by name, in their canvas's pixels.
QList<QPair<QString, QPair<QCustomPlot*, QCPAxisRect*>>> shown_plots(
    const RecordingReviewWindow& window) {
    // Tab 1 is the spectrum and tab 2 the spectrogram; any other index gives the time series. The
    // overview has to stay first in that list, because plotsGrowWithTheWindow exempts index 0 of
    // tab 0 from growing.
    if (window._tabs()->currentIndex() == 1) {
        QCustomPlot* plot = window._spectrum_plot();
        return {{QStringLiteral("spectrum"), {plot, plot->axisRect()}}};
    }
    if (window._tabs()->currentIndex() == 2) {
        QCustomPlot* plot = window._spectrogram_view()->plot();
        return {{QStringLiteral("spectrogram"), {plot, plot->axisRect()}}};
    }
    QCustomPlot* canvas = window._plot_canvas();
    QCustomPlot* overview = window._overview_plot();
    return {{QStringLiteral("overview"), {overview, overview->axisRect()}},
            {QStringLiteral("A"), {canvas, canvas->axisRect(0)}},
            {QStringLiteral("B"), {canvas, canvas->axisRect(1)}},
            {QStringLiteral("A - B"), {canvas, canvas->axisRect(2)}}};
}

QList<QRect> plot_rects(const RecordingReviewWindow& window) {
    QList<QRect> rects;
    for (const auto& plot : shown_plots(window)) {
        // A resize reaches the axis rectangle only with the next replot, so the rectangle is read
        // after it.
        plot.second.first->replot();
        rects << plot.second.second->rect();
    }
    return rects;
}

// The least drawing height of each time plot and of the spectrum at the three sizes.
QPair<int, int> least_heights(const QSize& size) {
    // Chosen by width alone: 960 takes the first pair, 1200 the second and 1920 the third. The
    // first number is for one of the three time plots, the second for a plot that has its tab to
    // itself, which includes the spectrogram.
    if (size.width() < 1000) return {100, 300};
    if (size.width() < 1500) return {190, 480};
    return {220, 540};
}

}  // namespace

void RecordingReviewTest::plotsFillTheWindow_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tab");
    // Three sizes times three tabs give nine rows, named for instance "960x780 spectrum", so a
    // failure names the size and the tab.
    for (const QSize& size : {QSize(960, 780), QSize(1200, 1000), QSize(1920, 1080)}) {
        for (int tab = 0; tab < 3; ++tab) {
            const QString names[] = {QStringLiteral("time series"), QStringLiteral("spectrum"),
                                     QStringLiteral("spectrogram")};
            const QString name =
                QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(names[tab]);
            QTest::newRow(qPrintable(name)) << size << tab;
        }
    }
}

// Every plot's drawing area is wholly on screen without scrolling and tall enough; every text is
// whole, no control squeezed, nothing on top of anything else, with two cursors and the spectrum's
// readout showing their longest texts.
void RecordingReviewTest::plotsFillTheWindow() {
    QFETCH(QSize, size);
    QFETCH(int, tab);
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    window->resize(size);
    window->_tabs()->setCurrentIndex(tab);
    // Placed whichever tab is shown, so the layout is measured with the cursor texts present and
    // not with the short hint.
    window->_time_cursors()->place(1.0);
    window->_time_cursors()->place(6.0);
    layout_checks::settle(*window);
    if (tab == 1) {
        QCustomPlot* plot = window->_spectrum_plot();
        plot->replot();
        // Moving the pointer replaces the readout's text with a longer one, which can shift the
        // layout, so it has to settle a second time before anything is measured.
        window->_spectrum_pointer()->move_to(plot->axisRect()->rect().center());
        layout_checks::settle(*window);
    }
    // Qt does not resize a window below its minimum size. A larger result would mean that the
    // content needs more room than this size offers, and the checks below would measure the wrong
    // window.
    QCOMPARE(window->size(), size);
    const QPair<int, int> least = least_heights(size);
    for (const auto& entry : shown_plots(*window)) {
        QCustomPlot* canvas = entry.second.first;
        canvas->replot();
        const QRect rect = entry.second.second->rect();
        const QString figures = QStringLiteral("%1: %2x%3, %4 px shown")
                                    .arg(entry.first)
                                    .arg(rect.width())
                                    .arg(rect.height())
                                    .arg(layout_checks::shown_area(canvas, rect));
        QVERIFY2(!layout_checks::scrolls(canvas), qPrintable(figures));
        // The visible area equals the full area only if no part of the drawing rectangle is
        // clipped or covered by a parent's edge.
        QVERIFY2(layout_checks::shown_area(canvas, rect) == rect.width() * rect.height(),
                 qPrintable(figures));
        // The overview only has to be wholly on screen; it keeps a fixed height that the minimums
        // for the other plots do not suit.
        if (entry.first == QLatin1String("overview")) continue;
        QVERIFY2(rect.height() >= (tab == 0 ? least.first : least.second), qPrintable(figures));
        // The spectrogram's colour scale stands beside its drawing area, inside the plot.
        const int width =
            entry.first == QLatin1String("spectrogram") ? canvas->width() : rect.width();
        QVERIFY2(width >= size.width() / 2, qPrintable(figures));
    }
    if (tab == 0) {
        for (const QWidget* widget : {static_cast<QWidget*>(window->_statistics_strip()),
                                      static_cast<QWidget*>(window->_time_series_export())}) {
            QVERIFY2(layout_checks::wholly_shown(widget),
                     qPrintable(layout_checks::describe(widget)));
        }
    } else if (tab == 1) {
        QVERIFY(layout_checks::wholly_shown(window->_band_noise_panel()));
        QVERIFY(layout_checks::wholly_shown(window->_spectrum_export()));
    } else {
        QVERIFY(layout_checks::wholly_shown(window->_spectrogram_view()->export_button()));
    }
    // Collects all the faults in the window instead of stopping at the first, so one failure lists
    // everything that is wrong at this size.
    const QStringList faults = layout_checks::layout_faults(window.get());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n"))));
}

// Between the smallest and the largest window, every pixel more goes to the plots.
void RecordingReviewTest::plotsGrowWithTheWindow() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    for (int tab = 0; tab < 2; ++tab) {
        window->_tabs()->setCurrentIndex(tab);
        QList<QRect> smaller;
        // The sizes increase in both directions from one to the next, which the strict comparison
        // below relies on. The list "smaller" is empty in the first round, so the first size only
        // sets the mark.
        for (const QSize& size : {QSize(960, 780), QSize(1100, 900), QSize(1200, 1000),
                                  QSize(1600, 1040), QSize(1920, 1080)}) {
            window->resize(size);
            layout_checks::settle(*window);
            const QList<QRect> rects = plot_rects(*window);
            for (int i = 0; i < smaller.size(); ++i) {
                // The overview keeps its height.
                const bool taller = rects[i].height() > smaller[i].height() || (tab == 0 && i == 0);
                QVERIFY2(taller && rects[i].width() > smaller[i].width(),
                         qPrintable(QStringLiteral("plot %1 of tab %2 at %3x%4")
                                        .arg(i)
                                        .arg(tab)
                                        .arg(size.width())
                                        .arg(size.height())));
            }
            smaller = rects;
        }
    }
}

// The cursors read the row nearest to them, whose A and B share a device timestamp, and give
// cursor 2's differences from cursor 1 as the live view does.
void RecordingReviewTest::cursorsReadThePairOfTheNearestRow() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    TimeCursors* cursors = window->_time_cursors();
    QVERIFY(window->_cursor_readout_label()->text().startsWith(QStringLiteral("CURSORS")));
    const Recording& recording = window->recording()->recording();
    const auto nt = [](double value) {
        return number_format::fixed(value, 3, true) + QStringLiteral(" nT");
    };
    // Row 1000 lies at 1.000 s with device timestamp 501,000 ms; row 3500, the 500th after the
    // gap, at 6.000 s with 506,000 ms.
    cursors->place(1.0004);
    QCOMPARE(recording.timestamp_ms[1000], std::uint64_t(501000));
    // The first argument selects the plot (A, B, A − B) and the second the cursor, both counted
    // from 0, while the label itself numbers the cursors from 1. Row 1000 has the sine at 1000 ×
    // 0.05 = 50 rad.
    QCOMPARE(cursors->label_text(0, 0),
             QStringLiteral("1  501,000 ms  ") + nt(49000.0 + std::sin(50.0)));
    // Row 1000 is even, so B carries +0.001 nT and the difference below reads 9.999 nT.
    QCOMPARE(cursors->label_text(1, 0),
             QStringLiteral("1  501,000 ms  ") + nt(48990.0 + std::sin(50.0) + 0.001));
    QCOMPARE(cursors->label_text(2, 0), QStringLiteral("1  501,000 ms  9.999 nT"));
    QCOMPARE(window->_cursor_readout_label()->text(),
             QStringLiteral("Cursor 1 at 1.000 s — click again for a second cursor and the "
                            "differences"));
    // Approaches row 3500 from below: 6.000 s is 0.4 ms away and row 3499, at 5.999 s, is 0.6 ms
    // away.
    cursors->place(5.9996);
    QCOMPARE(cursors->label_text(0, 1),
             QStringLiteral("2  506,000 ms  ") + nt(49000.0 + std::sin(175.0)));
    const auto delta = [](const std::vector<double>& values) {
        return number_format::fixed(values[3500] - values[1000], 3, true) + QStringLiteral(" nT");
    };
    // The differences are worked out from the loaded values and not from the rounded label texts,
    // so rounding happens only once. Δt is 6.000 − 1.000 s, with the gap counted in.
    QCOMPARE(
        window->_cursor_readout_label()->text(),
        QStringLiteral("Cursor 2 − cursor 1  •  A: Δt 5.000 s, Δ %1  •  B: Δt 5.000 s, Δ "
                       "%2  •  A − B: Δt 5.000 s, Δ %3")
            .arg(delta(recording.a_nt), delta(recording.b_nt), delta(recording.difference_nt)));
    // A third cursor starts again with cursor 1.
    cursors->place(2.0);
    QCOMPARE(cursors->count(), 1);
    QVERIFY(cursors->label_text(0, 0).startsWith(QStringLiteral("1  502,000 ms  ")));
    // The second cursor's label must be emptied too, or its old reading would remain beside the
    // new first cursor.
    QVERIFY(cursors->label_text(0, 1).isEmpty());
}

void RecordingReviewTest::aClickPlacesACursorAndADragPans() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    // Leaves a second of recording on the left, so that the drag further down has somewhere to go
    // and is not stopped at the edge.
    window->set_visible_range(1.0, 3.0);
    QCustomPlot* canvas = window->_plot_canvas();
    canvas->replot();
    QCPAxisRect* middle = canvas->axisRect(1);
    const QPointF at(middle->axis(QCPAxis::atBottom)->coordToPixel(2.0), middle->center().y());
    const auto send = [canvas](QEvent::Type type, const QPointF& pos, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos.toPoint()), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    TimeCursors* cursors = window->_time_cursors();
    QCOMPARE(cursors->count(), 1);
    // Two seconds spread over the plot's width: a click can only hit a time to within one pixel.
    const double pixel_s = 2.0 / middle->width();
    QVERIFY2(std::abs(cursors->times()[0] - 2.0) <= pixel_s,
             qPrintable(QString::number(cursors->times()[0])));
    // A drag moves the span and places nothing.
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    // The 40 pixels of movement before the release are what makes this a drag. The curves follow
    // the pointer to the right, so earlier times come into view and the span starts before 1.0 s.
    send(QEvent::MouseMove, at + QPointF(40, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at + QPointF(80, 0), Qt::NoButton);
    QCOMPARE(cursors->count(), 1);
    QVERIFY(window->visible_range().first < 1.0);
}

// Moved over the spectrum, the cursor names the nearest bin and what each curve holds there.
void RecordingReviewTest::spectrumCursorReadsTheBinsUnderThePointer() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    window->_tabs()->setCurrentIndex(1);
    QCustomPlot* plot = window->_spectrum_plot();
    plot->replot();
    QLabel* readout = window->_spectrum_readout_label();
    // Kept as a variable only to check the wording shown while there is no cursor.
    const QString hint = readout->text();
    QVERIFY(hint.startsWith(QStringLiteral("CURSOR  •  Move over the spectrum")));
    // Segments of 1000 rows at 1 ms: bins 1 Hz apart; the pointer at 100.3 Hz reads bin 100.
    const QPointF at(plot->xAxis->coordToPixel(100.3), plot->axisRect()->center().y());
    window->_spectrum_pointer()->move_to(at);
    const auto value_at = [&window](Trace trace, double frequency) {
        const auto data = window->_spectrum_curve(trace)->data();
        // Finds the first point at or above half a bin below the wanted frequency, 99.5 Hz for 100
        // Hz, so tiny rounding in the stored frequency does no harm. Past the last bin it gives
        // NaN, which would not match the readout.
        const auto bin = data->findBegin(frequency - 0.5, false);
        return bin == data->constEnd() ? std::nan("") : bin->value;
    };
    // The readout's Y is the pointer's own height on the axis, independent of the curves; the
    // values of the curves follow it separately.
    const double y = plot->yAxis->pixelToCoord(at.y());
    QCOMPARE(
        readout->text(),
        QStringLiteral("CURSOR  •  100 Hz  •  Y %1 nT/√Hz  |  ASD (nT/√Hz): A %2  |  B %3  |  "
                       "A−B %4")
            .arg(number_format::general(y, 4), number_format::general(value_at(Trace::a, 100.0), 4),
                 number_format::general(value_at(Trace::b, 100.0), 4),
                 number_format::general(value_at(Trace::difference, 100.0), 4)));
    QVERIFY(window->_spectrum_pointer()->vertical_line()->visible());
    // The line stands where the pointer is, at 100.3 Hz, and does not snap to bin 100, although
    // the readout names that bin.
    QVERIFY(std::abs(window->_spectrum_pointer()->vertical_line()->point1->coords().x() - 100.3) <
            0.01);
}

// The cursor hides when the pointer leaves the plot, when the band changes, while a band is
// dragged, and when the span (and with it the spectra) changes.
void RecordingReviewTest::spectrumCursorHidesAsInTheLiveView() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    window->_tabs()->setCurrentIndex(1);
    QCustomPlot* plot = window->_spectrum_plot();
    plot->replot();
    SpectrumPointer* pointer = window->_spectrum_pointer();
    QLabel* readout = window->_spectrum_readout_label();
    const QString hint = pointer->hint();
    const QPointF inside = plot->axisRect()->rect().center();
    // True while either line is visible, so a negative result means that both are hidden.
    const auto shown = [pointer] {
        return pointer->vertical_line()->visible() || pointer->horizontal_line()->visible();
    };

    pointer->move_to(inside);
    QVERIFY(shown());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(plot, &leave);
    QVERIFY(!shown());
    QCOMPARE(readout->text(), hint);

    pointer->move_to(inside);
    // The pointer is moved back inside before each cause is tried, so each one has to hide the
    // cursor by itself.
    window->_band_noise_panel()->set_band(20.0, 30.0);
    QVERIFY(!shown());
    QCOMPARE(readout->text(), hint);

    pointer->move_to(inside);
    window->set_visible_range(0.0, 2.9);
    // Recomputes the spectra for the new span; values read from the old curves must not stay in
    // the readout after this.
    window->refresh_span_figures();
    QVERIFY(!shown());
    QCOMPARE(readout->text(), hint);

    // Shift-drag from 100 to 200 Hz marks the band; no cursor follows the drag.
    pointer->move_to(inside);
    const auto send = [plot](QEvent::Type type, double frequency, Qt::MouseButtons buttons) {
        const QPointF pos(plot->xAxis->coordToPixel(frequency), plot->axisRect()->center().y());
        QMouseEvent event(type, pos, plot->mapToGlobal(pos.toPoint()), Qt::LeftButton, buttons,
                          Qt::ShiftModifier);
        QApplication::sendEvent(plot, &event);
    };
    send(QEvent::MouseButtonPress, 100.0, Qt::LeftButton);
    QVERIFY(!shown());
    send(QEvent::MouseMove, 150.0, Qt::LeftButton);
    // A pointer move in the middle of the drag must not bring the cursor back, which is why it is
    // tried between the move and the release.
    pointer->move_to(inside);
    QVERIFY(!shown());
    QCOMPARE(readout->text(), hint);
    // The release is at 200 Hz while the last move was at 150 Hz, so the band's upper end has to
    // come from the release.
    send(QEvent::MouseButtonRelease, 200.0, Qt::NoButton);
    const double pixel_hz = plot->xAxis->range().size() / plot->axisRect()->width();
    QVERIFY(std::abs(window->_band_noise_panel()->low_hz() - 100.0) <= 2 * pixel_hz);
    QVERIFY(std::abs(window->_band_noise_panel()->high_hz() - 200.0) <= 2 * pixel_hz);
}

// A figure of the spectrum is the same with the cursor over the plot as without it.
void RecordingReviewTest::spectrumCursorStaysOutOfFigures() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    window->_tabs()->setCurrentIndex(1);
    QCustomPlot* plot = window->_spectrum_plot();
    plot->replot();
    QString chosen;
    ExportDialogs dialogs;
    dialogs.choose_path = [&chosen](const QString&, const QString&, const QString&) {
        return chosen;
    };
    dialogs.choose_figure = [](const QSize&, ImageFormat) {
        FigureOptions options;
        options.pixels = QSize(640, 480);
        return std::optional<FigureOptions>(options);
    };
    // Both exports use the same options and the same span, so the cursor is the only thing that
    // may differ between the two images.
    window->set_export_dialogs(dialogs);
    SpectrumPointer* pointer = window->_spectrum_pointer();

    chosen = fixture.folder.filePath(QStringLiteral("without.png"));
    QVERIFY(window->_spectrum_export()->export_png());
    pointer->move_to(plot->axisRect()->rect().center());
    // Makes sure that the cursor really is on the plot; otherwise the second export would prove
    // nothing.
    QVERIFY(pointer->vertical_line()->visible());
    chosen = fixture.folder.filePath(QStringLiteral("with.png"));
    QVERIFY(window->_spectrum_export()->export_png());
    // The screen keeps its cursor.
    QVERIFY(pointer->vertical_line()->visible());
    const QImage without(fixture.folder.filePath(QStringLiteral("without.png")));
    const QImage with(fixture.folder.filePath(QStringLiteral("with.png")));
    // Two images that failed to load would compare equal, so at least one must be shown to hold
    // something. QImage's comparison then looks at the pixels, not at the file bytes.
    QVERIFY(!without.isNull());
    QCOMPARE(with, without);
}

// Provides main() with a QApplication, which the widgets need. The .moc file is included after it
// because the class with Q_OBJECT is defined in this source file, and its generated code needs the
// full definition above it.
QTEST_MAIN(RecordingReviewTest)
#include "test_recording_review.moc"
