// The application's whole load in a realistic run: a shown main window with the style sheet,
// two simulated sensors at 1 ms driven through the sync workflow by clicks, the time-series
// view (or with --view=asd the spectrum view) redrawing, a recording running. Reports the process's
// CPU time per wall second, the GUI thread's share, peak RSS and the readings missing from the CSV.
//
// The simulated sensors run in a child process, so that their own work is not counted.
//
//   bench_e2e_app [--seconds=N] [--rate=MS] [--view=time-series|asd] [--csv=PATH]
//                 [--screenshot=PNG] [--paint-stats] [--rss-every=S] [--size=WxH]
//                 [--count-updates]
//   bench_e2e_app --screenshots=DIR [--rate=MS]
//
// --screenshots walks the same workflow without measuring and saves the window at 960 × 780,
// 1200 × 1000 and 1920 × 1080 on both tabs in the states start, synced, recording (stalled: the
// Slave turned Master) and saved, as DIR/<state>-<width>x<height>-<tab>.png, then the saved
// recording in a review window at the same sizes, with two cursors on its time series and the
// cursor over its spectrum, as DIR/review-<width>x<height>-<tab>.png.
//
// --rss-every samples the resident memory every S seconds while recording and reports how it
// moved after the first minute, when the plot buffers have filled (a soak run).
//
// --size gives the window's client size while measuring (default the initial 1200 × 1000).
//
// --count-updates runs screen_updates (built beside this program) over the shown plots' region of
// the X screen while recording, and prints how many times a second that region visibly changed:
// the same outside count the bench takes of the peer plotter.
//
// --paint-stats lists, per widget, the paint events and layout requests it received while
// recording: where the drawing time goes.
// Google Benchmark flags (--benchmark_*) are accepted and ignored.

#include <qcustomplot.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QPaintEvent>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "asd_panel.h"
#include "asd_pointer.h"
#include "demo_sensors.h"
#include "main_window.h"
#include "recording_review.h"
#include "sensor_panel.h"
#include "serial_connection.h"
#include "time_series_panel.h"

namespace {

constexpr int DEFAULT_SECONDS = 30;
constexpr int DEFAULT_RATE_MS = 1;
constexpr int STEP_TIMEOUT_MS = 15000;
constexpr int CHECK_INTERVAL_MS = 20;

struct Options {
    int seconds = DEFAULT_SECONDS;
    int rate_ms = DEFAULT_RATE_MS;
    QString csv_path;
    QString screenshot_path;
    QString screenshots_dir;
    bool paint_stats = false;
    bool count_updates = false;
    QSize size;  // empty: the window's initial size
    int rss_every_s = 0;
    bool asd_view = false;  // the spectrum tab shown while recording instead of the time series
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const QString value = arg.section(QLatin1Char('='), 1);
        if (arg.startsWith("--seconds=")) {
            options.seconds = value.toInt();
        } else if (arg.startsWith("--rate=")) {
            options.rate_ms = value.toInt();
        } else if (arg.startsWith("--csv=")) {
            options.csv_path = value;
        } else if (arg.startsWith("--screenshot=")) {
            options.screenshot_path = value;
        } else if (arg.startsWith("--screenshots=")) {
            options.screenshots_dir = value;
        } else if (arg.startsWith("--rss-every=")) {
            options.rss_every_s = value.toInt();
        } else if (arg.startsWith("--view=")) {
            if (value != QLatin1String("asd") && value != QLatin1String("time-series")) {
                std::fprintf(stderr, "bench_e2e_app: --view is time-series or asd\n");
                std::exit(2);
            }
            options.asd_view = value == QLatin1String("asd");
        } else if (arg == QLatin1String("--paint-stats")) {
            options.paint_stats = true;
        } else if (arg == QLatin1String("--count-updates")) {
            options.count_updates = true;
        } else if (arg.startsWith("--size=")) {
            options.size = QSize(value.section(QLatin1Char('x'), 0, 0).toInt(),
                                 value.section(QLatin1Char('x'), 1, 1).toInt());
            if (options.size.isEmpty()) {
                std::fprintf(stderr, "bench_e2e_app: --size is WIDTHxHEIGHT\n");
                std::exit(2);
            }
        }
    }
    if (options.seconds <= 0) options.seconds = DEFAULT_SECONDS;
    return options;
}

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "bench_e2e_app: %s\n", qPrintable(message));
    std::exit(1);
}

// The sensors' process: reports both device paths on one line, then runs until the parent's
// end of the lifeline closes (also when the parent dies).
struct SensorProcess {
    pid_t pid = -1;
    int lifeline = -1;
    QString path_a;
    QString path_b;
};

SensorProcess start_sensor_process(int rate_ms) {
    int paths_pipe[2];
    int life_pipe[2];
    if (pipe(paths_pipe) != 0 || pipe(life_pipe) != 0) fail(QStringLiteral("pipe failed"));
    const pid_t pid = fork();
    if (pid < 0) fail(QStringLiteral("fork failed"));
    if (pid == 0) {
        close(paths_pipe[0]);
        close(life_pipe[1]);
        DemoSensors demo(rate_ms);
        const bool started = demo.start();
        const QByteArray line = (started ? demo.sync_out().device_path() + QLatin1Char(' ') +
                                               demo.sync_in().device_path()
                                         : QStringLiteral("ERROR ") + demo.error_string())
                                    .toLocal8Bit() +
                                '\n';
        if (write(paths_pipe[1], line.constData(), static_cast<size_t>(line.size())) < 0) {
            _exit(1);
        }
        close(paths_pipe[1]);
        char byte;
        while (read(life_pipe[0], &byte, 1) > 0) {
        }
        demo.stop();
        _exit(started ? 0 : 1);
    }
    close(paths_pipe[1]);
    close(life_pipe[0]);
    QByteArray line;
    char byte;
    while (read(paths_pipe[0], &byte, 1) == 1 && byte != '\n') line += byte;
    close(paths_pipe[0]);
    const QStringList parts = QString::fromLocal8Bit(line).split(QLatin1Char(' '));
    if (parts.size() != 2 || parts.first() == QLatin1String("ERROR")) {
        fail(QStringLiteral("simulated sensors did not start: %1")
                 .arg(QString::fromLocal8Bit(line)));
    }
    return {pid, life_pipe[1], parts.at(0), parts.at(1)};
}

void stop_sensor_process(SensorProcess& process) {
    close(process.lifeline);
    int status = 0;
    waitpid(process.pid, &status, 0);
}

// Runs the application's own event loop (no polling of ours) until done() holds.
void wait_until(const std::function<bool()>& done, const char* what) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&loop, &done] {
        if (done()) loop.quit();
    });
    check.start(CHECK_INTERVAL_MS);
    bool timed_out = false;
    QTimer::singleShot(STEP_TIMEOUT_MS, &loop, [&loop, &timed_out] {
        timed_out = true;
        loop.quit();
    });
    if (!done()) loop.exec();
    if (timed_out && !done()) fail(QStringLiteral("timed out: %1").arg(what));
}

void run_events_for(int duration_ms) {
    QEventLoop loop;
    QTimer::singleShot(duration_ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Resident memory now, from /proc (Linux).
double rss_mib() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0.0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2) return 0.0;
    return fields.at(1).toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

struct CsvCheck {
    long long rows = 0;
    long long malformed = 0;  // rows that are not five fields ending in CR LF with a timestamp
    long long lost = 0;       // readings missing between consecutive rows
    long long bad_steps = 0;  // steps that are not a whole number of data intervals
    bool header = false;
};

CsvCheck check_csv(const QString& path, int rate_ms) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read %1").arg(path));
    CsvCheck check;
    std::optional<qulonglong> previous;
    const QByteArray header = file.readLine();
    check.header = header.startsWith("pc_time_utc,timestamp_ms,") && header.endsWith("\r\n");
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const QList<QByteArray> fields = line.split(',');
        bool number = false;
        const qulonglong timestamp = fields.size() == 5 ? fields.at(1).toULongLong(&number) : 0;
        if (!number || !line.endsWith("\r\n")) {
            ++check.malformed;
            continue;
        }
        ++check.rows;
        if (previous) {
            const long long step = static_cast<long long>(timestamp - *previous);
            if (step <= 0 || step % rate_ms != 0) {
                ++check.bad_steps;
            } else {
                check.lost += step / rate_ms - 1;
            }
        }
        previous = timestamp;
    }
    return check;
}

// Counts, from outside the process, how often the shown plots' pixels change while recording;
// it stops a second before the recording does, so that the window is still there.
void start_update_counter(QProcess& counter, MainWindow& window, const Options& options) {
    QWidget* plots = options.asd_view ? static_cast<QWidget*>(window.asd_spectrum->plot_widget)
                                      : static_cast<QWidget*>(window.time_series->plot_canvas());
    const QRect region(plots->mapToGlobal(QPoint(0, 0)), plots->size());
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/screen_updates");
    counter.start(program, {QString::number(region.x()), QString::number(region.y()),
                            QString::number(region.width()), QString::number(region.height()),
                            QString::number(std::max(1, options.seconds - 1))});
    if (!counter.waitForStarted(5000)) fail(QStringLiteral("%1 did not start").arg(program));
}

// The window at each size a user is likely to give it, on both tabs.
void save_screens(MainWindow& window, const QString& dir, const QString& state) {
    const QSize sizes[] = {{960, 780}, {1200, 1000}, {1920, 1080}};
    for (const QSize& size : sizes) {
        window.resize(size);
        for (int tab = 0; tab < window.plot_tabs->count(); ++tab) {
            window.plot_tabs->setCurrentIndex(tab);
            // Layout passes, a redraw of the plots and the spectra's next refresh.
            run_events_for(600);
            const QString name =
                QStringLiteral("%1/%2-%3x%4-%5.png")
                    .arg(dir, state)
                    .arg(size.width())
                    .arg(size.height())
                    .arg(tab == 0 ? QStringLiteral("time-series") : QStringLiteral("asd"));
            if (!window.grab().save(name)) fail(QStringLiteral("cannot write %1").arg(name));
        }
    }
    window.plot_tabs->setCurrentIndex(0);
}

// The review of a saved recording at the three sizes: the time series with two cursors, the
// spectrum with its cursor at the middle of the plot.
void save_review_screens(const QString& path, const QString& dir) {
    RecordingReviewWindow review(path);
    // The load task stops on its thread before the window hears of it: the window's own
    // signal says when the result has arrived.
    bool finished = false;
    QObject::connect(&review, &RecordingReviewWindow::load_finished,
                     [&finished] { finished = true; });
    review.show();
    wait_until([&finished] { return finished; }, "the recording to load");
    if (!review.recording()) fail(QStringLiteral("the review refused %1").arg(path));
    const QSize sizes[] = {{960, 780}, {1200, 1000}, {1920, 1080}};
    for (const QSize& size : sizes) {
        review.resize(size);
        review._tabs()->setCurrentIndex(0);
        run_events_for(400);
        review.show_whole_recording();
        const auto [from, to] = review.visible_range();
        review._time_cursors()->clear();
        review._time_cursors()->place(from + (to - from) * 0.3);
        review._time_cursors()->place(from + (to - from) * 0.7);
        run_events_for(400);
        const QString stem =
            QStringLiteral("%1/review-%2x%3-").arg(dir).arg(size.width()).arg(size.height());
        if (!review.grab().save(stem + QStringLiteral("time-series.png"))) {
            fail(QStringLiteral("cannot write %1time-series.png").arg(stem));
        }
        review._tabs()->setCurrentIndex(1);
        run_events_for(400);
        QCustomPlot* spectrum = review._spectrum_plot();
        spectrum->replot();
        review._spectrum_pointer()->move_to(spectrum->axisRect()->rect().center());
        run_events_for(200);
        if (!review.grab().save(stem + QStringLiteral("spectrum.png"))) {
            fail(QStringLiteral("cannot write %1spectrum.png").arg(stem));
        }
    }
    review.close();
}

// Counts paint events and layout requests per widget.
class PaintCounter : public QObject {
public:
    struct Counts {
        long long paints = 0;
        long long layouts = 0;
        long long pixels = 0;
    };

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!_counting || !watched->isWidgetType()) return false;
        if (event->type() == QEvent::Paint) {
            Counts& counts = _counts[describe(watched)];
            ++counts.paints;
            const QRect rect = static_cast<QPaintEvent*>(event)->rect();
            counts.pixels += static_cast<long long>(rect.width()) * rect.height();
        } else if (event->type() == QEvent::LayoutRequest) {
            ++_counts[describe(watched)].layouts;
        }
        return false;
    }

    void set_counting(bool counting) { _counting = counting; }

    void print(double wall_s) const {
        // Pixels are those of each paint event's bounding rectangle.
        std::printf("%-60s %10s %10s %12s\n", "widget", "paints/s", "layouts/s", "kpixels/s");
        for (auto it = _counts.cbegin(); it != _counts.cend(); ++it) {
            std::printf("%-60s %10.1f %10.1f %12.1f\n", qPrintable(it.key()),
                        static_cast<double>(it->paints) / wall_s,
                        static_cast<double>(it->layouts) / wall_s,
                        static_cast<double>(it->pixels) / wall_s / 1000.0);
        }
    }

private:
    static QString describe(const QObject* object) {
        QString name = QString::fromLatin1(object->metaObject()->className());
        if (!object->objectName().isEmpty()) return name + QLatin1Char('#') + object->objectName();
        // Unnamed labels by their text, which does not change.
        if (const auto* label = qobject_cast<const QLabel*>(object)) {
            name += QStringLiteral(" \"%1\"").arg(label->text().left(24));
        }
        return name;
    }

    bool _counting = false;
    QMap<QString, Counts> _counts;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    // Before any thread exists in this process.
    SensorProcess sensors = start_sensor_process(options.rate_ms);

    QApplication app(argc, argv);
    configure_app(app);
    register_serial_metatypes();
    PaintCounter paint_counter;
    if (options.paint_stats) app.installEventFilter(&paint_counter);

    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vantrel_e2e_XXXXXX"));
    const QString chosen_path =
        options.csv_path.isEmpty() ? folder.filePath(QStringLiteral("e2e.csv")) : options.csv_path;

    {
        MainWindow window;
        window.set_port_lister([] { return MainWindow::PortList{}; });
        window.add_simulated_ports({{sensors.path_a, QStringLiteral("Simulated NORV sensor A")},
                                    {sensors.path_b, QStringLiteral("Simulated NORV sensor B")}});
        MainWindow::RecordingDialogs dialogs;
        dialogs.choose_path = [&chosen_path](const QString&) { return chosen_path; };
        dialogs.confirm_overwrite = [](const QString&) { return true; };
        dialogs.show_start_error = [](const QString& message) { fail(message); };
        window.set_recording_dialogs(dialogs);
        if (!options.size.isEmpty()) window.resize(options.size);
        window.show();

        long long closed_gate_readings = 0;
        for (SensorPanel* card : {window.sensor_a, window.sensor_b}) {
            QObject::connect(card, &SensorPanel::measurement_received, &window, [&] {
                if (window.session().recorder().active() &&
                    !window.session().recorder().gradiometer_enabled()) {
                    ++closed_gate_readings;
                }
            });
        }

        const QString& screens = options.screenshots_dir;
        if (!screens.isEmpty()) {
            QDir().mkpath(screens);
            save_screens(window, screens, QStringLiteral("start"));
        }
        window.sensor_a->connect_button->click();
        window.sensor_b->connect_button->click();
        wait_until(
            [&] {
                return window.sensor_a->sync_role() == "master" &&
                       window.sensor_b->sync_role() == "master" &&
                       window.sensor_a->data_rate_ms() == options.rate_ms &&
                       window.sensor_b->data_rate_ms() == options.rate_ms &&
                       window.sensor_a->timestamp_state() == "available" &&
                       window.sensor_b->timestamp_state() == "available";
            },
            "both sensors connected as Master with timestamps");
        window.sensor_a->master_button->click();
        window.sensor_b->slave_button->click();
        wait_until([&] { return window.sync_button->isEnabled(); }, "a Master/Slave pair");
        window.sync_button->click();
        wait_until([&] { return window.time_series->gradiometer_enabled(); }, "the gate to open");

        if (!screens.isEmpty()) {
            run_events_for(3000);
            save_screens(window, screens, QStringLiteral("synced"));
            window.start_recording_button->click();
            // Pairs for the review to show, before the stall.
            run_events_for(4000);
            // Two Masters: the gate closes and no pairs are written.
            window.sensor_b->master_button->click();
            wait_until(
                [&] {
                    return window.recording_status_label->text().startsWith(
                        QStringLiteral("NO PAIRS WRITTEN"));
                },
                "the recording to stall");
            save_screens(window, screens, QStringLiteral("recording"));
            window.stop_recording_button->click();
            save_screens(window, screens, QStringLiteral("saved"));
            save_review_screens(window.session().recorder().path().value_or(QString()), screens);
            window.close();
            stop_sensor_process(sensors);
            return 0;
        }
        window.start_recording_button->click();
        if (!window.session().recorder().active()) fail(QStringLiteral("recording did not start"));
        if (options.asd_view) {
            window.plot_tabs->setCurrentWidget(window.asd_spectrum);
            if (!window.asd_spectrum->isVisible()) fail(QStringLiteral("the ASD tab is hidden"));
        }
        const double cpu_before = cpu_seconds(RUSAGE_SELF);
        const double gui_before = cpu_seconds(RUSAGE_THREAD);
        QElapsedTimer wall;
        wall.start();
        paint_counter.set_counting(true);
        QProcess update_counter;
        if (options.count_updates) start_update_counter(update_counter, window, options);
        // Memory samples: (seconds since the recording started, MiB).
        std::vector<std::pair<double, double>> rss_samples{{0.0, rss_mib()}};
        QTimer rss_timer;
        QObject::connect(&rss_timer, &QTimer::timeout, [&] {
            rss_samples.emplace_back(static_cast<double>(wall.elapsed()) / 1000.0, rss_mib());
            std::printf("rss  %7.0f s  %7.1f MiB\n", rss_samples.back().first,
                        rss_samples.back().second);
            std::fflush(stdout);
        });
        if (options.rss_every_s > 0) rss_timer.start(options.rss_every_s * 1000);
        run_events_for(options.seconds * 1000);
        rss_timer.stop();
        rss_samples.emplace_back(static_cast<double>(wall.elapsed()) / 1000.0, rss_mib());
        paint_counter.set_counting(false);
        const double wall_s = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        const double cpu_s = cpu_seconds(RUSAGE_SELF) - cpu_before;
        const double gui_s = cpu_seconds(RUSAGE_THREAD) - gui_before;

        if (!options.screenshot_path.isEmpty()) window.grab().save(options.screenshot_path);
        window.stop_recording_button->click();
        const QString recorded = window.session().recorder().path().value_or(QString());
        const CsvCheck csv = check_csv(recorded, options.rate_ms);

        std::printf("platform            %s\n", qPrintable(QApplication::platformName()));
        std::printf("data rate           %d ms on both sensors\n", options.rate_ms);
        std::printf("view shown          %s\n", options.asd_view ? "asd" : "time-series");
        std::printf("recorded            %.1f s wall\n", wall_s);
        std::printf("process CPU         %.3f s = %.1f%% of one core per wall second\n", cpu_s,
                    100.0 * cpu_s / wall_s);
        std::printf("GUI thread CPU      %.3f s = %.1f%% of one core per wall second\n", gui_s,
                    100.0 * gui_s / wall_s);
        std::printf("peak RSS            %.1f MiB\n", static_cast<double>(peak_rss_kib()) / 1024.0);
        if (options.rss_every_s > 0) {
            // The first sample at or after one minute, when the plot buffers are full.
            const auto settled =
                std::find_if(rss_samples.cbegin(), rss_samples.cend(),
                             [](const auto& sample) { return sample.first >= 59.0; });
            if (settled != rss_samples.cend()) {
                double largest = settled->second;
                for (auto it = settled; it != rss_samples.cend(); ++it) {
                    largest = std::max(largest, it->second);
                }
                std::printf("RSS at start        %.1f MiB\n", rss_samples.front().second);
                std::printf("RSS after 1 min     %.1f MiB (at %.0f s)\n", settled->second,
                            settled->first);
                std::printf("RSS largest after   %.1f MiB\n", largest);
                std::printf("RSS at end          %.1f MiB\n", rss_samples.back().second);
            }
        }
        std::printf("CSV header          %s\n", csv.header ? "ok" : "MISSING OR MALFORMED");
        std::printf("CSV rows            %lld (%.1f per wall second)\n", csv.rows,
                    static_cast<double>(csv.rows) / wall_s);
        std::printf("CSV malformed rows  %lld\n", csv.malformed);
        std::printf("readings lost       %lld\n", csv.lost);
        std::printf("irregular steps     %lld\n", csv.bad_steps);
        std::printf("gate closed while recording: %lld readings\n", closed_gate_readings);
        std::printf("recording status    %s\n", qPrintable(window.recording_status_label->text()));
        if (options.count_updates) {
            update_counter.waitForFinished(5000);
            std::printf("%s", update_counter.readAllStandardOutput().constData());
            std::fprintf(stderr, "%s", update_counter.readAllStandardError().constData());
        }
        if (options.paint_stats) paint_counter.print(wall_s);
        window.close();
    }
    stop_sensor_process(sensors);
    return 0;
}
