#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "timer_source.h"

namespace test_support {

// Timers and delayed calls that fire only when the test moves time on, and the clock they
// share: a controller given both runs without real waits.
class ManualTimers : public TimerSource {
public:
    explicit ManualTimers(double start_s = 1000.0) : _start_s(start_s) {}
    ~ManualTimers() override;

    std::unique_ptr<ControllerTimer> create_timer(const QString& name, int interval_ms,
                                                  bool single_shot,
                                                  std::function<void()> on_timeout) override;
    void call_later(int delay_ms, std::function<void()> function) override;

    // Seconds on the hand-moved clock.
    double now_s() const { return _start_s + static_cast<double>(_now_us) / 1e6; }
    std::function<double()> clock() const {
        return [this] { return now_s(); };
    }

    // Moves time on by ms, firing every timer and delayed call that falls due on the way, in
    // the order of their due times.
    void advance(int ms);
    // Moves the clock on without firing anything, as a busy event loop would; what fell due
    // fires at the next advance.
    void jump(double seconds);
    // Fires the named running timer now, as if its interval had ended; false when none runs.
    bool fire(const QString& name);

    bool is_active(const QString& name) const;
    // The named timer's interval, or -1 when there is no such timer.
    int interval(const QString& name) const;

private:
    class Timer;
    struct Call {
        std::int64_t due_us;
        std::uint64_t order;
        std::function<void()> function;
    };
    friend class Timer;

    Timer* _find(const QString& name) const;
    std::uint64_t _next_order() { return _order++; }

    // Time is counted in whole microseconds, so that due times compare exactly.
    const double _start_s;
    std::int64_t _now_us = 0;
    std::uint64_t _order = 0;
    std::vector<Timer*> _timers;  // owned by their controllers
    std::vector<Call> _calls;
};

}  // namespace test_support
