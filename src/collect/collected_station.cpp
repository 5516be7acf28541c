/*
 * Rebuilds one station's recordings and session logs from numbered batches that may arrive out of
 * order, twice or not at all. on_batch and on_gone park what arrives in _held and _gone, and
 * _advance works through both from _next, the first number not yet dealt with, so the files grow
 * in sequence order. missing names the hole that holds it up. Progress is kept in a state file,
 * which open reads back; open comes before the other calls, as it also creates the folder.
 */
#include "collected_station.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "csv_text.h"

namespace sp = station_protocol;

CollectedStation::CollectedStation(QString folder, QString station, Log log)
    : _folder(std::move(folder)), _station(std::move(station)), _log(std::move(log)) {}

// Returns the reason for a failure and nullopt on success. A folder without a state file is a
// first run: _next stays unset until on_meta gives the first number.
std::optional<QString> CollectedStation::open() {
    if (!QDir().mkpath(_folder)) return QStringLiteral("%1 could not be created.").arg(_folder);
    QFile state(QDir(_folder).filePath(QLatin1String(STATE_FILE)));
    if (!state.exists()) return std::nullopt;
    if (!state.open(QIODevice::ReadOnly)) return state.errorString();
    // Key and value are split at the first space, so "file run 1.csv" keeps the whole name "run
    // 1.csv".
    for (const QByteArray& line : state.readAll().split('\n')) {
        const int space = line.indexOf(' ');
        if (space <= 0) continue;
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        if (key == "next") _next = value.toLongLong();
        if (key == "file") _file = QString::fromUtf8(value);
        if (key == "size") _file_size = value.toLongLong();
        if (key == "log") _log_file = QString::fromUtf8(value);
        if (key == "log_size") _log_size = value.toLongLong();
    }
    // Rows and events written after the state was last saved come again from the station.
    for (const auto& [file, size] :
         {std::make_pair(_file, _file_size), std::make_pair(_log_file, _log_size)}) {
        if (file.isEmpty()) continue;
        QFile data(QDir(_folder).filePath(file));
        // Only a longer file is cut: 1500 bytes with 1200 noted go back to 1200. On a shorter one
        // resize() would append zero bytes.
        if (data.exists() && data.size() > size && !data.resize(size)) return data.errorString();
    }
    return std::nullopt;
}

// A position loaded from the state file wins over the station's. Batches that came before the
// first meta wait in _held and get their turn here.
void CollectedStation::on_meta(const sp::Meta& meta) {
    if (!_next) {
        _next = meta.first_sequence;
        _advance();
    }
}

bool CollectedStation::on_batch(const sp::Batch& batch) {
    if (_next && batch.sequence < *_next) return true;
    // Another copy of a held batch takes no new room. With _next at 10 and 14 the lowest held,
    // batch 20 arriving at the limit marks 10 to 13 as gone, and _advance goes on from 14.
    if (static_cast<int>(_held.size()) >= MAX_HELD && !_held.count(batch.sequence)) {
        // Past this the hole will not be filled: it is given up as a gap.
        if (_next) _gone[*_next] = _held.begin()->first - 1;
    }
    _held.emplace(batch.sequence, batch);
    return _advance();
}

bool CollectedStation::on_gone(const sp::Gone& gone) {
    if (_next && gone.last < *_next) return true;
    // With _next at 10, a report of 7 to 12 becomes 10 to 12; another range with the same start is
    // merged by keeping the later end.
    const std::int64_t first = _next ? std::max(gone.first, *_next) : gone.first;
    _gone[first] = std::max(_gone.count(first) ? _gone[first] : gone.last, gone.last);
    return _advance();
}

// With _next at 10, batch 20 held and 15 to 17 known as gone, this asks for 10 to 14; 18 to 19
// follow once _advance has passed the gone range. With nothing held, no hole can be seen.
std::optional<sp::ResendRequest> CollectedStation::missing() const {
    if (!_next || _held.empty() || _held.begin()->first <= *_next) return std::nullopt;
    std::int64_t last = _held.begin()->first - 1;
    const auto gone = _gone.upper_bound(*_next);
    if (gone != _gone.end()) last = std::min(last, gone->first - 1);
    return sp::ResendRequest{*_next, last};
}

bool CollectedStation::_advance() {
    if (!_next) return true;
    bool changed = false;
    // Each pass drops what lies below _next, then takes the batch at _next or a gone range
    // covering it, and stops when there is neither. A failed write returns before _next moves.
    while (true) {
        while (!_held.empty() && _held.begin()->first < *_next) _held.erase(_held.begin());
        while (!_gone.empty() && _gone.begin()->second < *_next) _gone.erase(_gone.begin());
        if (!_held.empty() && _held.begin()->first == *_next) {
            if (!_write(_held.begin()->second)) return false;
            _held.erase(_held.begin());
            *_next += 1;
            changed = true;
        } else if (!_gone.empty() && _gone.begin()->first <= *_next) {
            const std::int64_t last = _gone.begin()->second;
            if (!_write_gap(*_next, last)) return false;
            _next = last + 1;
            changed = true;
        } else {
            break;
        }
    }
    // Saved after the data, so a crash in between leaves a file longer than noted, which open cuts
    // back; the other order could skip rows that were never written.
    return !changed || _save_state();
}

bool CollectedStation::_append(const QString& name, const QByteArray& bytes, qint64* size) {
    QFile file(QDir(_folder).filePath(name));
    // flush() is part of the check because buffered bytes may meet a full disk only then.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        _log(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    *size = file.size();
    return true;
}

bool CollectedStation::_write(const sp::Batch& batch) {
    for (const sp::LogChunk& chunk : batch.log) {
        if (!_append(chunk.file, chunk.bytes, &_log_size)) return false;
        _log_file = chunk.file;
    }
    if (batch.rows.isEmpty()) return true;
    QFile file(QDir(_folder).filePath(batch.file));
    const bool fresh = !file.exists() || file.size() == 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        _log(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    QByteArray bytes;
    if (fresh) bytes = batch.header + "\r\n";
    bytes += batch.rows;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        _log(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    _file = batch.file;
    _file_size = file.size();
    return true;
}

bool CollectedStation::_write_gap(std::int64_t first, std::int64_t last) {
    _log(QStringLiteral("%1: batches %2 to %3 are no longer held by the station; their rows are "
                        "missing from %4.")
             .arg(_station)
             .arg(first)
             .arg(last)
             .arg(_file.isEmpty() ? QStringLiteral("the collected files") : _file));
    // The collected session log says it where the events around it are.
    if (!_log_file.isEmpty()) {
        const QString row =
            QStringList{csv_text::utc_time(QDateTime::currentDateTimeUtc()), QStringLiteral("gap"),
                        QString(),
                        csv_text::field(QStringLiteral("batches %1 to %2 are no longer held by the "
                                                       "station; their rows and events are "
                                                       "missing from the collected files")
                                            .arg(first)
                                            .arg(last))}
                .join(QLatin1Char(','));
        if (!_append(_log_file, row.toUtf8() + "\r\n", &_log_size)) return false;
    }
    QFile gaps(QDir(_folder).filePath(QLatin1String(GAPS_FILE)));
    // Asked before opening, which creates the file; afterwards the header line would never be
    // written.
    const bool fresh = !gaps.exists();
    if (!gaps.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    QByteArray bytes;
    if (fresh) bytes = "pc_time_utc,first_sequence,last_sequence,file\r\n";
    bytes += QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ',' +
             QByteArray::number(static_cast<qlonglong>(first)) + ',' +
             QByteArray::number(static_cast<qlonglong>(last)) + ',' + _file.toUtf8() + "\r\n";
    return gaps.write(bytes) == bytes.size();
}

bool CollectedStation::_save_state() {
    // QSaveFile replaces the old state only on commit(), which also fails after a failed write(),
    // so the result of write() needs no check of its own.
    QSaveFile state(QDir(_folder).filePath(QLatin1String(STATE_FILE)));
    if (!state.open(QIODevice::WriteOnly)) return false;
    const QByteArray text = "next " + QByteArray::number(static_cast<qlonglong>(*_next)) +
                            "\nfile " + _file.toUtf8() + "\nsize " +
                            QByteArray::number(_file_size) + "\nlog " + _log_file.toUtf8() +
                            "\nlog_size " + QByteArray::number(_log_size) + '\n';
    state.write(text);
    if (!state.commit()) {
        _log(QStringLiteral("%1: %2").arg(state.fileName(), state.errorString()));
        return false;
    }
    return true;
}
