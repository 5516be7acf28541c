#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "broker_security.h"
#include "station_protocol.h"

class MqttClient;

// One exact pair as a station recorded it.
struct StationRow {
    std::int64_t utc_ms = 0;  // the station's pc_time_utc
    std::uint64_t timestamp_ms = 0;
    double value_a = 0.0;
    double value_b = 0.0;
    double difference = 0.0;
};

// A recording row "pc_time_utc,timestamp_ms,a,b,a_minus_b"; absent for anything else.
std::optional<StationRow> parse_station_row(const QByteArray& line);

// The timing verdict a station's progress line ends its figures with: "TIMING OK",
// "NEEDS SYNC" or "WAITING"; empty when the line names none.
QString progress_verdict(const QString& line);

// Watches one station through the broker, read-only: its pairs, state, set-up, progress and
// events, as they arrive. It never publishes (not even resend requests), so watching cannot
// change what the station or a collector does; a pair the broker drops is a gap here, never in
// the station's or the collector's files. Batches delivered twice are dropped by sequence
// number. GUI thread only.
class StationFeed : public QObject {
    Q_OBJECT
public:
    struct Settings {
        station_protocol::BrokerAddress address;  // with its station
        QString client_id;
        BrokerSecurity security;
    };

    explicit StationFeed(Settings settings, QObject* parent = nullptr);
    ~StationFeed() override;

    void start();
    const station_protocol::BrokerAddress& address() const { return _settings.address; }
    bool connected() const;

signals:
    void connection_changed(bool connected);
    // The broker refused the connection; final when it refused who we are.
    void refused(const QString& reason, bool final);
    void rows_arrived(const std::vector<StationRow>& rows);
    void meta_changed(const station_protocol::Meta& meta);
    // "online" or "offline".
    void state_changed(const QString& state);
    void progress(const QString& line);
    // An event line of the station's session log.
    void station_event(const QString& text);

private:
    void _on_message(const QString& topic, const QByteArray& payload);

    const Settings _settings;
    MqttClient* _client = nullptr;  // Qt child
    std::int64_t _last_sequence = 0;
    QString _file;  // named by the last meta message
};
