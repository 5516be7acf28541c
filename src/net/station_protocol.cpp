/*
 * Builds and reads the text payloads that stations and collectors exchange, along with the topics
 * and broker addresses they use. Each payload is a kind line followed by "key value" lines,
 * written by encode_fields and taken apart by decode_fields; a batch adds a blank line and then
 * raw bytes. The decoders give up on the whole message at the first required part that is missing
 * or malformed, so callers such as StationFeed simply skip it. Nothing is kept between calls, so
 * the functions can be used in any order.
 */
#include "station_protocol.h"

#include <QRegularExpression>
#include <QUrl>

namespace station_protocol {

namespace {

// The number is part of the kind and decode_fields compares the whole line, so a payload of
// another version is refused rather than half read.
constexpr char BATCH_KIND[] = "vantrel-pairs 1";
constexpr char GONE_KIND[] = "vantrel-gone 1";
constexpr char META_KIND[] = "vantrel-meta 1";
constexpr char RESEND_KIND[] = "vantrel-resend 1";
constexpr int MAX_STATION_LENGTH = 64;

// "key value" lines after the kind line; the value runs to the line end.
using Fields = std::vector<std::pair<QByteArray, QByteArray>>;

// Keys must hold no space and values no line feed, because decode_fields splits at exactly those.
// An empty value still leaves its space, as in "file ", so its line can be read back.
QByteArray encode_fields(const char* kind, const Fields& fields) {
    QByteArray out(kind);
    out += '\n';
    for (const auto& [key, value] : fields) out += key + ' ' + value + '\n';
    return out;
}

std::optional<Fields> decode_fields(const char* kind, const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != kind) return std::nullopt;
    Fields fields;
    for (int i = 1; i < lines.size(); ++i) {
        // The closing line feed leaves an empty last element after the split.
        if (lines.at(i).isEmpty()) continue;
        const int space = lines.at(i).indexOf(' ');
        // The key ends at the first space, so the value may hold more of them: "log 120 a b.txt"
        // gives "log" and "120 a b.txt". A line with no space, or with one at its start, refuses
        // the payload.
        if (space <= 0) return std::nullopt;
        fields.emplace_back(lines.at(i).left(space), lines.at(i).mid(space + 1));
    }
    return fields;
}

// The first match wins when a key is repeated, which is why decode_batch walks the fields itself
// to collect its "log" lines.
std::optional<QByteArray> field(const Fields& fields, const char* key) {
    for (const auto& [name, value] : fields) {
        if (name == key) return value;
    }
    return std::nullopt;
}

// Absent, unreadable and negative numbers all come back as no value, so a caller that gets one
// knows it is zero or more.
std::optional<std::int64_t> number_field(const Fields& fields, const char* key) {
    const auto text = field(fields, key);
    if (!text) return std::nullopt;
    bool ok = false;
    const qlonglong value = text->toLongLong(&ok);
    if (!ok || value < 0) return std::nullopt;
    return value;
}

QByteArray number(std::int64_t value) { return QByteArray::number(static_cast<qlonglong>(value)); }

// The file a station names must stay a plain name inside the collector's folder.
bool plain_file_name(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

}  // namespace

QString topic(const QString& station, const char* leaf) {
    // The three texts are filled in one pass, so a "%2" inside the station is not replaced in its
    // turn.
    return QStringLiteral("%1/%2/%3").arg(QLatin1String(TOPIC_ROOT), station, QLatin1String(leaf));
}

std::optional<std::pair<QString, QString>> split_topic(const QString& topic) {
    const QStringList parts = topic.split(QLatin1Char('/'));
    // Exactly three levels: "vantrel/attic/pairs" gives "attic" and "pairs", a shorter or deeper
    // topic gives nothing. The station is returned as it stands, for the caller to compare.
    if (parts.size() != 3 || parts.at(0) != QLatin1String(TOPIC_ROOT)) return std::nullopt;
    return std::make_pair(parts.at(1), parts.at(2));
}

bool valid_station(const QString& station) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+$"));
    // The pattern lets "." and ".." through, so they are refused by name.
    return station.size() <= MAX_STATION_LENGTH && pattern.match(station).hasMatch() &&
           station != QLatin1String(".") && station != QLatin1String("..");
}

// error must not be null: it is set on failure and left as it was on success.
std::optional<BrokerAddress> parse_address(const QString& text, bool station_required,
                                           QString* error) {
    const QUrl url(text, QUrl::StrictMode);
    const bool tls = url.scheme() == QLatin1String("mqtts");
    if (!url.isValid() || (url.scheme() != QLatin1String("mqtt") && !tls) || url.host().isEmpty()) {
        *error = QStringLiteral("%1 is not an address of the form mqtt[s]://HOST[:PORT]%2.")
                     .arg(text, station_required ? QStringLiteral("/STATION") : QString());
        return std::nullopt;
    }
    BrokerAddress address;
    address.host = url.host();
    address.tls = tls;
    address.port = url.port(tls ? DEFAULT_TLS_PORT : DEFAULT_PORT);
    QString path = url.path();
    // Only the leading slash goes. A second one, as in "/attic/roof", stays in the path and makes
    // valid_station refuse it.
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    if (station_required && !valid_station(path)) {
        *error = QStringLiteral(
                     "%1 names no station: add /STATION (letters, digits, '-', '_', "
                     "'.').")
                     .arg(text);
        return std::nullopt;
    }
    if (!station_required && !path.isEmpty()) {
        *error = QStringLiteral("%1 must not name a station; use --station.").arg(text);
        return std::nullopt;
    }
    address.station = path;
    return address;
}

// Counts line feeds, so an unended last row would not be counted; decode_batch checks the final CR
// LF separately.
int row_count(const QByteArray& rows) { return rows.count('\n'); }

QByteArray encode(const Batch& batch) {
    Fields fields{{"station", batch.station.toUtf8()},
                  {"sequence", number(batch.sequence)},
                  {"file", batch.file.toUtf8()},
                  {"header", batch.header},
                  {"rows", number(row_count(batch.rows))}};
    // One "log" line per chunk carries its size in bytes and its file name; the bytes follow the
    // rows in the same order.
    for (const LogChunk& chunk : batch.log) {
        fields.emplace_back("log", number(chunk.bytes.size()) + ' ' + chunk.file.toUtf8());
    }
    QByteArray out = encode_fields(BATCH_KIND, fields);
    // encode_fields has already ended the last field's line, so this line feed makes the blank
    // line that decode_batch looks for.
    out += '\n';
    out += batch.rows;
    for (const LogChunk& chunk : batch.log) out += chunk.bytes;
    return out;
}

std::optional<Batch> decode_batch(const QByteArray& payload) {
    const int blank = payload.indexOf("\n\n");
    if (blank < 0) return std::nullopt;
    // The first blank line ends the fields, whatever the rows and logs hold. The first of its two
    // line feeds is kept, as the end of the last field.
    const auto fields = decode_fields(BATCH_KIND, payload.left(blank + 1));
    if (!fields) return std::nullopt;
    Batch batch;
    const auto station = field(*fields, "station");
    const auto sequence = number_field(*fields, "sequence");
    const auto file = field(*fields, "file");
    const auto header = field(*fields, "header");
    const auto rows = number_field(*fields, "rows");
    if (!station || !sequence || !file || !header || !rows) return std::nullopt;
    batch.station = QString::fromUtf8(*station);
    batch.sequence = *sequence;
    batch.file = QString::fromUtf8(*file);
    batch.header = *header;
    QByteArray body = payload.mid(blank + 2);
    // The session logs' bytes follow the rows, in the order of their "log" lines. The sizes a
    // peer sends are checked against the payload before any bytes are taken, so that no size
    // makes the decoder allocate more than the payload holds.
    std::vector<int> log_sizes;
    // Wider than int, because sizes that each fit an int could exceed it together.
    qint64 log_bytes = 0;
    for (const auto& [name, value] : *fields) {
        if (name != "log") continue;
        const int space = value.indexOf(' ');
        bool ok = false;
        const int size = space > 0 ? value.left(space).toInt(&ok) : -1;
        const QString log_file = QString::fromUtf8(value.mid(space + 1));
        if (!ok || size < 0 || !plain_file_name(log_file)) return std::nullopt;
        batch.log.push_back(LogChunk{log_file, QByteArray()});
        log_sizes.push_back(size);
        log_bytes += size;
    }
    if (log_bytes > body.size()) return std::nullopt;
    // The rows come with a count but no size in bytes: they are whatever precedes the logs. With a
    // body of 50 bytes and logs of 12 and 8, the rows take the first 30 bytes and the logs start
    // at offsets 30 and 42.
    int offset = body.size() - static_cast<int>(log_bytes);
    batch.rows = body.left(offset);
    for (std::size_t i = 0; i < batch.log.size(); ++i) {
        batch.log[i].bytes = body.mid(offset, log_sizes[i]);
        offset += log_sizes[i];
    }
    // Log sizes that don't add up shift the end of the rows, which shows here as a wrong count or
    // a missing CR LF. The file name matters only when there are rows, since a batch of events
    // alone may name none.
    if ((!batch.rows.isEmpty() && !plain_file_name(batch.file)) || row_count(batch.rows) != *rows ||
        (!batch.rows.isEmpty() && !batch.rows.endsWith("\r\n"))) {
        return std::nullopt;
    }
    return batch;
}

QByteArray encode(const Gone& gone) {
    return encode_fields(GONE_KIND, {{"station", gone.station.toUtf8()},
                                     {"first", number(gone.first)},
                                     {"last", number(gone.last)}});
}

std::optional<Gone> decode_gone(const QByteArray& payload) {
    const auto fields = decode_fields(GONE_KIND, payload);
    if (!fields) return std::nullopt;
    const auto station = field(*fields, "station");
    const auto first = number_field(*fields, "first");
    const auto last = number_field(*fields, "last");
    // A single batch has first equal to last; a reversed range is refused.
    if (!station || !first || !last || *first > *last) return std::nullopt;
    return Gone{QString::fromUtf8(*station), *first, *last};
}

QByteArray encode(const Meta& meta) {
    return encode_fields(META_KIND, {{"station", meta.station.toUtf8()},
                                     {"file", meta.file.toUtf8()},
                                     {"header", meta.header},
                                     {"first_sequence", number(meta.first_sequence)},
                                     {"serial_a", meta.serial_a.toUtf8()},
                                     {"serial_b", meta.serial_b.toUtf8()},
                                     {"rate_ms", meta.rate_ms.toUtf8()},
                                     {"role_a", meta.role_a.toUtf8()},
                                     {"role_b", meta.role_b.toUtf8()},
                                     {"version", meta.version.toUtf8()}});
}

std::optional<Meta> decode_meta(const QByteArray& payload) {
    const auto fields = decode_fields(META_KIND, payload);
    if (!fields) return std::nullopt;
    const auto text = [&fields](const char* key) {
        return QString::fromUtf8(field(*fields, key).value_or(QByteArray()));
    };
    const auto first = number_field(*fields, "first_sequence");
    // Only these two are required, as StationFeed needs both to tell a new numbering from a
    // reconnection. Other absent fields become empty.
    if (!first || !plain_file_name(text("file"))) return std::nullopt;
    Meta meta;
    meta.station = text("station");
    meta.file = text("file");
    meta.header = field(*fields, "header").value_or(QByteArray());
    meta.first_sequence = *first;
    meta.serial_a = text("serial_a");
    meta.serial_b = text("serial_b");
    meta.rate_ms = text("rate_ms");
    meta.role_a = text("role_a");
    meta.role_b = text("role_b");
    meta.version = text("version");
    return meta;
}

QByteArray encode(const ResendRequest& request) {
    return encode_fields(RESEND_KIND,
                         {{"first", number(request.first)}, {"last", number(request.last)}});
}

std::optional<ResendRequest> decode_resend(const QByteArray& payload) {
    const auto fields = decode_fields(RESEND_KIND, payload);
    if (!fields) return std::nullopt;
    const auto first = number_field(*fields, "first");
    const auto last = number_field(*fields, "last");
    if (!first || !last || *first > *last) return std::nullopt;
    return ResendRequest{*first, *last};
}

}  // namespace station_protocol
