/*
 * Turns SIGINT and SIGTERM into the Qt signal stop_requested: the handler writes the signal number
 * into a socket pair, and a notifier on the other end reads it in the event loop, where ordinary
 * code may run.
 */
#include "stop_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

int StopSignals::_write_fd = -1;

namespace {
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM};
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    // Handlers are process-wide, so a second instance stays inert while one is active; without a
    // notifier the destructor has nothing to undo.
    if (_write_fd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, _fds) != 0) return;
    _write_fd = _fds[0];
    _notifier = new QSocketNotifier(_fds[1], QSocketNotifier::Read, this);
    QObject::connect(_notifier, &QSocketNotifier::activated, this, [this] { _read(); });
    struct sigaction action {};
    action.sa_handler = &StopSignals::_handle;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume, so that no Qt call sees EINTR for a stop request.
    action.sa_flags = SA_RESTART;
    for (const int number : STOP_SIGNALS) sigaction(number, &action, nullptr);
}

StopSignals::~StopSignals() {
    if (!_notifier) return;
    // The default actions come back before the sockets close, so that no later signal writes to a
    // closed descriptor.
    for (const int number : STOP_SIGNALS) std::signal(number, SIG_DFL);
    _write_fd = -1;
    ::close(_fds[0]);
    ::close(_fds[1]);
}

void StopSignals::_handle(int signal_number) {
    // Only async-signal-safe calls here.
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    const ssize_t written = ::write(_write_fd, &byte, 1);
    static_cast<void>(written);
}

void StopSignals::_read() {
    unsigned char byte = 0;
    if (::read(_fds[1], &byte, 1) == 1) emit stop_requested(byte);
}
