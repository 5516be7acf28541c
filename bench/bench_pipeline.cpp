// The whole GUI-thread path of a reading: card, routing, monitor, readouts, gate, both views
// and a running recording, in a real main window with the gate open.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "app.h"
#include "asd_panel.h"
#include "main_window.h"
#include "sensor_panel.h"
#include "theme.h"
#include "time_series_panel.h"

namespace {

constexpr int READINGS_PER_SECOND = 1000;
// 2 x 1000 readings per second: one second of data brings this many 40 ms redraws and 250 ms
// spectrum refreshes.
constexpr int REDRAWS_PER_SECOND = 1000 / TimeSeriesPanel::UPDATE_INTERVAL_MS;
constexpr int SPECTRA_PER_SECOND = 1000 / ASDSpectrumPanel::UPDATE_INTERVAL_MS;
// Keeps the file small: a new recording replaces it after this many rows.
constexpr std::int64_t ROWS_PER_RECORDING = 500000;

// A shown window at its initial size whose cards look connected as a synced Master/Slave pair
// at 1 ms, recording to a file, with every buffer of both views full.
class RunningWindow {
public:
    explicit RunningWindow(int history_index = 0) {
        _window.set_port_lister([] { return MainWindow::PortList{}; });
        _window.refresh_ports();
        MainWindow::RecordingDialogs dialogs;
        dialogs.choose_path = [this](const QString&) { return _folder.filePath("bench.csv"); };
        dialogs.confirm_overwrite = [](const QString&) { return true; };
        dialogs.show_start_error = [](const QString& message) {
            qFatal("recording did not start: %s", qPrintable(message));
        };
        _window.set_recording_dialogs(dialogs);
        _window.time_series->history_combo()->setCurrentIndex(history_index);
        _window.show();
        QApplication::processEvents();

        set_card(_window.sensor_a, QStringLiteral("/dev/ttyUSB0"), "MS Mode: 1");
        set_card(_window.sensor_b, QStringLiteral("/dev/ttyUSB1"), "MS Mode: 0");
        if (_window.sensor_a->sync_role() != QLatin1String("master") ||
            _window.sensor_b->sync_role() != QLatin1String("slave")) {
            qFatal("the cards did not take their roles");
        }
        feed_pairs(TimeSeriesPanel::MAX_POINTS + 1000);
        if (!_window.time_series->gradiometer_enabled()) qFatal("the gate did not open");
        _window.start_csv_recording();
        if (!_window.session().recorder().active()) qFatal("recording is not active");
        refresh_views();
    }

    ~RunningWindow() { _window.stop_csv_recording(); }

    // One reading of A and one of B with the same timestamp, as the cards' workers deliver them.
    void feed_pairs(int count) {
        for (int i = 0; i < count; ++i, ++_timestamp_ms) {
            const double t = static_cast<double>(_timestamp_ms) / READINGS_PER_SECOND;
            const double hum = 0.8 * std::sin(2.0 * M_PI * 50.0 * t);
            NORVMeasurement reading;
            reading.timestamp_ms = _timestamp_ms;
            reading.host_time = 100.0 + t;
            reading.value_nt = 49000.0 + hum;
            emit _window.sensor_a->link().measurement_received(reading);
            reading.value_nt = 49002.5 + hum + 0.01 * std::cos(7.0 * t);
            emit _window.sensor_b->link().measurement_received(reading);
        }
        if (_window.session().recorder().rows() >= ROWS_PER_RECORDING) {
            _window.stop_csv_recording();
            _window.start_csv_recording();
        }
    }

    void refresh_time_series() {
        QMetaObject::invokeMethod(_window.time_series, "_refresh_curves", Qt::DirectConnection);
    }
    void refresh_spectra() { _window.asd_spectrum->refresh_spectra(); }
    void refresh_views() {
        refresh_time_series();
        refresh_spectra();
    }

    // Leaves the event loop's passes free of redraws and spectrum refreshes.
    void stop_view_timers() {
        for (QWidget* view :
             std::initializer_list<QWidget*>{_window.time_series, _window.asd_spectrum}) {
            for (QTimer* timer : view->findChildren<QTimer*>()) timer->stop();
        }
    }

    MainWindow& window() { return _window; }

private:
    // Through the card's logic, as a sensor would report it; the window hears the end state.
    // The card's clock stands still, so that its slave watch never runs out.
    static void set_card(SensorPanel* card, const QString& port, const char* mode_report) {
        {
            const QSignalBlocker quiet(card);
            card->set_clock([] { return 0.0; });
            SensorController& controller = card->controller();
            controller.on_opened(port);
            controller.on_status_line(QStringLiteral("#Data rate: 1"));
            NORVMeasurement reading;
            reading.timestamp_ms = 1;
            controller.on_measurement(reading);
            controller.on_status_line(QLatin1String(mode_report));
        }
        emit card->connection_changed();
        emit card->data_rate_changed(card->data_rate_ms());
        emit card->timestamp_state_changed(card->timestamp_state());
        emit card->sync_role_changed(card->sync_role());
    }

    QTemporaryDir _folder{QDir::tempPath() + QStringLiteral("/vantrel_bench_pipeline_XXXXXX")};
    MainWindow _window;
    std::uint64_t _timestamp_ms = 1000;
};

// GUI-thread cost of one reading (half a pair) with the gate open and a recording running;
// the views' timers do not fire here. Headroom over 2 x 1000 readings/s = items_per_second /
// 2000.
void BM_ReadingThroughWindow(benchmark::State& state) {
    RunningWindow running;
    constexpr int PAIRS_PER_STEP = 100;
    for (auto _ : state) running.feed_pairs(PAIRS_PER_STEP);
    state.SetItemsProcessed(state.iterations() * PAIRS_PER_STEP * 2);
}
BENCHMARK(BM_ReadingThroughWindow)->Unit(benchmark::kMicrosecond);

// As above, but with an event-loop pass after every burst of arg pairs, as the workers deliver
// them: the deferred work that the readings cause (layout requests of restyled labels, label
// repaints) is counted too. The views' own timers are stopped, so no redraw is included.
void BM_ReadingsWithEventLoop(benchmark::State& state) {
    RunningWindow running;
    running.stop_view_timers();
    const int pairs_per_burst = static_cast<int>(state.range(0));
    for (auto _ : state) {
        running.feed_pairs(pairs_per_burst);
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * pairs_per_burst * 2);
}
BENCHMARK(BM_ReadingsWithEventLoop)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// One second of data at 2 x 1000 readings/s with the views' periodic work of that second: 25
// time-series redraws and 4 spectrum refreshes (default 1000 points), full buffers, recording.
// The time per iteration is the GUI thread's busy fraction of a second; arg = time window
// (0: 10 s, the default; 2: 60 s).
void BM_OneSecondWithViews(benchmark::State& state) {
    RunningWindow running(static_cast<int>(state.range(0)));
    constexpr int PAIRS_PER_REDRAW = READINGS_PER_SECOND / REDRAWS_PER_SECOND;
    for (auto _ : state) {
        for (int frame = 0; frame < REDRAWS_PER_SECOND; ++frame) {
            running.feed_pairs(PAIRS_PER_REDRAW);
            running.refresh_time_series();
            if ((frame + 1) % (REDRAWS_PER_SECOND / SPECTRA_PER_SECOND) == 0) {
                running.refresh_spectra();
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * READINGS_PER_SECOND * 2);
}
BENCHMARK(BM_OneSecondWithViews)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// The timing verdict label's style refresh, which the routing does on every reading, and the
// event-loop pass after it (layout request and repaint). Arg 0: the pass alone.
void BM_VerdictStyleRefreshAndPass(benchmark::State& state) {
    RunningWindow running;
    running.stop_view_timers();
    QLabel* label = running.window().timestamp_alignment_label;
    const bool refresh = state.range(0) != 0;
    for (auto _ : state) {
        if (refresh) theme::refresh_style(label);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_VerdictStyleRefreshAndPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The application's style sheet: restyling labels costs far more with it.
    configure_app(app);
    register_serial_metatypes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
