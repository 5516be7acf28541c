#pragma once

#include <QProcess>
#include <QString>
#include <memory>

// A real Mosquitto broker for a test, listening on 127.0.0.1 only and keeping nothing on disk:
// a kill loses every session and queued message, as a crash does.
class MosquittoBroker {
public:
    // The broker's configuration file is written into folder.
    MosquittoBroker(const QString& folder, int port);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts it and waits until it accepts connections; false if it did not within 10 s.
    bool start();
    void kill();
    int port() const { return _port; }

    // The installed broker; empty when mosquitto is missing.
    static QString binary();
    // A port on 127.0.0.1 that nothing listens on now.
    static int free_port();

private:
    const int _port;
    QString _config;
    std::unique_ptr<QProcess> _process;
};
