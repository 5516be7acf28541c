/*
 * Rows and session log bytes gather in memory until a timer cuts them into a numbered batch. The
 * batch goes to the spool first, then its number enters _pending; _drain moves numbers from there
 * to _in_flight as it publishes, and the broker's answer marks them acknowledged in the spool and
 * lets the next ones out. A reconnect refills _pending with what the spool still has
 * unacknowledged. start comes first because it sets the numbering, and file_started comes before a
 * file's rows because each batch carries the current file name and header.
 */
#include "station_publisher.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "csv_recorder.h"
#include "mqtt_client.h"
#include "session_log.h"

namespace sp = station_protocol;

namespace {

std::int64_t now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

StationPublisher::StationPublisher(Settings settings, SetupSource setup, QObject* parent)
    : QObject(parent),
      _settings(std::move(settings)),
      _setup(std::move(setup)),
      _spool(_settings.spool_path) {
    const QString station = _settings.address.station;
    MqttClient::Settings client;
    client.host = _settings.address.host;
    client.port = _settings.address.port;
    client.client_id = QStringLiteral("vantrel-station-%1").arg(station);
    // The broker publishes this retained message itself when the connection is lost without a
    // clean disconnect. _on_connected overwrites the retained state with ONLINE, and _end sends
    // OFFLINE explicitly because a clean disconnect discards the will.
    client.will_topic = sp::topic(station, sp::STATE);
    client.will_payload = sp::OFFLINE;
    client.will_retain = true;
    client.security = _settings.security;
    _client = new MqttClient(client, this);
    _client->subscribe(sp::topic(station, sp::RESEND));
    connect(_client, &MqttClient::connected_changed, this,
            [this](bool connected) { _on_connected(connected); });
    connect(_client, &MqttClient::published, this,
            [this](int id, bool accepted, int reason) { _on_published(id, accepted, reason); });
    connect(
        _client, &MqttClient::message, this,
        [this](const QString& topic, const QByteArray& payload) { _on_message(topic, payload); });
    connect(_client, &MqttClient::refused, this, [this](const QString& reason, bool final) {
        if (final) {
            _refuse(QStringLiteral("the connection to the broker was refused: %1").arg(reason));
        } else {
            emit note(QStringLiteral("The broker refused the connection: %1.").arg(reason));
        }
    });
    _batch_timer = new QTimer(this);
    _batch_timer->setInterval(BATCH_INTERVAL_MS);
    connect(_batch_timer, &QTimer::timeout, this, [this] { _cut_batch(); });
    _prune_timer = new QTimer(this);
    _prune_timer->setInterval(PRUNE_INTERVAL_MS);
    connect(_prune_timer, &QTimer::timeout, this, [this] {
        if (const auto error = _spool.prune(now_ms(), _settings.spool_keep_ms)) {
            emit note(QStringLiteral("The spool could not be pruned: %1").arg(*error));
        }
    });
    _finish_timer = new QTimer(this);
    _finish_timer->setSingleShot(true);
    connect(_finish_timer, &QTimer::timeout, this, [this] {
        emit note(QStringLiteral("%1 batches were not acknowledged by the broker; they stay in "
                                 "the spool for the next run.")
                      .arg(_spool.unacknowledged_count()));
        _end();
    });
}

StationPublisher::~StationPublisher() = default;

QString StationPublisher::spool_path(const QString& recording_path) {
    QString base = CSVRecorder::output_path(recording_path);
    if (base.endsWith(QLatin1String(".csv"))) base.chop(4);
    return base + QStringLiteral("_spool.dat");
}

std::optional<QString> StationPublisher::start() {
    if (const auto error = _spool.open()) return error;
    if (const auto error = _spool.prune(now_ms(), _settings.spool_keep_ms)) return error;
    // Numbering goes on from the spool, because acknowledgements and resend requests name batches
    // by sequence alone.
    _next_sequence = _spool.next_sequence();
    _batch_timer->start();
    _prune_timer->start();
    // From the event loop: a refusal at the first attempt then reaches whoever listens.
    QTimer::singleShot(0, _client, [this] { _client->start(); });
    return std::nullopt;
}

void StationPublisher::file_started(const QString& path) {
    // The new file's session log was opened before the file was announced: its first events
    // belong to the file's first batch, where a collector that starts with the file finds them.
    const QString log_name = QFileInfo(SessionLog::path_for(path)).fileName();
    std::vector<sp::LogChunk> new_log;
    while (!_log.empty() && _log.back().file == log_name) {
        new_log.insert(new_log.begin(), std::move(_log.back()));
        _log.pop_back();
    }
    // Must run while _file and _header still describe the old file, whose last rows and log bytes
    // it sends, and while the new file's log chunks are held aside.
    _cut_batch();
    _log = std::move(new_log);
    QFile file(path);
    QByteArray header;
    if (file.open(QIODevice::ReadOnly)) header = file.readLine();
    while (header.endsWith('\n') || header.endsWith('\r')) header.chop(1);
    _file = QFileInfo(path).fileName();
    _header = header;
    // Read after the cut, which may have used a number: if 41 went to the old file's last batch,
    // the new file starts at 42.
    _file_first_sequence = _next_sequence;
    _publish_meta();
}

void StationPublisher::add_row(const char* row, std::size_t size) {
    _rows.append(row, static_cast<int>(size));
}

void StationPublisher::add_log_bytes(const QString& path, const QByteArray& bytes) {
    const QString file = QFileInfo(path).fileName();
    // Bytes join the last chunk only while the file stays the same, so chunks keep the order of
    // writing and a new file's log sits at the end, where file_started looks for it.
    if (_log.empty() || _log.back().file != file) _log.push_back(sp::LogChunk{file, QByteArray()});
    _log.back().bytes += bytes;
}

void StationPublisher::publish_event(const QString& text) {
    _client->publish(sp::topic(_settings.address.station, sp::EVENTS), text.toUtf8(), false);
}

void StationPublisher::publish_progress(const QString& line) {
    _client->publish(sp::topic(_settings.address.station, sp::PROGRESS), line.toUtf8(), false);
}

void StationPublisher::_cut_batch() {
    if (_rows.isEmpty() && _log.empty()) return;
    sp::Batch batch;
    batch.station = _settings.address.station;
    // The number is used up even if the spool then fails, so each batch cut in this run has its
    // own.
    batch.sequence = _next_sequence++;
    batch.file = _file;
    batch.header = _header;
    batch.rows = _rows;
    batch.log = std::move(_log);
    _rows.clear();
    _log.clear();
    const QByteArray payload = sp::encode(batch);
    if (const auto error = _spool.append(batch.sequence, payload, now_ms())) {
        if (!_spool_failure_noted) {
            emit note(QStringLiteral("The spool could not be written (%1); batches are published "
                                     "without it and are lost while the broker is away.")
                          .arg(*error));
            _spool_failure_noted = true;
        }
        // The message id is not kept, so _on_published ignores the answer and this batch is not
        // sent again after a reconnect.
        _client->publish(sp::topic(batch.station, sp::PAIRS), payload, false);
        return;
    }
    _pending.insert(batch.sequence);
    // Trimming may remove batches whose numbers are still in _pending; _drain finds no payload for
    // them and passes over them.
    _bound_spool();
    _drain();
}

void StationPublisher::_bound_spool() {
    if (!_settings.spool_max_bytes) return;
    PairSpool::Trimmed trimmed;
    const auto error = _spool.trim(*_settings.spool_max_bytes, &trimmed);
    if (error) {
        emit note(QStringLiteral("The spool could not be trimmed to --spool-max: %1").arg(*error));
        return;
    }
    if (trimmed.acknowledged == 0 && trimmed.unacknowledged == 0) return;
    const QString text = QStringLiteral(
                             "The spool reached --spool-max (%1 bytes): %2 acknowledged and %3 "
                             "unacknowledged batches were removed, the oldest first; the recording "
                             "itself is complete.")
                             .arg(*_settings.spool_max_bytes)
                             .arg(trimmed.acknowledged)
                             .arg(trimmed.unacknowledged);
    emit note(text);
    publish_event(text);
}

void StationPublisher::_on_connected(bool connected) {
    // Answers from the old connection are no longer awaited. Its batches stay unacknowledged in
    // the spool, so if 5 and 6 were in flight when the link dropped, both are queued again on the
    // reconnect and may reach a collector twice.
    _in_flight.clear();
    if (!connected && _done) return;  // the end of the run, not an outage
    if (!connected) {
        emit note(QStringLiteral("The broker is out of reach; batches wait in the spool."));
        return;
    }
    emit note(QStringLiteral("Connected to the broker at %1:%2.")
                  .arg(_settings.address.host)
                  .arg(_settings.address.port));
    _client->publish(sp::topic(_settings.address.station, sp::STATE), sp::ONLINE, true);
    _publish_meta();
    for (const std::int64_t sequence : _spool.unacknowledged()) _pending.insert(sequence);
    _drain();
}

// The set-up source may be empty, and the fields set after it override whatever it returned. The
// message is retained, so a collector that subscribes later still gets the current file and its
// first sequence.
void StationPublisher::_publish_meta() {
    if (_file.isEmpty()) return;
    sp::Meta meta = _setup ? _setup() : sp::Meta();
    meta.station = _settings.address.station;
    meta.file = _file;
    meta.header = _header;
    meta.first_sequence = _file_first_sequence;
    _client->publish(sp::topic(meta.station, sp::META), sp::encode(meta), true);
}

// Sends the lowest numbers first and keeps at most MAX_IN_FLIGHT awaiting an answer. With 100
// pending, up to 64 go out at once and each answer lets one more follow through _on_published.
void StationPublisher::_drain() {
    const QString topic = sp::topic(_settings.address.station, sp::PAIRS);
    while (_client->connected() && !_pending.empty() &&
           static_cast<int>(_in_flight.size()) < MAX_IN_FLIGHT) {
        const std::int64_t sequence = *_pending.begin();
        _pending.erase(_pending.begin());
        const auto payload = _spool.payload(sequence);
        if (!payload) continue;
        const auto id = _client->publish(topic, *payload, false);
        // Without an id no answer could be matched, so the number goes back and the loop stops,
        // since trying again at once could spin. A later batch, answer or reconnect calls _drain
        // again.
        if (!id) {
            _pending.insert(sequence);
            break;
        }
        _in_flight[*id] = sequence;
    }
    _check_finished();
}

void StationPublisher::_on_published(int message_id, bool accepted, int reason_code) {
    const auto found = _in_flight.find(message_id);
    if (found == _in_flight.end()) return;
    const std::int64_t sequence = found->second;
    _in_flight.erase(found);
    if (!accepted) {
        _refuse(QStringLiteral("the broker refused batch %1 on %2: %3 (reason code %4)")
                    .arg(sequence)
                    .arg(sp::topic(_settings.address.station, sp::PAIRS),
                         MqttClient::reason_text(reason_code))
                    .arg(reason_code));
    }
    // A refused batch is not sent again: the broker would refuse it again.
    _spool.mark_acknowledged(sequence);
    _drain();
}

// Queues again what the spool still holds, acknowledged or not, and reports each run of missing
// numbers as one Gone message. If 10 to 20 are asked for, the next sequence is 19 and the spool
// lacks 13 and 14, then 10 to 12 and 15 to 18 are queued and 13 to 14 is reported gone. Numbers
// not yet given out are left unanswered.
void StationPublisher::_on_message(const QString& topic, const QByteArray& payload) {
    if (topic != sp::topic(_settings.address.station, sp::RESEND)) return;
    const auto request = sp::decode_resend(payload);
    if (!request) return;
    const std::int64_t last =
        std::min({request->last, _spool.next_sequence() - 1, request->first + MAX_RESEND_BATCHES});
    std::optional<std::int64_t> gone_from;
    const auto report_gone = [this](std::int64_t first, std::int64_t last_gone) {
        _client->publish(sp::topic(_settings.address.station, sp::PAIRS),
                         sp::encode(sp::Gone{_settings.address.station, first, last_gone}), false);
    };
    for (std::int64_t sequence = request->first; sequence <= last; ++sequence) {
        if (_spool.holds(sequence)) {
            if (gone_from) report_gone(*gone_from, sequence - 1);
            gone_from.reset();
            _pending.insert(sequence);
        } else if (!gone_from) {
            gone_from = sequence;
        }
    }
    if (gone_from) report_gone(*gone_from, last);
    _drain();
}

void StationPublisher::_refuse(const QString& reason) {
    if (_refusal) return;
    // Set before the signals, so that a slot reading refusal() sees the reason and a nested call
    // returns above.
    _refusal = reason;
    emit note(QStringLiteral("Not published: %1; the recording goes on locally.").arg(reason));
    emit refused(reason);
    _check_finished();
}

void StationPublisher::finish(std::function<void()> done) {
    // Set first, because _check_finished, which _cut_batch can reach through _drain, does nothing
    // without it. With nothing outstanding, done runs before finish returns.
    _done = std::move(done);
    _cut_batch();
    _batch_timer->stop();
    _finish_timer->start(FINISH_TIMEOUT_MS);
    _check_finished();
}

// Both counts are needed: a batch asked for again may already be acknowledged and then shows up
// only in _pending.
void StationPublisher::_check_finished() {
    // A broker that refused the station will not take the rest either.
    if (_done &&
        ((_spool.unacknowledged_count() == 0 && _pending.empty()) || _client->refused_for_good())) {
        _end();
    }
}

void StationPublisher::_end() {
    if (!_done) return;
    _finish_timer->stop();
    _client->publish(sp::topic(_settings.address.station, sp::STATE), sp::OFFLINE, true);
    _client->disconnect_cleanly();
    // Taken only after the disconnect, so that an _on_connected(false) during it still sees _done
    // and reports no outage. The member is emptied before the callback runs, so a nested call
    // stops at the check above.
    const auto done = std::move(_done);
    _done = nullptr;
    done();
}
