#pragma once

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStyle>
#include <QVariantList>
#include <QtGlobal>
#include <optional>

class QStyleOptionButton;

// A check box on a plain part of a widget that repaints often, such as a corner of a live plot's
// canvas, which repaints 25 times a second and the box over it each time, whose style then lays
// out and shapes its text again. Told the solid colour under it (set_backdrop), the box draws
// itself once onto that colour and copies that drawing for as long as nothing it shows changes:
// its state (checked, hovered, pressed, focused, enabled), size, text, icon, font, palette, style
// (style sheets included) or resolution. The pixels are those it draws over the colour itself, as
// on any opaque surface. Without a backdrop it paints as a plain check box.
class BackdropCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit BackdropCheckBox(const QString& text, QWidget* parent = nullptr);

    void set_backdrop(const QColor& color);
    QColor backdrop() const { return _backdrop; }
    // How often the box drew itself anew onto its backdrop rather than copy what it kept.
    int redraws() const { return _redraws; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Everything the drawing depends on.
    struct Look {
        QStyle::State state;
        QSize size;
        QString text;
        qint64 palette = 0;
        QFont font;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 icon = 0;
        QSize icon_size;
        const QStyle* style = nullptr;
        // What style sheet rules select by besides the state: the name and dynamic properties.
        QString name;
        QVariantList properties;
        qreal ratio = 1.0;
        int dpi_x = 0;
        int dpi_y = 0;
        QColor backdrop;
        bool operator==(const Look& other) const;
    };
    Look _look(const QStyleOptionButton& option) const;
    QImage _draw(const QStyleOptionButton& option) const;

    QColor _backdrop;
    std::optional<Look> _kept_look;
    QImage _kept;
    int _redraws = 0;
};
