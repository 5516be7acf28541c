/*
 * Runs a real broker process for the tests and adds small helpers for ports, paths and files. The
 * constructor only writes a configuration file; start() launches the program on it and polls the
 * port until a connection succeeds, and kill() ends the process and waits for its exit.
 * Configuration and port outlive a kill, so a later start() brings the broker back at the same
 * address.
 */
#include "broker_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

namespace {

constexpr int START_TIMEOUT_MS = 10000;

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<quint16>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TestBroker::TestBroker(const QString& folder, int port, const QString& settings) : _port(port) {
    _config = QDir(folder).filePath(QStringLiteral("mosquitto-%1.conf").arg(port));
    QString text = QStringLiteral("listener %1 127.0.0.1\n").arg(port);
    // Non-empty settings must end with a newline, or the persistence line below would be joined to
    // their last line.
    text += settings.isEmpty() ? QStringLiteral("allow_anonymous true\n") : settings;
    text += QStringLiteral("persistence false\n");
    // Run as root, the broker would drop to its own user, which cannot read the test's files.
    if (::geteuid() == 0) text += QStringLiteral("user root\n");
    QFile config(_config);
    if (config.open(QIODevice::WriteOnly)) config.write(text.toUtf8());
}

TestBroker::~TestBroker() { kill(); }

QString TestBroker::binary() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (!found.isEmpty()) return found;
    return QFile::exists(QStringLiteral("/usr/sbin/mosquitto"))
               ? QStringLiteral("/usr/sbin/mosquitto")
               : QString();
}

bool TestBroker::start() {
    _process = std::make_unique<QProcess>();
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process->setStandardOutputFile(QProcess::nullDevice());
    // With no broker installed the program name is empty, the launch fails and start() returns
    // false.
    _process->start(binary(), {QStringLiteral("-c"), _config});
    if (!_process->waitForStarted(START_TIMEOUT_MS)) return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < START_TIMEOUT_MS) {
        if (accepts(_port)) return true;
        // A broker that exits early ends the wait at once. qWait() runs the event loop, which lets
        // QProcess notice that exit.
        if (_process->state() == QProcess::NotRunning) return false;
        QTest::qWait(50);
    }
    return false;
}

void TestBroker::kill() {
    if (!_process || _process->state() == QProcess::NotRunning) return;
    _process->kill();
    // Once the process is gone its listening socket is closed too, so a following start() can take
    // the port again.
    _process->waitForFinished(5000);
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose. The socket is closed before the return, so the number is not
    // reserved; 0 is returned on failure.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

QString program_path(const char* name) {
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../%1").arg(QLatin1String(name)));
}

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
