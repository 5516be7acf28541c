/*
 * Adds two band-noise extras to a spectrum plot: a shaded rectangle between two frequencies and a
 * rejection curve on the right axis. The add functions create the items once; shade and
 * show_rejection then update them in place. Neither update repaints, so the caller replots
 * afterwards.
 */
#include "asd_band.h"

#include <qcustomplot.h>

#include "band_noise.h"
#include "theme.h"

namespace spectrum_band {

namespace {

// Alpha of the band's shading over the curves' background.
constexpr int FILL_ALPHA = 38;

}  // namespace

QCPItemRect* add_shading(QCustomPlot* plot) {
    auto* shading = new QCPItemRect(plot);
    for (QCPItemPosition* corner : {shading->topLeft, shading->bottomRight}) {
        corner->setTypeX(QCPItemPosition::ptPlotCoords);
        // Height is a fraction of the axis rectangle, 0 at the top and 1 at the bottom, so the
        // band fills the plot whatever the value axis's range or scale.
        corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    QColor fill(theme::GOLDEN_ROD);
    fill.setAlpha(FILL_ALPHA);
    shading->setBrush(fill);
    shading->setPen(Qt::NoPen);
    shading->setSelectable(false);
    shading->setLayer(QStringLiteral("background"));
    return shading;
}

void shade(QCPItemRect* shading, double low_hz, double high_hz) {
    shading->topLeft->setCoords(low_hz, 0.0);
    shading->bottomRight->setCoords(high_hz, 1.0);
}

QCPGraph* add_rejection_curve(QCustomPlot* plot) {
    QCPGraph* curve = plot->addGraph(plot->xAxis, plot->yAxis2);
    curve->setPen(QPen(QColor(theme::LIGHT_GRAY), 1.0, Qt::DashLine));
    curve->setName(QStringLiteral("Rejection (dB, right axis)"));
    curve->setVisible(false);
    curve->removeFromLegend();
    return curve;
}

void show_rejection(QCPGraph* curve, bool shown, const std::optional<Spectrum>& a,
                    const std::optional<Spectrum>& b, const std::optional<Spectrum>& difference) {
    shown = shown && a && b && difference;
    QVector<QCPGraphData> points;
    if (shown) {
        const Spectrum rejection = rejection_spectrum(*a, *b, *difference);
        points.resize(static_cast<int>(rejection.frequencies.size()));
        for (std::size_t k = 0; k < rejection.frequencies.size(); ++k) {
            points[static_cast<int>(k)] =
                QCPGraphData(rejection.frequencies[k], rejection.values[k]);
        }
    }
    // When nothing is to be shown, points is still empty and this wipes the old data. The true
    // promises ascending frequencies, which skips sorting.
    curve->data()->set(points, true);
    QCPAxis* axis = curve->valueAxis();
    // The legend entry and the axis change only together with the visibility, so repeated
    // refreshes leave them alone.
    if (shown != curve->visible()) {
        curve->setVisible(shown);
        if (shown) {
            curve->addToLegend();
        } else {
            curve->removeFromLegend();
        }
        axis->setVisible(shown);
    }
    if (!shown) return;
    bool found = false;
    const QCPRange range = curve->getValueRange(found);
    // Where the curve has no usable value, the axis keeps its previous range.
    if (found)
        axis->setRange(range.lower - REJECTION_PADDING_DB, range.upper + REJECTION_PADDING_DB);
}

}  // namespace spectrum_band
