#include <qcustomplot.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <cmath>
#include <memory>

#include "peak_curve.h"
#include "plot_title.h"
#include "raster_plot.h"

namespace {

const QColor CURVE_COLOR(QStringLiteral("#F5A623"));

// A plot as the live views build theirs: a title row over an axis rect with one dense, noisy
// curve and a cursor on a buffered layer, on the raster plot's fast paths, or the same on a
// plain plot with a plain title.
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
        curve->setPen(QPen(CURVE_COLOR, 2.0));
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
        // A cursor on a buffered layer of its own, as the spectrum view draws its cursor.
        widget->addLayer(QStringLiteral("cursor"), widget->layer(QStringLiteral("main")),
                         QCustomPlot::limAbove);
        widget->layer(QStringLiteral("cursor"))->setMode(QCPLayer::lmBuffered);
        auto* cursor = new QCPItemStraightLine(widget.get());
        cursor->setLayer(QStringLiteral("cursor"));
        cursor->setPen(QPen(QColor(QStringLiteral("#FFFFFF")), 1.0, Qt::DashLine));
        cursor->point1->setCoords(21.5, 0.0);
        cursor->point2->setCoords(21.5, 1.0);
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

namespace {

// Whether any pixel of the rows has the colour.
bool shows_color(const QImage& image, int first_row, int last_row, const QColor& color) {
    for (int y = first_row; y <= last_row; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == color) return true;
        }
    }
    return false;
}

// Whether the rectangle holds nothing but the plot's background.
bool blank(const QImage& image, const QRect& rect) {
    const QColor background = image.pixelColor(rect.topLeft());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (image.pixelColor(x, y) != background) return false;
        }
    }
    return true;
}

}  // namespace

class RasterPlotTest : public QObject {
    Q_OBJECT
private slots:
    void drawsThePixelsOfAPlainPlot();
    void plotsScrolledAwayAreDrawnWhenScrolledIntoView();
};

// The image buffers (opaque on an opaque background), the curve's direct pixel writes and the
// title drawn from its image change nothing on screen, also after the title's text, colour, the
// plot's size and its background change.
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
    // A background that is not one colour is drawn under the layers as a plain plot draws it.
    QLinearGradient gradient(0.0, 0.0, 0.0, 360.0);
    gradient.setColorAt(0.0, QColor(QStringLiteral("#1E1E1E")));
    gradient.setColorAt(1.0, QColor(QStringLiteral("#3A3A3A")));
    for (Plot* plot : {&raster, &plain}) plot->widget->setBackground(QBrush(gradient));
    QCOMPARE(raster.shown(), plain.shown());
}

// A plot taller than its scrolled page neither clears nor draws the axis rect the page does not
// show (axes, grid and curve), draws it as soon as it is scrolled into view, and exports it
// whatever the page shows.
void RasterPlotTest::plotsScrolledAwayAreDrawnWhenScrolledIntoView() {
    Plot plot(true);
    // A tall title row puts the axis rect below the first page.
    plot.title->setMinimumSize(0, 500);
    plot.widget->resize(600, 800);
    QScrollArea page;
    page.resize(640, 300);
    page.setWidget(plot.widget.release());
    auto* widget = static_cast<QCustomPlot*>(page.widget());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    widget->replot();
    QCoreApplication::processEvents();
    const QRect axes = widget->axisRect()->rect();
    const QRect whole = widget->axisRect()->outerRect();
    QVERIFY(whole.top() > page.viewport()->height());
    const QImage before = widget->grab().toImage().copy(whole);

    // A new colour for the curve, replotted while the axis rect is out of sight.
    const QColor moved(QStringLiteral("#30C0F0"));
    widget->graph(0)->setPen(QPen(moved, 2.0));
    widget->replot();
    QCoreApplication::processEvents();
    QCOMPARE(widget->grab().toImage().copy(whole), before);
    // Left out for the replot only: clicks and exports still find the axes.
    QVERIFY(widget->axisRect()->visible());
    QVERIFY(shows_color(widget->toPixmap().toImage(), axes.top(), axes.bottom(), moved));

    page.verticalScrollBar()->setValue(page.verticalScrollBar()->maximum());
    QTRY_VERIFY(shows_color(widget->grab().toImage(), axes.top(), axes.bottom(), moved));
    // The value axis with its tick labels, left of the curve.
    QVERIFY(!blank(widget->grab().toImage(),
                   QRect(whole.left(), axes.top(), axes.left() - whole.left(), axes.height())));
}

QTEST_MAIN(RasterPlotTest)
#include "test_raster_plot.moc"
