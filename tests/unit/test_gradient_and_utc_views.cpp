/*
 * Checks how a sensor spacing turns nT differences into nT/m figures, and how time axes switch
 * from device time to UTC, in a live panel, a statistics strip and a recording review window. The
 * live tests feed synthetic readings dated on the host's monotonic clock, wait for the panel to
 * update, then read back its labels and axis ticks. The review test first writes a recording under
 * an injected UTC clock, then loads it and exports it with and without a spacing. Tick labels are
 * judged after a replot, because QCustomPlot works out its tick vectors while replotting.
 */
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

#include "app.h"
#include "csv_recorder.h"
#include "monotonic_clock.h"
#include "recording_review.h"
#include "sensor_spacing_field.h"
#include "statistics_strip.h"
#include "time_series_panel.h"
#include "utc_time_axis.h"

namespace {

// Upper bound for the review window's load; the wait ends as soon as the signal comes.
constexpr int LOAD_TIMEOUT_MS = 20000;
// One row per millisecond, so the recording runs from 23:59:58.000 to 00:00:17.999 and passes
// midnight at row 2000.
constexpr int ROWS = 20000;
// Anchored at both ends, so a time followed by a date line does not match, nor does a longer text
// that contains a time.
const QRegularExpression CLOCK_LABEL(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));

// A reading that arrived seconds_ago on the host clock.
NORVMeasurement reading(std::uint64_t timestamp_ms, double value_nt, double seconds_ago) {
    NORVMeasurement measurement;
    measurement.value_nt = value_nt;
    measurement.timestamp_ms = timestamp_ms;
    // Dated back on the monotonic clock, so a batch created in one instant looks spread over the
    // past.
    measurement.host_time = monotonic_seconds() - seconds_ago;
    return measurement;
}

// Pairs every 10 ms with A − B = 2.5 nT, the last one arriving now.
void feed_pairs(TimeSeriesPanel& panel, int count) {
    for (int i = 0; i < count; ++i) {
        // With a count of 500 the first pair is 4.99 s old and the last 0 s.
        const double ago = (count - 1 - i) * 0.01;
        // Device stamps step by 10 ms to match the 0.01 s steps of the host times: for i = 499 the
        // stamp is 14990.
        const std::uint64_t stamp = 10000 + std::uint64_t(i) * 10;
        // Both traces rise by 0.001 nT per pair, so A and B move while their difference stays at
        // 2.5 nT.
        panel.add_measurement(QStringLiteral("A"), reading(stamp, 49002.5 + i * 0.001, ago));
        panel.add_measurement(QStringLiteral("B"), reading(stamp, 49000.0 + i * 0.001, ago));
    }
}

// The labels of the time axis under the plots, and whether any two of them overlap.
struct AxisLabels {
    // Indexed like the axis's tick vector; empty labels are kept here but left out of the two
    // checks.
    QVector<QString> texts;
    bool overlap = false;
    // Set when a label reaches past the left or right edge of the whole plot widget, not merely of
    // its axis rect.
    bool cut = false;
};

// Rebuilds the horizontal extent of each label from the font metrics and its tick position,
// walking the ticks from left to right. The axis must have been replotted with tick labels on, so
// that both vectors are current and equally long.
AxisLabels axis_labels(QCPAxis* axis) {
    AxisLabels labels;
    labels.texts = axis->tickVectorLabels();
    const QVector<double> ticks = axis->tickVector();
    const QFontMetrics metrics(axis->tickLabelFont());
    // Far left of the widget, so the first label cannot count as overlapping.
    double last_right = -1e9;
    for (int i = 0; i < ticks.size(); ++i) {
        if (labels.texts[i].isEmpty()) continue;
        int width = 0;
        // A label may have two lines, time above date; the wider one decides the room it takes.
        for (const QString& line : labels.texts[i].split(QLatin1Char('\n'))) {
            width = std::max(width, metrics.horizontalAdvance(line));
        }
        // Labels are taken as centred on their ticks: 40 px of text at x = 100 covers 80 to 120,
        // so a label of the same width at 130 would start at 110 and overlap.
        const double x = axis->coordToPixel(ticks[i]);
        if (x - width / 2.0 < last_right) labels.overlap = true;
        if (x - width / 2.0 < 0 || x + width / 2.0 > axis->parentPlot()->width()) labels.cut = true;
        last_right = x + width / 2.0;
    }
    return labels;
}

}  // namespace

// QtTest runs initTestCase once before the other slots, and calls a test once per row of the _data
// slot that bears its name.
class GradientAndUtcViewsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void spacingFieldRefusesWhatIsNoDistance_data();
    void spacingFieldRefusesWhatIsNoDistance();
    void statisticsStripAddsAGradientRowOnlyWithASpacing();
    void liveReadoutsAndCursorsReadNanoteslaPerMetre();
    void liveUtcAxisReadsTheHostClockAtEveryWindow_data();
    void liveUtcAxisReadsTheHostClockAtEveryWindow();
    void reviewReadsUtcOfItsRowsAndGradientInItsFigures();
};

void GradientAndUtcViewsTest::initTestCase() {
    // QTEST_MAIN creates a QApplication in a widgets build, which the dereferenced cast depends
    // on. Configuring it here puts the application's setup in force before the first widget is
    // built.
    configure_app(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

// Zero and negative input share one message, while empty input and words have their own. The
// accepted row expects no message at all.
void GradientAndUtcViewsTest::spacingFieldRefusesWhatIsNoDistance_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");
    QTest::newRow("a distance") << QStringLiteral("1.5") << true << QString();
    QTest::newRow("zero") << QStringLiteral("0") << false
                          << QStringLiteral(
                                 "The sensor spacing must be more than 0 m: enter it in metres, "
                                 "for example 1.5.");
    QTest::newRow("negative") << QStringLiteral("-0.5") << false
                              << QStringLiteral(
                                     "The sensor spacing must be more than 0 m: enter it in "
                                     "metres, for example 1.5.");
    QTest::newRow("empty") << QString() << false
                           << QStringLiteral(
                                  "Enter the sensor spacing in metres, for example 1.5.");
    QTest::newRow("words") << QStringLiteral("two") << false
                           << QStringLiteral(
                                  "“two” is not a distance: enter the sensor spacing in metres, "
                                  "for example 1.5.");
}

void GradientAndUtcViewsTest::spacingFieldRefusesWhatIsNoDistance() {
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, message);
    SensorSpacingField field;
    // isVisible() is false for a child of a hidden widget, so the field must be on screen for the
    // message check to mean anything.
    field.show();
    // A spacing in effect before: a refused text must not leave it standing.
    field.enter(QStringLiteral("2"));
    QVERIFY(field.spacing());
    // Attached after the first entry, so the change to 2 m is not counted below.
    QSignalSpy changed(&field, &SensorSpacingField::spacing_changed);
    field.enter(typed);
    QCOMPARE(field.spacing().has_value(), accepted);
    QCOMPARE(field.message_label()->text(), message);
    QCOMPARE(field.message_label()->isVisible(), !message.isEmpty());
    // Accepting 1.5 and refusing a text both change the spacing of 2 m, so one signal is due in
    // every row.
    QCOMPARE(changed.size(), 1);
}

// Row 3 holds the gradient: every figure but the count is the one of row 2 divided by the spacing.
void GradientAndUtcViewsTest::statisticsStripAddsAGradientRowOnlyWithASpacing() {
    StatisticsStrip strip;
    strip.resize(1400, strip.sizeHint().height());
    strip.show();
    const TraceStatistics difference{500, 1.125, 0.0123, 0.05, -0.3, 1.2};
    strip.set_statistics({difference, difference, difference});
    using Figure = StatisticsStrip::Figure;
    QVERIFY(!strip.figure_label(3, Figure::mean)->isVisible());
    // Kept to show at the end that removing the spacing gives back the height the extra row took.
    const QSize plain = strip.sizeHint();

    strip.set_spacing(SensorSpacing::from_metres(0.5));
    QVERIFY(strip.figure_label(3, Figure::mean)->isVisible());
    QCOMPARE(strip.figure_label(3, Figure::count)->text(), QStringLiteral("500"));
    // 1.125 nT over 0.5 m is 2.250 nT/m. The other figures double likewise, 0.0123 to 0.0246 and
    // -0.3 to -0.600, while the count of 500 stays.
    QCOMPARE(strip.figure_label(3, Figure::mean)->text(), QStringLiteral("2.250"));
    QCOMPARE(strip.figure_label(3, Figure::deviation)->text(), QStringLiteral("0.0246"));
    QCOMPARE(strip.figure_label(3, Figure::peak_to_peak)->text(), QStringLiteral("0.1000"));
    QCOMPARE(strip.figure_label(3, Figure::trend)->text(), QStringLiteral("-0.600"));
    QCOMPARE(strip.figure_label(3, Figure::rms)->text(), QStringLiteral("2.4000"));
    // The nT figures stay as they were.
    QCOMPARE(strip.figure_label(2, Figure::mean)->text(), QStringLiteral("1.125"));

    // New figures follow the spacing.
    strip.set_statistics({difference, difference, TraceStatistics{500, -0.75, 0, 0, 0, 0.75}});
    // -0.75 / 0.5 = -1.5: the spacing set earlier is still applied to statistics that arrive
    // later.
    QCOMPARE(strip.figure_label(3, Figure::mean)->text(), QStringLiteral("-1.500"));

    strip.set_spacing(std::nullopt);
    QVERIFY(!strip.figure_label(3, Figure::mean)->isVisible());
    QCOMPARE(strip.sizeHint(), plain);
}

void GradientAndUtcViewsTest::liveReadoutsAndCursorsReadNanoteslaPerMetre() {
    TimeSeriesPanel panel;
    panel.resize(1000, 800);
    panel.show();
    panel.set_timestamp_state(QStringLiteral("A"), QStringLiteral("available"));
    panel.set_timestamp_state(QStringLiteral("B"), QStringLiteral("available"));
    panel.set_gradiometer_status(true, QStringLiteral("Synchronized."));
    feed_pairs(panel, 500);
    // The labels are not read straight after feeding: two update intervals leave the panel time to
    // refresh them.
    QTest::qWait(2 * TimeSeriesPanel::UPDATE_INTERVAL_MS);
    QCOMPARE(panel.value_difference_label()->text(), QStringLiteral("A − B: 2.500 nT"));

    // 2.5 nT / 1.5 m = 1.6667 nT/m, shown as 1.667 beside the unchanged nT value.
    panel.set_sensor_spacing(SensorSpacing::from_metres(1.5));
    QTest::qWait(2 * TimeSeriesPanel::UPDATE_INTERVAL_MS);
    QCOMPARE(panel.value_difference_label()->text(),
             QStringLiteral("A − B: 2.500 nT = 1.667 nT/m"));
    panel.refresh_statistics();
    QCOMPARE(panel.statistics_strip()->figure_label(3, StatisticsStrip::Figure::mean)->text(),
             QStringLiteral("1.667"));

    // The cursors keep device timestamps and add the gradient on the A − B plot.
    panel.pause();
    panel.place_cursor(2.0);
    // Stamps run from 10000 to 14990 ms, hence two digits, a comma and three digits. Plot 2
    // carries the gradient, whereas plot 0 shows a single sensor and must not.
    QVERIFY2(QRegularExpression(QStringLiteral("^1  \\d{2},\\d{3} ms  2\\.500 nT  1\\.667 nT/m$"))
                 .match(panel.cursor_text(2, 0))
                 .hasMatch(),
             qPrintable(panel.cursor_text(2, 0)));
    QVERIFY(!panel.cursor_text(0, 0).contains(QStringLiteral("nT/m")));
    // The second cursor lies 0.5 s after the first. The difference is 2.5 nT at both, so its
    // change and the gradient's are zero.
    panel.place_cursor(2.5);
    QVERIFY2(panel.cursor_readout_label()->text().contains(
                 QStringLiteral("A − B: Δt 0.500 s, Δ 0.000 nT (0.000 nT/m)")),
             qPrintable(panel.cursor_readout_label()->text()));

    // Taking the spacing away must show at once, with the panel paused and no update awaited.
    panel.set_sensor_spacing(std::nullopt);
    QVERIFY(!panel.cursor_text(2, 0).contains(QStringLiteral("nT/m")));
    QVERIFY(!panel.value_difference_label()->text().contains(QStringLiteral("nT/m")));
}

void GradientAndUtcViewsTest::liveUtcAxisReadsTheHostClockAtEveryWindow_data() {
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("width");
    // Three history windows at two widths give six rows; the narrow width leaves the labels the
    // least room.
    for (const int width : {620, 1550}) {
        for (const int window : {0, 1, 2}) {
            QTest::addRow("window %d, %d px", window, width) << window << width;
        }
    }
}

void GradientAndUtcViewsTest::liveUtcAxisReadsTheHostClockAtEveryWindow() {
    QFETCH(int, window);
    QFETCH(int, width);
    TimeSeriesPanel panel;
    panel.resize(width, 800);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.set_timestamp_state(QStringLiteral("A"), QStringLiteral("available"));
    panel.set_timestamp_state(QStringLiteral("B"), QStringLiteral("available"));
    panel.history_combo()->setCurrentIndex(window);
    // 7000 pairs at 10 ms reach back 69.99 s.
    feed_pairs(panel, 7000);
    QTest::qWait(2 * TimeSeriesPanel::UPDATE_INTERVAL_MS);
    QCPAxis* axis = panel.plot_difference()->axis(QCPAxis::atBottom);
    // Kept so that switching UTC off can be shown to restore the very same caption.
    const QString device_caption = axis->label();

    panel.utc_checkbox()->setChecked(true);
    QTest::qWait(2 * TimeSeriesPanel::UPDATE_INTERVAL_MS);
    // Forces the ticks and labels to match the current range before they are read.
    panel.plot_canvas()->replot();
    QVERIFY(axis->label().contains(QStringLiteral("host clock")));
    // The latest reading arrived now: the axis's right end reads the host clock now.
    const double now_s = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QVERIFY(std::abs(*panel.utc_at(axis->range().upper) - now_s) < 1.0);
    const AxisLabels labels = axis_labels(axis);
    QVERIFY(labels.texts.size() >= 3);
    for (int i = 0; i < labels.texts.size(); ++i) {
        QVERIFY2(CLOCK_LABEL.match(labels.texts[i]).hasMatch(), qPrintable(labels.texts[i]));
        // Each label names the host's UTC at its tick, on a whole second.
        const double utc = *panel.utc_at(axis->tickVector()[i]);
        // Ticks must fall on whole UTC seconds, since an HH:mm:ss label would otherwise name a
        // moment beside its tick.
        QVERIFY(std::abs(utc - std::round(utc)) < 1e-3);
        // Rounded to milliseconds first: a tick computed as 11.99999 s would otherwise be
        // formatted as second 11.
        QCOMPARE(labels.texts[i],
                 QDateTime::fromMSecsSinceEpoch(qint64(std::llround(utc * 1000.0)), Qt::UTC)
                     .toString(QStringLiteral("HH:mm:ss")));
    }
    QVERIFY(!labels.overlap);
    QVERIFY(!labels.cut);

    panel.utc_checkbox()->setChecked(false);
    panel.plot_canvas()->replot();
    QCOMPARE(axis->label(), device_caption);
    // value(0) gives an empty string when there are no labels, which does not match either.
    QVERIFY(!CLOCK_LABEL.match(axis->tickVectorLabels().value(0)).hasMatch());
}

void GradientAndUtcViewsTest::reviewReadsUtcOfItsRowsAndGradientInItsFigures() {
    QTemporaryDir folder;
    CSVRecorder recorder;
    // Milliseconds since the start. The clock lambda reads it by reference, so raising it after
    // each pair moves the recorder's UTC on by one row.
    qint64 tick = 0;
    // The recording crosses midnight, so the labels carry the date.
    const QDateTime start(QDate(2025, 12, 31), QTime(23, 59, 58, 0), Qt::UTC);
    recorder.set_utc_clock([&] { return start.addMSecs(tick); });
    const QString path = recorder.start(folder.filePath(QStringLiteral("run.csv")),
                                        QStringLiteral("A-1"), QStringLiteral("B-2"));
    recorder.set_gradiometer_enabled(true);
    for (int i = 0; i < ROWS; ++i) {
        NORVMeasurement a;
        a.timestamp_ms = 700000 + std::uint64_t(i);
        a.value_nt = 49001.0 + std::sin(i * 0.01);
        NORVMeasurement b = a;
        // A constant 0.75 nT below A, so a spacing of 0.25 m gives 3 nT/m in every row whatever
        // the sine does.
        b.value_nt = a.value_nt - 0.75;
        recorder.add_measurement(QStringLiteral("A"), a);
        recorder.add_measurement(QStringLiteral("B"), b);
        ++tick;
    }
    // The recording is finished before the review window opens the file.
    recorder.stop();

    RecordingReviewWindow window(path);
    QSignalSpy finished(&window, &RecordingReviewWindow::load_finished);
    window.show();
    // Skips the wait when the load has already ended and its signal was caught by the spy.
    if (window.loading() || finished.isEmpty()) QVERIFY(finished.wait(LOAD_TIMEOUT_MS));
    QVERIFY(window.recording());
    QCPAxis* axis = window._plot_canvas()->axisRect(2)->axis(QCPAxis::atBottom);
    window._utc_checkbox()->setChecked(true);
    window._plot_canvas()->replot();
    const AxisLabels labels = axis_labels(axis);
    QVERIFY(labels.texts.size() >= 2);
    QVERIFY(!labels.overlap);
    QVERIFY(!labels.cut);
    for (int i = 0; i < labels.texts.size(); ++i) {
        // Axis seconds are seconds from the first row, written at 23:59:58.000.
        const QDateTime at = start.addMSecs(qint64(std::llround(axis->tickVector()[i] * 1000.0)));
        // Ticks before row 2000 must carry 2025-12-31 and later ones 2026-01-01.
        QCOMPARE(labels.texts[i], at.toString(QStringLiteral("HH:mm:ss\nyyyy-MM-dd")));
    }

    // Exports without a spacing, then with one: the gradient is only added.
    ExportDialogs dialogs;
    QString chosen;
    // Stands in for the file dialog. It returns whatever chosen holds at the moment of the call,
    // so each export can name its own file.
    dialogs.choose_path = [&chosen](const QString&, const QString&, const QString&) {
        return chosen;
    };
    window.set_export_dialogs(dialogs);
    // Triggers the export through its menu entry and returns the file's lines. Splitting at CRLF
    // leaves an empty string after the final line break.
    const auto export_samples = [&](const QString& name) {
        chosen = folder.filePath(name);
        for (QAction* action : window._time_series_export()->export_menu()->actions()) {
            if (action->text() == QStringLiteral("Visible samples CSV…")) action->trigger();
        }
        QFile file(chosen);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    };
    const QStringList plain = export_samples(QStringLiteral("plain.csv"));
    window._spacing_field()->enter(QStringLiteral("0.25"));
    const QStringList gradient = export_samples(QStringLiteral("gradient.csv"));
    // Header, 20000 rows and the empty string after the last break make 20002.
    QCOMPARE(plain.size(), ROWS + 2);
    QCOMPARE(gradient.size(), plain.size());
    QCOMPARE(gradient[0], plain[0] + QStringLiteral(",a_minus_b_nt_per_m [0.25 m]"));
    // Starts behind the header and stops before the trailing empty string, neither of which has a
    // gradient value.
    for (int i = 1; i <= ROWS; ++i) {
        QCOMPARE(gradient[i], plain[i] + QStringLiteral(",3.000000000"));
    }
    window.refresh_span_figures();
    QCOMPARE(window._statistics_strip()->figure_label(3, StatisticsStrip::Figure::mean)->text(),
             QStringLiteral("3.000"));
    QVERIFY2(window._readout_at(1.0).endsWith(QStringLiteral("A − B 0.750 nT = 3.000 nT/m")),
             qPrintable(window._readout_at(1.0)));
    // An empty entry withdraws the spacing, after which a new export must equal the first one line
    // for line.
    window._spacing_field()->enter(QString());
    QVERIFY(!window._readout_at(1.0).contains(QStringLiteral("nT/m")));
    QCOMPARE(export_samples(QStringLiteral("again.csv")), plain);
}

// Widgets need a QApplication, which this macro provides. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(GradientAndUtcViewsTest)
#include "test_gradient_and_utc_views.moc"
