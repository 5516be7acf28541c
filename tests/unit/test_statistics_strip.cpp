/*
 * Checks what StatisticsStrip writes in its labels and where it puts them. The tests pass figures
 * for three traces to set_statistics and read the labels back through figure_label. Those that
 * compare only texts leave the strip hidden; those that measure geometry show it first and wait
 * for it to be exposed, since a label has its real place and size only after the layout has run.
 * The application's stylesheet is set before the first test, so widths are measured with the
 * program's own styling.
 */
#include <QApplication>
#include <QLabel>
#include <QtTest>
#include <cmath>
#include <limits>

#include "statistics_strip.h"
#include "theme.h"

namespace {

using Figure = StatisticsStrip::Figure;
// Marks a figure that can't be computed from the samples; the strip must show it as a dash.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// The order of the expected texts below and of the places collected in newFiguresKeepEveryPlace;
// both break if it changes.
constexpr Figure FIGURES[] = {Figure::count,        Figure::mean,  Figure::deviation,
                              Figure::peak_to_peak, Figure::trend, Figure::rms};

// Fills the fields by position, so the parameters must keep the order in which TraceStatistics
// declares them.
TraceStatistics statistics(std::size_t count, double mean, double deviation, double peak_to_peak,
                           double trend, double rms) {
    return TraceStatistics{count, mean, deviation, peak_to_peak, trend, rms};
}

QStringList row_texts(const StatisticsStrip& strip, int trace) {
    QStringList texts;
    for (const Figure figure : FIGURES) texts << strip.figure_label(trace, figure)->text();
    return texts;
}

}  // namespace

class StatisticsStripTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void showsEachTracesFigures();
    void undefinedFiguresShowADash();
    void widestFiguresFitTheirColumns();
    void newFiguresKeepEveryPlace();
    void foldsItsColumnsWhereNarrow();
};

// Qt Test runs this once before the other slots, and QTEST_MAIN has created the application by
// then.
void StatisticsStripTest::initTestCase() {
    qApp->setStyleSheet(QString::fromUtf8(theme::APP_STYLESHEET));
}

void StatisticsStripTest::showsEachTracesFigures() {
    StatisticsStrip strip;
    strip.set_statistics({statistics(60000, 49231.12549, 0.012345, 0.1, 1.5, 49231.1),
                          statistics(60000, 49230.0, 0.02, 0.25, -2.25, 49230.0),
                          statistics(59999, 1.125, 0.0141, 0.118, -0.002, 1.1251)});
    // Mean and trend have three decimals, deviation and peak-to-peak four: 0.012345 becomes
    // 0.0123. The last text is empty although an RMS of 49231.1 was passed in.
    QCOMPARE(row_texts(strip, 0),
             (QStringList{"60,000", "49,231.125", "0.0123", "0.1000", "1.500", ""}));
    QCOMPARE(row_texts(strip, 1),
             (QStringList{"60,000", "49,230.000", "0.0200", "0.2500", "-2.250", ""}));
    // Only the difference shows its RMS about zero.
    QCOMPARE(row_texts(strip, 2),
             (QStringList{"59,999", "1.125", "0.0141", "0.1180", "-0.002", "1.1251"}));
}

void StatisticsStripTest::undefinedFiguresShowADash() {
    StatisticsStrip strip;
    // Before any figures are set, the count reads 0 and the rest are dashes, including the RMS of
    // the difference.
    QCOMPARE(row_texts(strip, 2), (QStringList{"0", "—", "—", "—", "—", "—"}));
    // One sample: a mean but no deviation or trend.
    strip.set_statistics(
        {statistics(1, 5.0, NOT_A_NUMBER, 0.0, NOT_A_NUMBER, 5.0),
         statistics(0, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER),
         statistics(1, 5.0, NOT_A_NUMBER, 0.0, NOT_A_NUMBER, 5.0)});
    // The peak-to-peak of one sample is a true zero, so it shows as 0.0000 and not as a dash.
    QCOMPARE(row_texts(strip, 0), (QStringList{"1", "5.000", "—", "0.0000", "—", ""}));
    QCOMPARE(row_texts(strip, 1), (QStringList{"0", "—", "—", "—", "—", ""}));
}

void StatisticsStripTest::widestFiguresFitTheirColumns() {
    StatisticsStrip strip;
    // Long values with a minus sign where the figure can be negative, as the sign takes up width
    // too.
    strip.set_statistics(
        {statistics(99999999, -99999.999, 9999.9999, 99999.9999, -99999.999, 0.0),
         statistics(0, 0.0, 0.0, 0.0, 0.0, 0.0),
         statistics(99999999, -99999.999, 9999.9999, 99999.9999, -99999.999, 9999.9999)});
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    // Trace 1 holds only zeros here and is left out.
    for (int trace : {0, 2}) {
        for (const Figure figure : FIGURES) {
            QLabel* label = strip.figure_label(trace, figure);
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <=
                         label->contentsRect().width(),
                     qPrintable(label->text()));
        }
    }
}

void StatisticsStripTest::newFiguresKeepEveryPlace() {
    StatisticsStrip strip;
    strip.set_statistics({statistics(10, 1.0, 0.1, 0.2, 0.3, 1.0),
                          statistics(10, 1.0, 0.1, 0.2, 0.3, 1.0),
                          statistics(10, 1.0, 0.1, 0.2, 0.3, 1.0)});
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    // Runs the pending layout work first; otherwise the places recorded below could be those from
    // before it.
    QCoreApplication::processEvents();
    const QSize hint = strip.sizeHint();
    std::vector<QRect> places;
    for (int trace = 0; trace < StatisticsStrip::TRACE_COUNT; ++trace) {
        for (const Figure figure : FIGURES) {
            places.push_back(strip.figure_label(trace, figure)->geometry());
        }
    }
    // Figures of every length, as a drift run goes on: nothing moves or resizes.
    strip.set_statistics({statistics(1234567, -49231.125, 12.3456, 1234.5678, -999.123, 9.0),
                          statistics(7, 0.5, NOT_A_NUMBER, 0.0, NOT_A_NUMBER, 0.5),
                          statistics(1234567, -1.0, 0.0001, 0.0002, 12345.678, 1234.5678)});
    // Gives a layout change the new texts might have caused the chance to happen, so that the
    // comparison would catch it.
    QCoreApplication::processEvents();
    QCOMPARE(strip.sizeHint(), hint);
    std::size_t at = 0;
    for (int trace = 0; trace < StatisticsStrip::TRACE_COUNT; ++trace) {
        for (const Figure figure : FIGURES) {
            // Walks traces and figures in the same order as the loop that filled places, so the
            // running index pairs each label with its own earlier place.
            QCOMPARE(strip.figure_label(trace, figure)->geometry(), places[at++]);
        }
    }
}

// Narrower than its six columns, the strip shows the last three under the first three, with the
// traces named again beside them; wide enough, all six share each trace's line.
void StatisticsStripTest::foldsItsColumnsWhereNarrow() {
    StatisticsStrip strip;
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    const int one_line = strip.width_for_one_line();
    // Wide first, then narrow, so the strip has to fold while already shown.
    for (const int width : {one_line + 40, one_line - 150}) {
        strip.resize(width, strip.height());
        for (int pass = 0; pass < 5; ++pass) QCoreApplication::processEvents();
        // Folding changes the height the strip asks for, so it is resized again once the new width
        // has settled; with the old height the lower block might not fit.
        strip.resize(width, strip.sizeHint().height());
        // Handling one layout event can post another, hence several passes.
        for (int pass = 0; pass < 5; ++pass) QCoreApplication::processEvents();
        const bool folded = width < one_line;
        for (int trace = 0; trace < StatisticsStrip::TRACE_COUNT; ++trace) {
            const QLabel* first = strip.figure_label(trace, Figure::count);
            const QLabel* last = strip.figure_label(trace, Figure::rms);
            // Mapped to the strip's own coordinates, so labels can be compared whichever child
            // widget holds them.
            const int first_y = first->mapTo(&strip, QPoint()).y();
            const int last_y = last->mapTo(&strip, QPoint()).y();
            // The count is in the first three columns and the RMS in the last three, so the RMS
            // lies lower exactly when the strip is folded.
            QCOMPARE(last_y > first_y, folded);
            for (const Figure figure : FIGURES) {
                const QLabel* label = strip.figure_label(trace, figure);
                const QRect place(label->mapTo(&strip, QPoint()), label->size());
                QVERIFY2(strip.rect().contains(place), qPrintable(QString::number(width)));
            }
        }
        // The folded block names its rows: one more "A" label is shown.
        int names_shown = 0;
        for (const QLabel* label : strip.findChildren<QLabel*>()) {
            // The search also finds hidden labels, so only visible ones are counted.
            if (label->text() == QLatin1String("A") && label->isVisible()) ++names_shown;
        }
        QCOMPARE(names_shown, folded ? 2 : 1);
    }
}

QTEST_MAIN(StatisticsStripTest)
#include "test_statistics_strip.moc"
