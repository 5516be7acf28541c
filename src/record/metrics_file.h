#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "recorder_metrics.h"
#include "timer_source.h"

// Writes the recorder's metrics in the Prometheus text format, as node exporter's textfile
// collector reads them, every WRITE_INTERVAL_MS and once more at the end. Each write goes to a
// temporary file that is then renamed over the old one, so a reader never sees half a file.
class MetricsFile {
public:
    using Source = std::function<RecorderMetrics()>;
    using ErrorHandler = std::function<void(const QString& error)>;

    static constexpr int WRITE_INTERVAL_MS = 10000;
    static constexpr char WRITE_TIMER[] = "metrics_write";

    // The timers must outlive this object.
    MetricsFile(QString path, TimerSource& timers, Source source);

    // Writes now and then every WRITE_INTERVAL_MS.
    void start();
    // Writes a last time and stops.
    void stop();
    // A failed write is reported once, until a write succeeds again.
    void set_error_handler(ErrorHandler handler) { _on_error = std::move(handler); }
    const QString& path() const { return _path; }

    // The whole exposition text of one set of metrics.
    static QString text(const RecorderMetrics& metrics);

private:
    void _write();

    QString _path;
    Source _source;
    ErrorHandler _on_error;
    bool _error_reported = false;
    std::unique_ptr<ControllerTimer> _timer;
};
