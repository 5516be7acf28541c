/*
 * Stores batches in one file and keeps an index of them in memory: _entries maps each sequence
 * number to the place, size and state of its payload, while the payload itself stays on disk.
 * open() must succeed first, as it rebuilds the index; append and mark_acknowledged then extend
 * the file through _write, and payload reads back from it. prune and trim choose what may go and
 * leave the removal to _rewrite, which replaces both file and index.
 */
#include "pair_spool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <set>

PairSpool::PairSpool(QString path) : _path(std::move(path)) {}

// Defined here because the header only declares QFile, and unique_ptr needs the full type to
// delete it.
PairSpool::~PairSpool() = default;

std::optional<QString> PairSpool::open() {
    // open() also runs again after a failed _rewrite, so the index starts empty. _next_sequence is
    // kept, so numbers do not go back within a run.
    _entries.clear();
    _unacknowledged = 0;
    const QString folder = QFileInfo(_path).path();
    if (!QDir().mkpath(folder)) return QStringLiteral("%1 could not be created.").arg(folder);
    auto file = std::make_unique<QFile>(_path);
    if (!file->open(QIODevice::ReadWrite)) return file->errorString();
    const QByteArray all = file->readAll();
    qint64 position = 0;
    // The end of the last whole record; whatever lies beyond it is cut off below.
    qint64 complete = 0;
    while (position < all.size()) {
        const int line_end = all.indexOf('\n', static_cast<int>(position));
        if (line_end < 0) break;
        const QList<QByteArray> parts =
            all.mid(static_cast<int>(position), line_end - static_cast<int>(position)).split(' ');
        if (parts.size() == 4 && parts.at(0) == "B") {
            Entry entry;
            const std::int64_t sequence = parts.at(1).toLongLong();
            entry.appended_ms = parts.at(2).toLongLong();
            entry.size = parts.at(3).toInt();
            // The payload is skipped by its length, so it may hold newlines. For "B 1 0 3\nabc"
            // the newline is at 7, the payload starts at 8 and the next record at 11; in a file of
            // 10 bytes this record is incomplete and the loop stops.
            entry.offset = line_end + 1;
            if (entry.offset + entry.size > all.size()) break;
            _entries[sequence] = entry;
            ++_unacknowledged;
            _next_sequence = std::max(_next_sequence, sequence + 1);
            position = entry.offset + entry.size;
        } else if (parts.size() == 2 && parts.at(0) == "A") {
            const auto found = _entries.find(parts.at(1).toLongLong());
            // A mark for an unknown or already marked batch is passed over, so that the count
            // drops once per batch.
            if (found != _entries.end() && !found->second.acknowledged) {
                found->second.acknowledged = true;
                --_unacknowledged;
            }
            position = line_end + 1;
        } else {
            break;
        }
        complete = position;
    }
    // A record cut short by a crash goes, so that the next append starts on a record boundary.
    if (complete < all.size() && !file->resize(complete)) return file->errorString();
    _file = std::move(file);
    return std::nullopt;
}

std::optional<QString> PairSpool::_write(const QByteArray& bytes) {
    if (!_file) return QStringLiteral("The spool is not open.");
    // payload() moves the same file position, so without this seek a write could land in the
    // middle of older records.
    _file->seek(_file->size());
    if (_file->write(bytes) != bytes.size() || !_file->flush()) return _file->errorString();
    return std::nullopt;
}

std::optional<QString> PairSpool::append(std::int64_t sequence, const QByteArray& payload,
                                         std::int64_t now_ms) {
    if (!_file) return QStringLiteral("The spool is not open.");
    const QByteArray line = "B " + QByteArray::number(static_cast<qlonglong>(sequence)) + ' ' +
                            QByteArray::number(static_cast<qlonglong>(now_ms)) + ' ' +
                            QByteArray::number(payload.size()) + '\n';
    // Where the payload will start, taken before writing: in a file of 11 bytes a record line of 8
    // puts it at 19.
    const qint64 offset = _file->size() + line.size();
    if (const auto error = _write(line + payload)) return error;
    // Indexed only after the write succeeded, so a failed append is not reported as held.
    _entries[sequence] = Entry{offset, static_cast<int>(payload.size()), now_ms, false};
    ++_unacknowledged;
    _next_sequence = std::max(_next_sequence, sequence + 1);
    return std::nullopt;
}

void PairSpool::mark_acknowledged(std::int64_t sequence) {
    const auto found = _entries.find(sequence);
    if (found == _entries.end() || found->second.acknowledged) return;
    // Without the mark on disk the batch is merely sent again after a restart, which a
    // collector drops by its sequence number.
    _write("A " + QByteArray::number(static_cast<qlonglong>(sequence)) + '\n');
    found->second.acknowledged = true;
    --_unacknowledged;
}

// Acknowledged batches are served too, until pruned or trimmed. An unknown number or a short read
// gives nothing.
std::optional<QByteArray> PairSpool::payload(std::int64_t sequence) {
    const auto found = _entries.find(sequence);
    if (found == _entries.end() || !_file) return std::nullopt;
    if (!_file->seek(found->second.offset)) return std::nullopt;
    const QByteArray bytes = _file->read(found->second.size);
    if (bytes.size() != found->second.size) return std::nullopt;
    return bytes;
}

std::vector<std::int64_t> PairSpool::unacknowledged() const {
    std::vector<std::int64_t> sequences;
    // The map is ordered by sequence number, which gives the ascending order.
    for (const auto& [sequence, entry] : _entries) {
        if (!entry.acknowledged) sequences.push_back(sequence);
    }
    return sequences;
}

std::optional<QString> PairSpool::prune(std::int64_t now_ms, std::int64_t keep_ms) {
    if (_entries.empty() || !_file) return std::nullopt;
    // The newest batch stays, so that a later run goes on from its sequence number.
    const std::int64_t newest = _entries.rbegin()->first;
    const auto expired = [&](std::int64_t sequence, const Entry& entry) {
        // With now_ms 10000 and keep_ms 3000, an acknowledged batch appended at 6999 has expired
        // and one from 7000 stays.
        return sequence != newest && entry.acknowledged && entry.appended_ms < now_ms - keep_ms;
    };
    // The rewrite copies what stays: it waits until at least as much would go, so that each
    // byte is copied about once however often pruning is asked for.
    qint64 expired_bytes = 0;
    qint64 kept_bytes = 0;
    for (const auto& [sequence, entry] : _entries) {
        (expired(sequence, entry) ? expired_bytes : kept_bytes) += entry.size;
    }
    // Counts payload bytes only: 600 expired against 700 kept waits, 700 against 700 rewrites.
    if (expired_bytes == 0 || expired_bytes < kept_bytes) return std::nullopt;
    return _rewrite(expired);
}

qint64 PairSpool::size() const { return _file ? _file->size() : 0; }

qint64 PairSpool::_record_size(std::int64_t sequence, const Entry& entry) {
    // "B <sequence> <ms> <bytes>\n" and "A <sequence>\n": a close estimate is enough.
    static constexpr qint64 RECORD_LINES = 40;
    // The sequence number stands in both lines, so its digits count twice: batch 12 with 100 bytes
    // gives 100 + 40 + 4 = 144.
    return entry.size + RECORD_LINES +
           2 * QByteArray::number(static_cast<qlonglong>(sequence)).size();
}

std::optional<QString> PairSpool::trim(qint64 max_bytes, Trimmed* trimmed) {
    *trimmed = Trimmed();
    // The real file size decides whether to trim; the estimates below only decide how much goes.
    if (_entries.empty() || !_file || size() <= max_bytes) return std::nullopt;
    qint64 total = 0;
    for (const auto& [sequence, entry] : _entries) total += _record_size(sequence, entry);
    const qint64 target = max_bytes / 2;
    const std::int64_t newest = _entries.rbegin()->first;
    std::set<std::int64_t> removed;
    // Acknowledged batches first, then those the broker never had, each oldest first.
    for (const bool acknowledged : {true, false}) {
        for (const auto& [sequence, entry] : _entries) {
            // With max_bytes 1000, removal stops once the estimate is 500 or less. The second pass
            // then ends at once, so unacknowledged batches go only if the acknowledged ones were
            // not enough.
            if (total <= target) break;
            if (sequence == newest || entry.acknowledged != acknowledged) continue;
            removed.insert(sequence);
            total -= _record_size(sequence, entry);
            ++(acknowledged ? trimmed->acknowledged : trimmed->unacknowledged);
        }
    }
    if (removed.empty()) return std::nullopt;
    return _rewrite(
        [&removed](std::int64_t sequence, const Entry&) { return removed.count(sequence) > 0; });
}

std::optional<QString> PairSpool::_rewrite(
    const std::function<bool(std::int64_t sequence, const Entry& entry)>& removed) {
    // Writes to a temporary file that commit() renames over the spool, so a crash before that
    // leaves the old file whole.
    QSaveFile out(_path);
    if (!out.open(QIODevice::WriteOnly)) return out.errorString();
    std::map<std::int64_t, Entry> kept;
    qint64 size = 0;
    for (const auto& [sequence, entry] : _entries) {
        if (removed(sequence, entry)) continue;
        const auto bytes = payload(sequence);
        if (!bytes) continue;
        QByteArray record = "B " + QByteArray::number(static_cast<qlonglong>(sequence)) + ' ' +
                            QByteArray::number(static_cast<qlonglong>(entry.appended_ms)) + ' ' +
                            QByteArray::number(bytes->size()) + '\n';
        Entry moved = entry;
        // Offsets are worked out for the new file, where size is the bytes written so far.
        moved.offset = size + record.size();
        record += *bytes;
        if (entry.acknowledged) {
            record += "A " + QByteArray::number(static_cast<qlonglong>(sequence)) + '\n';
        }
        out.write(record);
        size += record.size();
        kept[sequence] = moved;
    }
    // Closed only now, because payload() read from it in the loop, and before the commit, because
    // it would go on referring to the replaced file.
    _file.reset();
    if (!out.commit()) {
        const QString error = out.errorString();
        // The old file is still in place, so reading it again restores a usable spool.
        open();
        return error;
    }
    // Taken over only after the commit, since the new offsets fit only the new file.
    _entries = std::move(kept);
    _unacknowledged = 0;
    for (const auto& [sequence, entry] : _entries) {
        if (!entry.acknowledged) ++_unacknowledged;
    }
    auto file = std::make_unique<QFile>(_path);
    if (!file->open(QIODevice::ReadWrite)) return file->errorString();
    _file = std::move(file);
    return std::nullopt;
}
