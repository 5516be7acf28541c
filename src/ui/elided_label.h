#pragma once

#include <QLabel>

// A single-line label that may be narrower than its text: it paints as much as fits, ending in
// an ellipsis, and can shrink in a layout down to the ellipsis alone. text() keeps the whole
// text, and while it is cut short the tool tip shows it in full (after the label's own tool
// tip, which is left as it is).
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // Whether the text is cut short at the present width.
    bool elided() const;
    // The text as painted at the present width.
    QString displayed_text() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
