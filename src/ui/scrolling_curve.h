#pragma once

#include <QColor>
#include <QImage>
#include <QPen>
#include <QVector>
#include <array>
#include <optional>

#include "peak_curve.h"
#include "raster_plot.h"

// A live curve whose plot area scrolls as a strip chart. The area (background, grid and curve)
// is kept in an image between the screen's replots. When the time axis has moved on by whole
// pixel columns and nothing else about the plot changed, the image moves by those columns (it is
// a ring: the columns that scrolled out take those that move in, nothing is copied) and only the
// columns whose pixels can differ are drawn again: the newest ones, where data arrived,
// and a few at the left edge, whose joins lean on data that scroll out. Anything else (a new
// size, value range, tick, pen or density, or data replaced) draws the area whole. Either way
// the pixels are those the plot draws without the image, but for two cases of rounding: a sample
// that lies on the edge between two columns to the last bit may be put in one column by the
// frame that drew it and in the other by a later frame's whole drawing; and the smoothed edge of
// a line across a stretch without readings, cut where a frame's drawing ends, may come out a few
// shades apart there.
//
// Only while scrolling is on and only on a RasterPlot's screen replots; exports and other
// painters draw the curve as a PeakCurve does. While it scrolls, the curve draws its axes'
// grids itself (under the curve, as the grid layer would), so that the grid layer does not draw
// them a second time underneath.
class ScrollingCurve : public PeakCurve, public OpaqueClaim {
public:
    // Columns at the left edge drawn again with every move, at least: up to the oldest sample
    // in view and REDRAW_MARGIN beyond it.
    static constexpr int EDGE_COLUMNS = 3;
    // Columns before the newest data's line drawn again: a new sample changes its column's
    // extremes, hence the join or line to the sample before, and a wide pen reaches further.
    static constexpr int REDRAW_MARGIN = 3;

    ScrollingCurve(QCPAxis* key_axis, QCPAxis* value_axis);

    void set_scrolling(bool scrolling);
    bool scrolling() const { return _scrolling; }
    // The data were changed other than by appending at the end and dropping before the time
    // axis: the next replot draws the area whole.
    void data_replaced() { _drawn.reset(); }
    // The columns the last replot drew into the image, or nothing if it drew without it.
    std::optional<int> last_drawn_columns() const { return _drawn_columns; }

    // The area the image will cover in this screen replot, if it is drawn.
    std::optional<QRect> claim_opaque_area() override;

protected:
    void draw(QCPPainter* painter) override;

private:
    struct GridLook {
        bool visible = false;
        QPen pen;
        QPen zero_pen;
        bool antialiased = false;
        bool zero_antialiased = false;
        bool operator==(const GridLook& other) const;
    };
    // Everything the image's pixels depend on besides the data.
    struct Frame {
        QRect area;  // the plot pixels the image covers
        QRect curve_clip;
        QCPRange keys;
        QCPRange values;
        QVector<double> value_ticks;
        // The pixel columns, within the area, of the key axis's grid lines.
        QVector<int> key_tick_columns;
        std::array<GridLook, 2> grids;  // the key axis's, the value axis's
        QPen pen;
        bool antialiased = false;
        // The plot's antialiasing forced on and off, by element.
        std::array<int, 2> forced_antialiasing{};
        bool dense = false;
        QColor background;
    };

    // The frame to draw through the image with this painter, or nothing to draw as a PeakCurve.
    std::optional<Frame> _frame(const QCPPainter& painter) const;
    // The same for a screen replot into the plot's own buffers, as far as the plot decides it.
    std::optional<Frame> _screen_frame() const;
    GridLook _grid_look(int index) const;
    // Whole pixel columns the area moved by since the frame drawn last, if only that changed.
    std::optional<int> _moved_columns(const Frame& frame) const;
    void _update_image(const Frame& frame);
    void _draw_columns(QCPPainter& painter, const Frame& frame, int first, int end);
    void _draw_grid(QCPPainter& painter, int index, const GridLook& look) const;
    // The key where the pixel column of key begins, or the one columns_after further on.
    double _column_start(double key, int columns_after = 0) const;
    void _hide_grids();
    void _show_grids();

    bool _scrolling = false;
    QImage _image;
    // The image's column that holds the area's first: the image scrolls as a ring.
    int _ring_start = 0;
    std::optional<Frame> _drawn;
    // The newest sample when the image was drawn, and the column within the area from which
    // the line into the newest column starts.
    std::optional<double> _drawn_newest_key;
    std::optional<int> _drawn_newest_column;
    std::optional<int> _drawn_columns;
    // The area claimed for the current replot, until it is drawn.
    std::optional<QRect> _claimed;
    // The grids this curve took from the grid layer for the current replot.
    std::array<bool, 2> _grids_taken{};
};
