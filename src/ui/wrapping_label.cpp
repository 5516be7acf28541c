#include "wrapping_label.h"

#include <QResizeEvent>
#include <algorithm>

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : ReadoutLabel(text, parent) {
    setWordWrap(true);
    // Takes the width its row leaves; the height follows from that width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int WrappingLabel::_text_height(int width) const {
    // QLabel's own height-for-width: margins, frame and indent included.
    width = std::max(1, width);
    if (!_shapes.still_valid(*this)) {
        _heights.clear();
        if (!_shapes.tabular_digits()) return QLabel::heightForWidth(width);
    }
    const QPair<QString, int> key(digit_shape(text()), width);
    const auto found = _heights.constFind(key);
    if (found != _heights.constEnd()) return found.value();
    if (_heights.size() >= MAX_SHAPES) _heights.clear();
    return _heights.insert(key, QLabel::heightForWidth(width)).value();
}

QSize WrappingLabel::sizeHint() const { return minimumSizeHint(); }

QSize WrappingLabel::minimumSizeHint() const {
    return {std::max(1, minimumWidth()), std::max(_least_height, _text_height(width()))};
}

void WrappingLabel::set_least_height(int height) {
    _least_height = height;
    updateGeometry();
}

bool WrappingLabel::text_fits() const {
    const QRect area = contentsRect();
    // From the top of a rectangle far taller than any text, as QLabel measures a plain text.
    const int flags = Qt::TextWordWrap | Qt::TextExpandTabs | Qt::AlignTop |
                      int(alignment() & Qt::AlignHorizontal_Mask);
    const QRect needed = fontMetrics().boundingRect(0, 0, area.width(), 2000, flags, text());
    // Wider than the line only when a single word is longer than it.
    return needed.width() <= area.width() && needed.height() <= area.height();
}

void WrappingLabel::resizeEvent(QResizeEvent* event) {
    ReadoutLabel::resizeEvent(event);
    if (event->size().width() == event->oldSize().width() || _geometry_update_posted) return;
    if (std::max(_least_height, _text_height(event->size().width())) ==
        std::max(_least_height, _text_height(event->oldSize().width()))) {
        return;
    }
    // The new width needs another height. The layout that resized this label is still placing
    // its items and would take the new hint as already laid out, so ask once it has finished.
    _geometry_update_posted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _geometry_update_posted = false;
            updateGeometry();
        },
        Qt::QueuedConnection);
}
