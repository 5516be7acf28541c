#pragma once

#include <QHash>
#include <QLabel>
#include <QPair>
#include <QString>

#include "readout_label.h"

// A label that wraps its text onto as many lines as its width needs and asks for that height.
// A word-wrapped QLabel answers layouts through height-for-width, which makes every layout above
// it start over whenever its text changes (SteadyLayout gives up on such trees). This label
// instead offers a plain size hint: a fixed width, with the row or column deciding the rest, and
// the height of its text at the width it has. The hint therefore changes only when the text
// needs another number of lines, and a text that changes often costs no layout work while it
// keeps its line count. Like a readout it may paint the card behind it itself (set_backdrop).
class WrappingLabel : public ReadoutLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text = QString(), QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

    // The least height, also for a short text. A plain minimum height would replace the text's
    // height as the label's minimum, and a layout short of room would cut the text to it.
    void set_least_height(int height);
    // Whether the whole text fits in the label's present size.
    bool text_fits() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int _text_height(int width) const;

    int _least_height = 0;
    bool _geometry_update_posted = false;
    // Text heights per shape of text and width: a status that counts frames or pairs keeps its
    // line breaks while only its digits change.
    static constexpr int MAX_SHAPES = 64;
    mutable LabelShapes _shapes;
    mutable QHash<QPair<QString, int>, int> _heights;
};
