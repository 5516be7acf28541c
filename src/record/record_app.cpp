/*
 * Runs the command-line recorder from its arguments to its exit code. Options are checked first,
 * then become the recorder's settings, and the recorder's signals are wired to the terminal, the
 * service manager, the metrics file and, when asked for, the station publisher. Recording itself
 * starts only inside the event loop. A stop signal just asks the recorder to stop; the finished
 * signal then closes the other parts and ends the loop, after the publisher has had its turn. The
 * objects live on this one stack frame and the callbacks refer to them, so their order of
 * declaration matters.
 */
#include "record_app.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

#include "demo_sensors.h"
#include "gradiometer_session.h"
#include "metrics_file.h"
#include "monotonic_clock.h"
#include "recorder_options.h"
#include "sensor_states.h"
#include "serial_connection.h"
#include "service_notifier.h"
#include "station_publisher.h"
#include "stop_signals.h"
#include "timer_source.h"
#include "unattended_recorder.h"
#include "version.h"

namespace {

// Flushed at once, so that a line reaches a pipe or log file when it is printed and not when a
// buffer fills.
void print_line(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

// The window's default name for a new recording, in the current folder.
QString default_selected_path() {
    // The quoted parts are literal text and the rest is local time: 2 January 2026 at 03:04:05
    // gives norv_recording_20260102_030405.csv.
    return QDateTime::currentDateTime().toString(
        QStringLiteral("'norv_recording_'yyyyMMdd_HHmmss'.csv'"));
}

// The set-up the station's meta message carries, as the sensors last reported it.
station_protocol::Meta station_setup(const UnattendedRecorder& recorder) {
    // Fills in only what the recorder knows of the sensors; station, file, header and
    // first_sequence keep their defaults here.
    const SensorSnapshot& a = recorder.session().sensor(SensorId::a);
    const SensorSnapshot& b = recorder.session().sensor(SensorId::b);
    station_protocol::Meta meta;
    // The header's serial numbers: the session's view of the sensors does not carry them.
    meta.serial_a = recorder.file_serial(SensorId::a).value_or(QString());
    meta.serial_b = recorder.file_serial(SensorId::b).value_or(QString());
    // The rate is taken from sensor A alone and stays empty until A has reported one.
    if (a.data_rate_ms) meta.rate_ms = QString::number(*a.data_rate_ms);
    meta.role_a = to_text(a.sync_role);
    meta.role_b = to_text(b.sync_role);
    meta.version = app_version();
    return meta;
}

}  // namespace

int run_recorder(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const RecorderOptions options = parse_recorder_options(arguments);
    // Errors, help and version are settled before the application object, the sensors or any file
    // is touched. An error wins over --help on the same command line.
    if (!options.error.isEmpty()) {
        print_line(stderr, QStringLiteral("vantrel-record: %1\nTry 'vantrel-record --help' for "
                                          "the options.")
                               .arg(options.error));
        return static_cast<int>(RecorderExit::bad_arguments);
    }
    if (options.help) {
        std::fputs(recorder_usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("vantrel-record (Vantrel) %s\n", APP_VERSION);
        return 0;
    }

    // A closed terminal or pipe on the other end of stderr must not end a recording.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) must fail the write with EFBIG, so that the recording stops
    // through its write-failure path (every complete row kept, the stop logged, exit 5) instead
    // of ending the process mid-row.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-record"));
    QCoreApplication::setApplicationVersion(app_version());
    register_serial_metatypes();

    // Declared ahead of the recorder and therefore destroyed after it, so the simulated ports last
    // as long as the recorder that uses them.
    std::unique_ptr<DemoSensors> demo;
    UnattendedRecorder::Settings settings;
    if (options.simulate) {
        // A data rate given on the command line sets the simulated sensors as well as the
        // recorder's own setting below.
        demo = std::make_unique<DemoSensors>(
            options.data_rate_ms.value_or(DemoSensors::DEFAULT_DATA_RATE_MS));
        if (!demo->start()) {
            print_line(stderr, QStringLiteral("vantrel-record: the simulated sensors could not "
                                              "start: %1")
                                   .arg(demo->error_string()));
            return static_cast<int>(RecorderExit::sensor_error);
        }
        const DemoSensors::PortList ports = demo->ports();
        // A's Sync Out drives B's Sync In.
        settings.port_a = ports.at(0).first;
        settings.port_b = ports.at(1).first;
    } else {
        settings.port_a = options.port_a;
        settings.port_b = options.port_b;
    }
    settings.baudrate = options.baudrate;
    settings.data_rate_ms = options.data_rate_ms;
    settings.master = options.master;
    // Absolute, so that the path printed and logged is the file's wherever the reader stands.
    settings.selected_path =
        QFileInfo(options.out.isEmpty() ? default_selected_path() : options.out).absoluteFilePath();
    settings.split = options.split;
    settings.keep_days = options.keep_days;
    settings.min_free_bytes = options.min_free_bytes;
    // Nobody is there to answer an overwrite question: an earlier night's recording is kept
    // unless the command line says otherwise. Split files are never replaced: a restart
    // continues in a part file.
    const QStringList existing =
        GradiometerSession::existing_recording_files(settings.selected_path);
    // Only a run without a split is refused. The search can find more than one file for the chosen
    // path, and the message names them all.
    if (options.split == SplitPeriod::none && !existing.isEmpty() && !options.overwrite) {
        print_line(stderr, QStringLiteral("vantrel-record: %1 already exists; choose another "
                                          "--out or add --overwrite.")
                               .arg(existing.join(QStringLiteral(" and "))));
        return static_cast<int>(RecorderExit::bad_arguments);
    }
    if (options.duration_s) {
        // Seconds become whole milliseconds, rounded to the nearest: 1.5 gives 1500 and 0.0006
        // gives 1.
        settings.duration_ms = static_cast<int>(std::lround(*options.duration_s * 1000.0));
    }
    settings.sync_timeout_ms = options.sync_timeout_s * 1000;
    std::optional<BrokerSecurity> broker_security;
    if (options.publish) {
        QString error;
        // Loaded before the recorder exists, so that unusable broker files end the run as a bad
        // argument and not in the middle of a recording.
        broker_security = load_broker_security(options.broker_files, options.publish->tls, &error);
        if (!broker_security) {
            print_line(stderr, QStringLiteral("vantrel-record: %1").arg(error));
            return static_cast<int>(RecorderExit::bad_arguments);
        }
    }

    QObject context;
    QtTimerSource timers(&context);
    // Outlives the recorder, which hands it every row.
    std::unique_ptr<StationPublisher> publisher;
    UnattendedRecorder recorder(settings, timers, &monotonic_seconds);
    if (options.publish) {
        StationPublisher::Settings publishing;
        publishing.address = *options.publish;
        // The spool's path follows from the recording's, so a restart with the same --out arrives
        // at the same spool.
        publishing.spool_path = StationPublisher::spool_path(settings.selected_path);
        // Without the option the publisher's own default stays in force.
        if (options.spool_keep_ms) publishing.spool_keep_ms = *options.spool_keep_ms;
        publishing.security = *broker_security;
        publishing.spool_max_bytes = options.spool_max_bytes;
        publisher = std::make_unique<StationPublisher>(
            publishing, [&recorder] { return station_setup(recorder); });
        // Opened before recording begins: a spool that cannot be used ends the run here, with no
        // recording started.
        if (const auto error = publisher->start()) {
            print_line(stderr, QStringLiteral("vantrel-record: the spool %1 could not be opened: "
                                              "%2")
                                   .arg(publishing.spool_path, *error));
            return static_cast<int>(RecorderExit::write_failure);
        }
        // The callbacks below capture this plain pointer by value; the publisher is not replaced
        // during the run, so it stays valid for them.
        StationPublisher* const station = publisher.get();
        recorder.set_row_listener(
            [station](const char* row, std::size_t size) { station->add_row(row, size); });
        recorder.set_session_log_listener([station](const QString& path, const QByteArray& bytes) {
            station->add_log_bytes(path, bytes);
        });
        // Connected before the other recording_started handler for the station below. Qt calls
        // slots in the order of connection, so the publisher knows the new file before a refusal
        // is noted in its log.
        QObject::connect(&recorder, &UnattendedRecorder::recording_started, station,
                         [station](const QString& path) { station->file_started(path); });
        QObject::connect(&recorder, &UnattendedRecorder::event, station,
                         [station](const QString& text) { station->publish_event(text); });
        QObject::connect(station, &StationPublisher::note, station,
                         [&options](const QString& text) {
                             if (!options.quiet) print_line(stderr, text);
                         });
        // Every file of the run says in its session log that it was not published.
        QObject::connect(
            station, &StationPublisher::refused, station,
            [&recorder](const QString& reason) { recorder.note_not_published(reason); });
        // The refused signal covers the file open at that moment; this covers the files started
        // after it, which would otherwise carry no note.
        QObject::connect(&recorder, &UnattendedRecorder::recording_started, station,
                         [station, &recorder](const QString&) {
                             if (station->refusal())
                                 recorder.note_not_published(*station->refusal());
                         });
    }
    StopSignals stop_signals;
    // Written by the finished handler and returned after the loop. The callbacks hold it by
    // reference, which works because app.exec() runs within this function.
    int exit_code = static_cast<int>(RecorderExit::success);
    ServiceNotifier service(timers);
    std::unique_ptr<MetricsFile> metrics;
    if (!options.metrics_file.isEmpty()) {
        // The figures are fetched anew through this callback at each write.
        metrics = std::make_unique<MetricsFile>(QFileInfo(options.metrics_file).absoluteFilePath(),
                                                timers, [&recorder] { return recorder.metrics(); });
        metrics->set_error_handler([](const QString& error) {
            print_line(stderr, QStringLiteral("The metrics file could not be written: %1; the "
                                              "recording goes on.")
                                   .arg(error));
        });
    }

    QObject::connect(&recorder, &UnattendedRecorder::event, &recorder,
                     [&options](const QString& text) {
                         // --quiet silences events and progress, but not errors or the closing
                         // summary.
                         if (!options.quiet) print_line(stderr, text);
                     });
    QObject::connect(
        &recorder, &UnattendedRecorder::progress, &recorder,
        [&options, &service, &publisher](const QString& progress_line) {
            // The line is extended before it goes anywhere, so the service status and the terminal
            // show the same text. Once the broker has refused, the reason is added and the line is
            // no longer published.
            QString line = progress_line;
            if (publisher && publisher->refusal()) {
                line += QStringLiteral(", recorded locally, not published: %1")
                            .arg(*publisher->refusal());
            } else if (publisher) {
                line +=
                    QStringLiteral(", %1 batches wait for the broker").arg(publisher->waiting());
                // The addition comes after the recorder's own text and leaves it intact, so
                // progress_verdict still finds the timing verdict when a watcher receives the
                // line.
                publisher->publish_progress(line);
            }
            // Passed on even with --quiet, so the service manager still shows the state of a
            // silent run.
            service.status(line);
            if (!options.quiet) print_line(stderr, line);
        });
    QObject::connect(&recorder, &UnattendedRecorder::recording_started, &recorder,
                     [&service](const QString& path) {
                         service.status(QStringLiteral("Recording to %1").arg(path));
                     });
    QObject::connect(&recorder, &UnattendedRecorder::recording_started, &recorder,
                     [](const QString& path) {
                         // Goes to stdout whatever --quiet says, while events and progress use
                         // stderr, so a script can read the file paths from stdout alone.
                         print_line(stdout, QStringLiteral("Recording to %1").arg(path));
                     });
    QObject::connect(
        &recorder, &UnattendedRecorder::finished, &recorder,
        [&exit_code, &metrics, &service, &publisher](RecorderExit exit, const QString& summary) {
            // Stored first, because the publisher's callback below reads it and may still change
            // it.
            exit_code = static_cast<int>(exit);
            service.stopping();
            // Writes the final figures while the recorder they come from still exists.
            if (metrics) metrics->stop();
            if (!summary.isEmpty()) {
                print_line(stderr, exit == RecorderExit::success
                                       ? summary
                                       : QStringLiteral("vantrel-record: %1").arg(summary));
            }
            // With a publisher the event loop keeps running until finish() calls back; leaving it
            // here would cut off the last deliveries.
            if (publisher) {
                // What waits in the spool gets its chance to reach the broker.
                publisher->finish([&exit_code, &publisher] {
                    // Looked at only now, as a refusal can also arrive during the last deliveries.
                    // Only a success is replaced: a run that ended with a write failure keeps that
                    // code.
                    if (exit_code == static_cast<int>(RecorderExit::success) &&
                        publisher->refusal()) {
                        print_line(stderr, QStringLiteral("vantrel-record: recorded, not "
                                                          "published: %1")
                                               .arg(*publisher->refusal()));
                        exit_code = static_cast<int>(RecorderExit::not_published);
                    }
                    QCoreApplication::exit(exit_code);
                });
            } else {
                QCoreApplication::exit(exit_code);
            }
        });
    // Does not leave the loop itself. The recorder ends its recording and emits finished, so a
    // stop by signal takes the same way out as any other end.
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &recorder,
                     [&recorder, &options](int) {
                         if (!options.quiet) print_line(stderr, QStringLiteral("Stopping…"));
                         recorder.stop();
                     });

    // Delayed until the loop runs, because QCoreApplication::exit() has no effect before that: a
    // recorder that finished at once would otherwise leave the program waiting in exec().
    QTimer::singleShot(0, &recorder, [&recorder, &metrics, &service] {
        // Ready once the event loop runs: the set-up may take as long as the sync time-out,
        // and the watchdog watches it too.
        service.ready();
        recorder.start();
        // Started after the recorder, so that the first metrics file already describes a recorder
        // that has been started.
        if (metrics) metrics->start();
    });
    app.exec();
    // The stored code is returned, so the result of exec() is not needed; the finished handler
    // passes the same value to both.
    return exit_code;
}
