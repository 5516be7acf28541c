/*
 * Keeps one broker connection alive by building a fresh mosquitto handle for each attempt.
 * _connect sets the handle up and starts the loop timer; each tick _loop lets the library work,
 * during which the callbacks queue reports, and then _handle_report turns these into state changes
 * and signals. Failures end in _drop followed by _retry_later, or in _give_up when trying again is
 * pointless. _closing and _refused_for_good block any further attempt, so they are set before
 * anything that could start one.
 */
#include "mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QDateTime>
#include <QTimer>
#include <algorithm>

// The library's callbacks only note what happened; the client acts on it after the loop turn,
// when the library is no longer inside its own code.
struct MqttCallbacks {
    // self is the client that _connect passed to mosquitto_new.
    static MqttClient& client(void* self) { return *static_cast<MqttClient*>(self); }

    static void on_connect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
        MqttClient::Report report{rc == 0 ? MqttClient::Report::Kind::connected
                                          : MqttClient::Report::Kind::refused};
        report.code = rc;
        client(self)._reports.push_back(report);
    }
    static void on_disconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
        MqttClient::Report report{MqttClient::Report::Kind::lost};
        report.code = rc;
        client(self)._reports.push_back(report);
    }
    static void on_publish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
        MqttClient::Report report{MqttClient::Report::Kind::published};
        report.message_id = mid;
        report.code = reason;
        client(self)._reports.push_back(report);
    }
    static void on_message(mosquitto*, void* self, const mosquitto_message* message,
                           const mosquitto_property*) {
        MqttClient::Report report{MqttClient::Report::Kind::message};
        // Topic and payload are copied because the library frees the message once the callback
        // returns.
        report.topic = QString::fromUtf8(message->topic);
        report.payload =
            QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
        client(self)._reports.push_back(report);
    }
    static void on_log(mosquitto*, void* self, int level, const char* text) {
        // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
        static constexpr char OPENSSL_ERROR[] = "OpenSSL Error";
        if (level != MOSQ_LOG_ERR || !text) return;
        const QString line = QString::fromUtf8(text);
        if (!line.startsWith(QLatin1String(OPENSSL_ERROR))) return;
        // Keeps what follows the last colon, "certificate verify failed" in the example above, for
        // _tls_refusal to read after the loop turn.
        client(self)._tls_error = line.section(QLatin1Char(':'), -1).trimmed();
    }
};

namespace {

// What a broker says when it will not accept this client however often it is asked.
bool final_connect_refusal(int reason_code) {
    return reason_code == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
           reason_code == MQTT_RC_NOT_AUTHORIZED || reason_code == MQTT_RC_BANNED ||
           reason_code == MQTT_RC_BAD_AUTHENTICATION_METHOD;
}

// Debian's certificate authorities, for mqtts:// without --cafile.
constexpr char SYSTEM_CA_PATH[] = "/etc/ssl/certs";

}  // namespace

MqttClient::MqttClient(Settings settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings)) {
    // Paired with the cleanup in the destructor. Nothing connects until start() is called; the
    // timers are only prepared here.
    mosquitto_lib_init();
    _loop_timer = new QTimer(this);
    _loop_timer->setInterval(LOOP_INTERVAL_MS);
    connect(_loop_timer, &QTimer::timeout, this, [this] { _loop(); });
    _retry_timer = new QTimer(this);
    _retry_timer->setSingleShot(true);
    connect(_retry_timer, &QTimer::timeout, this, [this] { _connect(); });
}

MqttClient::~MqttClient() {
    // The handle must go before the library is cleaned up. No DISCONNECT is sent here, so an open
    // connection ends as a lost one for the broker, which may then send the last will; call
    // disconnect_cleanly first to prevent that.
    if (_handle) mosquitto_destroy(_handle);
    mosquitto_lib_cleanup();
}

QString MqttClient::reason_text(int reason_code) {
    return QString::fromUtf8(mosquitto_reason_string(reason_code));
}

void MqttClient::start() {
    _closing = false;
    _connect();
}

void MqttClient::_connect() {
    if (_closing || _refused_for_good) return;
    // Also throws away the reports of the previous handle, so that they are not taken for the new
    // one's.
    _drop();
    const QByteArray id = _settings.client_id.toUtf8();
    // Without a session expiry the broker is asked for a clean start; otherwise it may resume the
    // session kept under this client id.
    _handle = mosquitto_new(id.constData(), _settings.session_expiry_s == 0, this);
    if (!_handle) {
        _retry_later();
        return;
    }
    mosquitto_int_option(_handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(_handle, &MqttCallbacks::on_connect);
    mosquitto_disconnect_v5_callback_set(_handle, &MqttCallbacks::on_disconnect);
    mosquitto_publish_v5_callback_set(_handle, &MqttCallbacks::on_publish);
    mosquitto_message_v5_callback_set(_handle, &MqttCallbacks::on_message);
    mosquitto_log_callback_set(_handle, &MqttCallbacks::on_log);
    // A reason left from an earlier attempt would make _tls_refusal blame the certificate for a
    // new failure.
    _tls_error.clear();
    const BrokerSecurity& security = _settings.security;
    if (security.tls) {
        const QByteArray cafile = security.tls->cafile.toUtf8();
        const QByteArray certfile = security.tls->certfile.toUtf8();
        const QByteArray keyfile = security.tls->keyfile.toUtf8();
        // Null tells the library that a path was not given. The pointers lead into the arrays
        // above, which must therefore live until mosquitto_tls_set returns.
        const auto given = [](const QByteArray& path) {
            return path.isEmpty() ? nullptr : path.constData();
        };
        const int rc =
            mosquitto_tls_set(_handle, given(cafile), cafile.isEmpty() ? SYSTEM_CA_PATH : nullptr,
                              given(certfile), given(keyfile), nullptr);
        // Final, not retried: _settings never changes, so another attempt would name the same
        // files.
        if (rc != MOSQ_ERR_SUCCESS) {
            _give_up(QStringLiteral("the TLS files could not be used (%1)")
                         .arg(QString::fromUtf8(mosquitto_strerror(rc))));
            return;
        }
    }
    if (security.login) {
        const QByteArray username = security.login->username.toUtf8();
        const QByteArray password = security.login->password.toUtf8();
        mosquitto_username_pw_set(_handle, username.constData(), password.constData());
    }
    // The will travels in the CONNECT packet, so it has to be set before connecting.
    if (!_settings.will_topic.isEmpty()) {
        const QByteArray topic = _settings.will_topic.toUtf8();
        mosquitto_will_set_v5(_handle, topic.constData(), _settings.will_payload.size(),
                              _settings.will_payload.constData(), QOS, _settings.will_retain,
                              nullptr);
    }
    const QByteArray host = _settings.host.toUtf8();
    int rc = MOSQ_ERR_SUCCESS;
    if (_settings.session_expiry_s > 0) {
        // A persistent session needs its expiry on CONNECT, which only the blocking connect
        // carries; it blocks for the TCP handshake alone.
        mosquitto_property* properties = nullptr;
        mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     static_cast<uint32_t>(_settings.session_expiry_s));
        rc = mosquitto_connect_bind_v5(_handle, host.constData(), _settings.port, KEEPALIVE_S,
                                       nullptr, properties);
        mosquitto_property_free_all(&properties);
    } else {
        rc = mosquitto_connect_async(_handle, host.constData(), _settings.port, KEEPALIVE_S);
    }
    // The loop timer is still stopped from _drop here. The failed handle stays until the next
    // _connect or _drop destroys it.
    if (rc != MOSQ_ERR_SUCCESS) {
        if (!_tls_refusal(rc)) _retry_later();
        return;
    }
    // Success so far means only that the attempt is under way; _connected waits for the broker's
    // answer, and _loop measures its timeout from this moment.
    _connect_started_ms = QDateTime::currentMSecsSinceEpoch();
    _loop_timer->start();
}

void MqttClient::_loop() {
    if (!_handle) return;
    // The library reads about one packet per turn when it has little to send: turns go on
    // while they bring something, so that a backlog after a reconnect is read at once.
    int rc = MOSQ_ERR_SUCCESS;
    // The loop ends at the first turn that adds no report; the cap of 200 turns returns control to
    // the Qt event loop even under a steady stream.
    for (int turn = 0; turn < MAX_TURNS_PER_TICK; ++turn) {
        const std::size_t before = _reports.size();
        rc = mosquitto_loop(_handle, 0, 1);
        if (rc != MOSQ_ERR_SUCCESS || _reports.size() == before) break;
    }
    std::vector<Report> reports;
    // Handling works on a separate list because _drop clears _reports, and it can run from a
    // report or from a slot that calls disconnect_cleanly.
    reports.swap(_reports);
    for (const Report& report : reports) _handle_report(report);
    // A report, or a slot it called, may have dropped the connection and already arranged what
    // comes next.
    if (!_handle) return;
    if (rc != MOSQ_ERR_SUCCESS && _tls_refusal(rc)) return;
    // An error from the library and an unanswered connect are treated alike: after 10000 ms
    // without an answer the next tick starts over.
    if (rc != MOSQ_ERR_SUCCESS ||
        (!_connected &&
         QDateTime::currentMSecsSinceEpoch() - _connect_started_ms > CONNECT_TIMEOUT_MS)) {
        _drop();
        _retry_later();
    }
}

void MqttClient::_handle_report(const Report& report) {
    switch (report.kind) {
        case Report::Kind::connected:
            // A later loss starts again from the shortest wait.
            _retry_ms = FIRST_RETRY_MS;
            _connected = true;
            for (const QString& topic : std::as_const(_subscriptions)) {
                const QByteArray name = topic.toUtf8();
                mosquitto_subscribe_v5(_handle, nullptr, name.constData(), QOS, 0, nullptr);
            }
            emit connected_changed(true);
            break;
        case Report::Kind::refused:
            if (final_connect_refusal(report.code)) {
                _give_up(QStringLiteral("%1 (reason code %2)")
                             .arg(reason_text(report.code))
                             .arg(report.code));
            } else {
                // Only announced here: the new attempt follows from a lost report, a loop error or
                // the connect timeout.
                emit refused(reason_text(report.code), false);
            }
            break;
        case Report::Kind::lost:
            // The handle is already gone if an earlier report of the same batch dropped it.
            if (_handle) {
                _drop();
                _retry_later();
            }
            break;
        case Report::Kind::published:
            emit published(report.message_id, report.code < 128, report.code);
            break;
        case Report::Kind::message:
            emit message(report.topic, report.payload);
            break;
    }
}

void MqttClient::_drop() {
    _loop_timer->stop();
    if (_handle) {
        mosquitto_destroy(_handle);
        _handle = nullptr;
    }
    _reports.clear();
    // The signal comes last and only on a real change, so that slots find connected() false and
    // the handle gone.
    if (_connected) {
        _connected = false;
        emit connected_changed(false);
    }
}

bool MqttClient::_tls_refusal(int rc) {
    // Without a reason from OpenSSL the failure counts as a network fault, and the caller tries
    // again.
    if ((rc != MOSQ_ERR_TLS && rc != MOSQ_ERR_TLS_HANDSHAKE) || _tls_error.isEmpty()) return false;
    _give_up(QStringLiteral("the TLS handshake failed (%1)").arg(_tls_error));
    return true;
}

void MqttClient::_give_up(const QString& reason) {
    // Set before _drop, whose signal may reach a slot that calls start(): _connect then returns at
    // once.
    _refused_for_good = true;
    _retry_timer->stop();
    _drop();
    emit refused(reason, true);
}

void MqttClient::_retry_later() {
    if (_closing || _refused_for_good) return;
    _retry_timer->start(_retry_ms);
    // The waits run 500, 1000, 2000, 4000 and then 8000 ms, until a connection is accepted.
    _retry_ms = std::min(_retry_ms * 2, MAX_RETRY_MS);
}

std::optional<int> MqttClient::publish(const QString& topic, const QByteArray& payload,
                                       bool retain) {
    // Nothing is queued while disconnected: the caller keeps the payload and publishes it again
    // later. A returned id comes back in the published signal.
    if (!_handle || !_connected) return std::nullopt;
    const QByteArray name = topic.toUtf8();
    int mid = 0;
    const int rc = mosquitto_publish_v5(_handle, &mid, name.constData(), payload.size(),
                                        payload.constData(), QOS, retain, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return std::nullopt;
    return mid;
}

void MqttClient::subscribe(const QString& topic) {
    if (_subscriptions.contains(topic)) return;
    // Remembered even while disconnected; _handle_report subscribes once the broker accepts.
    _subscriptions << topic;
    if (_handle && _connected) {
        const QByteArray name = topic.toUtf8();
        mosquitto_subscribe_v5(_handle, nullptr, name.constData(), QOS, 0, nullptr);
    }
}

void MqttClient::disconnect_cleanly() {
    // Set first, so that neither the timer nor a slot called by _drop can bring the connection
    // back. start() clears it.
    _closing = true;
    _retry_timer->stop();
    if (_handle && _connected) {
        mosquitto_disconnect_v5(_handle, 0, nullptr);
        // Lets the DISCONNECT leave before the handle goes.
        mosquitto_loop(_handle, 0, 1);
    }
    _drop();
}
