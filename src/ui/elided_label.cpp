/*
 * Paints a label's text cut to its present width. displayed_text works out the cut on each call,
 * and both painting and elided() use it, so they agree without stored state.
 */
#include "elided_label.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace {

const QString ELLIPSIS = QString(QChar(0x2026));

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // Only the width is lowered, to the ellipsis plus margins; the height stays QLabel's.
    const int width = fontMetrics().horizontalAdvance(ELLIPSIS) + margins.left() + margins.right();
    return {width, QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::displayed_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

bool ElidedLabel::elided() const { return displayed_text() != text(); }

bool ElidedLabel::event(QEvent* event) {
    // A text that fits falls through to QLabel, which handles the label's own tool tip.
    if (event->type() == QEvent::ToolTip && elided()) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTip().isEmpty() ? text() : toolTip() + QLatin1Char('\n') + text();
        QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    // The frame and the style sheet's background and border, then the text, cut to fit.
    QFrame::paintEvent(event);
    // QLabel's own paintEvent is bypassed, since it would draw the whole text.
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          displayed_text(), foregroundRole());
}
