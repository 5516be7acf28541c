#include "service_notifier.h"

#include <systemd/sd-daemon.h>

#include <QByteArray>
#include <algorithm>
#include <cstdint>

ServiceNotifier::ServiceNotifier(TimerSource& timers) {
    std::uint64_t watchdog_us = 0;
    // Reads WATCHDOG_USEC (and WATCHDOG_PID, when set, must be this process).
    if (sd_watchdog_enabled(0, &watchdog_us) > 0 && watchdog_us > 0) {
        // Twice per interval, as systemd advises, and never below a millisecond.
        _watchdog_interval_ms =
            static_cast<int>(std::clamp<std::uint64_t>(watchdog_us / 2000, 1, 3600 * 1000));
        _watchdog_timer =
            timers.create_timer(QLatin1String(WATCHDOG_TIMER), *_watchdog_interval_ms, false,
                                [] { _send(QByteArrayLiteral("WATCHDOG=1")); });
    }
}

ServiceNotifier::~ServiceNotifier() = default;

void ServiceNotifier::_send(const QByteArray& state) {
    // Nothing to do without a service manager; a failed send changes nothing for the recording.
    sd_notify(0, state.constData());
}

void ServiceNotifier::ready() {
    _send(QByteArrayLiteral("READY=1"));
    if (_watchdog_timer) {
        _send(QByteArrayLiteral("WATCHDOG=1"));
        _watchdog_timer->start();
    }
}

void ServiceNotifier::status(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    _send(QByteArrayLiteral("STATUS=") + line.toUtf8());
}

void ServiceNotifier::stopping() {
    if (_watchdog_timer) _watchdog_timer->stop();
    _send(QByteArrayLiteral("STOPPING=1"));
}
