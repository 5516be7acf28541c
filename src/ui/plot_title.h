#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

// A plot's title, laid out and drawn like QCPTextElement but measured and rendered only when its
// text, font, colour or place change. A plain text element shapes its text twice on every
// replot, to measure it for the layout and to draw it, while a live plot's title stays the same
// for minutes. On screen the text is drawn once into an image and copied from there, which gives
// the same pixels on a plot's transparent buffer; exports (vector or scaled) draw it as before.
// A text wider than the plot wraps onto further lines.
class PlotTitle : public QCPTextElement {
    Q_OBJECT
public:
    PlotTitle(QCustomPlot* plot, const QString& text);
    PlotTitle(QCustomPlot* plot, const QString& text, const QFont& font);

protected:
    void draw(QCPPainter* painter) override;
    QSize minimumOuterSizeHint() const override;
    QSize maximumOuterSizeHint() const override;

private:
    struct Measure {
        QString text;
        QFont font;
        QMargins margins;
        int wrap_width = 0;
        QSize minimum;
        QSize maximum;
    };
    struct Rendering {
        QString text;
        QFont font;
        QColor color;
        QSize size;
        int flags = 0;
        QPointF fraction;
        QImage image;
        QRect bounding;  // of the text, relative to the rectangle
    };

    const Measure& _measure() const;
    int _wrap_width() const;
    bool _draws_from_image(const QCPPainter& painter) const;

    mutable std::optional<Measure> _measured;
    std::optional<Rendering> _rendered;
};
