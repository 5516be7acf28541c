/*
 * Runs timers and delayed calls on a clock that moves only when a test moves it. Each timer enters
 * itself in its owner's list on construction and leaves it on destruction, while delayed calls are
 * stored in the owner itself. Both draw an order number from one shared counter when they are
 * scheduled, so advance() can run them by due time and, at equal times, in the order of
 * scheduling. Callbacks run on the caller's stack, inside advance() or fire().
 */
#include "manual_timers.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace test_support {

// The code that asked for the timer owns it and the list only points at it, so either side may be
// destroyed first: a dying owner clears _owner, after which start() does nothing.
class ManualTimers::Timer : public ControllerTimer {
public:
    Timer(ManualTimers& owner, QString timer_name, int interval_ms, bool single_shot,
          std::function<void()> on_timeout)
        : name(std::move(timer_name)),
          _owner(&owner),
          _interval_ms(interval_ms),
          _single_shot(single_shot),
          _on_timeout(std::move(on_timeout)) {
        _owner->_timers.push_back(this);
    }
    ~Timer() override {
        if (_owner == nullptr) return;
        auto& timers = _owner->_timers;
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
    }

    void start() override {
        if (_owner == nullptr) return;
        active = true;
        // Starting a running timer counts its interval anew from the present time, and the fresh
        // order number puts it behind whatever is already due at the same microsecond.
        due_us = _owner->_now_us + interval_us();
        order = _owner->_next_order();
    }
    void stop() override { active = false; }
    bool is_active() const override { return active; }
    // The due time of a running timer stays as it is; the new interval counts from the next start
    // or repeat.
    void set_interval(int interval_ms) override { _interval_ms = interval_ms; }
    int interval() const override { return _interval_ms; }

    // The timer's state is settled before the callback runs, so a stop() or start() inside the
    // callback has the last word.
    void expire() {
        if (_single_shot) {
            active = false;
        } else {
            // As Qt does: the next expiry follows the last, or now when that has passed.
            due_us += interval_us();
            // Missed expiries are not made up: a 10 ms timer due at 10 ms that fires after a jump
            // to 50 ms would be due at 20 ms, which has passed, so it is next due at 60 ms.
            if (due_us < _owner->_now_us) due_us = _owner->_now_us + interval_us();
            order = _owner->_next_order();
        }
        _on_timeout();
    }
    void forget_owner() { _owner = nullptr; }

    const QString name;
    bool active = false;
    std::int64_t due_us = 0;
    std::uint64_t order = 0;

private:
    std::int64_t interval_us() const { return std::int64_t{_interval_ms} * 1000; }

    ManualTimers* _owner;
    int _interval_ms;
    bool _single_shot;
    std::function<void()> _on_timeout;
};

ManualTimers::~ManualTimers() {
    for (Timer* timer : _timers) timer->forget_owner();
}

std::unique_ptr<ControllerTimer> ManualTimers::create_timer(const QString& name, int interval_ms,
                                                            bool single_shot,
                                                            std::function<void()> on_timeout) {
    return std::make_unique<Timer>(*this, name, interval_ms, single_shot, std::move(on_timeout));
}

void ManualTimers::call_later(int delay_ms, std::function<void()> function) {
    _calls.push_back({_now_us + std::int64_t{delay_ms} * 1000, _next_order(), std::move(function)});
}

void ManualTimers::advance(int ms) {
    const std::int64_t end_us = _now_us + std::int64_t{ms} * 1000;
    for (;;) {
        // The earliest due timer or call; what a firing starts joins the race.
        Timer* timer = nullptr;
        for (Timer* candidate : _timers) {
            if (!candidate->active || candidate->due_us > end_us) continue;
            if (timer == nullptr || candidate->due_us < timer->due_us ||
                (candidate->due_us == timer->due_us && candidate->order < timer->order)) {
                timer = candidate;
            }
        }
        auto call = _calls.end();
        for (auto it = _calls.begin(); it != _calls.end(); ++it) {
            if (it->due_us > end_us) continue;
            if (call == _calls.end() || it->due_us < call->due_us ||
                (it->due_us == call->due_us && it->order < call->order)) {
                call = it;
            }
        }
        const bool call_first =
            call != _calls.end() && (timer == nullptr || call->due_us < timer->due_us ||
                                     (call->due_us == timer->due_us && call->order < timer->order));
        if (call_first) {
            // After a jump the due time may lie behind the clock, which must not run backwards.
            _now_us = std::max(_now_us, call->due_us);
            // Taken out and erased before it runs, because the function may add calls and so move
            // the vector's contents.
            const std::function<void()> function = std::move(call->function);
            _calls.erase(call);
            function();
        } else if (timer != nullptr) {
            _now_us = std::max(_now_us, timer->due_us);
            timer->expire();
        } else {
            break;
        }
    }
    _now_us = std::max(_now_us, end_us);
}

void ManualTimers::jump(double seconds) { _now_us += std::llround(seconds * 1e6); }

// Names need not be unique; the timer created first is the one found.
ManualTimers::Timer* ManualTimers::_find(const QString& name) const {
    for (Timer* timer : _timers) {
        if (timer->name == name) return timer;
    }
    return nullptr;
}

bool ManualTimers::fire(const QString& name) {
    Timer* timer = _find(name);
    if (timer == nullptr || !timer->active) return false;
    timer->expire();
    return true;
}

bool ManualTimers::is_active(const QString& name) const {
    const Timer* timer = _find(name);
    return timer != nullptr && timer->active;
}

int ManualTimers::interval(const QString& name) const {
    const Timer* timer = _find(name);
    return timer != nullptr ? timer->interval() : -1;
}

}  // namespace test_support
