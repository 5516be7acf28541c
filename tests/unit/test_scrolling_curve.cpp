#include <qcustomplot.h>

#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "axis_fit.h"
#include "peak_curve.h"
#include "raster_plot.h"
#include "scrolling_curve.h"
#include "stacked_time_plots.h"

namespace {

constexpr double FRAME_S = 0.040;
constexpr double CURVE_WIDTH = 1.5;

// One live time plot as the time-series view builds it: a raster plot with the view's
// background, axes and semi-transparent grid, and a curve fed as a strip chart is fed (new
// samples at the end, old ones dropped before the window, the time axis moved on by whole pixel
// columns, the value axis followed in steps). Scrolling, the curve keeps its pixels between
// frames; the reference draws every frame whole, as before.
struct LivePlot {
    std::unique_ptr<RasterPlot> widget = std::make_unique<RasterPlot>();
    PeakCurve* curve = nullptr;
    ScrollingCurve* scrolling = nullptr;

    explicit LivePlot(bool scroll) {
        widget->setBackground(QColor(QStringLiteral("#1E1E1E")));
        QFont font = widget->font();
        font.setPointSizeF(9.0);
        StackedTimePlots::style_axis(widget->xAxis, font);
        StackedTimePlots::style_axis(widget->yAxis, font);
        if (scroll) {
            scrolling = new ScrollingCurve(widget->xAxis, widget->yAxis);
            scrolling->set_scrolling(true);
            curve = scrolling;
        } else {
            curve = new PeakCurve(widget->xAxis, widget->yAxis);
        }
        QPen pen(QColor(QStringLiteral("#F5A623")));
        pen.setWidthF(CURVE_WIDTH);
        curve->setPen(pen);
        curve->setAdaptiveSampling(true);
        widget->resize(760, 260);
        // A widget never shown takes its size when first drawn.
        widget->grab();
    }

    // Moves the view to the newest sample and draws it, as the live view's frame does.
    QImage frame(double window_s, double latest_s) {
        const int columns = widget->axisRect()->rect().width();
        double right = std::max(window_s, latest_s);
        if (latest_s > window_s) {
            const double column_s = window_s / columns;
            right = std::ceil(latest_s / column_s) * column_s;
        }
        widget->xAxis->setRange(std::max(0.0, right - window_s), right);
        curve->data()->removeBefore(latest_s - window_s);
        curve->setAntialiased(curve->data()->size() < columns);
        std::optional<QCPRange> values;
        for (const QCPGraphData& point : *curve->data()) {
            if (!std::isfinite(point.value)) continue;
            values = values ? QCPRange(std::min(values->lower, point.value),
                                       std::max(values->upper, point.value))
                            : QCPRange(point.value, point.value);
        }
        axis_fit::follow_values(widget->yAxis, values);
        widget->replot();
        return widget->grab().toImage();
    }
};

// A noisy field with a slow swing, and optionally a level step and gaps of invalid readings.
struct Signal {
    double rate_hz = 1000.0;
    double step_at_s = -1.0;
    bool gaps = false;
    // Stretches without readings, as when a sensor drops out.
    bool dropouts = false;
    std::uint32_t state = 7;

    double value(double t) {
        state = state * 1664525u + 1013904223u;
        if (gaps && std::fmod(t, 3.7) < 0.4) return std::numeric_limits<double>::quiet_NaN();
        const double step = step_at_s >= 0.0 && t >= step_at_s ? 6.0 : 0.0;
        return 49000.0 + std::sin(t * 0.7) + step + double(state >> 20) / 4096.0;
    }
};

void append(LivePlot& a, LivePlot& b, Signal& signal, double from_s, double to_s) {
    const auto first = static_cast<std::int64_t>(std::ceil(from_s * signal.rate_hz));
    // Off the columns' edges: at a whole number of seconds a sample would lie on one, and which
    // column it falls in would be a matter of rounding.
    for (std::int64_t i = first; i / signal.rate_hz < to_s; ++i) {
        const double t = (i + 0.25) / signal.rate_hz;
        if (signal.dropouts && std::fmod(t, 2.3) < 0.6) continue;
        const double value = signal.value(t);
        a.curve->addData(t, value);
        b.curve->addData(t, value);
    }
}

// The first pixel whose channels differ by more than tolerance.
QString first_difference(const QImage& got, const QImage& expected, int tolerance = 0) {
    if (got.size() != expected.size()) return QStringLiteral("sizes differ");
    const auto differs = [tolerance](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) > tolerance ||
               std::abs(qGreen(a) - qGreen(b)) > tolerance ||
               std::abs(qBlue(a) - qBlue(b)) > tolerance;
    };
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            if (differs(got.pixel(x, y), expected.pixel(x, y))) {
                return QStringLiteral("pixel %1,%2: %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(got.pixel(x, y), 8, 16)
                    .arg(expected.pixel(x, y), 8, 16);
            }
        }
    }
    return QString();
}

}  // namespace

class ScrollingCurveTest : public QObject {
    Q_OBJECT
private slots:
    void scrolledFramesMatchWholeRedraws_data();
    void scrolledFramesMatchWholeRedraws();
    void replacedDataIsDrawnWhole();
    void emptyCurveScrollsItsGrid();
    void exportsAndGridsAreThoseOfAPlainPlot();
};

void ScrollingCurveTest::scrolledFramesMatchWholeRedraws_data() {
    QTest::addColumn<double>("window_s");
    QTest::addColumn<double>("rate_hz");
    QTest::addColumn<double>("step_at_s");
    QTest::addColumn<bool>("gaps");
    QTest::addColumn<bool>("dropouts");
    QTest::addColumn<int>("least_cheap_frames");
    // About a column a frame, as the 60 s window moves at 1 kHz.
    QTest::newRow("dense, 60 s") << 60.0 << 1000.0 << -1.0 << false << false << 80;
    // Several columns a frame.
    QTest::newRow("dense, 10 s") << 10.0 << 1000.0 << -1.0 << false << false << 80;
    // Over a dozen columns a frame: the image's ring goes round more than once.
    QTest::newRow("dense, 2 s") << 2.0 << 1000.0 << -1.0 << false << false << 80;
    // Fewer samples than columns: lines from sample to sample, antialiased.
    QTest::newRow("sparse, 10 s") << 10.0 << 20.0 << -1.0 << false << false << 80;
    QTest::newRow("gaps") << 10.0 << 1000.0 << -1.0 << true << false << 80;
    // Lines across stretches without readings, between their columns' extremes.
    QTest::newRow("dropouts, 10 s") << 10.0 << 1000.0 << -1.0 << false << true << 80;
    QTest::newRow("dropouts, 60 s") << 60.0 << 1000.0 << -1.0 << false << true << 80;
    // The value axis follows the step: those frames are drawn whole.
    QTest::newRow("level step") << 10.0 << 1000.0 << 12.0 << false << false << 60;
    // The window is still filling: the axis stands and the curve grows to the right.
    QTest::newRow("filling") << 60.0 << 1000.0 << -1.0 << false << false << 80;
}

void ScrollingCurveTest::scrolledFramesMatchWholeRedraws() {
    QFETCH(double, window_s);
    QFETCH(double, rate_hz);
    QFETCH(double, step_at_s);
    QFETCH(bool, gaps);
    QFETCH(bool, dropouts);
    QFETCH(int, least_cheap_frames);
    LivePlot scrolled(true);
    LivePlot reference(false);
    Signal signal{rate_hz, step_at_s, gaps, dropouts};
    const bool filling = QByteArray(QTest::currentDataTag()) == "filling";
    double latest = filling ? 5.0 : window_s + 3.0;
    append(scrolled, reference, signal, 0.0, latest);
    const int width = scrolled.widget->axisRect()->rect().width();
    int cheap = 0;
    for (int frame = 0; frame < 100; ++frame) {
        const double next = latest + FRAME_S;
        append(scrolled, reference, signal, latest, next);
        latest = next;
        const QImage got = scrolled.frame(window_s, latest);
        const QImage expected = reference.frame(window_s, latest);
        // A line across a stretch without readings is smoothed at its edges; where a frame
        // draws only part of it, the painter cuts it at the part's edge in fixed point, and a
        // smoothed pixel there may come out a few shades apart.
        const QString difference = first_difference(got, expected, dropouts ? 8 : 0);
        QVERIFY2(difference.isEmpty(),
                 qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(difference)));
        QVERIFY(scrolled.scrolling->last_drawn_columns().has_value());
        if (*scrolled.scrolling->last_drawn_columns() < width / 8) ++cheap;
    }
    // Scrolling, most frames draw a few columns only.
    QVERIFY2(cheap >= least_cheap_frames, qPrintable(QString::number(cheap)));
}

void ScrollingCurveTest::replacedDataIsDrawnWhole() {
    LivePlot scrolled(true);
    LivePlot reference(false);
    Signal signal;
    append(scrolled, reference, signal, 0.0, 12.0);
    // Two frames, so that the axes' layout has settled.
    for (const double latest : {11.96, 12.0}) {
        scrolled.frame(10.0, latest);
        reference.frame(10.0, latest);
    }
    // Other values at the same times, as when the buffers are rebuilt: the swing with a
    // narrower band of noise, so that the value axis stays.
    QVector<QCPGraphData> points;
    for (int i = 0; i <= 12040; ++i) {
        const double t = i / 1000.0;
        points.append(QCPGraphData(t, 49000.0 + std::sin(t * 0.7) + (i % 2 == 0 ? 0.2 : 0.8)));
    }
    scrolled.curve->data()->set(points, true);
    reference.curve->data()->set(points, true);
    scrolled.scrolling->data_replaced();
    QCOMPARE(first_difference(scrolled.frame(10.0, 12.04), reference.frame(10.0, 12.04)),
             QString());

    // Cleared: the whole area again, now empty.
    scrolled.curve->data()->clear();
    reference.curve->data()->clear();
    scrolled.scrolling->data_replaced();
    QCOMPARE(first_difference(scrolled.frame(10.0, 12.08), reference.frame(10.0, 12.08)),
             QString());
}

// A plot without samples (A − B while the gate is closed) beside a time axis that moves on:
// the columns that move in are drawn, grid lines and all.
void ScrollingCurveTest::emptyCurveScrollsItsGrid() {
    LivePlot scrolled(true);
    LivePlot reference(false);
    for (int frame = 0; frame < 100; ++frame) {
        const double latest = 12.0 + frame * FRAME_S;
        const QString difference =
            first_difference(scrolled.frame(10.0, latest), reference.frame(10.0, latest));
        QVERIFY2(difference.isEmpty(),
                 qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(difference)));
    }
}

void ScrollingCurveTest::exportsAndGridsAreThoseOfAPlainPlot() {
    LivePlot scrolled(true);
    LivePlot reference(false);
    Signal signal;
    append(scrolled, reference, signal, 0.0, 12.0);
    scrolled.frame(10.0, 12.0);
    reference.frame(10.0, 12.0);
    // Between replots the grids are the grid layer's again, and an export draws them there.
    QVERIFY(scrolled.widget->xAxis->grid()->visible());
    QVERIFY(scrolled.widget->yAxis->grid()->visible());
    QCOMPARE(first_difference(scrolled.widget->toPixmap().toImage(),
                              reference.widget->toPixmap().toImage()),
             QString());
    QVERIFY(!scrolled.scrolling->last_drawn_columns().has_value());
    // Not scrolling (held for inspection), the curve is drawn whole as any other.
    scrolled.scrolling->set_scrolling(false);
    QCOMPARE(first_difference(scrolled.frame(10.0, 12.0), reference.frame(10.0, 12.0)), QString());
    QVERIFY(!scrolled.scrolling->last_drawn_columns().has_value());
}

QTEST_MAIN(ScrollingCurveTest)
#include "test_scrolling_curve.moc"
