#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "station_protocol.h"

// One station's files in the collector's folder: the batches written in sequence order to the
// file each names (header first) and their session-log bytes to the logs they name, a
// redelivered batch dropped by its sequence number, a batch ahead of a hole held until the hole
// is filled or the station says it no longer holds it (then the gap is logged, in the collected
// session log too). What was written is kept in a state file after every batch, so
// that a restarted collector goes on where it stopped and cuts off rows of a batch it wrote
// only in part. No wire: the collector feeds it what the broker delivers.
class CollectedStation {
public:
    // The most batches held ahead of a hole.
    static constexpr int MAX_HELD = 20000;
    static constexpr char STATE_FILE[] = ".vantrel-collect-state";
    static constexpr char GAPS_FILE[] = "gaps.csv";

    // Tells the operator of a gap or a failure.
    using Log = std::function<void(const QString& text)>;

    CollectedStation(QString folder, QString station, Log log);

    // Reads the state an earlier run left; the error is the operating system's text.
    std::optional<QString> open();
    void on_meta(const station_protocol::Meta& meta);
    // False when a file could not be written; the batch is then not taken.
    bool on_batch(const station_protocol::Batch& batch);
    bool on_gone(const station_protocol::Gone& gone);
    // The hole before the first held batch, to be asked for again.
    std::optional<station_protocol::ResendRequest> missing() const;
    // Absent until a state or a meta message says where the station's sequence starts.
    std::optional<std::int64_t> next_sequence() const { return _next; }
    const QString& folder() const { return _folder; }

private:
    bool _write(const station_protocol::Batch& batch);
    bool _append(const QString& file, const QByteArray& bytes, qint64* size);
    bool _write_gap(std::int64_t first, std::int64_t last);
    bool _save_state();
    bool _advance();

    const QString _folder;
    const QString _station;
    const Log _log;
    std::optional<std::int64_t> _next;
    QString _file;
    qint64 _file_size = 0;
    // The session log written last, and its size then.
    QString _log_file;
    qint64 _log_size = 0;
    std::map<std::int64_t, station_protocol::Batch> _held;
    std::map<std::int64_t, std::int64_t> _gone;  // first -> last
};
