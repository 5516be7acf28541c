#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <memory>

// A real Mosquitto broker for the station tests, listening on 127.0.0.1 only and keeping
// nothing on disk: a kill loses every session and queued message, as a crash does.
class TestBroker {
public:
    // settings: mosquitto.conf lines that follow the listener's (its TLS files, the password
    // file, the access rules); without them anonymous clients are allowed.
    TestBroker(const QString& folder, int port, const QString& settings = QString());
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    // Starts the broker and waits until it accepts connections.
    bool start();
    // SIGKILL.
    void kill();

    // The broker's program; empty when it is not installed.
    static QString binary();

private:
    const int _port;
    QString _config;
    std::unique_ptr<QProcess> _process;
};

// A port on 127.0.0.1 that nothing listens on now.
int free_port();
// The path of one of the project's programs, built beside the test executables.
QString program_path(const char* name);
// The file's bytes; empty when it cannot be read.
QByteArray file_bytes(const QString& path);
