/*
 * Feeds a spectrum panel with made-up readings of two sensors that share one sine, then checks the
 * band figures, the rejection curve, the mouse handling, the notice about mixed averages and both
 * exports. Each test gets a new panel set to 64 points, and each call of feed_spectrum() supplies
 * the readings for exactly one more average. The running index carries on between calls, so time
 * and the sine continue without a gap. Expected numbers follow from the constants below.
 */
#include <qcustomplot.h>

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <map>

#include "asd_panel.h"
#include "asd_panel_probe.h"
#include "band_noise_panel.h"
#include "plot_export.h"

namespace {

// 64 readings 10 ms apart span 640 ms, so the bins lie 1000 / 640 = 1.5625 Hz apart and the
// spectrum ends at 50 Hz. The common sine at 4.6875 Hz makes exactly 3 periods in that span.
constexpr int POINTS = 64;
constexpr std::uint64_t STEP_MS = 10;
constexpr double RESOLUTION_HZ = 1000.0 / (POINTS * STEP_MS);
// A sine on a bin of its own, common to both sensors: the difference rejects it.
constexpr double COMMON_HZ = 3 * RESOLUTION_HZ;
constexpr double COMMON_AMPLITUDE_NT = 1.0;

double figure(const QLabel* label) { return label->text().toDouble(); }

// Collects the lines of the form "# key: value": "# window: Hann" becomes the key "window" with
// the value "Hann". Only the first ": " splits, so a value may contain another. A file that cannot
// be opened gives an empty map, on which at() throws.
std::map<QString, QString> header_of(const QString& path) {
    std::map<QString, QString> header;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return header;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"))) {
        if (!line.startsWith(QLatin1String("# "))) continue;
        const int colon = line.indexOf(QLatin1String(": "));
        if (colon > 0) header[line.mid(2, colon - 2)] = line.mid(colon + 2);
    }
    return header;
}

}  // namespace

// The band noise and rejection of the live spectra, the notice about averages that span a
// change, and the spectrum export.
class AsdBandNoiseTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before and cleanup() after every test function, so no average, band or
    // notice passes from one test to the next.
    void init();
    void cleanup();

    void bandFiguresReadTheAveragedSpectra();
    void rejectionCurveFollowsTheSwitch();
    void shiftDragOnThePlotSetsTheBand();
    void cursorGoesWithThePointerAndStaysOutOfFigures();
    void noticeStaysUntilTheAveragesRestart();
    void noChangeNoticeWithoutAnAverage();
    void spectrumExportCarriesHowItWasMade();
    void bandNoiseExportCarriesTheBandItsRuleAndTheSpan();

private:
    // One spectrum's worth of readings of A, B and their pairs: the common sine and a small
    // noise of each sensor's own.
    void feed_spectrum() {
        // The squared index in each sensor's own noise keeps changing its frequency, which spreads
        // it over the spectrum instead of forming a line, and the readings are the same on every
        // run. In a - b the sine cancels, leaving the 10 nT offset and the two small noises.
        for (int n = 0; n < POINTS; ++n, ++_index) {
            const double t = double(_index * STEP_MS) / 1000.0;
            const double common = COMMON_AMPLITUDE_NT * std::sin(2.0 * M_PI * COMMON_HZ * t);
            const double a = 49000.0 + common + 0.002 * std::sin(1.7 * _index * _index);
            const double b = 48990.0 + common + 0.002 * std::cos(2.3 * _index * _index);
            NORVMeasurement m;
            // Device time starts at 1000 ms and host time at 10 s, and both move in the same 10 ms
            // steps. With two spectra fed, the last index is 127, which gives 1000 + 127 * 10 =
            // 2270 ms.
            m.timestamp_ms = 1000 + std::uint64_t(_index) * STEP_MS;
            m.host_time = 10.0 + t;
            m.value_nt = a;
            _panel->add_measurement("A", m);
            m.value_nt = b;
            _panel->add_measurement("B", m);
            _panel->add_gradiometer_sample(t, a - b);
        }
        // Asked for directly, so the tests can read the figures as soon as this returns.
        _panel->refresh_spectra();
    }

    // Owned by the test from init() to cleanup().
    ASDSpectrumPanel* _panel = nullptr;
    long long _index = 0;
};

void AsdBandNoiseTest::init() {
    _panel = new ASDSpectrumPanel();
    _panel->resize(1100, 800);
    // Set before any reading arrives, because a new point count restarts the averages.
    _panel->point_count_spin->setValue(POINTS);
    _panel->set_gradiometer_status(true, "Sensors aligned.");
    _index = 0;
}

void AsdBandNoiseTest::cleanup() {
    delete _panel;
    _panel = nullptr;
}

void AsdBandNoiseTest::bandFiguresReadTheAveragedSpectra() {
    BandNoisePanel* band = _panel->band_noise;
    feed_spectrum();
    QVERIFY(std::abs(_panel->resolution_hz() - RESOLUTION_HZ) < 1e-9);
    QVERIFY2(band->resolution_label()->text().startsWith(QStringLiteral("Δf 1.5625 Hz")),
             qPrintable(band->resolution_label()->text()));
    QVERIFY(band->resolution_label()->text().endsWith(QStringLiteral("A 1  •  B 1  •  A−B 1")));

    // The Hann window spreads the sine over three bins; the band takes them all.
    band->set_band(COMMON_HZ - 1.6, COMMON_HZ + 1.6);
    // The band from 3.0875 to 6.2875 Hz holds the bins at 3.125, 4.6875 and 6.25 Hz. A sine of
    // amplitude 1 nT has an rms of 1 / sqrt(2) = 0.707 nT, so 0.687 to 0.727 passes for either
    // sensor.
    for (int sensor = 0; sensor < 2; ++sensor) {
        const double rms = figure(band->band_rms_label(sensor));
        QVERIFY2(std::abs(rms - COMMON_AMPLITUDE_NT / std::sqrt(2.0)) < 0.02,
                 qPrintable(band->band_rms_label(sensor)->text()));
    }
    // Index 2 is the difference A−B, where the common sine has cancelled and only the sensors' own
    // noise of 0.002 nT amplitude is left.
    QVERIFY(figure(band->band_rms_label(2)) < 0.01);
    const double rejection = band->rejection_label()->text().section(' ', 0, 0).toDouble();
    // 30 dB is a factor of about 32 in amplitude: of the 0.707 nT in each sensor, less than about
    // 0.022 nT may remain in the difference.
    QVERIFY2(rejection > 30.0, qPrintable(band->rejection_label()->text()));

    // Far from the sine only the sensors' own noise is left, and nothing to reject.
    band->set_band(30.0, 45.0);
    QVERIFY(figure(band->band_rms_label(0)) < 0.01);
    // Two unrelated noises of equal size add up to sqrt(2) times one of them, so the difference
    // may be some 3 dB noisier than a sensor and the rejection negative; hence the check on the
    // absolute value.
    QVERIFY2(std::abs(band->rejection_label()->text().section(' ', 0, 0).toDouble()) < 10.0,
             qPrintable(band->rejection_label()->text()));

    // Another 64 readings must add one average and no more, which also shows that successive
    // spectra share no readings.
    feed_spectrum();
    QVERIFY(band->resolution_label()->text().endsWith(QStringLiteral("A 2  •  B 2  •  A−B 2")));
}

void AsdBandNoiseTest::rejectionCurveFollowsTheSwitch() {
    feed_spectrum();
    QVERIFY(!_panel->rejection_curve->visible());
    _panel->band_noise->rejection_curve_checkbox()->setChecked(true);
    QVERIFY(_panel->rejection_curve->visible());
    QVERIFY(_panel->plot_widget->yAxis2->visible());
    // A transform of 64 real readings has 33 bins from 0 to 50 Hz; the curve holds 32 points, one
    // fewer.
    QCOMPARE(_panel->rejection_curve->data()->size(), POINTS / 2);
    // The rejection peaks within the common sine's main lobe (its bin and the two beside it).
    double best_frequency = 0.0;
    double best = -1e9;
    for (auto it = _panel->rejection_curve->data()->constBegin();
         it != _panel->rejection_curve->data()->constEnd(); ++it) {
        if (it->value > best) {
            best = it->value;
            best_frequency = it->key;
        }
    }
    // A neighbouring bin may win, since each bin's rejection also depends on the small noise left
    // there. The factor 1.001 lets a peak exactly one bin away pass despite rounding.
    QVERIFY(std::abs(best_frequency - COMMON_HZ) <= RESOLUTION_HZ * 1.001);
    QVERIFY(best > 30.0);
    _panel->band_noise->rejection_curve_checkbox()->setChecked(false);
    QVERIFY(!_panel->rejection_curve->visible());
    QVERIFY(!_panel->plot_widget->yAxis2->visible());
}

void AsdBandNoiseTest::shiftDragOnThePlotSetsTheBand() {
    _panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(_panel));
    feed_spectrum();
    _panel->plot_widget->replot();
    QCPAxis* x_axis = _panel->plot_widget->xAxis;
    const int y = _panel->plot_widget->axisRect()->rect().center().y();
    // Turns a frequency into a point at half the plot's height. int() drops the fraction of a
    // pixel, so the band edges read back later are allowed to be two pixels off.
    const auto at = [x_axis, y](double hz) { return QPoint(int(x_axis->coordToPixel(hz)), y); };
    const double pixel_hz = x_axis->range().size() / _panel->plot_widget->axisRect()->width();
    // Kept to show that the shift drag selects a band without panning the axis.
    const QCPRange before = x_axis->range();

    // The drag starts at 20 Hz, passes 30 Hz and ends at 12 Hz. The band must run from 12 to 20
    // Hz: its edges are put in ascending order whatever the direction, and the point passed on the
    // way does not count.
    QTest::mousePress(_panel->plot_widget, Qt::LeftButton, Qt::ShiftModifier, at(20.0));
    QTest::mouseMove(_panel->plot_widget, at(30.0));
    QTest::mouseRelease(_panel->plot_widget, Qt::LeftButton, Qt::ShiftModifier, at(12.0));

    QVERIFY(std::abs(_panel->band_noise->low_hz() - 12.0) <= 2 * pixel_hz);
    QVERIFY(std::abs(_panel->band_noise->high_hz() - 20.0) <= 2 * pixel_hz);
    // Compared exactly, unlike the edges above: the shaded rectangle must show the very band the
    // figures use, not one read from the pixels again.
    QCOMPARE(_panel->band_rect->topLeft->coords().x(), _panel->band_noise->low_hz());
    QCOMPARE(_panel->band_rect->bottomRight->coords().x(), _panel->band_noise->high_hz());
    // The plot did not move, and a plain drag still pans it without touching the band.
    QCOMPARE(x_axis->range(), before);
    QTest::mousePress(_panel->plot_widget, Qt::LeftButton, Qt::NoModifier, at(20.0));
    // Built by hand so that the move itself says that the left button is held down, as in a real
    // drag.
    QMouseEvent move(QEvent::MouseMove, at(30.0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(_panel->plot_widget, &move);
    QTest::mouseRelease(_panel->plot_widget, Qt::LeftButton, Qt::NoModifier, at(30.0));
    QVERIFY(x_axis->range() != before);
    QVERIFY(std::abs(_panel->band_noise->low_hz() - 12.0) <= 2 * pixel_hz);
}

void AsdBandNoiseTest::cursorGoesWithThePointerAndStaysOutOfFigures() {
    using test_support::ASDSpectrumPanelProbe;
    _panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(_panel));
    feed_spectrum();
    _panel->plot_widget->replot();
    // The text shown while there is no cursor; its return proves that the old reading is gone.
    const QString hint = _panel->cursor_readout_label->text();
    QCPAxisRect* rect = _panel->plot_widget->axisRect();
    const QPointF inside(_panel->plot_widget->xAxis->coordToPixel(COMMON_HZ),
                         rect->rect().center().y());
    // Either line on its own counts as a visible cursor, so a false result means that both are
    // hidden.
    const auto shown = [this] {
        return _panel->cursor_line->visible() || _panel->horizontal_cursor_line->visible();
    };
    // Takes the image the way a user would, through the clipboard, so that two figures can be
    // compared pixel by pixel.
    const auto figure_now = [this] {
        plot_export::copy_image(_panel->plot_widget);
        return QGuiApplication::clipboard()->image();
    };

    ASDSpectrumPanelProbe::move_mouse(*_panel, inside);
    QVERIFY(shown());
    QVERIFY(_panel->cursor_readout_label->text() != hint);
    // A figure is made without the cursor, and the cursor stays on screen.
    const QImage with_cursor_on_screen = figure_now();
    // Making the image may hide the cursor for a moment, but it has to be back once the copy is
    // done.
    QVERIFY(shown());

    // The pointer leaves the plot: the cursor and its readout go with it.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(_panel->plot_widget, &leave);
    QVERIFY(!shown());
    QCOMPARE(_panel->cursor_readout_label->text(), hint);
    // The first image was made with the cursor on screen and this one without; their being equal
    // proves that the cursor was never part of the figure.
    QCOMPARE(figure_now(), with_cursor_on_screen);

    // A new band, typed or dragged, ends the old cursor's reading too.
    ASDSpectrumPanelProbe::move_mouse(*_panel, inside);
    QVERIFY(shown());
    _panel->band_noise->set_band(2.0, 5.0);
    QVERIFY(!shown());
    QCOMPARE(_panel->cursor_readout_label->text(), hint);
    ASDSpectrumPanelProbe::move_mouse(*_panel, inside);
    // From the press to the release of a shift drag the cursor stays hidden: the move by 40
    // pixels, which would otherwise show it, must not bring it back.
    QTest::mousePress(_panel->plot_widget, Qt::LeftButton, Qt::ShiftModifier, inside.toPoint());
    QVERIFY(!shown());
    ASDSpectrumPanelProbe::move_mouse(*_panel, inside + QPointF(40, 0));
    QVERIFY(!shown());
    QTest::mouseRelease(_panel->plot_widget, Qt::LeftButton, Qt::ShiftModifier,
                        (inside + QPointF(40, 0)).toPoint());
    QVERIFY(!shown());
    QCOMPARE(_panel->cursor_readout_label->text(), hint);
}

void AsdBandNoiseTest::noticeStaysUntilTheAveragesRestart() {
    QLabel* notice = _panel->band_noise->notice_label();
    feed_spectrum();
    QVERIFY(notice->isHidden());
    // The second argument is the reason in words, which the notice repeats in brackets after the
    // sensor's name.
    _panel->note_sensor_change("A", "a filter command");
    QVERIFY(!notice->isHidden());
    QVERIFY2(notice->text().contains(QStringLiteral("A (a filter command)")),
             qPrintable(notice->text()));
    QVERIFY(notice->text().contains(QStringLiteral("RESTART AVERAGING")));

    // The view never restarts on its own: more spectra join the mixed average.
    feed_spectrum();
    QVERIFY(!notice->isHidden());
    // Both counts went from 1 to 2, so the spectrum taken after the change was averaged with the
    // one before it.
    QVERIFY(_panel->status_label->text().contains(QStringLiteral("A 2  •  B 2")));

    _panel->note_sensor_change("B", "a role change");
    // A second change adds to the notice instead of replacing the first, as both still affect the
    // averages.
    QVERIFY(notice->text().contains(QStringLiteral("A (a filter command) and B (a role change)")));
    _panel->restart_average_button->click();
    QVERIFY(notice->isHidden());
}

void AsdBandNoiseTest::noChangeNoticeWithoutAnAverage() {
    // Nothing averaged yet: nothing mixes.
    _panel->note_sensor_change("A", "a filter command");
    QVERIFY(_panel->band_noise->notice_label()->isHidden());
    // The difference is not among the averages a sensor's change mixes.
    feed_spectrum();
    _panel->note_sensor_change("D", "a filter command");
    QVERIFY(_panel->band_noise->notice_label()->isHidden());
    // A new point count restarts the averages itself, and the notice goes with them.
    _panel->note_sensor_change("B", "a role change");
    QVERIFY(!_panel->band_noise->notice_label()->isHidden());
    // Spectra of 128 points have other bins than those of 64, so the old averages cannot go on.
    _panel->point_count_spin->setValue(POINTS * 2);
    QVERIFY(_panel->band_noise->notice_label()->isHidden());
}

void AsdBandNoiseTest::spectrumExportCarriesHowItWasMade() {
    QTemporaryDir dir;
    _panel->set_serial_number("A", "N-1001");
    _panel->set_serial_number("B", "N-1002");
    feed_spectrum();
    feed_spectrum();
    const QString path = dir.filePath("asd.csv");
    // The export returns an error only when it fails; an empty optional means that the file was
    // written.
    QCOMPARE(_panel->export_spectrum(path), std::nullopt);
    const std::map<QString, QString> header = header_of(path);
    QCOMPARE(header.at("frequency_resolution_hz"), QStringLiteral("1.5625"));
    QCOMPARE(header.at("points_per_spectrum"), QStringLiteral("64"));
    QCOMPARE(header.at("averages_a"), QStringLiteral("2"));
    QCOMPARE(header.at("averages_a_minus_b"), QStringLiteral("2"));
    // A step of 10 ms between device timestamps is 1000 / 10 = 100 readings a second.
    QCOMPARE(header.at("data_rate"), QStringLiteral("10 ms (100 Hz)"));
    QCOMPARE(header.at("window"), QStringLiteral("Hann"));
    QCOMPARE(header.at("serial_a"), QStringLiteral("N-1001"));
    QCOMPARE(header.at("serial_b"), QStringLiteral("N-1002"));
    QVERIFY(!header.at("exported_utc").isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Only data rows begin with a digit, since header lines begin with "#" and the column names
    // with a letter. 64 points give 32 rows, as many as the rejection curve has points.
    QCOMPARE(lines.filter(QRegularExpression("^[0-9]")).size(), POINTS / 2);

    const QString unwritable = dir.filePath("no-such-folder/asd.csv");
    // A folder that does not exist makes the export fail on any system, even for a user who may
    // write everywhere.
    QVERIFY(_panel->export_spectrum(unwritable).has_value());
    QVERIFY(!QFile::exists(unwritable));
}

void AsdBandNoiseTest::bandNoiseExportCarriesTheBandItsRuleAndTheSpan() {
    QTemporaryDir dir;
    _panel->set_serial_number("A", "N-1001");
    feed_spectrum();
    feed_spectrum();
    // Both edges on bins (2 and 4 of 1.5625 Hz): the common line at bin 3 and its neighbours.
    _panel->band_noise->set_band(2 * RESOLUTION_HZ, 4 * RESOLUTION_HZ);
    const QString path = dir.filePath("band.csv");
    QCOMPARE(_panel->export_band_noise(path), std::nullopt);
    const std::map<QString, QString> header = header_of(path);
    QCOMPARE(header.at("band_hz"), QStringLiteral("3.125 to 6.25"));
    // The allowance of 1e-6 keeps an edge that lies on a bin inside the band: 3.125 / 1.5625 is 2,
    // but a rounding error just above 2 would make a plain ceil() start at bin 3.
    QVERIFY(header.at("band_rule").contains(QStringLiteral("ceil(low/df - 1e-6)")));
    QCOMPARE(header.at("band_bins"), QStringLiteral("k = 2 to 4 (3.125 Hz to 6.25 Hz)"));
    QCOMPARE(header.at("frequency_resolution_hz"), QStringLiteral("1.5625"));
    QCOMPARE(header.at("averages_a"), QStringLiteral("2"));
    QCOMPARE(header.at("serial_a"), QStringLiteral("N-1001"));
    // The two spectra averaged cover the first 128 readings: device time 1000 to 2270 ms.
    QCOMPARE(header.at("span_device_timestamps_ms"),
             QStringLiteral("A 1000 to 2270; B 1000 to 2270"));
    // Only the form is checked here, a start with its UTC offset followed by an end, and not the
    // times themselves.
    QVERIFY(header.at("span_utc").contains(QStringLiteral("+00:00 to ")));
    // The readings were fed in live and come from no file, so the export must not name any file
    // lines.
    QVERIFY(header.count("span_file_lines") == 0);
    const std::optional<double> rejection = _panel->band_noise->rejection_db();
    QVERIFY(rejection);
    // The header gives two decimals, so the panel's full value is rounded the same way before
    // comparing.
    QCOMPARE(header.at("common_mode_rejection_db"), QString::number(*rejection, 'f', 2));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const int table =
        lines.indexOf(QStringLiteral("trace,mean_asd_nt_per_sqrt_hz,band_rms_nt,bins,averages"));
    // An index above 0 means that the column names were found and that header lines come before
    // them.
    QVERIFY(table > 0);
    // The row of column names is followed by one row for each of the three traces and then nothing
    // more.
    QCOMPARE(lines.size(), table + 4);
    const auto figures = _panel->band_noise->band_figures();
    const char* const names[] = {"a", "b", "a_minus_b"};
    // The figures and the rows keep the same order, A, B and then the difference, so one index
    // serves both.
    for (int t = 0; t < 3; ++t) {
        const QStringList fields = lines[table + 1 + t].split(QLatin1Char(','));
        QCOMPARE(fields[0], QLatin1String(names[t]));
        // Every digit: the numbers read back to the figures exactly.
        QCOMPARE(fields[1].toDouble(), figures[std::size_t(t)]->mean_asd);
        QCOMPARE(fields[2].toDouble(), figures[std::size_t(t)]->rms_nt);
        // The band covers the bins k = 2, 3 and 4, and each trace has averaged the two spectra fed
        // above.
        QCOMPARE(fields[3], QStringLiteral("3"));
        QCOMPARE(fields[4], QStringLiteral("2"));
    }
}

QTEST_MAIN(AsdBandNoiseTest)
#include "test_asd_band_noise.moc"
