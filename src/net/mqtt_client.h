#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "broker_security.h"

class QTimer;
struct mosquitto;

// One MQTT 5 connection through libmosquitto, driven from the Qt thread that owns it: a short
// timer runs the library's network loop without blocking, so its callbacks arrive on this
// thread and no lock is needed. A lost or refused connection is tried again with a doubling
// back-off; subscriptions are made again at every connection. QoS 1 throughout. A broker that
// refuses the credentials or the certificate is a final answer: the client stops trying.
class MqttClient : public QObject {
    Q_OBJECT
public:
    static constexpr int LOOP_INTERVAL_MS = 10;
    static constexpr int MAX_TURNS_PER_TICK = 200;
    static constexpr int FIRST_RETRY_MS = 500;
    static constexpr int MAX_RETRY_MS = 8000;
    // A connection without the broker's answer for this long is given up and tried again.
    static constexpr int CONNECT_TIMEOUT_MS = 10000;
    static constexpr int KEEPALIVE_S = 10;
    static constexpr int QOS = 1;

    struct Settings {
        QString host;
        int port = 1883;
        QString client_id;
        // Zero: the broker forgets the session at disconnect. Needs a blocking connect.
        int session_expiry_s = 0;
        QString will_topic;
        QByteArray will_payload;
        bool will_retain = false;
        BrokerSecurity security;
    };

    explicit MqttClient(Settings settings, QObject* parent = nullptr);
    ~MqttClient() override;

    // Starts connecting; goes on trying until destroyed.
    void start();
    bool connected() const { return _connected; }
    // The broker refused the credentials or the certificate; nothing more is tried.
    bool refused_for_good() const { return _refused_for_good; }
    // The text of an MQTT 5 reason code.
    static QString reason_text(int reason_code);
    // The message id of a publish handed to the library; absent when not connected or refused.
    std::optional<int> publish(const QString& topic, const QByteArray& payload, bool retain);
    // Kept and made again at every connection.
    void subscribe(const QString& topic);
    // Publishes nothing more; a clean disconnect so that no last will is sent.
    void disconnect_cleanly();

signals:
    void connected_changed(bool connected);
    // The broker acknowledged a publish; accepted is false for a refusal (an MQTT 5 reason code
    // of 128 or above).
    void published(int message_id, bool accepted, int reason_code);
    void message(const QString& topic, const QByteArray& payload);
    // The broker refused the connection: the reason as text. final: it refused who we are
    // (credentials, certificate, not authorised), and the client has stopped trying.
    void refused(const QString& reason, bool final);

private:
    // What the library's callbacks reported during one turn of its loop, handled after it.
    struct Report {
        enum class Kind { connected, refused, lost, published, message } kind;
        int code = 0;
        int message_id = 0;
        QString topic;
        QByteArray payload;
    };

    void _connect();
    void _loop();
    void _drop();
    void _retry_later();
    void _handle_report(const Report& report);
    // A TLS failure the library reported with OpenSSL's reason is the certificate's, not the
    // network's; true when it was and the client gave up.
    bool _tls_refusal(int rc);
    void _give_up(const QString& reason);

    const Settings _settings;
    mosquitto* _handle = nullptr;
    QTimer* _loop_timer = nullptr;   // Qt child
    QTimer* _retry_timer = nullptr;  // Qt child
    bool _connected = false;
    bool _closing = false;
    bool _refused_for_good = false;
    // OpenSSL's reason for the last TLS failure, as the library logged it.
    QString _tls_error;
    qint64 _connect_started_ms = 0;
    int _retry_ms = FIRST_RETRY_MS;
    QStringList _subscriptions;
    std::vector<Report> _reports;

    friend struct MqttCallbacks;
};
