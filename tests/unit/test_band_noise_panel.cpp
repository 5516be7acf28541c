/*
 * Feeds BandNoisePanel made-up spectra whose figures are known by arithmetic, then checks the text
 * of its labels, the band its two spin boxes keep and the signals it sends. Spectra go in through
 * set_spectra and the band through set_band, and either call renews the figures from what the
 * panel already holds. Labels are indexed 0 for A, 1 for B and 2 for their difference. Each test
 * builds its own panel, so the tests share nothing but the application's style sheet.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <cstdio>

#include "band_noise_panel.h"
#include "theme.h"

namespace {

constexpr double RESOLUTION_HZ = 0.5;

// Four significant digits with trailing zeros, as C's printf gives them.
QString four_digits(double value) {
    // The # flag keeps the zeros that a plain %g would cut: 0.01 becomes 0.01000, not 0.01. Labels
    // are compared as text, so the zeros count.
    char text[64];
    std::snprintf(text, sizeof text, "%#.4g", value);
    return QString::fromLatin1(text);
}

// Bins every 0.5 Hz from 0.5 to 50 Hz, all at one density.
Spectrum flat(double asd) {
    Spectrum spectrum;
    // Starting at k = 1 leaves no bin at 0 Hz. The last bin, k = 100, lies at 50 Hz, which the
    // test with a band from 60 to 70 Hz relies on.
    for (int k = 1; k <= 100; ++k) {
        spectrum.frequencies.push_back(k * RESOLUTION_HZ);
        spectrum.values.push_back(asd);
    }
    return spectrum;
}

}  // namespace

class BandNoisePanelTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void showsBandNoiseAndRejection();
    void bandOnBinEdgesGivesTheSameFiguresLiveAndInReview();
    void missingSpectrumShowsNoFigure();
    void bandEndsStayInOrder();
    void setBandReportsOnce();
    void rejectionCurveSwitchIsForwarded();
    void noticeShowsOnlyWithText();
};

void BandNoisePanelTest::initTestCase() {
    // QtTest runs this once before the other slots, so every panel below is built with the style
    // sheet already in force.
    qApp->setStyleSheet(QString::fromUtf8(theme::APP_STYLESHEET));
}

void BandNoisePanelTest::showsBandNoiseAndRejection() {
    BandNoisePanel panel;
    panel.set_band(1.0, 10.0);
    // A and B carry 10 times the difference's density: 20 dB of rejection.
    panel.set_spectra(flat(0.01), flat(0.01), flat(0.001), RESOLUTION_HZ, {12, 12, 10});
    // 19 bins from 1 to 10 Hz: RMS = sqrt(19 · 0.5) · ASD.
    const double rms = std::sqrt(19 * RESOLUTION_HZ);
    QCOMPARE(panel.mean_asd_label(0)->text(), QStringLiteral("0.01000"));
    QCOMPARE(panel.mean_asd_label(2)->text(), QStringLiteral("0.001000"));
    // sqrt(9.5) is about 3.082, so B shows 0.03082 and the difference 0.003082.
    QCOMPARE(panel.band_rms_label(1)->text(), four_digits(0.01 * rms));
    QCOMPARE(panel.band_rms_label(2)->text(), four_digits(0.001 * rms));
    QCOMPARE(panel.rejection_label()->text(), QStringLiteral("20.0 dB"));
    QVERIFY(panel.band_rms_label(0)->toolTip().contains(QStringLiteral("19 bin")));
    QCOMPARE(panel.resolution_label()->text(),
             QStringLiteral("Δf 0.5 Hz  •  averages A 12  •  B 12  •  A−B 10"));

    // A narrower band: the same densities, a smaller RMS.
    panel.set_band(2.0, 3.0);
    // No set_spectra call comes in between, so these figures come from the spectra the panel kept.
    // The bins at 2, 2.5 and 3 Hz give sqrt(1.5) · 0.01 = 0.01225. Rejection is a ratio, so the
    // bin count cancels out and it stays at 20 dB.
    QCOMPARE(panel.band_rms_label(0)->text(), four_digits(0.01 * std::sqrt(3 * RESOLUTION_HZ)));
    QCOMPARE(panel.rejection_label()->text(), QStringLiteral("20.0 dB"));
}

void BandNoisePanelTest::bandOnBinEdgesGivesTheSameFiguresLiveAndInReview() {
    // 0.25 Hz bins as the live view and the review measure them, a line at 50 Hz on the edge.
    const auto spectrum_on = [](double resolution) {
        Spectrum spectrum;
        for (int k = 1; k <= 400; ++k) {
            spectrum.frequencies.push_back(k * resolution);
            spectrum.values.push_back(k == 200 ? 1.0 : 0.01);
        }
        return spectrum;
    };
    QStringList shown;
    // On the first grid bin 240 lands a hair above 60 Hz, on the second bin 200 lands a hair below
    // 50 Hz. An exact comparison with the band's ends would lose a different bin on each grid, and
    // on the second that bin is the line itself.
    for (const double resolution : {0.25000000000058, 0.24999999999969}) {
        BandNoisePanel panel;
        panel.set_band(50.0, 60.0);
        const Spectrum spectrum = spectrum_on(resolution);
        panel.set_spectra(spectrum, spectrum, spectrum, resolution, {1, 1, 1});
        QVERIFY(panel.band_rms_label(0)->toolTip().contains(QStringLiteral("41 bin")));
        shown << panel.mean_asd_label(0)->text() + QLatin1Char('/') +
                     panel.band_rms_label(0)->text();
    }
    QCOMPARE(shown[0], shown[1]);
    // Bins 200 to 240 are 41 bins: the line at 1.0 and 40 at 0.01. The mean is 1.4 / 41 = 0.03415
    // and the RMS is sqrt(1.004 · 0.25) = 0.5010.
    QCOMPARE(shown[0], four_digits((1.0 + 40 * 0.01) / 41) + QLatin1Char('/') +
                           four_digits(std::sqrt((1.0 + 40 * 0.0001) * 0.25)));
}

void BandNoisePanelTest::missingSpectrumShowsNoFigure() {
    BandNoisePanel panel;
    // A missing difference must blank its own figures and the rejection, which needs all three
    // spectra, while B keeps its mean.
    panel.set_spectra(flat(0.01), flat(0.02), std::nullopt, RESOLUTION_HZ, {3, 3, 0});
    QCOMPARE(panel.mean_asd_label(1)->text(), QStringLiteral("0.02000"));
    QCOMPARE(panel.mean_asd_label(2)->text(), QStringLiteral("—"));
    QCOMPARE(panel.band_rms_label(2)->text(), QStringLiteral("—"));
    QCOMPARE(panel.rejection_label()->text(), QStringLiteral("—"));
    // A band above every bin.
    panel.set_spectra(flat(0.01), flat(0.02), flat(0.001), RESOLUTION_HZ, {3, 3, 3});
    panel.set_band(60.0, 70.0);
    QCOMPARE(panel.mean_asd_label(0)->text(), QStringLiteral("—"));
    QCOMPARE(panel.rejection_label()->text(), QStringLiteral("—"));
    panel.clear();
    QCOMPARE(panel.mean_asd_label(0)->text(), QStringLiteral("—"));
    // The figures were dashes before clear() as well, so it is the resolution line that shows the
    // panel has let go of its spectra.
    QVERIFY(panel.resolution_label()->text().startsWith(QStringLiteral("Δf —")));
}

void BandNoisePanelTest::bandEndsStayInOrder() {
    BandNoisePanel panel;
    QSignalSpy changed(&panel, &BandNoisePanel::band_changed);
    // A single step of one spin box must send one signal that carries both ends, not just the one
    // that moved.
    panel.low_spin()->setValue(4.0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).toDouble(), 4.0);
    QCOMPARE(changed.last().at(1).toDouble(), BandNoisePanel::DEFAULT_HIGH_HZ);
    // The low end cannot pass the high end, nor the high end the low one.
    panel.low_spin()->setValue(50.0);
    QCOMPARE(panel.low_hz(), BandNoisePanel::DEFAULT_HIGH_HZ);
    panel.high_spin()->setValue(1.0);
    // The step before left both ends at DEFAULT_HIGH_HZ, so the high end has no room to go down
    // and stays level with the low one.
    QCOMPARE(panel.high_hz(), panel.low_hz());
}

void BandNoisePanelTest::setBandReportsOnce() {
    BandNoisePanel panel;
    QSignalSpy changed(&panel, &BandNoisePanel::band_changed);
    // As a drag from right to left would give it.
    panel.set_band(200.0, 150.0);
    // Both ends change here, yet listeners must hear of it once, with the ends already in order. A
    // signal per spin box would pass on a band that is half old and half new.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).toDouble(), 150.0);
    QCOMPARE(changed.last().at(1).toDouble(), 200.0);
    QCOMPARE(panel.low_hz(), 150.0);
    QCOMPARE(panel.high_hz(), 200.0);
}

void BandNoisePanelTest::rejectionCurveSwitchIsForwarded() {
    BandNoisePanel panel;
    QSignalSpy toggled(&panel, &BandNoisePanel::rejection_curve_toggled);
    QVERIFY(!panel.rejection_curve_shown());
    // click() takes the same path as a user's click, so the signal and the getter are both checked
    // against the real check box.
    panel.rejection_curve_checkbox()->click();
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.last().at(0).toBool(), true);
    QVERIFY(panel.rejection_curve_shown());
}

void BandNoisePanelTest::noticeShowsOnlyWithText() {
    BandNoisePanel panel;
    // isVisible() is false for any child of a hidden window, so the panel has to be on screen
    // before the label's own state can be told from it.
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(!panel.notice_label()->isVisible());
    panel.set_notice(QStringLiteral("A and B mix data from before and after the filter command"));
    QVERIFY(panel.notice_label()->isVisible());
    panel.set_notice(QString());
    QVERIFY(!panel.notice_label()->isVisible());
}

QTEST_MAIN(BandNoisePanelTest)
#include "test_band_noise_panel.moc"
