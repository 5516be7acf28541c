#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// What a station and a collector say to each other through the broker: the topics, the
// address on the command line and the payloads, each a few text lines (UTF-8, LF) that a
// person can read with any MQTT client. Every payload starts with its kind and version.
namespace station_protocol {

inline constexpr int DEFAULT_PORT = 1883;
inline constexpr int DEFAULT_TLS_PORT = 8883;
inline constexpr char TOPIC_ROOT[] = "vantrel";
inline constexpr char PAIRS[] = "pairs";
inline constexpr char STATE[] = "state";
inline constexpr char META[] = "meta";
inline constexpr char EVENTS[] = "events";
// The recorder's progress line, once a second: what a watcher shows as the station's state.
inline constexpr char PROGRESS[] = "progress";
inline constexpr char RESEND[] = "resend";
inline constexpr char ONLINE[] = "online";
inline constexpr char OFFLINE[] = "offline";

// "vantrel/<station>/<leaf>"; station "+" gives a subscription filter.
QString topic(const QString& station, const char* leaf);
// The station and the leaf of a topic under the root; absent for another topic.
std::optional<std::pair<QString, QString>> split_topic(const QString& topic);
// A station name is a topic level: letters, digits, '-', '_' and '.', at most 64 characters.
bool valid_station(const QString& station);

struct BrokerAddress {
    QString host;
    int port = DEFAULT_PORT;
    QString station;   // empty when the address names none
    bool tls = false;  // mqtts://
};
// mqtt[s]://HOST[:PORT][/STATION]; with station_required the station must be there, otherwise
// it must not. The error says what is wrong.
std::optional<BrokerAddress> parse_address(const QString& text, bool station_required,
                                           QString* error);

// Bytes the station wrote to one of its session logs, exactly as written (its header line at
// the start of a log, then one event per row).
struct LogChunk {
    QString file;
    QByteArray bytes;
};

// One batch of exact pairs: the rows exactly as the station wrote them (each ending in CR LF),
// in the file of that name with that header line (without its line end); and what the station
// wrote to its session logs meanwhile, so that the events share the pairs' sequence numbers,
// spool and resend requests. A batch of events alone has no rows and may name no file.
struct Batch {
    QString station;
    std::int64_t sequence = 0;
    QString file;
    QByteArray header;
    QByteArray rows;
    std::vector<LogChunk> log;
};
QByteArray encode(const Batch& batch);
std::optional<Batch> decode_batch(const QByteArray& payload);
int row_count(const QByteArray& rows);

// The station's answer to a resend request for batches it no longer holds.
struct Gone {
    QString station;
    std::int64_t first = 0;
    std::int64_t last = 0;
};
QByteArray encode(const Gone& gone);
std::optional<Gone> decode_gone(const QByteArray& payload);

// The station's file and set-up, retained on the meta topic.
struct Meta {
    QString station;
    QString file;
    QByteArray header;
    std::int64_t first_sequence = 0;
    QString serial_a;
    QString serial_b;
    QString rate_ms;
    QString role_a;
    QString role_b;
    QString version;
};
QByteArray encode(const Meta& meta);
std::optional<Meta> decode_meta(const QByteArray& payload);

// A collector asks for the batches first..last again.
struct ResendRequest {
    std::int64_t first = 0;
    std::int64_t last = 0;
};
QByteArray encode(const ResendRequest& request);
std::optional<ResendRequest> decode_resend(const QByteArray& payload);

}  // namespace station_protocol
