#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <memory>
#include <optional>

#include "readout_glyphs.h"

class QPainter;

// What a label's measurements depend on besides its text, and whether texts that differ only in
// their digits measure the same in its font (all digits equally wide). A label that remembers
// measurements per shape of text (digit_shape) checks this before each lookup.
class LabelShapes {
public:
    // Whether remembered measurements may be used; false (and forgotten) when the label's font,
    // margins or text settings changed since the last check. The label must be polished, as
    // style sheets set its font then.
    bool still_valid(const QLabel& label);
    bool tabular_digits() const { return _tabular_digits; }

private:
    struct Setting {
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        bool word_wrap = false;
        Qt::TextFormat format = Qt::AutoText;
        // Where the text sits, and whether a text document draws it (a selectable label).
        Qt::Alignment alignment;
        Qt::TextInteractionFlags interaction;
        bool operator==(const Setting& other) const;
    };
    std::optional<Setting> _setting;
    bool _tabular_digits = false;
};

// The text with every digit read as 0.
QString digit_shape(QString text);

// A label for figures that change with every reading or frame. Its layout asks for its size
// hints after each new text, and QLabel lays the whole text out to answer. In a font whose digits
// are all equally wide, texts that differ only in their digits have the same hints, so the label
// remembers them per shape of text (every digit read as 0) and lays out only texts of a new shape.
// In a font with proportional digits it answers as a plain label.
//
// It also paints texts of a shape it has drawn before without laying them out again: the first
// text of a shape is painted as a plain label paints it, then its drawing is captured
// (ReadoutGlyphs) and kept only if the captured glyphs draw exactly the same pixels; later texts
// of that shape swap the digits' glyphs. A label selectable by mouse draws through a text
// document, which it then fills anew with each text; it is replayed too, as long as nothing in it
// is selected, when the glyphs draw exactly what the document draws. A label with a selection,
// one selectable by keyboard or editable, or any shape whose replay differs, is painted as a
// plain label.
class ReadoutLabel : public QLabel {
    Q_OBJECT
public:
    explicit ReadoutLabel(const QString& text = QString(), QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The solid colour of the card behind the label, which the label then paints itself.
    // Otherwise every new figure has the window repaint, under the label, each card and frame
    // it sits in, rounded borders and all.
    void set_backdrop(const QColor& color);
    QColor backdrop() const { return _backdrop; }
    // Whether the present text is painted from glyphs captured for its shape.
    bool replays_text() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What is known of painting a shape of text: nothing yet, glyphs that replay it, or that it
    // is painted as a plain label.
    using Replay = std::shared_ptr<const ReadoutGlyphs>;
    const ReadoutGlyphs* _replay_for_text();
    void _capture_replay();
    bool _paints_as_plain_label() const;

    struct Hints {
        QSize size;
        QSize minimum;
    };
    const Hints* _hints() const;

    static constexpr int MAX_SHAPES = 64;
    mutable QHash<QString, Hints> _by_shape;
    mutable LabelShapes _shapes;
    QColor _backdrop;

    static constexpr int MAX_REPLAYS = 32;
    LabelShapes _replay_shapes;
    QHash<QString, Replay> _replays;  // a null replay: painted as a plain label
    bool _capture_posted = false;
    // How paintEvent paints: as usual, as a QLabel does, or with glyphs on trial, while a
    // capture compares the last two.
    enum class Painting { Usual, AsLabel, Trial };
    Painting _painting = Painting::Usual;
    const ReadoutGlyphs* _trial = nullptr;
};
