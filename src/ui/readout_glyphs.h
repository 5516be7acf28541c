#pragma once

#include <QColor>
#include <QGlyphRun>
#include <QPointF>
#include <QString>
#include <QVector>
#include <array>
#include <functional>
#include <optional>

class QPainter;
class QWidget;

// How a label draws a text, kept as glyphs so that another text of the same shape (the same
// characters but for its digits, in a font whose digits are all equally wide) is drawn without
// laying it out and shaping it again: the digits' glyphs are swapped, nothing moves. A label
// redrawn with a new figure many times a second spends most of its paint on that layout.
class ReadoutGlyphs {
public:
    // Runs paint once on a device of the widget's size and resolution and keeps where and in
    // which colour it draws each piece of text. Nothing when it draws no text, or text other
    // than pieces of text in order.
    static std::optional<ReadoutGlyphs> capture(const QWidget& widget,
                                                const std::function<void(QPainter&)>& paint,
                                                const QString& text);

    // Draws text, which has the captured text's shape, at the captured places.
    void draw(QPainter& painter, const QString& text) const;

private:
    struct Digit {
        int run = 0;
        int glyph = 0;
        int character = 0;  // in the label's text
    };
    struct Piece {
        QPointF origin;
        QColor color;
        QVector<QGlyphRun> runs;
        // The glyphs of 0 to 9 in each run's font.
        QVector<std::array<quint32, 10>> digit_glyphs;
        QVector<Digit> digits;
    };

    QVector<Piece> _pieces;
};
