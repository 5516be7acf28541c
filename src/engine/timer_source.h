#pragma once

#include <QString>
#include <functional>
#include <memory>

class QObject;

// One restartable timer of a controller.
class ControllerTimer {
public:
    virtual ~ControllerTimer();
    // Starts the timer with its interval; a running timer starts afresh.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool is_active() const = 0;
    virtual void set_interval(int interval_ms) = 0;
    virtual int interval() const = 0;
};

// Where a controller gets its timers: Qt's in the application, a clock moved by hand in tests,
// so that a test advances time instead of waiting for it.
class TimerSource {
public:
    virtual ~TimerSource();
    // A stopped timer that calls on_timeout at every expiry; a single-shot one then stops.
    virtual std::unique_ptr<ControllerTimer> create_timer(const QString& name, int interval_ms,
                                                          bool single_shot,
                                                          std::function<void()> on_timeout) = 0;
    // Calls function once, delay_ms from now. It cannot be cancelled, so the function tests the
    // state it finds.
    virtual void call_later(int delay_ms, std::function<void()> function) = 0;
};

// Precise QTimers. Each timer is a child of the context object and carries its name as its
// object name; delayed calls are dropped when the context is destroyed.
class QtTimerSource : public TimerSource {
public:
    explicit QtTimerSource(QObject* context) : _context(context) {}

    std::unique_ptr<ControllerTimer> create_timer(const QString& name, int interval_ms,
                                                  bool single_shot,
                                                  std::function<void()> on_timeout) override;
    void call_later(int delay_ms, std::function<void()> function) override;

private:
    QObject* _context;
};
