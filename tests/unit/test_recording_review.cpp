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

#include "csv_recorder.h"
#include "recording_review.h"
#include "session_log.h"
#include "statistics_strip.h"
#include "theme.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

using Trace = ReviewedRecording::Trace;
constexpr int LOAD_TIMEOUT_MS = 20000;

// Two stretches at 1 ms written by the recorder, with 2.5 s of missing pairs between them (a
// sensor unplugged), and a session log that says so.
struct RecordingFixture {
    static constexpr int FIRST_ROWS = 3000;
    static constexpr int SECOND_ROWS = 4000;
    static constexpr int MISSING_MS = 2500;

    QTemporaryDir folder;
    QString path;

    RecordingFixture() {
        CSVRecorder recorder;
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
        for (int i = 0; i < FIRST_ROWS + SECOND_ROWS; ++i) {
            if (i == FIRST_ROWS) {
                log.append(QStringLiteral("gate closed"), QStringLiteral("B"),
                           QStringLiteral("Sensor B disconnected"));
                timestamp += MISSING_MS;
                tick += MISSING_MS;
                log.append(QStringLiteral("gate reopened"), QString(), QString());
            }
            NORVMeasurement a;
            a.timestamp_ms = timestamp;
            a.value_nt = 49000.0 + std::sin(i * 0.05) + (i == 5000 ? 7.0 : 0.0);
            NORVMeasurement b = a;
            // A − B is 10 nT with a little noise at the highest frequency, and one spike.
            b.value_nt = 48990.0 + std::sin(i * 0.05) + (i % 2 == 0 ? 0.001 : -0.001);
            recorder.add_measurement(QStringLiteral("A"), a);
            recorder.add_measurement(QStringLiteral("B"), b);
            ++timestamp;
            ++tick;
        }
        recorder.stop();
        log.append(QStringLiteral("stop"), QString(), QStringLiteral("7000 rows"));
    }

    // Seconds on the review's axis where the rows after the gap start.
    static double second_stretch_s() { return (FIRST_ROWS + MISSING_MS) / 1000.0; }
};

std::unique_ptr<RecordingReviewWindow> open_window(const QString& path) {
    auto window = std::make_unique<RecordingReviewWindow>(path);
    QSignalSpy finished(window.get(), &RecordingReviewWindow::load_finished);
    window->show();
    if (window->loading() || finished.isEmpty()) finished.wait(LOAD_TIMEOUT_MS);
    // Lay the plots out now, as the first paint would.
    window->_plot_canvas()->replot();
    window->_overview_plot()->replot();
    return window;
}

struct Point {
    double x;
    double y;
};

std::vector<Point> curve_points(QCPGraph* curve) {
    std::vector<Point> points;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
        points.push_back({it->key, it->value});
    }
    return points;
}

QByteArray digest(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QAction* menu_entry(PlotExportButton* button, const QString& text) {
    for (QAction* action : button->export_menu()->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

}  // namespace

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
    void foreignFileShowsTheReadersMessage();
    void cutLastLineLoadsWithItsWarning();
    void malformedLinesAreLeftOutListedAndShownAsGaps();
    void cancelStopsTheLoad();
};

void RecordingReviewTest::initTestCase() {
    qApp->setStyleSheet(QString::fromUtf8(theme::APP_STYLESHEET));
}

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
    const QString summary =
        window->_summary_label()->text().replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    for (const QString& piece :
         {QStringLiteral("A-1"), QStringLiteral("B-2"), QStringLiteral("7,000"),
          QStringLiteral("1 gap"), QStringLiteral("4 event")}) {
        QVERIFY2(summary.contains(piece), qPrintable(summary));
    }
    // The whole file in view, each curve drawn by at most a (min, max) pair per pixel column.
    const auto [from, to] = window->visible_range();
    QCOMPARE(from, 0.0);
    QVERIFY(to >= window->recording()->last_time_s());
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
    QVERIFY2(readout.contains(QStringLiteral("device 501000 ms")), qPrintable(readout));
}

void RecordingReviewTest::gapsAreBreaksAtEveryZoom_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::newRow("whole recording") << 0.0 << 10.0;
    QTest::newRow("around the gap, min and max per column") << 0.5 << 9.0;
    QTest::newRow("every row drawn") << 2.99 << 5.51;
}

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
            if (std::isnan(left.y) || std::isnan(right.y)) continue;
            QVERIFY2(
                !(left.x <= last_before + 1e-9 && right.x >= first_after - 1e-9),
                qPrintable(QStringLiteral("a line from %1 s to %2 s").arg(left.x).arg(right.x)));
        }
        QVERIFY(broken);
    }
}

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
    QVERIFY(std::abs(markers[2].first - RecordingFixture::second_stretch_s()) < 0.002);
}

// A recording's start writes the sensors' set-up in the same millisecond: the start stays the
// first marker, the one whose label shows.
void RecordingReviewTest::eventsOfOneMomentKeepTheLogOrder() {
    RecordingFixture fixture;
    SessionLog log;
    log.set_clock([] { return QDateTime(QDate(2025, 1, 31), QTime(9, 5, 7, 0), Qt::UTC); });
    QVERIFY(log.open(SessionLog::path_for(fixture.path)));
    QStringList written;
    for (int i = 0; i < 40; ++i) {
        written << (i == 0 ? QStringLiteral("start") : QStringLiteral("settings%1").arg(i));
        log.append(written.constLast(), QString(), QString());
    }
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
    window->resize(960, 780);
    window->_plot_canvas()->replot();
    const QCPAxisRect* rect = window->_plot_canvas()->axisRects().first();
    const QRectF plot(rect->left(), rect->top(), rect->width(), rect->height());
    QStringList drawn;
    for (QCPItemText* label : window->_marker_labels()) {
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
    const QPointF centre = middle->rect().center();
    QWheelEvent wheel(centre, canvas->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 720),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    const QCPRange zoomed = canvas->axisRect(0)->axis(QCPAxis::atBottom)->range();
    QVERIFY(zoomed.size() < whole.size() / 2.0);
    for (int r = 1; r < 3; ++r) {
        QCOMPARE(canvas->axisRect(r)->axis(QCPAxis::atBottom)->range(), zoomed);
    }
    // Panning beyond either end stops at the recording's edge, keeping the span.
    window->set_visible_range(-50.0, -50.0 + zoomed.size());
    QCOMPARE(window->visible_range().first, 0.0);
    QVERIFY(std::abs(window->visible_range().second - zoomed.size()) < 1e-9);
    // Zooming in stops at a few samples.
    window->set_visible_range(1.0, 1.0000001);
    QVERIFY(window->visible_range().second - window->visible_range().first >=
            RecordingReviewWindow::MIN_VISIBLE_SAMPLES * 0.001 - 1e-9);
}

void RecordingReviewTest::overviewDragChoosesTheSpan() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    QCustomPlot* overview = window->_overview_plot();
    const auto pixel = [overview](double seconds) {
        return QPointF(overview->xAxis->coordToPixel(seconds), overview->axisRect()->center().y());
    };
    const auto send = [overview](QEvent::Type type, const QPointF& at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, overview->mapToGlobal(at.toPoint()), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(overview, &event);
    };
    send(QEvent::MouseButtonPress, pixel(1.0), Qt::LeftButton);
    send(QEvent::MouseMove, pixel(2.0), Qt::LeftButton);
    send(QEvent::MouseMove, pixel(3.0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, pixel(3.0), Qt::NoButton);
    const double pixel_s = overview->xAxis->range().size() / overview->axisRect()->width();
    QVERIFY(std::abs(window->visible_range().first - 1.0) <= 2 * pixel_s);
    QVERIFY(std::abs(window->visible_range().second - 3.0) <= 2 * pixel_s);

    // A click moves the span, keeping its length, to be centred there.
    send(QEvent::MouseButtonPress, pixel(7.0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, pixel(7.0), Qt::NoButton);
    const auto [from, to] = window->visible_range();
    QVERIFY(std::abs((from + to) / 2.0 - 7.0) <= 2 * pixel_s);
    QVERIFY(std::abs((to - from) - 2.0) <= 4 * pixel_s);
}

void RecordingReviewTest::figuresCoverTheVisibleSpan() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
    // Rows at 0.000 … 2.999 s, then from 5.500 s: [2.0, 6.0] holds 1000 + 501 rows.
    window->set_visible_range(2.0, 6.0);
    window->refresh_span_figures();
    StatisticsStrip* strip = window->_statistics_strip();
    QCOMPARE(strip->figure_label(0, StatisticsStrip::Figure::count)->text(),
             QStringLiteral("1,501"));
    // A − B is 10 ± 0.001 nT but for one 7 nT spike, at row 5000, which lies outside this span.
    QCOMPARE(strip->figure_label(2, StatisticsStrip::Figure::mean)->text(),
             QStringLiteral("10.000"));
    QCOMPARE(strip->figure_label(2, StatisticsStrip::Figure::peak_to_peak)->text(),
             QStringLiteral("0.0020"));
    window->show_whole_recording();
    window->refresh_span_figures();
    QCOMPARE(strip->figure_label(2, StatisticsStrip::Figure::peak_to_peak)->text(),
             QStringLiteral("7.0000"));
    QVERIFY(window->_visible_span_label()->text().contains(QStringLiteral("7,000 rows")));
}

void RecordingReviewTest::spectrumSkipsSegmentsAcrossTheGap() {
    RecordingFixture fixture;
    const auto window = open_window(fixture.path);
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

void RecordingReviewTest::exportsSaveTheVisibleSpanAndNeverTheRecording() {
    RecordingFixture fixture;
    const QByteArray recording_before = digest(fixture.path);
    const QByteArray log_before = digest(SessionLog::path_for(fixture.path));
    const auto window = open_window(fixture.path);
    QString chosen;
    QStringList errors;
    ExportDialogs dialogs;
    dialogs.choose_path = [&chosen](const QString&, const QString&, const QString&) {
        return chosen;
    };
    dialogs.choose_size = [](const QSize&, ImageFormat) {
        return std::optional<QSize>(QSize(800, 600));
    };
    dialogs.show_error = [&errors](const QString& message) { errors << message; };
    window->set_export_dialogs(dialogs);
    window->set_visible_range(1.0, 2.0);

    chosen = fixture.folder.filePath(QStringLiteral("span.csv"));
    menu_entry(window->_time_series_export(), QStringLiteral("Visible samples CSV…"))->trigger();
    QFile samples(chosen);
    QVERIFY(samples.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = samples.readAll().split('\n');
    // Header, the rows from 1.000 to 2.000 s, and the empty piece after the last line end.
    QCOMPARE(lines.size(), 1 + 1001 + 1);
    QVERIFY(lines[0].startsWith("timestamp_ms,sensor_a_nt [A-1],sensor_b_nt [B-2]"));
    QVERIFY(lines[1].startsWith("501000,"));

    chosen = fixture.folder.filePath(QStringLiteral("spectrum.csv"));
    menu_entry(window->_spectrum_export(), QStringLiteral("Spectrum CSV…"))->trigger();
    QFile spectrum(chosen);
    QVERIFY(spectrum.open(QIODevice::ReadOnly));
    const QByteArray spectrum_text = spectrum.readAll();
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

    chosen = fixture.folder.filePath(QStringLiteral("statistics.txt"));
    menu_entry(window->_time_series_export(), QStringLiteral("Statistics text…"))->trigger();
    QVERIFY(QFileInfo::exists(chosen));

    chosen = fixture.folder.filePath(QStringLiteral("plots.png"));
    QVERIFY(window->_time_series_export()->export_png());
    QVERIFY(errors.isEmpty());

    // The recording and its log are refused as destinations of any export.
    for (const QString& own : {fixture.path, SessionLog::path_for(fixture.path)}) {
        chosen = own;
        menu_entry(window->_time_series_export(), QStringLiteral("Visible samples CSV…"))
            ->trigger();
        QVERIFY(!window->_spectrum_export()->export_pdf());
    }
    QCOMPARE(errors.size(), 4);
    QVERIFY(errors.first().contains(QStringLiteral("never changes")));
    QCOMPARE(digest(fixture.path), recording_before);
    QCOMPARE(digest(SessionLog::path_for(fixture.path)), log_before);
}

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
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(file.size() - 20));
    file.close();
    const auto window = open_window(fixture.path);
    QVERIFY(window->recording());
    QCOMPARE(window->recording()->size(),
             std::size_t(RecordingFixture::FIRST_ROWS + RecordingFixture::SECOND_ROWS - 1));
    QVERIFY(window->_message_label()->isVisible());
    QVERIFY(window->_message_label()->text().contains(QStringLiteral("cut short")));
    QVERIFY(window->_tabs()->isVisible());
}

void RecordingReviewTest::malformedLinesAreLeftOutListedAndShownAsGaps() {
    RecordingFixture fixture;
    QFile file(fixture.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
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
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    RecordingReviewWindow window(path);
    QSignalSpy finished(&window, &RecordingReviewWindow::load_finished);
    window.show();
    QFile writer(path);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QVERIFY(window.loading());
    QVERIFY(window._progress_bar()->isVisible());
    // The window answers while the file is read.
    QTest::mouseClick(window._cancel_button(), Qt::LeftButton);
    QVERIFY(!window._cancel_button()->isEnabled());
    writer.write("pc_time_utc,timestamp_ms,sensor_a_nt [1],sensor_b_nt [2],a_minus_b_nt\r\n");
    writer.close();
    QVERIFY(finished.wait(LOAD_TIMEOUT_MS));
    QVERIFY(!window.recording());
    QVERIFY(!window._progress_bar()->isVisible());
    QVERIFY(window._message_label()->text().contains(QStringLiteral("cancelled")));
#else
    QSKIP("needs a named pipe");
#endif
}

QTEST_MAIN(RecordingReviewTest)
#include "test_recording_review.moc"
