#include <qcustomplot.h>

#include <QtTest>
#include <cmath>
#include <memory>

#include "peak_curve.h"
#include "plot_title.h"
#include "raster_plot.h"

namespace {

// A plot as the live views build theirs: a title row over an axis rect with one dense, noisy
// curve on the raster plot's fast paths, or the same on a plain plot with a plain title.
struct Plot {
    std::unique_ptr<QCustomPlot> widget;
    QCPTextElement* title = nullptr;

    explicit Plot(bool raster) {
        widget = raster ? std::make_unique<RasterPlot>() : std::make_unique<QCustomPlot>();
        widget->setBackground(QColor(QStringLiteral("#1E1E1E")));
        widget->plotLayout()->insertRow(0);
        QFont font = widget->font();
        font.setPointSizeF(11.0);
        const QString text = QStringLiteral("Sensor A — WAITING FOR MS TIMESTAMP");
        title = raster ? new PlotTitle(widget.get(), text, font)
                       : new QCPTextElement(widget.get(), text, font);
        title->setTextColor(QColor(QStringLiteral("#D3D3D3")));
        widget->plotLayout()->addElement(0, 0, title);
        auto* curve = new PeakCurve(widget->xAxis, widget->yAxis);
        curve->setPen(QPen(QColor(QStringLiteral("#F5A623")), 2.0));
        curve->setAntialiased(false);
        QVector<double> keys;
        QVector<double> values;
        std::uint32_t state = 11;
        for (int i = 0; i < 60000; ++i) {
            state = state * 1664525u + 1013904223u;
            keys << i * 0.001;
            values << 49000.0 + std::sin(i * 0.0005) + double(state >> 20) / 4096.0;
        }
        curve->setData(keys, values, true);
        widget->xAxis->setRange(0.0, 60.0);
        widget->yAxis->setRange(48998.5, 49002.5);
        widget->resize(900, 300);
    }

    QImage shown() {
        widget->replot();
        return widget->grab().toImage();
    }
};

}  // namespace

class RasterPlotTest : public QObject {
    Q_OBJECT
private slots:
    void drawsThePixelsOfAPlainPlot();
};

// The image buffers, the curve's direct pixel writes and the title drawn from its image change
// nothing on screen, also after the title's text, colour and the plot's size change.
void RasterPlotTest::drawsThePixelsOfAPlainPlot() {
    Plot raster(true);
    Plot plain(false);
    QCOMPARE(raster.shown(), plain.shown());
    for (Plot* plot : {&raster, &plain}) {
        plot->title->setText(QStringLiteral("Sensor A"));
        plot->title->setTextColor(QColor(QStringLiteral("#FFFFFF")));
    }
    QCOMPARE(raster.shown(), plain.shown());
    for (Plot* plot : {&raster, &plain}) plot->widget->resize(640, 360);
    QCOMPARE(raster.shown(), plain.shown());
}

QTEST_MAIN(RasterPlotTest)
#include "test_raster_plot.moc"
