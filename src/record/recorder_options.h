#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

#include "broker_security.h"
#include "file_period.h"
#include "sensor_id.h"
#include "station_protocol.h"

// How a run of the recorder ended, as its exit status.
enum class RecorderExit {
    success = 0,
    bad_arguments = 2,
    sensor_error = 3,  // a port could not be opened, a sensor did not answer or was lost
    sync_failure = 4,  // the roles could not be set or the timing never became OK
    write_failure = 5,
    // The recording ended as asked, but the broker refused the station or one of its publishes.
    not_published = 6,
};

Q_DECLARE_METATYPE(RecorderExit)

// What the command line asks of the recorder.
struct RecorderOptions {
    static constexpr int DEFAULT_BAUDRATE = 115200;
    static constexpr int DEFAULT_SYNC_TIMEOUT_S = 30;
    // The longest duration its timer can count: over 23 days.
    static constexpr double MAX_DURATION_S = 2.0e6;
    // A smaller spool would be rewritten every few batches.
    static constexpr qint64 MIN_SPOOL_MAX_BYTES = 1024 * 1024;

    QString port_a;
    QString port_b;
    // Two simulated sensors, wired by a sync cable, in place of the ports.
    bool simulate = false;
    int baudrate = DEFAULT_BAUDRATE;
    // Absent: the sensors keep the rate they have.
    std::optional<int> data_rate_ms;
    SensorId master = SensorId::a;
    // The chosen file; empty: a name from the local date and time in the current folder.
    QString out;
    // Replace existing files of the recording instead of refusing to start.
    bool overwrite = false;
    // A new file at each UTC day or hour; a restart continues in a part file.
    SplitPeriod split = SplitPeriod::none;
    // Split files of periods more than this many days before today are removed.
    std::optional<int> keep_days;
    // Free bytes below which the recorder frees space or stops; absent: not watched.
    std::optional<qint64> min_free_bytes;
    // Where the metrics for monitoring go; empty: none are written.
    QString metrics_file;
    // Where the station publishes; absent: nowhere.
    std::optional<station_protocol::BrokerAddress> publish;
    // Absent: the publisher's default.
    std::optional<qint64> spool_keep_ms;
    // Absent: the spool is bounded by the keep time alone.
    std::optional<qint64> spool_max_bytes;
    // TLS files and the credentials file for the broker; read when the run starts.
    BrokerSecurityFiles broker_files;
    // Absent: until stopped by a signal.
    std::optional<double> duration_s;
    int sync_timeout_s = DEFAULT_SYNC_TIMEOUT_S;
    bool quiet = false;
    bool help = false;
    bool version = false;
    // Why the command line was refused; empty when it was not.
    QString error;
};

// arguments include the program name, as in argv.
RecorderOptions parse_recorder_options(const QStringList& arguments);
// The text --help prints, with the exit codes.
QString recorder_usage();
