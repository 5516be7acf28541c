/*
 * Filters a window's UpdateRequest events so that repaints start at least FRAME_MS apart.
 * eventFilter passes a request on or swallows it and starts the timer, whose timeout makes
 * _paint_now send a replacement.
 */
#include "frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>

FramePacer::FramePacer(QWidget* window, Clock now)
    : QObject(window), _window(window), _frame_end(new QTimer(this)), _now(std::move(now)) {
    if (!_now) {
        _now = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    }
    _frame_end->setSingleShot(true);
    _frame_end->setTimerType(Qt::PreciseTimer);
    QObject::connect(_frame_end, &QTimer::timeout, this, [this] { _paint_now(); });
    _window->installEventFilter(this);
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _window || event->type() != QEvent::UpdateRequest || _painting) return false;
    if (_frame_end->isActive()) return true;
    const qint64 now = _now();
    // Without an earlier repaint a full frame counts as elapsed, so the first request passes.
    const qint64 elapsed = _last_repaint_ms ? now - *_last_repaint_ms : qint64(FRAME_MS);
    if (elapsed >= FRAME_MS || elapsed < 0) {
        _last_repaint_ms = now;
        return false;
    }
    // The dirty regions stay marked; the frame's end paints them all in one pass.
    _frame_end->start(int(FRAME_MS - elapsed));
    return true;
}

void FramePacer::_paint_now() {
    _last_repaint_ms = _now();
    // sendEvent runs through eventFilter before it returns; the flag lets this request pass
    // instead of being held again.
    _painting = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(_window, &request);
    _painting = false;
}
