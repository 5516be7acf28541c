#include <benchmark/benchmark.h>

#include <QString>
#include <QTemporaryDir>

#include "csv_recorder.h"
#include "timestamp_sync_monitor.h"

namespace {

// Keeps the benchmark file small: a new recording replaces it after this many rows.
constexpr std::int64_t ROWS_PER_RECORDING = 200000;

NORVMeasurement reading(std::uint64_t timestamp_ms, double value_nt) {
    NORVMeasurement m;
    m.value_nt = value_nt;
    m.timestamp_ms = timestamp_ms;
    m.host_time = double(timestamp_ms) / 1000.0;
    return m;
}

// What the routing costs the monitor per reading: add, then the gate's status.
void BM_MonitorAddAndStatus(benchmark::State& state) {
    TimestampSyncMonitor monitor;
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    std::uint64_t t = 1000;
    for (auto _ : state) {
        const QString& sensor = (t & 1) ? b : a;
        benchmark::DoNotOptimize(monitor.add(sensor, reading(t / 2, 50000.0)));
        benchmark::DoNotOptimize(monitor.status());
        ++t;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorAddAndStatus);

// Two readings per pair, one row each, to a real file with its periodic flushes.
void BM_RecorderRowsToFile(benchmark::State& state) {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const QString selected = dir.filePath(QStringLiteral("bench.csv"));
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    CSVRecorder recorder;
    recorder.set_gradiometer_enabled(true);
    recorder.start(selected, QStringLiteral("12345"), QStringLiteral("67890"));
    std::uint64_t t = 0;
    for (auto _ : state) {
        recorder.add_measurement(a, reading(t, 50000.5 + double(t % 97) * 0.001));
        recorder.add_measurement(b, reading(t, 49999.25));
        ++t;
        if (recorder.rows() == ROWS_PER_RECORDING) {
            state.PauseTiming();
            recorder.stop();
            recorder.start(selected);
            state.ResumeTiming();
        }
    }
    const bool stopped_early = !recorder.active();
    recorder.stop();
    if (stopped_early || !recorder.last_error().isEmpty()) state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecorderRowsToFile);

}  // namespace

BENCHMARK_MAIN();
