#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QFile;

// The station's batches on disk, each appended before it is published and kept after the
// broker acknowledged it, so that a reconnect drains what is unacknowledged in order and a
// collector's resend request is answered. One append-only file of records, each a text line
// then its payload:
//   "B <sequence> <appended, ms since the epoch> <payload bytes>\n" followed by the payload
//   "A <sequence>\n" once the broker acknowledged that batch
// A record cut short by a crash is dropped when the file is read again. Acknowledged batches
// older than the keep time are removed by rewriting the file under a temporary name, once they
// are at least half of it. A spool bounded in size sheds its oldest batches, acknowledged ones
// first, when it grows past the bound.
class PairSpool {
public:
    explicit PairSpool(QString path);
    ~PairSpool();
    PairSpool(const PairSpool&) = delete;
    PairSpool& operator=(const PairSpool&) = delete;

    // Reads what an earlier run left; the error is the operating system's text.
    std::optional<QString> open();
    const QString& path() const { return _path; }

    // The sequence number the next batch gets: one past the highest held or ever held.
    std::int64_t next_sequence() const { return _next_sequence; }
    std::optional<QString> append(std::int64_t sequence, const QByteArray& payload,
                                  std::int64_t now_ms);
    void mark_acknowledged(std::int64_t sequence);
    bool holds(std::int64_t sequence) const { return _entries.count(sequence) > 0; }
    std::optional<QByteArray> payload(std::int64_t sequence);
    // In sequence order.
    std::vector<std::int64_t> unacknowledged() const;
    int unacknowledged_count() const { return _unacknowledged; }
    // Removes acknowledged batches appended before now_ms - keep_ms, once they are at least as
    // large as what stays.
    std::optional<QString> prune(std::int64_t now_ms, std::int64_t keep_ms);

    // What a trim removed.
    struct Trimmed {
        int acknowledged = 0;
        int unacknowledged = 0;
    };
    // Bytes on disk.
    qint64 size() const;
    // Past max_bytes, removes the oldest acknowledged batches, then the oldest unacknowledged
    // ones, until the spool holds at most half of max_bytes, so that it is rewritten once per
    // half of the bound appended, not at every batch. The newest batch stays.
    std::optional<QString> trim(qint64 max_bytes, Trimmed* trimmed);

private:
    struct Entry {
        qint64 offset = 0;
        int size = 0;
        std::int64_t appended_ms = 0;
        bool acknowledged = false;
    };

    std::optional<QString> _write(const QByteArray& bytes);
    // Writes the batches not removed under a temporary name and puts it in place.
    std::optional<QString> _rewrite(
        const std::function<bool(std::int64_t sequence, const Entry& entry)>& removed);
    // A batch's bytes in the file: its record line, payload and acknowledgement.
    static qint64 _record_size(std::int64_t sequence, const Entry& entry);

    const QString _path;
    std::unique_ptr<QFile> _file;
    std::map<std::int64_t, Entry> _entries;
    std::int64_t _next_sequence = 1;
    int _unacknowledged = 0;
};
