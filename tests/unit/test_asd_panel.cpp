/*
 * Drives ASDSpectrumPanel through its public widgets and methods and reads the outcome back from
 * its status text, curves and cursor. Feeder supplies readings for a named sensor and
 * feed_difference supplies the A−B stream, which is accepted only while the gradiometer gate is
 * open. Samples are merely buffered until refresh_spectra runs, so the tests feed first, refresh
 * next and then compare the averaging counts. The cursor tests set an axis range and convert
 * positions in the plot to frequencies. Each test builds its own panel, so the tests do not depend
 * on their order.
 */
#include <qcustomplot.h>

#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <limits>

#include "asd_panel.h"
#include "number_format.h"

namespace {

// The reason that a new panel shows while its gate is still closed; it has to match the panel's
// wording exactly.
const QString WAITING_REASON = QStringLiteral("Waiting for synchronized sensors.");

// Feeds timestamped readings of one sensor; the host delivers them in bursts of ten so that
// only the device timestamps give the true spacing.
class Feeder {
public:
    // Keeps a reference to the panel, so the panel must outlive the feeder.
    Feeder(ASDSpectrumPanel& panel, QString sensor, std::uint64_t step_ms)
        : _panel(panel), _sensor(std::move(sensor)), _step_ms(step_ms) {}

    // The value depends only on the running index, so two feeders given the same number of
    // readings produce identical data. averageIsRmsOfSpectra relies on this.
    void feed(int count) {
        for (int i = 0; i < count; ++i) {
            NORVMeasurement m;
            m.value_nt = 49000.0 + 2.0 * std::sin(0.37 * static_cast<double>(_index)) +
                         0.5 * std::cos(1.3 * static_cast<double>(_index) * _index);
            m.timestamp_ms = _timestamp;
            // Integer division makes ten consecutive readings share one host time: indices 0 to 9
            // get 100.00 and 10 to 19 get 100.04. At a step of 4 ms the average rate still agrees
            // with the device clock.
            m.host_time = 100.0 + 0.04 * static_cast<double>(_index / 10);
            _panel.add_measurement(_sensor, m);
            _timestamp += _step_ms;
            ++_index;
        }
    }
    // Takes up a regular place in the sequence: timestamp and index advance as for a valid
    // reading, so the spacing stays uniform and only the validity disturbs the window.
    void feed_invalid() {
        NORVMeasurement m;
        m.valid = false;
        m.timestamp_ms = _timestamp;
        m.host_time = 100.0 + 0.04 * static_cast<double>(_index / 10);
        _panel.add_measurement(_sensor, m);
        _timestamp += _step_ms;
        ++_index;
    }
    // Takes effect one reading late, because the next timestamp was already advanced by the old
    // step. After a change from 4 to 2 the first new reading is still 4 ms after the last old one.
    void set_step(std::uint64_t step_ms) { _step_ms = step_ms; }

private:
    ASDSpectrumPanel& _panel;
    QString _sensor;
    std::uint64_t _step_ms;
    std::uint64_t _timestamp = 5000;
    long long _index = 0;
};

// Each call restarts the signal at i = 0 and the time at start, so a caller that continues a
// series must pass the next grid time itself.
void feed_difference(ASDSpectrumPanel& panel, int count, double start = 0.0) {
    for (int i = 0; i < count; ++i) {
        panel.add_gradiometer_sample(start + 0.004 * i, 0.3 * std::sin(0.2 * i) + 0.01 * (i % 7));
    }
}

QString status_of(const ASDSpectrumPanel& panel) { return panel.status_label->text(); }

// Rebuilds the panel's wording, spaces and bullets included; a change of the status text has to be
// made here too.
QString counts_text(int a, int b, int d) {
    return QStringLiteral("Spectra averaged: A %1  •  B %2  •  A−B %3").arg(a).arg(b).arg(d);
}

// The plot keeps its data sorted by key, so index i is the same frequency bin in two curves of
// equal grid.
std::vector<double> curve_values(const QCPGraph* curve) {
    std::vector<double> values;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it) {
        values.push_back(it->value);
    }
    return values;
}

// Frequency shown by the readout ("CURSOR  •  {frequency} Hz  •  ...").
double readout_frequency(const ASDSpectrumPanel& panel) {
    const QStringList parts = panel.cursor_readout_label->text().split(QStringLiteral("  •  "));
    if (parts.size() < 2) return std::numeric_limits<double>::quiet_NaN();
    // Takes the first word of the second part, so "10 Hz" gives 10. The idle text also has two
    // parts, and its word "Move" converts to 0, so an idle readout yields 0 and not NaN.
    return parts[1].section(QLatin1Char(' '), 0, 0).toDouble();
}

}  // namespace

class AsdPanelTest : public QObject {
    Q_OBJECT
private slots:
    void startupStatusAfterFirstRefresh();
    void ignoresOtherSensorsAndUntimestampedReadings();
    void averageCountsOnePerRefreshWithNewSamples();
    void averageIsRmsOfSpectra();
    void gridChangeRestartsOnlyThatStream();
    void invalidReadingPausesCurveButKeepsAverage();
    void pointCountChangeRestartsAllAverages();
    void gateChangesResetOnlyDifference();
    void clearEmptiesDataButKeepsGate();
    void cursorTextReadsNearestBins();
    void logXCursorMapsViewCoordinateToPowerOfTen();
    void linearXHidesCursorLeftOfZero();
    void logXToggleRestoresAutoRangeAfterZoom();
    void mouseMovesOverThePlotReachTheReadout();
    void minimisedWindowAveragesButSkipsDrawing();
};

void AsdPanelTest::startupStatusAfterFirstRefresh() {
    ASDSpectrumPanel panel;
    QCOMPARE(panel.objectName(), QStringLiteral("plotCard"));
    QCOMPARE(status_of(panel), QStringLiteral("Waiting for samples."));
    QCOMPARE(panel.plot_title->text(),
             QStringLiteral("Averaged ASD — 1,000 data points per spectrum"));
    QCOMPARE(panel.point_count_spin->value(), 1000);
    QVERIFY(!panel.log_x_checkbox->isChecked());
    QVERIFY(!panel.cursor_line->visible());
    QVERIFY(!panel.horizontal_cursor_line->visible());

    // The first refresh replaces the neutral startup text with the number of samples needed, the
    // buffer counts and the reason why A−B is not plotted.
    panel.refresh_spectra();
    QCOMPARE(status_of(panel),
             QStringLiteral("Need 1,000 uniformly spaced valid samples  •  Buffered: A 0  •  B 0  "
                            "•  A−B 0  •  A−B NOT PLOTTING — SYNC SENSORS: Waiting for "
                            "synchronized sensors."));
}

void AsdPanelTest::ignoresOtherSensorsAndUntimestampedReadings() {
    ASDSpectrumPanel panel;
    NORVMeasurement untimestamped;
    untimestamped.host_time = 1.0;
    panel.add_measurement(QStringLiteral("A"), untimestamped);
    NORVMeasurement other;
    other.timestamp_ms = 10;
    panel.add_measurement(QStringLiteral("C"), other);
    panel.add_measurement(QStringLiteral("D"), other);
    panel.add_gradiometer_sample(0.0, 1.0);  // gate closed: dropped
    // None of the four samples may show up: one lacks a timestamp, two belong to sensors that the
    // panel does not plot, and the difference arrives while the gate is closed.
    panel.refresh_spectra();
    QVERIFY(status_of(panel).contains(QStringLiteral("Buffered: A 0  •  B 0  •  A−B 0")));
}

void AsdPanelTest::averageCountsOnePerRefreshWithNewSamples() {
    ASDSpectrumPanel panel;
    Feeder a(panel, QStringLiteral("A"), 4);
    Feeder b(panel, QStringLiteral("B"), 4);
    // One reading short of the default 1,000, so A gets no spectrum while B gets one with 1,000 /
    // 2 = 500 bins.
    a.feed(999);
    b.feed(1000);
    panel.refresh_spectra();
    QVERIFY(status_of(panel).startsWith(QStringLiteral("Averaging B  •  ") + counts_text(0, 1, 0)));
    QVERIFY(panel.curve_a->data()->isEmpty());
    QCOMPARE(panel.curve_b->dataCount(), 500);

    a.feed(1);
    // Three new readings still add just one spectrum to the average of B: it is the refresh that
    // counts, not the sample.
    b.feed(3);
    panel.refresh_spectra();
    QCOMPARE(status_of(panel),
             QStringLiteral("Averaging A, B  •  ") + counts_text(1, 2, 0) +
                 QStringLiteral("  •  Buffered: A 1,000  •  B 1,003  •  A−B 0  •  A−B NOT "
                                "PLOTTING — SYNC SENSORS: ") +
                 WAITING_REASON);

    // No new samples: nothing is added twice, the curves stay.
    panel.refresh_spectra();
    panel.refresh_spectra();
    QVERIFY(status_of(panel).contains(counts_text(1, 2, 0)));
    QCOMPARE(panel.curve_a->dataCount(), 500);

    a.feed(1);
    panel.refresh_spectra();
    QVERIFY(status_of(panel).contains(counts_text(2, 2, 0)));
}

void AsdPanelTest::averageIsRmsOfSpectra() {
    ASDSpectrumPanel panel;
    panel.point_count_spin->setValue(200);
    Feeder a(panel, QStringLiteral("A"), 4);
    a.feed(200);
    panel.refresh_spectra();
    const std::vector<double> first = curve_values(panel.curve_a);
    // Moves the window on by 37 readings, so the second spectrum covers readings 37 to 236 and
    // shares 163 of them with the first.
    a.feed(37);
    panel.refresh_spectra();
    const std::vector<double> averaged = curve_values(panel.curve_a);

    // The second spectrum on its own: the latest 200 samples of a fresh feed.
    ASDSpectrumPanel reference;
    reference.point_count_spin->setValue(200);
    Feeder again(reference, QStringLiteral("A"), 4);
    again.feed(237);
    // The reference is refreshed only once, after all 237 readings, so its curve is a single
    // spectrum and not an average.
    reference.refresh_spectra();
    const std::vector<double> second = curve_values(reference.curve_a);

    QCOMPARE(averaged.size(), first.size());
    QCOMPARE(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        // Averaging is done on power, not amplitude: bins of 3 and 4 would give the root of 12.5,
        // about 3.54, where a plain mean gives 3.5.
        const double expected = std::sqrt((first[i] * first[i] + second[i] * second[i]) / 2.0);
        QVERIFY(std::abs(averaged[i] - expected) <= 1e-12 * expected);
    }
}

void AsdPanelTest::gridChangeRestartsOnlyThatStream() {
    ASDSpectrumPanel panel;
    Feeder a(panel, QStringLiteral("A"), 4);
    Feeder b(panel, QStringLiteral("B"), 4);
    a.feed(1000);
    b.feed(1000);
    panel.refresh_spectra();
    a.feed(5);
    b.feed(5);
    panel.refresh_spectra();
    QVERIFY(status_of(panel).contains(counts_text(2, 2, 0)));

    // A changes its data rate: its grid changes once the last N samples use the new step.
    a.set_step(2);
    // The last 1,000 readings of A now mix intervals of 4 ms and 2 ms about half and half, so no
    // uniform window exists. A gains no spectrum but keeps its count of 2, while B goes on to 3.
    a.feed(500);
    b.feed(5);
    panel.refresh_spectra();
    QVERIFY(status_of(panel).startsWith(QStringLiteral("Averaging B  •  ") + counts_text(2, 3, 0)));
    a.feed(500);
    b.feed(5);
    panel.refresh_spectra();
    QVERIFY(status_of(panel).contains(counts_text(1, 4, 0)));
    // With 1,000 points the last bin is half the sampling rate: 250 Hz at 2 ms and 125 Hz at 4 ms.
    // The new grid cannot be averaged with the old one, hence the restart of A at 1.
    QCOMPARE(panel.curve_a->data()->at(panel.curve_a->dataCount() - 1)->key, 250.0);
    QCOMPARE(panel.curve_b->data()->at(panel.curve_b->dataCount() - 1)->key, 125.0);
}

void AsdPanelTest::invalidReadingPausesCurveButKeepsAverage() {
    ASDSpectrumPanel panel;
    panel.point_count_spin->setValue(100);
    Feeder a(panel, QStringLiteral("A"), 4);
    a.feed(100);
    panel.refresh_spectra();
    a.feed(1);
    panel.refresh_spectra();
    QVERIFY(status_of(panel).contains(counts_text(2, 0, 0)));

    a.feed_invalid();
    // The window of 100 now covers readings 101 to 200, and the invalid one is number 102.
    a.feed(98);
    panel.refresh_spectra();
    QVERIFY(panel.curve_a->data()->isEmpty());
    QVERIFY(status_of(panel).startsWith(QStringLiteral("Need 100 uniformly spaced valid samples")));
    // The invalid reading is buffered and counted like the others: 100 + 1 + 1 + 98 = 200.
    QVERIFY(status_of(panel).contains(QStringLiteral("Buffered: A 200")));

    // Two more readings move the window to 103 to 202, just past the invalid one. The count goes
    // from 2 to 3 because the frequency grid has not changed.
    a.feed(2);
    panel.refresh_spectra();
    QCOMPARE(panel.curve_a->dataCount(), 50);
    QVERIFY(status_of(panel).startsWith(QStringLiteral("Averaging A  •  ") + counts_text(3, 0, 0)));
}

void AsdPanelTest::pointCountChangeRestartsAllAverages() {
    ASDSpectrumPanel panel;
    Feeder a(panel, QStringLiteral("A"), 4);
    Feeder b(panel, QStringLiteral("B"), 4);
    a.feed(1100);
    b.feed(1100);
    panel.refresh_spectra();
    a.feed(1);
    b.feed(1);
    panel.refresh_spectra();
    QVERIFY(status_of(panel).contains(counts_text(2, 2, 0)));

    // One arrow step: restarts at once from the buffered samples.
    panel.point_count_spin->stepUp();
    QCOMPARE(panel.point_count_spin->value(), 1100);
    QCOMPARE(panel.plot_title->text(),
             QStringLiteral("Averaged ASD — 1,100 data points per spectrum"));
    QVERIFY(status_of(panel).contains(counts_text(1, 1, 0)));
    QCOMPARE(panel.curve_a->dataCount(), 550);

    panel.restart_average_button->click();
    // The count is back at 1 rather than 0, because the button also computes from the kept buffer
    // at once.
    QVERIFY(status_of(panel).contains(counts_text(1, 1, 0)));
    QVERIFY(status_of(panel).contains(QStringLiteral("Buffered: A 1,101  •  B 1,101")));
}

void AsdPanelTest::gateChangesResetOnlyDifference() {
    ASDSpectrumPanel panel;
    panel.point_count_spin->setValue(100);
    Feeder a(panel, QStringLiteral("A"), 4);
    a.feed(100);

    panel.set_gradiometer_status(true, QString());
    // One sample short of the 100 needed, so the gate is open but A−B has no spectrum yet.
    feed_difference(panel, 99);
    panel.refresh_spectra();
    QVERIFY(status_of(panel).endsWith(
        QStringLiteral("  •  A−B has no matched packets — use SYNC SENSORS if this continues")));

    // Supplies the hundredth sample at 0.396 s, the next place on the 4 ms grid, which completes a
    // uniform window. A had no new reading since the last refresh and therefore stays at 1.
    feed_difference(panel, 1, 99 * 0.004);
    panel.refresh_spectra();
    QCOMPARE(status_of(panel), QStringLiteral("Averaging A, A−B  •  ") + counts_text(1, 0, 1) +
                                   QStringLiteral("  •  Buffered: A 100  •  B 0  •  A−B 100"));
    QCOMPARE(panel.curve_difference->dataCount(), 50);

    // Telling the same state again changes nothing.
    panel.set_gradiometer_status(true, QStringLiteral("still fine"));
    QCOMPARE(panel.curve_difference->dataCount(), 50);

    const QString reason = QStringLiteral("MS timestamps are required from both sensors.");
    panel.set_gradiometer_status(false, reason);
    // Closing the gate empties the curve immediately, without waiting for a refresh.
    QVERIFY(panel.curve_difference->data()->isEmpty());
    feed_difference(panel, 150, 2.0);  // dropped while closed
    a.feed(1);
    panel.refresh_spectra();
    QCOMPARE(status_of(panel), QStringLiteral("Averaging A  •  ") + counts_text(2, 0, 0) +
                                   QStringLiteral("  •  Buffered: A 101  •  B 0  •  A−B 0  •  "
                                                  "A−B NOT PLOTTING — SYNC SENSORS: ") +
                                   reason);

    panel.set_gradiometer_status(true, QString());
    feed_difference(panel, 100, 10.0);
    panel.refresh_spectra();
    // The average of A−B begins again at 1 after the gate reopens, while A keeps its 2 because the
    // gate concerns the difference stream only.
    QVERIFY(status_of(panel).contains(counts_text(2, 0, 1)));
}

void AsdPanelTest::clearEmptiesDataButKeepsGate() {
    ASDSpectrumPanel panel;
    panel.point_count_spin->setValue(100);
    panel.log_x_checkbox->setChecked(true);
    panel.set_gradiometer_status(true, QString());
    Feeder a(panel, QStringLiteral("A"), 4);
    a.feed(100);
    feed_difference(panel, 100);
    panel.refresh_spectra();
    QVERIFY(!panel.curve_a->data()->isEmpty());

    // Clearing drops samples, curves and averages but leaves the user's settings, so point count
    // and log X are checked to be as before.
    panel.clear_button->click();
    QCOMPARE(status_of(panel), QStringLiteral("Waiting for samples."));
    QVERIFY(panel.curve_a->data()->isEmpty());
    QVERIFY(panel.curve_difference->data()->isEmpty());
    QCOMPARE(panel.point_count_spin->value(), 100);
    QVERIFY(panel.log_x_checkbox->isChecked());

    panel.refresh_spectra();
    // The ending about matched packets appears only while the gate is open, so it shows that
    // clearing did not close it.
    QCOMPARE(status_of(panel),
             QStringLiteral("Need 100 uniformly spaced valid samples  •  Buffered: A 0  •  B 0  "
                            "•  A−B 0  •  A−B has no matched packets — use SYNC SENSORS if this "
                            "continues"));

    // The timebase starts anew: a continuing timestamp sequence is re-anchored, not rejected.
    a.feed(100);
    feed_difference(panel, 100, 50.0);
    panel.refresh_spectra();
    QVERIFY(status_of(panel).contains(counts_text(1, 0, 1)));
}

void AsdPanelTest::cursorTextReadsNearestBins() {
    ASDSpectrumPanel panel;
    Feeder b(panel, QStringLiteral("B"), 4);  // 250 Hz, N = 1000: bins every 0.25 Hz
    b.feed(1000);
    panel.refresh_spectra();
    const QCPGraph* curve = panel.curve_b;
    // Bins start at 0.25 Hz because there is none at zero, so index 39 is the fortieth bin: 40 *
    // 0.25 = 10 Hz.
    QCOMPARE(curve->data()->at(39)->key, 10.0);
    const QString value_at_10 = number_format::general(curve->data()->at(39)->value, 4);

    // 10.1 lies 0.1 from the bin at 10 and 0.15 from the one at 10.25, so the readout snaps to 10.
    // Curves without data show a dash.
    QCOMPARE(panel._cursor_text(10.1, 0.00123456),
             QStringLiteral("CURSOR  •  10 Hz  •  Y 0.001235 nT/√Hz  |  ASD (nT/√Hz): A —  |  "
                            "B ") +
                 value_at_10 + QStringLiteral("  |  A−B —"));

    // Above the last bin at 125 Hz there is no value to read, so the readout gives the cursor's
    // own frequency, shortened to six digits.
    QCOMPARE(panel._cursor_text(400.123456789, 2.5),
             QStringLiteral("CURSOR  •  400.123 Hz  •  Y 2.5 nT/√Hz  |  ASD (nT/√Hz): A —  |  B "
                            "—  |  A−B —"));
}

void AsdPanelTest::logXCursorMapsViewCoordinateToPowerOfTen() {
    ASDSpectrumPanel panel;
    panel.resize(1200, 1000);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.log_x_checkbox->setChecked(true);
    panel.plot_widget->xAxis->setRange(1.0, 1000.0);
    panel.plot_widget->yAxis->setRange(1e-3, 1.0);
    // Brings the layout and axis ranges up to date before the axis rectangle is read to compute a
    // mouse position.
    panel.plot_widget->replot();

    // View coordinate x = 2 lies two thirds of the way across [10^0, 10^3].
    const QRect area = panel.plot_widget->axisRect()->rect();
    const QPointF position(area.left() + area.width() * 2.0 / 3.0, area.center().y());
    panel._on_mouse_moved(position);
    QVERIFY(panel.cursor_line->visible());
    QVERIFY(panel.horizontal_cursor_line->visible());
    // No curve holds data here, so the readout shows the cursor's frequency without snapping to a
    // bin. The limit of 1 Hz allows for the rounding to whole pixels.
    const double frequency = readout_frequency(panel);
    QVERIFY2(std::abs(frequency - 100.0) < 1.0, qPrintable(panel.cursor_readout_label->text()));
    // The line is placed in axis units, that is at 100 Hz and not at the exponent 2.
    QVERIFY(std::abs(panel.cursor_line->point1->coords().x() - 100.0) < 1.0);

    // Leaving the plot's area resets the cursor.
    panel._on_mouse_moved(QPointF(-5.0, -5.0));
    QVERIFY(!panel.cursor_line->visible());
    QCOMPARE(panel.cursor_readout_label->text(),
             QStringLiteral("CURSOR  •  Move over the ASD plot to read A, B, and A−B"));
}

void AsdPanelTest::linearXHidesCursorLeftOfZero() {
    ASDSpectrumPanel panel;
    panel.resize(1200, 1000);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.plot_widget->xAxis->setRange(-100.0, 100.0);
    panel.plot_widget->replot();
    const QRect area = panel.plot_widget->axisRect()->rect();

    panel._on_mouse_moved(QPointF(area.left() + area.width() * 0.75, area.center().y()));
    QVERIFY(panel.cursor_line->visible());
    QVERIFY(std::abs(readout_frequency(panel) - 50.0) < 1.0);

    // A quarter of the way across -100 to 100 is -50 Hz, which no spectrum can contain, so both
    // lines vanish although the mouse is inside the plot.
    panel._on_mouse_moved(QPointF(area.left() + area.width() * 0.25, area.center().y()));
    QVERIFY(!panel.cursor_line->visible());
    QVERIFY(!panel.horizontal_cursor_line->visible());
}

void AsdPanelTest::logXToggleRestoresAutoRangeAfterZoom() {
    ASDSpectrumPanel panel;
    panel.resize(1200, 1000);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.point_count_spin->setValue(100);
    Feeder a(panel, QStringLiteral("A"), 4);
    a.feed(100);
    panel.refresh_spectra();
    QCPAxis* x_axis = panel.plot_widget->xAxis;
    // 100 points at 4 ms span bins from 1 / 0.4 = 2.5 Hz to 125 Hz, so the automatic range must
    // include both ends.
    QVERIFY(x_axis->range().contains(2.5));
    QVERIFY(x_axis->range().contains(125.0));

    // A manual zoom keeps its range through refreshes.
    x_axis->setRange(10.0, 20.0);
    a.feed(1);
    panel.refresh_spectra();
    QCOMPARE(x_axis->range().lower, 10.0);

    panel.log_x_checkbox->setChecked(true);
    QVERIFY(x_axis->range().contains(2.5));
    QVERIFY(x_axis->range().contains(125.0));
    // A logarithmic axis cannot show zero or less, so the restored range must start above zero.
    QVERIFY(x_axis->range().lower > 0.0);
}

void AsdPanelTest::mouseMovesOverThePlotReachTheReadout() {
    ASDSpectrumPanel panel;
    panel.resize(1200, 1000);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.plot_widget->xAxis->setRange(0.0, 100.0);
    panel.plot_widget->replot();
    const QRect area = panel.plot_widget->axisRect()->rect();
    const int y = area.center().y();

    // The first move is shown at once; a quick second one arrives no later than the limit.
    QTest::mouseMove(panel.plot_widget, QPoint(area.left() + area.width() / 4, y));
    QVERIFY(std::abs(readout_frequency(panel) - 25.0) < 1.0);
    QTest::mouseMove(panel.plot_widget, QPoint(area.left() + area.width() / 2, y));
    // The second move may be held back by the rate limit, so this check keeps the event loop
    // running until the readout follows, where the first move was checked directly.
    QTRY_VERIFY(std::abs(readout_frequency(panel) - 50.0) < 1.0);
    QVERIFY(panel.cursor_line->visible());
}

// A minimised window is not drawn, but its spectra go on entering the averages; it is drawn
// again at the first refresh after it is restored.
void AsdPanelTest::minimisedWindowAveragesButSkipsDrawing() {
    ASDSpectrumPanel panel;
    panel.resize(1200, 900);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.showMinimized();
    QVERIFY(panel.isMinimized());
    // Redraws that showing the window queued are no refresh's doing.
    QCoreApplication::sendPostedEvents(panel.plot_widget, QEvent::MetaCall);
    // Created after the pending redraws were delivered, so it counts only those caused from here
    // on.
    QSignalSpy replots(panel.plot_widget, &QCustomPlot::afterReplot);
    Feeder a(panel, QStringLiteral("A"), 4);
    a.feed(1000);
    panel.refresh_spectra();
    a.feed(1);
    panel.refresh_spectra();
    // A queued redraw is a posted call to the plot. Layout passes stay out of this test: the
    // plot redraws itself whenever it is resized, minimised or not.
    QCoreApplication::sendPostedEvents(panel.plot_widget, QEvent::MetaCall);
    QCOMPARE(replots.count(), 0);
    QVERIFY(status_of(panel).contains(counts_text(2, 0, 0)));
    QCOMPARE(panel.curve_a->dataCount(), 500);

    panel.showNormal();
    // No reading was fed since the last refresh, so the redraw must come from the drawing skipped
    // earlier. The two skipped refreshes lead to a single redraw.
    panel.refresh_spectra();
    QCoreApplication::sendPostedEvents(panel.plot_widget, QEvent::MetaCall);
    QCOMPARE(replots.count(), 1);
}

// The panel is a widget and needs a full GUI application, which this macro creates before running
// the tests.
QTEST_MAIN(AsdPanelTest)
#include "test_asd_panel.moc"
