#include "station_feed.h"

#include <QDateTime>
#include <QList>
#include <cmath>

#include "mqtt_client.h"

namespace sp = station_protocol;

std::optional<StationRow> parse_station_row(const QByteArray& line) {
    const QList<QByteArray> fields = line.trimmed().split(',');
    if (fields.size() != 5) return std::nullopt;
    const QDateTime utc =
        QDateTime::fromString(QString::fromLatin1(fields.at(0)), Qt::ISODateWithMs);
    bool ok[4] = {};
    StationRow row;
    row.timestamp_ms = fields.at(1).toULongLong(&ok[0]);
    row.value_a = fields.at(2).toDouble(&ok[1]);
    row.value_b = fields.at(3).toDouble(&ok[2]);
    row.difference = fields.at(4).toDouble(&ok[3]);
    if (!utc.isValid() || !ok[0] || !ok[1] || !ok[2] || !ok[3]) return std::nullopt;
    // A station records finite readings only; "inf" or "nan" would poison the plots' ranges
    // and the averaged spectra of whoever watches.
    if (!std::isfinite(row.value_a) || !std::isfinite(row.value_b) ||
        !std::isfinite(row.difference)) {
        return std::nullopt;
    }
    row.utc_ms = utc.toMSecsSinceEpoch();
    return row;
}

QString progress_verdict(const QString& line) {
    for (const char* verdict : {"TIMING OK", "NEEDS SYNC", "WAITING"}) {
        if (line.contains(QLatin1String(verdict))) return QString::fromLatin1(verdict);
    }
    return {};
}

StationFeed::StationFeed(Settings settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings)) {
    MqttClient::Settings client;
    client.host = _settings.address.host;
    client.port = _settings.address.port;
    client.client_id = _settings.client_id;
    client.security = _settings.security;
    // A clean session: what happened while nobody watched is the collector's business.
    _client = new MqttClient(client, this);
    for (const char* leaf : {sp::META, sp::STATE, sp::PAIRS, sp::PROGRESS, sp::EVENTS}) {
        _client->subscribe(sp::topic(_settings.address.station, leaf));
    }
    connect(
        _client, &MqttClient::message, this,
        [this](const QString& topic, const QByteArray& payload) { _on_message(topic, payload); });
    connect(_client, &MqttClient::connected_changed, this, &StationFeed::connection_changed);
    connect(_client, &MqttClient::refused, this, &StationFeed::refused);
}

StationFeed::~StationFeed() = default;

void StationFeed::start() { _client->start(); }

bool StationFeed::connected() const { return _client->connected(); }

void StationFeed::_on_message(const QString& topic, const QByteArray& payload) {
    const auto parts = sp::split_topic(topic);
    if (!parts || parts->first != _settings.address.station) return;
    const QString& leaf = parts->second;
    if (leaf == QLatin1String(sp::PAIRS)) {
        const std::optional<sp::Batch> batch = sp::decode_batch(payload);
        // A redelivery, or a resend asked for by a collector: seen already.
        if (!batch || batch->sequence <= _last_sequence) return;
        _last_sequence = batch->sequence;
        std::vector<StationRow> rows;
        for (const QByteArray& line : batch->rows.split('\n')) {
            if (std::optional<StationRow> row = parse_station_row(line)) rows.push_back(*row);
        }
        if (!rows.empty()) emit rows_arrived(rows);
    } else if (leaf == QLatin1String(sp::META)) {
        if (const std::optional<sp::Meta> meta = sp::decode_meta(payload)) {
            // A new file that starts at or below what was seen: the station numbers its batches
            // anew (its spool was removed). The same file again is only a reconnection.
            if (meta->file != _file && meta->first_sequence <= _last_sequence) {
                _last_sequence = meta->first_sequence - 1;
            }
            _file = meta->file;
            emit meta_changed(*meta);
        }
    } else if (leaf == QLatin1String(sp::STATE)) {
        emit state_changed(QString::fromUtf8(payload).trimmed());
    } else if (leaf == QLatin1String(sp::PROGRESS)) {
        emit progress(QString::fromUtf8(payload).trimmed());
    } else if (leaf == QLatin1String(sp::EVENTS)) {
        emit station_event(QString::fromUtf8(payload).trimmed());
    }
}
