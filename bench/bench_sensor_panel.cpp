#include <benchmark/benchmark.h>

#include <QApplication>

#include "sensor_panel.h"

namespace {

// One reading through the card at up to 1000 per second: bookkeeping and the re-emission.
void BM_PanelMeasurement(benchmark::State& state) {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    NORVMeasurement reading;
    reading.value_nt = 49231.125;
    reading.timestamp_ms = 1234567;
    for (auto _ : state) {
        panel._on_measurement(reading);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PanelMeasurement);

// One status line through the six recognisers (a data-rate report, which also updates the
// current-rate label and emits data_rate_changed).
void BM_PanelStatusLine(benchmark::State& state) {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    const QString line = QStringLiteral("#Data rate: 8");
    for (auto _ : state) {
        panel._on_status_line(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PanelStatusLine);

// A status line that matches none of the messages.
void BM_PanelUnrecognisedStatusLine(benchmark::State& state) {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    const QString line = QStringLiteral("#Firmware: 3.2.0");
    for (auto _ : state) {
        panel._on_status_line(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PanelUnrecognisedStatusLine);

// The stream-health render of every activity report while the stream is valid.
void BM_PanelActivityReport(benchmark::State& state) {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    panel._on_opened(QStringLiteral("/dev/ttyUSB0"));
    panel._on_stream_health(QStringLiteral("valid"));
    qint64 frames = 0;
    for (auto _ : state) {
        frames += 250;
        panel._on_activity(frames * 20, frames, frames);
    }
}
BENCHMARK(BM_PanelActivityReport);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
