/*
 * Arranges items in a row that folds onto further lines when the width runs out. The line breaking
 * in _lines feeds both the heights behind the size hints and the placement in setGeometry, so the
 * two agree for the same width. They are linked by _width: setGeometry stores it and later hints
 * measure their height for it. If the new width changes that height, setGeometry queues one update
 * so that the hints are asked for again.
 */
#include "flow_layout.h"

#include <QWidget>
#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(7);
}

// Deleting a widget item leaves its widget alone. The loop ends when takeAt returns null for the
// empty list.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::add_widget(QWidget* widget, Placement placement) {
    addChildWidget(widget);
    _entries.append({new QWidgetItemV2(widget), placement});
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) {
    // QLayout::addWidget also ends up here, so only add_widget can give a widget another
    // placement.
    _entries.append({item, Placement::Keep});
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < _entries.size() ? _entries.at(index).item : nullptr;
}

// Ownership of the item passes to the caller. Null for a bad index is how Qt's loops over a layout
// find its end.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= _entries.size()) return nullptr;
    QLayoutItem* item = _entries.takeAt(index).item;
    invalidate();
    return item;
}

int FlowLayout::count() const { return _entries.size(); }

QVector<FlowLayout::Line> FlowLayout::_lines(int width) const {
    const QMargins margins = contentsMargins();
    const int room = width - margins.left() - margins.right();
    QVector<Line> lines;
    Line line;
    int used = 0;
    for (int i = 0; i < _entries.size(); ++i) {
        const QLayoutItem* item = _entries.at(i).item;
        // Hidden items take no room but can still lie inside a line's index range, so users of a
        // Line must skip them again.
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        const int needed = line.end > line.first ? used + spacing() + hint.width() : hint.width();
        // A line breaks only once it holds an item, so an item wider than the room gets a line to
        // itself. With room 100, spacing 7 and widths 40, 50 and 30, the second item reaches 97
        // and the third would reach 134, so it starts a new line.
        if (line.end > line.first && needed > room) {
            lines.append(line);
            line = Line{i, i, 0};
            used = hint.width();
        } else {
            if (line.end == line.first) line.first = i;
            used = needed;
        }
        line.end = i + 1;
        line.height = std::max(line.height, hint.height());
    }
    if (line.end > line.first) lines.append(line);
    return lines;
}

int FlowLayout::_height(int width) const {
    const QVector<Line> lines = _lines(width);
    const QMargins margins = contentsMargins();
    int height = margins.top() + margins.bottom();
    for (const Line& line : lines) height += line.height;
    return height + std::max(0, int(lines.size()) - 1) * LINE_SPACING;
}

int FlowLayout::_arranged_width() const {
    if (_width > 0) return _width;
    // Not placed yet: everything on one line.
    const QMargins margins = contentsMargins();
    int width = margins.left() + margins.right();
    for (const Entry& entry : _entries) {
        // Counts one spacing more than the items need, which still keeps them all on one line.
        if (!entry.item->isEmpty()) width += entry.item->sizeHint().width() + spacing();
    }
    return width;
}

// The width is that of a single unfolded line, while the height belongs to the width last given,
// so the two may describe different arrangements.
QSize FlowLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    int width = margins.left() + margins.right();
    int shown = 0;
    for (const Entry& entry : _entries) {
        if (entry.item->isEmpty()) continue;
        width += entry.item->sizeHint().width();
        ++shown;
    }
    width += std::max(0, shown - 1) * spacing();
    return {width, _height(_arranged_width())};
}

// Folding can go down to one item per line, so the widest item sets the minimum width.
QSize FlowLayout::minimumSize() const {
    const QMargins margins = contentsMargins();
    int width = 0;
    for (const Entry& entry : _entries) {
        if (!entry.item->isEmpty()) width = std::max(width, entry.item->sizeHint().width());
    }
    return {width + margins.left() + margins.right(), _height(_arranged_width())};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // Must be read before _width changes: this is the height the hints have reported so far,
    // compared at the end with the new one.
    const int hinted_height = _height(_arranged_width());
    _width = rect.width();
    const QRect area = rect.marginsRemoved(contentsMargins());
    int top = area.top();
    for (const Line& line : _lines(rect.width())) {
        int fixed = 0;
        int fillers = 0;
        int shown = 0;
        for (int i = line.first; i < line.end; ++i) {
            const Entry& entry = _entries.at(i);
            if (entry.item->isEmpty()) continue;
            fixed += entry.item->sizeHint().width();
            fillers += entry.placement == Placement::Fill ? 1 : 0;
            ++shown;
        }
        const int spare = std::max(0, area.width() - fixed - (shown - 1) * spacing());
        int left = area.left();
        int filled = 0;
        bool pushed_right = false;
        for (int i = line.first; i < line.end; ++i) {
            const Entry& entry = _entries.at(i);
            if (entry.item->isEmpty()) continue;
            const QSize hint = entry.item->sizeHint();
            int width = hint.width();
            if (entry.placement == Placement::Fill) {
                // The spare width in equal shares, the remainder to the last filler.
                ++filled;
                // With 11 px spare and three fillers, the first two get 3 each and the last gets
                // 5, so no pixel is lost to the division.
                width +=
                    filled == fillers ? spare - spare / fillers * (fillers - 1) : spare / fillers;
            } else if (entry.placement == Placement::Right && fillers == 0 && !pushed_right) {
                // Only the first such item moves; later ones follow it and end at the right edge.
                pushed_right = true;
                left += spare;
            }
            // QRect::right() is the last pixel inside, hence the + 1. This cuts an item wider than
            // its line.
            width = std::min(width, area.right() + 1 - left);
            // Centred on the line, as a box layout centres a row of controls.
            const int height = std::min(hint.height(), line.height);
            entry.item->setGeometry(
                QRect(left, top + (line.height - height) / 2, std::max(0, width), height));
            left += width + spacing();
        }
        top += line.height + LINE_SPACING;
    }
    QWidget* widget = parentWidget();
    if (widget == nullptr || _geometry_update_posted || _height(_width) == hinted_height) return;
    // The new width needs another height. The layout that placed this one is still at work and
    // would take the new hint as already laid out, so ask once it has finished.
    _geometry_update_posted = true;
    QMetaObject::invokeMethod(
        widget,
        [this, widget] {
            // Cleared first, so that a layout pass caused by the update can post another one.
            _geometry_update_posted = false;
            widget->updateGeometry();
        },
        Qt::QueuedConnection);
}
