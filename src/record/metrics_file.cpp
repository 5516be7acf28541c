/*
 * Renders a snapshot of the recorder's figures as Prometheus text and replaces the metrics file
 * with it. start(), the timer and stop() all go through _write(), which asks the source for fresh
 * figures, formats them with text() and commits the result. A failed write costs only that update,
 * since the next one starts from scratch.
 */
#include "metrics_file.h"

#include <QSaveFile>
#include <utility>

#include "sensor_id.h"

namespace {

// Each state listed here gets its own sample per sensor; a state missing from the list would never
// be reported.
constexpr StreamHealth STREAM_HEALTH_STATES[] = {StreamHealth::checking, StreamHealth::valid,
                                                 StreamHealth::silent, StreamHealth::garbled,
                                                 StreamHealth::unrecognized};

// A label value with backslash, double quote and line feed escaped, as the format asks.
QString label_value(const QString& text) {
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            escaped += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('"')) {
            escaped += QStringLiteral("\\\"");
        } else if (c == QLatin1Char('\n')) {
            escaped += QStringLiteral("\\n");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// 17 significant digits are enough for a double to be read back unchanged.
QString number(double value) { return QString::number(value, 'g', 17); }

class Writer {
public:
    // Also sets the name that the following sample() calls use, so a family's samples must come
    // before the next family.
    void family(const char* name, const char* type, const char* help) {
        _name = QLatin1String(name);
        _text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                     .arg(_name, QLatin1String(help), QLatin1String(type));
    }
    void sample(const QString& value, const QString& labels = QString()) {
        _text += _name;
        if (!labels.isEmpty()) _text += QLatin1Char('{') + labels + QLatin1Char('}');
        _text += QLatin1Char(' ') + value + QLatin1Char('\n');
    }
    const QString& text() const { return _text; }

private:
    QString _name;
    QString _text;
};

QString flag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

MetricsFile::MetricsFile(QString path, TimerSource& timers, Source source)
    : _path(std::move(path)), _source(std::move(source)) {
    _timer = timers.create_timer(QLatin1String(WRITE_TIMER), WRITE_INTERVAL_MS, false,
                                 [this] { _write(); });
}

void MetricsFile::start() {
    // Written at once, so that the file does not lag a whole interval behind the start.
    _write();
    _timer->start();
}

void MetricsFile::stop() {
    // Stopped first, so that the write below is the last one.
    _timer->stop();
    _write();
}

void MetricsFile::_write() {
    QSaveFile file(_path);
    const QByteArray bytes = text(_source()).toUtf8();
    // The steps run in order and stop at the first failure. Without a successful commit() the old
    // file stays in place; a short write counts as a failure, too.
    const bool written =
        file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (written) {
        _error_reported = false;
        return;
    }
    // Without a handler the failure is not marked as reported, so a handler set later still hears
    // of it.
    if (_error_reported || !_on_error) return;
    _error_reported = true;
    _on_error(QStringLiteral("%1: %2").arg(_path, file.errorString()));
}

QString MetricsFile::text(const RecorderMetrics& metrics) {
    Writer w;
    w.family("vantrel_pairs_written_total", "counter",
             "Exact timestamp pairs written since the recorder started.");
    w.sample(QString::number(metrics.pairs_written));
    w.family("vantrel_interruptions_total", "counter",
             "Spells without pairs longer than the stall threshold, ended since the recorder "
             "started.");
    w.sample(QString::number(metrics.interruptions));
    w.family("vantrel_seconds_without_pairs_total", "counter",
             "Seconds in spells without pairs since the recorder started.");
    w.sample(number(metrics.seconds_without_pairs));
    w.family("vantrel_gate_open", "gauge", "1 while the gradiometer gate lets pairs be recorded.");
    w.sample(flag(metrics.gate_open));
    w.family("vantrel_timing_ok", "gauge", "1 while the timestamp sync monitor says TIMING OK.");
    w.sample(flag(metrics.timing_ok));
    w.family("vantrel_disk_free_bytes", "gauge", "Bytes free on the file system of the recording.");
    // With the free space unknown the family has no sample, which a reader can tell from a disk
    // with 0 bytes free.
    if (metrics.disk_free_bytes) w.sample(QString::number(*metrics.disk_free_bytes));
    w.family("vantrel_sensor_connected", "gauge", "1 while the sensor's port is open.");
    for (const SensorId id : BOTH_SENSORS) {
        w.sample(flag(metrics.sensors[sensor_index(id)].connected),
                 QStringLiteral("sensor=\"%1\"").arg(sensor_letter(id)));
    }
    w.family("vantrel_sensor_stream_health", "gauge",
             "The health of the sensor's data stream: 1 for its current state, 0 for the others.");
    for (const SensorId id : BOTH_SENSORS) {
        const std::optional<StreamHealth>& health = metrics.sensors[sensor_index(id)].stream_health;
        for (const StreamHealth state : STREAM_HEALTH_STATES) {
            // An empty health equals no state, so a sensor whose health is not known yet gets 0 in
            // all its samples. A valid one gets 1 for that state and 0 for the other four.
            w.sample(flag(health == state), QStringLiteral("sensor=\"%1\",state=\"%2\"")
                                                .arg(sensor_letter(id), to_text(state)));
        }
    }
    w.family("vantrel_recording_info", "gauge", "The file being recorded.");
    if (!metrics.recording_file.isEmpty()) {
        // The file name is free text and needs escaping: a"b.csv becomes a\"b.csv.
        w.sample(QStringLiteral("1"),
                 QStringLiteral("file=\"%1\"").arg(label_value(metrics.recording_file)));
    }
    return w.text();
}
