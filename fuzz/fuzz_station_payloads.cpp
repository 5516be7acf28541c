// What other machines publish through the broker: any bytes are refused by every payload decoder
// or taken by exactly one, whose value stays within its bounds and decodes again to the same
// value once encoded; a file a payload names stays inside the collector's folder; the rows of a
// batch read as a watcher reads them, with finite values; a topic splits without losing a level.
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>

#include "fuzz_check.h"
#include "station_feed.h"
#include "station_protocol.h"

namespace sp = station_protocol;

namespace {

// Joined to a folder, the name is one entry directly inside it.
bool stays_in_folder(const QString& name) {
    // cleanPath resolves dots and doubled slashes as plain text. The name "a/b" then has the path
    // /collected/a and "../x" has /, while an empty name or "." shrinks to /collected itself,
    // whose path is /; all of these fail. "a/../b" comes out as /collected/b and passes.
    const QString folder = QStringLiteral("/collected");
    const QFileInfo path(QDir::cleanPath(folder + QLatin1Char('/') + name));
    return path.path() == folder && !path.fileName().isEmpty();
}

bool same(const sp::Batch& a, const sp::Batch& b) {
    // The log sizes are compared here because the loop below uses a's length to index both logs;
    // chunks must match in order.
    if (a.station != b.station || a.sequence != b.sequence || a.file != b.file ||
        a.header != b.header || a.rows != b.rows || a.log.size() != b.log.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.log.size(); ++i) {
        if (a.log[i].file != b.log[i].file || a.log[i].bytes != b.log[i].bytes) return false;
    }
    return true;
}

bool same(const sp::Meta& a, const sp::Meta& b) {
    return a.station == b.station && a.file == b.file && a.header == b.header &&
           a.first_sequence == b.first_sequence && a.serial_a == b.serial_a &&
           a.serial_b == b.serial_b && a.rate_ms == b.rate_ms && a.role_a == b.role_a &&
           a.role_b == b.role_b && a.version == b.version;
}

// Each row's time must lie within 2^62 of zero, so the widest gap between two rows is 2 * (2^62 -
// 1) = 2^63 - 2, which still fits a signed 64-bit integer.
void check_rows(const QByteArray& text) {
    // Splitting at \n keeps the \r on each piece and leaves a last piece after the final line end:
    // "x\r\ny\r\n" gives "x\r", "y\r" and an empty one. Pieces that are no row are skipped, so raw
    // input can be passed in too.
    for (const QByteArray& line : text.split('\n')) {
        const std::optional<StationRow> row = parse_station_row(line);
        if (!row) continue;
        FUZZ_CHECK(std::isfinite(row->value_a) && std::isfinite(row->value_b) &&
                       std::isfinite(row->difference),
                   "a station row's values are finite");
        // A watcher counts time from its first row: any two rows' times can be subtracted.
        FUZZ_CHECK(row->utc_ms > -(std::int64_t{1} << 62) && row->utc_ms < (std::int64_t{1} << 62),
                   "a station row's time is far from the ends of its range");
    }
}

bool check_batch(const QByteArray& payload) {
    const std::optional<sp::Batch> batch = sp::decode_batch(payload);
    if (!batch) return false;
    FUZZ_CHECK(batch->sequence >= 0, "a batch's sequence number is not negative");
    FUZZ_CHECK(batch->rows.isEmpty() || batch->rows.endsWith("\r\n"),
               "a batch's rows end with a whole row");
    // The file name is held to the folder only when there are rows to go with it; a batch without
    // rows passes with any name.
    FUZZ_CHECK(batch->rows.isEmpty() || stays_in_folder(batch->file),
               "the file of a batch's rows stays in the folder");
    // Adds up rows and log bytes in 64 bits. A payload of 100 bytes that decoded to 60 bytes of
    // rows and two chunks of 25 would stop below, at 110.
    qint64 bytes = batch->rows.size();
    for (const sp::LogChunk& chunk : batch->log) {
        FUZZ_CHECK(stays_in_folder(chunk.file), "a session log stays in the folder");
        bytes += chunk.bytes.size();
    }
    FUZZ_CHECK(bytes <= payload.size(), "a batch holds no more bytes than its payload");
    // Compares values, not bytes: the payload may be written differently from what encode
    // produces, as long as the fields come back the same. An encoding that decode_batch refuses
    // fails too, through the empty optional.
    const std::optional<sp::Batch> again = sp::decode_batch(sp::encode(*batch));
    FUZZ_CHECK(again && same(*again, *batch), "a batch encodes to the same batch");
    check_rows(batch->rows);
    return true;
}

bool check_gone(const QByteArray& payload) {
    const std::optional<sp::Gone> gone = sp::decode_gone(payload);
    if (!gone) return false;
    // first may equal last, which is a range of one batch.
    FUZZ_CHECK(0 <= gone->first && gone->first <= gone->last, "gone batches form a range");
    const std::optional<sp::Gone> again = sp::decode_gone(sp::encode(*gone));
    FUZZ_CHECK(again && again->station == gone->station && again->first == gone->first &&
                   again->last == gone->last,
               "gone batches encode to the same range");
    return true;
}

bool check_meta(const QByteArray& payload) {
    const std::optional<sp::Meta> meta = sp::decode_meta(payload);
    if (!meta) return false;
    FUZZ_CHECK(meta->first_sequence >= 0, "a file's first sequence number is not negative");
    FUZZ_CHECK(stays_in_folder(meta->file), "the file a meta names stays in the folder");
    const std::optional<sp::Meta> again = sp::decode_meta(sp::encode(*meta));
    FUZZ_CHECK(again && same(*again, *meta), "a meta encodes to the same meta");
    return true;
}

bool check_resend(const QByteArray& payload) {
    const std::optional<sp::ResendRequest> request = sp::decode_resend(payload);
    if (!request) return false;
    FUZZ_CHECK(0 <= request->first && request->first <= request->last,
               "a resend request asks for a range");
    const std::optional<sp::ResendRequest> again = sp::decode_resend(sp::encode(*request));
    FUZZ_CHECK(again && again->first == request->first && again->last == request->last,
               "a resend request encodes to the same range");
    return true;
}

void check_topic(const QString& text) {
    const auto parts = sp::split_topic(text);
    if (!parts) return;
    const QChar slash = QLatin1Char('/');
    FUZZ_CHECK(!parts->first.contains(slash) && !parts->second.contains(slash),
               "a topic's station and leaf are single levels");
    for (const char* leaf :
         {sp::PAIRS, sp::STATE, sp::META, sp::EVENTS, sp::PROGRESS, sp::RESEND}) {
        // A topic with another leaf is held only to the single-level rule above; a known leaf must
        // also give back the exact text when joined to its station.
        if (parts->second != QLatin1String(leaf)) continue;
        FUZZ_CHECK(sp::topic(parts->first, leaf) == text, "a topic is rebuilt from its parts");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz_oracle::bytes_of(data, size);
    // The sum evaluates all four calls, so each decoder runs on every input and a second taker
    // shows up as 2; joining them with || would stop at the first.
    const int taken = int{check_batch(bytes)} + int{check_gone(bytes)} + int{check_meta(bytes)} +
                      int{check_resend(bytes)};
    FUZZ_CHECK(taken <= 1, "a payload is of one kind only");
    // State, events and progress are plain text lines; rows also arrive one by one.
    check_rows(bytes);
    const QString text = QString::fromUtf8(bytes).trimmed();
    const QString verdict = progress_verdict(text);
    FUZZ_CHECK(verdict.isEmpty() || text.contains(verdict), "a verdict is read off its line");
    // The topic is taken untrimmed: blanks at its ends belong to its levels and must survive the
    // split and rebuild.
    check_topic(QString::fromUtf8(bytes));
    return 0;
}
