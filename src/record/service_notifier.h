#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "timer_source.h"

// Tells the service manager (systemd, through the socket in NOTIFY_SOCKET) that the recorder is
// ready, what it is doing and that its event loop still runs: while the unit has a watchdog,
// WATCHDOG=1 goes out at half its interval from a timer of the event loop, so a recorder whose
// loop hangs is restarted. Without NOTIFY_SOCKET every call does nothing.
class ServiceNotifier {
public:
    static constexpr char WATCHDOG_TIMER[] = "service_watchdog";

    // The timers must outlive this object.
    explicit ServiceNotifier(TimerSource& timers);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // READY=1, then the watchdog's keep-alives while the unit asks for them.
    void ready();
    // STATUS=, the line systemctl status shows.
    void status(const QString& text);
    // STOPPING=1; the keep-alives end.
    void stopping();

    // The keep-alive interval in ms; absent when the unit has no watchdog.
    std::optional<int> watchdog_interval_ms() const { return _watchdog_interval_ms; }

private:
    static void _send(const QByteArray& state);

    std::optional<int> _watchdog_interval_ms;
    std::unique_ptr<ControllerTimer> _watchdog_timer;
};
