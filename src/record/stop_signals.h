#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the thread that created it. The handler only
// writes one byte to a socket pair (the self-pipe pattern); the work is done in the event loop.
// One instance per process; the previous handlers return when it is destroyed.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // False when the socket pair or the handlers could not be set up.
    bool is_active() const { return _notifier != nullptr; }

signals:
    // SIGINT or SIGTERM arrived; signal_number says which.
    void stop_requested(int signal_number);

private:
    static void _handle(int signal_number);
    void _read();

    // The handler's only way to the event loop: it can reach nothing but a static.
    static int _write_fd;
    int _fds[2] = {-1, -1};
    QSocketNotifier* _notifier = nullptr;  // Qt child
};
