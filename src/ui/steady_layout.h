#pragma once

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLayoutItem>
#include <QMetaObject>
#include <QWidget>
#include <vector>

// A box layout that keeps its arrangement while nothing it arranges by has changed. QLabel asks
// its layout to start over on every new text, and a container of readouts that change with
// every reading then lays out its whole tree, size hints and all, many times a second although
// every widget keeps its place. This layout starts over as soon as any item's size hints, size
// limits, size policy, alignment or visibility, or any spacing, margin or stretch in its tree,
// differs from when it was last laid out. Trees with height-for-width items always start over:
// their heights depend on more than these.
template <typename BoxLayout>
class SteadyLayout : public BoxLayout {
public:
    using BoxLayout::BoxLayout;

    void invalidate() override {
        if (!_laid_out) {
            BoxLayout::invalidate();
            return;
        }
        // Like the layout request it stands for, the check waits for the event loop, so that a
        // readout set many times within one pass is measured once. Whatever asks the layout
        // for its sizes or places its items before then has the check run first.
        _unchecked = true;
        if (_check_posted) return;
        _check_posted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _check_posted = false;
                _settle();
            },
            Qt::QueuedConnection);
    }

    void setGeometry(const QRect& rect) override {
        _settle();
        BoxLayout::setGeometry(rect);
        _laid_out_inputs = _inputs();
        _laid_out = !_laid_out_inputs.empty();
        _unchecked = false;
    }

    QSize sizeHint() const override {
        _settled()._settle();
        return BoxLayout::sizeHint();
    }

    QSize minimumSize() const override {
        _settled()._settle();
        return BoxLayout::minimumSize();
    }

    QSize maximumSize() const override {
        _settled()._settle();
        return BoxLayout::maximumSize();
    }

    Qt::Orientations expandingDirections() const override {
        _settled()._settle();
        return BoxLayout::expandingDirections();
    }

private:
    // Runs a check that an invalidation left for later: when anything the box layout's cached
    // arrangement depends on has changed, the layout starts over.
    void _settle() {
        if (!_unchecked) return;
        _unchecked = false;
        if (_inputs() == _laid_out_inputs) return;
        _laid_out = false;
        // A nested layout keeps its arrangement while its own rectangle stays, and only this
        // layout heard of the change (a label in one of its rows shown again): it starts over
        // too.
        invalidate_nested(*this);
        BoxLayout::invalidate();
    }

    static void invalidate_nested(QLayout& layout) {
        for (int i = 0; i < layout.count(); ++i) {
            if (QLayout* inner = layout.itemAt(i)->layout()) {
                invalidate_nested(*inner);
                inner->invalidate();
            }
        }
    }

    // The size queries are const, but bringing the box layout's caches up to date first is
    // what any of them would do after a plain invalidation.
    SteadyLayout& _settled() const { return const_cast<SteadyLayout&>(*this); }

    // Everything the arrangement depends on besides the layout's own rectangle; empty when the
    // tree holds a height-for-width item.
    std::vector<int> _inputs() const {
        std::vector<int> inputs;
        return add_layout(inputs, *this) ? inputs : std::vector<int>();
    }

    static void add_size(std::vector<int>& inputs, const QSize& size) {
        inputs.push_back(size.width());
        inputs.push_back(size.height());
    }

    // Item by item, what the box layout itself reads of them: the widget items' cached hints,
    // of which a widget that asks for a new layout has just cleared its own.
    static bool add_layout(std::vector<int>& inputs, const QLayout& layout) {
        const QMargins margins = layout.contentsMargins();
        inputs.insert(inputs.end(),
                      {margins.left(), margins.top(), margins.right(), margins.bottom(),
                       layout.spacing(), layout.count(), int(layout.sizeConstraint())});
        const auto* box = qobject_cast<const QBoxLayout*>(&layout);
        for (int i = 0; i < layout.count(); ++i) {
            QLayoutItem* item = layout.itemAt(i);
            inputs.push_back(box != nullptr ? box->stretch(i) : 0);
            inputs.push_back(int(item->alignment()));
            if (const QLayout* inner = item->layout()) {
                // A nested layout's own hints are not renewed when one of its widgets changes.
                if (!add_layout(inputs, *inner)) return false;
                continue;
            }
            if (item->hasHeightForWidth()) return false;
            if (const QWidget* widget = item->widget()) {
                // Without a layout stretch, the box stretches by these.
                inputs.push_back(widget->sizePolicy().horizontalStretch());
                inputs.push_back(widget->sizePolicy().verticalStretch());
            }
            inputs.push_back(int(item->isEmpty()));
            inputs.push_back(int(item->expandingDirections()));
            add_size(inputs, item->sizeHint());
            add_size(inputs, item->minimumSize());
            add_size(inputs, item->maximumSize());
        }
        return true;
    }

    bool _laid_out = false;
    bool _unchecked = false;
    bool _check_posted = false;
    std::vector<int> _laid_out_inputs;
};

// Keeps a readout at least as wide as its widest usual text, so that a value changing with every
// reading leaves the readout's size, and so the layout around it, as it is.
inline void reserve_width(QLabel* label, const QString& widest_text) {
    label->ensurePolished();
    const QMargins margins = label->contentsMargins();
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest_text) + margins.left() +
                           margins.right());
}
