#pragma once

#include <QFont>
#include <QHash>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <optional>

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

private:
    struct Hints {
        QSize size;
        QSize minimum;
    };
    // What the hints depend on besides the text; the remembered hints go when it changes.
    struct Setting {
        QString font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        bool word_wrap = false;
        Qt::TextFormat format = Qt::AutoText;
        bool operator==(const Setting& other) const;
    };

    const Hints* _hints() const;
    Setting _setting() const;

    static constexpr int MAX_SHAPES = 64;
    mutable QHash<QString, Hints> _by_shape;
    mutable std::optional<Setting> _setting_of_hints;
    mutable bool _tabular_digits = false;
};
