/*
 * Turns broker messages into per-station files and asks stations for the batches that did not
 * arrive. The constructor sets up the client, its subscriptions and the handlers, but nothing runs
 * until start(). Each message then goes through _on_message, which passes state and event texts on
 * as notes and gives the rest to the CollectedStation that _station finds or opens. Independently
 * of incoming messages, the timer walks the same station map and publishes a resend request
 * wherever a station reports a hole.
 */
#include "station_collector.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSysInfo>
#include <QTimer>

#include "mqtt_client.h"

namespace sp = station_protocol;

StationCollector::StationCollector(Settings settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings)) {
    MqttClient::Settings client;
    client.host = _settings.address.host;
    client.port = _settings.address.port;
    // One persistent session per host and folder, the same after a restart.
    const QByteArray where =
        (QSysInfo::machineHostName() + QLatin1Char(':') + QDir(_settings.folder).absolutePath())
            .toUtf8();
    // The id must come out the same on each run, because the broker finds the queued session by
    // it. Another folder or host name gives another id and so a new session without the old queue.
    // The first 16 hex digits keep 64 bits of the hash.
    client.client_id =
        QStringLiteral("vantrel-collect-%1")
            .arg(QString::fromLatin1(
                QCryptographicHash::hash(where, QCryptographicHash::Sha1).toHex().left(16)));
    client.session_expiry_s = SESSION_EXPIRY_S;
    client.security = _settings.security;
    _client = new MqttClient(client, this);
    // "+" is MQTT's wildcard for exactly one topic level, so one subscription per leaf covers
    // every station.
    const QStringList stations =
        _settings.stations.isEmpty() ? QStringList{QStringLiteral("+")} : _settings.stations;
    for (const QString& station : stations) {
        for (const char* leaf : {sp::META, sp::PAIRS, sp::STATE, sp::EVENTS}) {
            _client->subscribe(sp::topic(station, leaf));
        }
    }
    connect(
        _client, &MqttClient::message, this,
        [this](const QString& topic, const QByteArray& payload) { _on_message(topic, payload); });
    connect(_client, &MqttClient::connected_changed, this, [this](bool connected) {
        emit note(connected ? QStringLiteral("Connected to the broker at %1:%2.")
                                  .arg(_settings.address.host)
                                  .arg(_settings.address.port)
                            : QStringLiteral("The broker is out of reach; trying again."));
    });
    // Only a final refusal reaches the owner as refused(); any other is just a note.
    connect(_client, &MqttClient::refused, this, [this](const QString& reason, bool final) {
        if (final) {
            emit refused(reason);
        } else {
            emit note(QStringLiteral("The broker refused the connection: %1.").arg(reason));
        }
    });
    _resend_timer = new QTimer(this);
    _resend_timer->setInterval(RESEND_INTERVAL_MS);
    connect(_resend_timer, &QTimer::timeout, this, [this] { _ask_for_missing(); });
}

StationCollector::~StationCollector() = default;

void StationCollector::start() {
    _client->start();
    _resend_timer->start();
}

void StationCollector::stop() {
    _resend_timer->stop();
    _client->disconnect_cleanly();
}

// Returns the open station of that name, creating it on its first message. Null means the name is
// invalid, not among the chosen ones, or its saved state could not be read.
CollectedStation* StationCollector::_station(const QString& name) {
    // The name comes from a topic and becomes a folder name below, so it is checked before any
    // path is built.
    if (!sp::valid_station(name)) return nullptr;
    if (!_settings.stations.isEmpty() && !_settings.stations.contains(name)) return nullptr;
    auto found = _stations.find(name);
    if (found != _stations.end()) return found->second.get();
    auto station =
        std::make_unique<CollectedStation>(QDir(_settings.folder).filePath(name), name,
                                           [this](const QString& text) { emit note(text); });
    // A station that fails to open is not stored, so its next message tries again and reports
    // again.
    if (const auto error = station->open()) {
        emit failed(QStringLiteral("%1: %2").arg(name, *error));
        return nullptr;
    }
    return _stations.emplace(name, std::move(station)).first->second.get();
}

void StationCollector::_on_message(const QString& topic, const QByteArray& payload) {
    const auto parts = sp::split_topic(topic);
    if (!parts) return;
    const auto& [name, leaf] = *parts;
    if (leaf == QLatin1String(sp::STATE) || leaf == QLatin1String(sp::EVENTS)) {
        emit note(QStringLiteral("%1: %2").arg(name, QString::fromUtf8(payload)));
        return;
    }
    CollectedStation* const station = _station(name);
    if (!station) return;
    bool written = true;
    if (leaf == QLatin1String(sp::META)) {
        if (const auto meta = sp::decode_meta(payload)) station->on_meta(*meta);
    } else if (leaf == QLatin1String(sp::PAIRS)) {
        // Batches and "gone" notices share this topic, so the payload is tried as one and then the
        // other. A payload that is neither is dropped without an error.
        if (const auto batch = sp::decode_batch(payload)) {
            written = station->on_batch(*batch);
        } else if (const auto gone = sp::decode_gone(payload)) {
            written = station->on_gone(*gone);
        }
    }
    if (!written)
        emit failed(QStringLiteral("%1: the collected files could not be written.").arg(name));
}

// Skipping a tick while offline loses nothing: missing() works from the station's own record, so a
// later tick finds the same hole.
void StationCollector::_ask_for_missing() {
    if (!_client->connected()) return;
    for (const auto& [name, station] : _stations) {
        if (const auto request = station->missing()) {
            _client->publish(sp::topic(name, sp::RESEND), sp::encode(*request), false);
        }
    }
}
