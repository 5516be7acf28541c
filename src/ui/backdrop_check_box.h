#pragma once

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStyle>
#include <optional>

class QStyleOptionButton;

// A check box on a plain part of a widget that repaints often, such as a corner of a live plot's
// canvas, which repaints 25 times a second and the box over it each time, whose style then lays
// out and shapes its text again. Told the solid colour under it (set_backdrop), the box draws
// itself once onto that colour and copies that drawing for as long as nothing it shows changes:
// its state (checked, hovered, pressed, focused, enabled), size, text, font, palette, style or
// resolution. The pixels are those it draws over the colour itself. Without a backdrop it paints
// as a plain check box.
class BackdropCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit BackdropCheckBox(const QString& text, QWidget* parent = nullptr);

    void set_backdrop(const QColor& color);
    QColor backdrop() const { return _backdrop; }
    // Whether the last paint copied a kept drawing.
    bool copied_last_paint() const { return _copied_last_paint; }

protected:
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
        const QStyle* style = nullptr;
        qreal ratio = 1.0;
        QColor backdrop;
        bool operator==(const Look& other) const;
    };
    Look _look(const QStyleOptionButton& option) const;
    QImage _draw(const QStyleOptionButton& option) const;

    QColor _backdrop;
    std::optional<Look> _kept_look;
    QImage _kept;
    bool _copied_last_paint = false;
};
