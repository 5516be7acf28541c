/*
 * Puts Qt timers behind the ControllerTimer and TimerSource interfaces. create_timer configures a
 * QTimer under the context object and returns a wrapper that deletes it, while call_later makes no
 * wrapper and leaves the one-shot call to Qt.
 */
#include "timer_source.h"

#include <QPointer>
#include <QTimer>
#include <utility>

ControllerTimer::~ControllerTimer() = default;

TimerSource::~TimerSource() = default;

namespace {

class QtControllerTimer : public ControllerTimer {
public:
    explicit QtControllerTimer(QTimer* timer) : _timer(timer) {}
    ~QtControllerTimer() override { delete _timer.data(); }

    void start() override { _timer->start(); }
    void stop() override { _timer->stop(); }
    bool is_active() const override { return _timer->isActive(); }
    void set_interval(int interval_ms) override { _timer->setInterval(interval_ms); }
    int interval() const override { return _timer->interval(); }

private:
    // Both the wrapper and the context, as parent, can delete the timer. If the context goes
    // first, this pointer turns null and the destructor's delete does nothing. The other methods
    // dereference it, so they need the context alive.
    QPointer<QTimer> _timer;
};

}  // namespace

std::unique_ptr<ControllerTimer> QtTimerSource::create_timer(const QString& name, int interval_ms,
                                                             bool single_shot,
                                                             std::function<void()> on_timeout) {
    auto* timer = new QTimer(_context);
    timer->setObjectName(name);
    // Coarse timers may fire up to 5 % early; the intervals here are promises to the operator.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(single_shot);
    timer->setInterval(interval_ms);
    // With the timer as receiver too, the connection ends when the timer is deleted.
    QObject::connect(timer, &QTimer::timeout, timer, std::move(on_timeout));
    return std::make_unique<QtControllerTimer>(timer);
}

void QtTimerSource::call_later(int delay_ms, std::function<void()> function) {
    QTimer::singleShot(delay_ms, Qt::PreciseTimer, _context, std::move(function));
}
