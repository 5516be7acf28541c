#pragma once

#include <QSize>
#include <QTabWidget>
#include <utility>

// The plot tabs. A QTabWidget answers every layout request by laying out its tab bar, corner
// widgets and pages again and repainting itself whole, pages included. Readouts in the views'
// headers change text with nearly every reading, and each change sends a layout request up to
// here although nothing the tab widget places has moved; at 2 × 1000
// readings per second that was most of the application's drawing. The widget lays itself out
// only when its size, its tab bar or a corner widget's size hint changed, and tells the window
// only when its own size hints changed.
class PlotTabWidget : public QTabWidget {
public:
    using QTabWidget::QTabWidget;

    bool event(QEvent* event) override;

private:
    // What the tab widget's own layout depends on.
    struct Placement {
        QSize size;
        QSize tab_bar;
        QSize left_corner;
        QSize right_corner;
        int tabs = 0;

        bool operator!=(const Placement& other) const {
            return size != other.size || tab_bar != other.tab_bar ||
                   left_corner != other.left_corner || right_corner != other.right_corner ||
                   tabs != other.tabs;
        }
    };

    Placement _placement() const;

    Placement _laid_out;
    std::pair<QSize, QSize> _hints;
};
