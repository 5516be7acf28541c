#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <optional>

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

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Hints {
        QSize size;
        QSize minimum;
    };
    const Hints* _hints() const;

    static constexpr int MAX_SHAPES = 64;
    mutable QHash<QString, Hints> _by_shape;
    mutable LabelShapes _shapes;
    QColor _backdrop;
};
