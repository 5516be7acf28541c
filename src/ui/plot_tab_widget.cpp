/*
 * Filters the visible tab widget's layout requests by comparing what its last layout depended on
 * with the present state.
 */
#include "plot_tab_widget.h"

#include <QEvent>
#include <QTabBar>

bool PlotTabWidget::event(QEvent* event) {
    if (event->type() != QEvent::LayoutRequest || !isVisible()) {
        return QTabWidget::event(event);
    }
    const Placement placement = _placement();
    const std::pair<QSize, QSize> hints{sizeHint(), minimumSizeHint()};
    const bool hints_changed = hints != _hints;
    // Stored before the branch, so a request that does lay out leaves no stale hints for the next.
    _hints = hints;
    if (placement != _laid_out) {
        _laid_out = placement;
        return QTabWidget::event(event);  // lays out, repaints and tells the window
    }
    if (hints_changed) {
        updateGeometry();
    }
    return true;
}

PlotTabWidget::Placement PlotTabWidget::_placement() const {
    const auto hint = [](const QWidget* widget) {
        // An absent or hidden corner widget counts as an invalid size, so showing one triggers a
        // layout.
        return widget != nullptr && !widget->isHidden() ? widget->sizeHint() : QSize();
    };
    return {size(), tabBar()->sizeHint(), hint(cornerWidget(Qt::TopLeftCorner)),
            hint(cornerWidget(Qt::TopRightCorner)), count()};
}
