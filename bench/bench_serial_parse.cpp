/*
 * Measures how fast serial bytes become readings, without a port or a window. The benchmarks build
 * a chunk of repeated lines once, outside the timed loop, then feed it to a StreamQualityMonitor
 * and parse each line it cuts. Status lines go straight to their own parser.
 */
#include <benchmark/benchmark.h>

#include "serial_connection.h"

namespace {

constexpr int LINES_PER_CHUNK = 64;

QByteArray make_chunk(const QByteArray& line) {
    QByteArray chunk;
    for (int i = 0; i < LINES_PER_CHUNK; ++i) {
        chunk += line;
    }
    return chunk;
}

// What the worker does with one read: cut lines, then parse each with the chunk's time.
void cut_and_parse(benchmark::State& state, const QByteArray& line) {
    const QByteArray chunk = make_chunk(line);
    // One monitor serves all iterations, so whatever state it keeps carries over from chunk to
    // chunk.
    StreamQualityMonitor monitor(0.0);
    std::int64_t parsed = 0;
    for (auto _ : state) {
        for (const QByteArray& cut : monitor.feed(chunk, 1.0)) {
            if (auto measurement = parse_norv_measurement(cut, 1.0)) {
                benchmark::DoNotOptimize(measurement->value_nt);
                ++parsed;
            }
        }
    }
    benchmark::DoNotOptimize(parsed);
    // Counts lines fed, not lines parsed: a line that yields no measurement still adds to the
    // rate.
    state.SetItemsProcessed(state.iterations() * LINES_PER_CHUNK);
    state.SetBytesProcessed(state.iterations() * chunk.size());
}

void BM_FeedAndParseFullDataLines(benchmark::State& state) {
    cut_and_parse(state, "!49231.125_>1234567@42\r\n");
}
BENCHMARK(BM_FeedAndParseFullDataLines);

void BM_FeedAndParseScalarOnlyLines(benchmark::State& state) {
    cut_and_parse(state, "!49231.125_\r\n");
}
BENCHMARK(BM_FeedAndParseScalarOnlyLines);

// A line split across reads, as USB adapters deliver it.
void BM_FeedSplitChunks(benchmark::State& state) {
    const QByteArray chunk = make_chunk("!49231.125_>1234567@42\r\n");
    // The 24-byte line makes a 1536-byte chunk, so half is 768, exactly 32 lines. The extra 7 puts
    // the cut at byte 775, inside the 33rd line; without it no line would be split.
    const QByteArray first = chunk.left(chunk.size() / 2 + 7);
    const QByteArray second = chunk.mid(first.size());
    StreamQualityMonitor monitor(0.0);
    for (auto _ : state) {
        for (const QByteArray* part : {&first, &second}) {
            for (const QByteArray& cut : monitor.feed(*part, 1.0)) {
                benchmark::DoNotOptimize(parse_norv_measurement(cut, 1.0));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * LINES_PER_CHUNK);
}
BENCHMARK(BM_FeedSplitChunks);

void BM_StatusLineFilter(benchmark::State& state) {
    const QByteArray line("#Data rate: 8 ms, filters off, timestamps on\r");
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_norv_status_line(line));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusLineFilter);

}  // namespace

BENCHMARK_MAIN();
