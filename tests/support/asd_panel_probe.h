#pragma once

#include <QPointF>
#include <QString>

#include "asd_panel.h"

namespace test_support {

// Test seam of ASDSpectrumPanel: the cursor's text for a frequency and value, and the cursor's
// handling of a mouse position without the rate limit of real mouse moves.
class ASDSpectrumPanelProbe {
public:
    static QString cursor_text(const ASDSpectrumPanel& panel, double frequency, double cursor_asd) {
        return panel._cursor_text(frequency, cursor_asd);
    }
    // position is in plot-widget pixels.
    static void move_mouse(ASDSpectrumPanel& panel, const QPointF& position) {
        panel._on_mouse_moved(position);
    }
};

}  // namespace test_support
