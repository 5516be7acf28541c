#include <benchmark/benchmark.h>

#include <QApplication>

#include "sensor_panel.h"

namespace {

// One reading through the card at up to 1000 per second, as the worker delivers it: the
// controller's bookkeeping and the re-emission.
void BM_PanelMeasurement(benchmark::State& state) {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    NORVMeasurement reading;
    reading.value_nt = 49231.125;
    reading.timestamp_ms = 1234567;
    for (auto _ : state) {
        emit panel.link().measurement_received(reading);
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
        emit panel.link().status_line_received(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PanelStatusLine);

// A status line that matches none of the messages.
void BM_PanelUnrecognisedStatusLine(benchmark::State& state) {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    const QString line = QStringLiteral("#Firmware: 3.2.0");
    for (auto _ : state) {
        emit panel.link().status_line_received(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PanelUnrecognisedStatusLine);

// The stream-health render of every activity report while the stream is valid.
void BM_PanelActivityReport(benchmark::State& state) {
    SensorPanel panel(QStringLiteral("Sensor A"), {});
    SensorLink& link = panel.link();
    emit link.opened(QStringLiteral("/dev/ttyUSB0"));
    emit link.stream_health(StreamHealth::valid);
    qint64 frames = 0;
    for (auto _ : state) {
        frames += 250;
        emit link.activity(frames * 20, frames, frames);
    }
}
BENCHMARK(BM_PanelActivityReport);

}  // namespace
