#pragma once

#include <QObject>
#include <QtGlobal>
#include <functional>
#include <optional>

class QEvent;
class QTimer;
class QWidget;

// Holds a window's repaints to at most one per frame. Readouts that change with every reading
// keep their text current, but each new text asks the window for a repaint and a flush to the
// screen; at two thousand readings a second those add up to far more work than the readings.
// The window's repaint requests are merged: one that comes within a frame of the last repaint
// waits for the frame's end, and everything that changed meanwhile is painted together. The
// first request after a quiet frame is painted at once, so a click still answers at once.
class FramePacer : public QObject {
    Q_OBJECT
public:
    static constexpr int FRAME_MS = 40;
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    // Paces the given top-level window and is owned by it; the clock is replaceable for tests.
    explicit FramePacer(QWidget* window, Clock now = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _paint_now();

    QWidget* _window;
    QTimer* _frame_end;
    Clock _now;
    std::optional<qint64> _last_repaint_ms;
    bool _painting = false;
};
