#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <optional>

class ImagePaintBuffer;

// A plottable that covers an area of the plot with opaque pixels in a screen replot. The plot
// asks once the replot's layout is done and then leaves the claimed areas uncleared; a claim binds
// the plottable to cover its area in that replot, whatever it then finds.
class OpaqueClaim {
public:
    virtual std::optional<QRect> claim_opaque_area() = 0;

protected:
    ~OpaqueClaim() = default;
};

// A plot whose layers are drawn into images rather than pixmaps. On the raster back end the two
// hold the same pixels, but only an image lets a dense curve write its column spans straight
// into them (fill_column_spans), which costs a fraction of filling thousands of tiny rectangles
// through the painter. Everything else draws exactly as on a plain plot.
//
// It also knows which part of it the window shows: a plot taller than the scrolled page clears
// only that part in its screen replots and leaves out the axis rects, titles and whatever they
// carry (axes, grids, curves) that lie wholly outside it, and replots as soon as a part it did
// not draw for is scrolled into view. Exports draw everything.
class RasterPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit RasterPlot(QWidget* parent = nullptr);

    // The part of the plot that is being drawn: what the window shows during a screen replot,
    // the whole plot otherwise (exports).
    QRect drawn_rect() const { return _replotting ? _shown : rect(); }
    // Whether the plot is replotting for the screen (not drawing an export).
    bool replotting() const { return _replotting; }
    // The background as one opaque colour, or an invalid colour if it is not one.
    QColor solid_background() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _provide_image_buffers();
    ImagePaintBuffer* _base_buffer() const;
    void _note_shown_rect();
    void _leave_out_unseen();
    void _restore_left_out();
    // The areas that plottables claim to cover, left uncleared in the base buffer.
    void _collect_claims();

    // The part of the plot the window showed when the last replot began: everything while the
    // plot is not shown (nothing to save there, and grabs of hidden plots stay whole).
    QRect _shown;
    bool _replotting = false;
    QList<QPointer<QCPLayoutElement>> _left_out;
};

// One layer's paint buffer, an image in the premultiplied format a transparent pixmap uses.
class ImagePaintBuffer : public QCPAbstractPaintBuffer {
public:
    ImagePaintBuffer(const QSize& size, double device_pixel_ratio);

    // An opaque colour under everything drawn into the buffer, which each clear fills it with;
    // the image then has no alpha and is copied to the screen rather than blended. An invalid
    // colour makes it transparent again.
    void set_backdrop(const QColor& color);
    bool opaque() const { return _backdrop.isValid(); }
    // The part (in the plot's coordinates) that clears reset; the whole buffer when empty.
    void set_clear_rect(const QRect& rect) { _clear_rect = rect; }
    // Areas within it that clears leave alone, as something opaque covers them anyway.
    void set_uncleared(const QRegion& region) { _uncleared = region; }

    QCPPainter* startPainting() override;
    void draw(QCPPainter* painter) const override;
    void clear(const QColor& color) override;

protected:
    void reallocateBuffer() override;

private:
    QImage _image;
    QColor _backdrop;
    QRect _clear_rect;
    QRegion _uncleared;
};
