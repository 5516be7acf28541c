#pragma once

#include <QBoxLayout>
#include <QLayoutItem>
#include <QSizePolicy>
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
        if (_laid_out && _inputs() == _laid_out_inputs) return;
        _laid_out = false;
        BoxLayout::invalidate();
    }

    void setGeometry(const QRect& rect) override {
        BoxLayout::setGeometry(rect);
        _laid_out_inputs = _inputs();
        _laid_out = !_laid_out_inputs.empty();
    }

private:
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

    static bool add_layout(std::vector<int>& inputs, const QLayout& layout) {
        const QMargins margins = layout.contentsMargins();
        inputs.insert(inputs.end(), {margins.left(), margins.top(), margins.right(),
                                     margins.bottom(), layout.spacing(), layout.count(),
                                     int(layout.sizeConstraint())});
        const auto* box = qobject_cast<const QBoxLayout*>(&layout);
        for (int i = 0; i < layout.count(); ++i) {
            QLayoutItem* item = layout.itemAt(i);
            inputs.push_back(box != nullptr ? box->stretch(i) : 0);
            inputs.push_back(int(item->alignment()));
            if (const QWidget* widget = item->widget()) {
                if (widget->hasHeightForWidth()) return false;
                const QSizePolicy policy = widget->sizePolicy();
                inputs.insert(inputs.end(), {int(widget->isHidden()), int(policy.horizontalPolicy()),
                                             int(policy.verticalPolicy()),
                                             policy.horizontalStretch(), policy.verticalStretch(),
                                             int(policy.retainSizeWhenHidden())});
                add_size(inputs, widget->sizeHint());
                add_size(inputs, widget->minimumSizeHint());
                add_size(inputs, widget->minimumSize());
                add_size(inputs, widget->maximumSize());
            } else if (const QLayout* inner = item->layout()) {
                if (!add_layout(inputs, *inner)) return false;
            } else {
                if (item->hasHeightForWidth()) return false;
                add_size(inputs, item->sizeHint());
                add_size(inputs, item->minimumSize());
                add_size(inputs, item->maximumSize());
                inputs.push_back(int(item->expandingDirections()));
            }
        }
        return true;
    }

    bool _laid_out = false;
    std::vector<int> _laid_out_inputs;
};
