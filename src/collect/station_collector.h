#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

#include "broker_security.h"
#include "collected_station.h"
#include "station_protocol.h"

class MqttClient;
class QTimer;

// Subscribes to the stations' topics with a persistent session (again after every reconnect)
// and writes each station's batches under FOLDER/<station>/ through a CollectedStation, asking
// the station again for what is missing. GUI thread only.
class StationCollector : public QObject {
    Q_OBJECT
public:
    // How often holes are looked for and asked for again.
    static constexpr int RESEND_INTERVAL_MS = 1000;
    // The broker keeps the session (and queues for it) this long while the collector is away.
    static constexpr int SESSION_EXPIRY_S = 24 * 3600;

    struct Settings {
        station_protocol::BrokerAddress address;
        QString folder;
        // Empty: every station.
        QStringList stations;
        BrokerSecurity security;
    };

    explicit StationCollector(Settings settings, QObject* parent = nullptr);
    ~StationCollector() override;

    void start();
    void stop();

signals:
    void note(const QString& text);
    // A file could not be written: the collection cannot go on.
    void failed(const QString& error);
    // The broker refused the collector's credentials or certificate: a final answer.
    void refused(const QString& reason);

private:
    void _on_message(const QString& topic, const QByteArray& payload);
    CollectedStation* _station(const QString& name);
    void _ask_for_missing();

    const Settings _settings;
    MqttClient* _client = nullptr;    // Qt child
    QTimer* _resend_timer = nullptr;  // Qt child
    std::map<QString, std::unique_ptr<CollectedStation>> _stations;
};
