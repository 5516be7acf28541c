/*
 * Runs a mosquitto process on a loopback port for a test. The constructor only writes the
 * configuration file; start() launches the process and tries the port until a connection succeeds.
 * Since file and port outlive kill(), start() can be called again to bring the broker back at the
 * same address.
 */
#include "mosquitto_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<quint16>(port));
    return address;
}

// Connects and hangs up at once; success tells that something listens on the port, not what it is.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

MosquittoBroker::MosquittoBroker(const QString& folder, int port) : _port(port) {
    _config = QDir(folder).filePath(QStringLiteral("mosquitto.conf"));
    QFile config(_config);
    if (config.open(QIODevice::WriteOnly)) {
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                    "persistence false\nlog_type error\nlog_type warning\n")
                         .arg(port)
                         .toUtf8());
    }
}

MosquittoBroker::~MosquittoBroker() { kill(); }

bool MosquittoBroker::start() {
    // A process left from an earlier start is destroyed here, which also ends it if it still runs.
    _process = std::make_unique<QProcess>();
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process->setStandardOutputFile(QProcess::nullDevice());
    _process->start(binary(), {QStringLiteral("-c"), _config});
    if (!_process->waitForStarted(10000)) return false;
    QElapsedTimer timer;
    timer.start();
    // A started process may not listen yet, so the port is tried every 50 ms. This limit counts
    // from here, after the wait for the process itself.
    while (timer.elapsed() < 10000) {
        if (accepts(_port)) return true;
        QTest::qWait(50);
    }
    return false;
}

void MosquittoBroker::kill() {
    if (!_process || _process->state() == QProcess::NotRunning) return;
    _process->kill();
    // Waiting lets the state become NotRunning before the caller starts the broker again.
    _process->waitForFinished(5000);
}

QString MosquittoBroker::binary() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (!found.isEmpty()) return found;
    // An ordinary user's search path often lacks /usr/sbin.
    return QFile::exists(QStringLiteral("/usr/sbin/mosquitto"))
               ? QStringLiteral("/usr/sbin/mosquitto")
               : QString();
}

int MosquittoBroker::free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 lets the system choose, and getsockname() reads the choice back; 0 is
    // returned when either call fails.
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}
