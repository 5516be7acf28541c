#pragma once

#include <qcustomplot.h>

#include <QVector>
#include <optional>

class QColor;
class QPainter;
class QRect;

// Line curve for dense data, on a linear or a logarithmic key axis. Down-sampling keeps, per pixel
// column, the smallest and the largest sample in the order they occur and breaks at every
// non-finite sample (decimate_to_columns). A dense curve is then drawn as one filled vertical span
// per column, joined to its neighbours at the midpoints: the same pixels as the stroked line,
// without stroking thousands of wide segments.
class PeakCurve : public QCPGraph {
public:
    PeakCurve(QCPAxis* key_axis, QCPAxis* value_axis) : QCPGraph(key_axis, value_axis) {}

protected:
    // Within a RasterPlot, only the part it draws: a curve half scrolled away writes half its
    // pixels.
    QRect clipRect() const override;
    void getOptimizedLineData(QVector<QCPGraphData>* line_data,
                              const QCPGraphDataContainer::const_iterator& begin,
                              const QCPGraphDataContainer::const_iterator& end) const override;
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;

    // Whether the data between begin and end are dense enough to be down-sampled per column.
    bool dense(const QCPGraphDataContainer::const_iterator& begin,
               const QCPGraphDataContainer::const_iterator& end) const;
    // Draws the lines of part of the data as the whole curve's density would: a part cut out
    // of a dense curve is drawn as columns even where its own points are few, and the other way
    // round, so that the part's pixels are those of the whole.
    void set_density(std::optional<bool> dense) { _density = dense; }

private:
    mutable bool _dense = false;  // the last line data was down-sampled
    std::optional<bool> _density;
};

// Fills the union of equally wide column spans ordered by their left edge, as a dense curve is
// drawn: one span per pixel column from the column's lowest to its highest sample. On a plain
// image (a RasterPlot's layers) the pixels are written directly.
void fill_column_spans(QPainter& painter, const QVector<QRect>& spans, const QColor& color);
