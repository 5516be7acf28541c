#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "broker_security.h"
#include "pair_spool.h"
#include "station_protocol.h"

class MqttClient;
class QTimer;

// Publishes a station's recording through an MQTT broker: the exact pairs in batches of about
// BATCH_INTERVAL_MS, each appended to the spool beside the recording before it is published,
// the station's state, its meta data and its events. The broker may come and go: the
// recording never waits for it, and what it did not acknowledge is published again in order
// after each reconnect. A broker that refuses the station (its credentials, its certificate, or
// a publish by its access rules) is a final answer: the recording goes on, unpublished, and the
// station says so. GUI thread only.
class StationPublisher : public QObject {
    Q_OBJECT
public:
    static constexpr int BATCH_INTERVAL_MS = 100;
    static constexpr int MAX_IN_FLIGHT = 64;
    static constexpr int PRUNE_INTERVAL_MS = 60 * 1000;
    // At the end of a run unacknowledged batches get this long to reach the broker.
    static constexpr int FINISH_TIMEOUT_MS = 30 * 1000;
    static constexpr std::int64_t DEFAULT_SPOOL_KEEP_MS = 24LL * 3600 * 1000;
    // The most batches one resend request brings back.
    static constexpr std::int64_t MAX_RESEND_BATCHES = 100000;

    struct Settings {
        station_protocol::BrokerAddress address;
        QString spool_path;
        std::int64_t spool_keep_ms = DEFAULT_SPOOL_KEEP_MS;
        BrokerSecurity security;
        // Absent: the spool is bounded by the keep time alone.
        std::optional<qint64> spool_max_bytes;
    };
    // The station's set-up for the meta message, asked for whenever it is published.
    using SetupSource = std::function<station_protocol::Meta()>;

    StationPublisher(Settings settings, SetupSource setup, QObject* parent = nullptr);
    ~StationPublisher() override;

    // The spool beside a recording of the chosen path.
    static QString spool_path(const QString& recording_path);

    // Opens the spool and starts connecting once the event loop runs; the error is the spool's.
    std::optional<QString> start();
    // A new file of the recording: its header is read from the file.
    void file_started(const QString& path);
    // One row exactly as written to the file, with its line end.
    void add_row(const char* row, std::size_t size);
    // Bytes written to a session log of the recording, exactly as written: they travel in the
    // batches, so that a collector's copy of the log is as complete as its recording.
    void add_log_bytes(const QString& path, const QByteArray& bytes);
    void publish_event(const QString& text);
    // The progress line, for those who watch the station live; never spooled.
    void publish_progress(const QString& line);
    // Batches not yet acknowledged by the broker.
    int waiting() const { return _spool.unacknowledged_count(); }
    // Why the broker refused what the station publishes; absent while it has not.
    const std::optional<QString>& refusal() const { return _refusal; }
    // Publishes the last batch, waits for the acknowledgements up to FINISH_TIMEOUT_MS, says
    // offline and disconnects; then done runs.
    void finish(std::function<void()> done);

signals:
    // For the operator's log.
    void note(const QString& text);
    // The broker refused the station or one of its publishes, for the first time.
    void refused(const QString& reason);

private:
    void _cut_batch();
    void _on_connected(bool connected);
    void _on_published(int message_id, bool accepted, int reason_code);
    void _on_message(const QString& topic, const QByteArray& payload);
    void _drain();
    void _publish_meta();
    void _check_finished();
    void _end();
    void _refuse(const QString& reason);
    // Sheds the spool's oldest batches past --spool-max, and says so.
    void _bound_spool();

    const Settings _settings;
    const SetupSource _setup;
    PairSpool _spool;
    MqttClient* _client = nullptr;    // Qt child
    QTimer* _batch_timer = nullptr;   // Qt child
    QTimer* _prune_timer = nullptr;   // Qt child
    QTimer* _finish_timer = nullptr;  // Qt child
    QString _file;
    QByteArray _header;
    std::int64_t _file_first_sequence = 0;
    // Counted here as well, so that numbers go on while the spool cannot be written.
    std::int64_t _next_sequence = 1;
    QByteArray _rows;
    std::vector<station_protocol::LogChunk> _log;
    // Batches to publish, in sequence order, and those the broker has not yet acknowledged.
    std::set<std::int64_t> _pending;
    std::map<int, std::int64_t> _in_flight;
    bool _spool_failure_noted = false;
    std::optional<QString> _refusal;
    std::function<void()> _done;
};
