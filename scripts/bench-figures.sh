#!/usr/bin/env bash
# Every figure of the performance budget in one run: parsing rate, the GUI path per reading,
# the time-series replot, the spectrum calculation beside bare FFTW, the spectrum view's refresh
# and the review window's opening of an hour and wheel zoom (each the median of REPETITIONS), then the whole application with the time-series tab
# and with the ASD tab shown, RUNS rounds of SECONDS each, beside Kst (scripts/bench-e2e.sh).
#
#   scripts/bench-figures.sh [SECONDS]        (default 60 s per end-to-end run)
#
# Environment: RUNS (default 3), PEER (default kst; empty for none), REPETITIONS (default 5),
# BUILD_DIR and NO_BUILD as for scripts/bench-e2e.sh. The machine's load is printed before and
# after: on a shared machine, compare only figures taken in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_RUN="${1:-60}"
export BUILD_DIR="${BUILD_DIR:-build-bench}"
export RUNS="${RUNS:-3}"
export PEER="${PEER-kst}"
REPETITIONS="${REPETITIONS:-5}"

bash scripts/install-deps.sh
if [ -z "${NO_BUILD:-}" ]; then
    PRESET=bench BUILD_DIR="$BUILD_DIR" \
        BUILD_TARGETS="bench_serial_parse bench_pipeline bench_time_series bench_asd bench_e2e_app bench_recording_reader" \
        bash scripts/build.sh
fi

micro() {  # benchmark filter
    QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bench/$1" --benchmark_filter="$2" \
        --benchmark_repetitions="$REPETITIONS" --benchmark_report_aggregates_only=true \
        2> /dev/null | grep -E '_median'
}

echo "load before: $(uptime)"
echo "== parsing (items_per_second = lines/s; budget >= 5 M)"
micro bench_serial_parse 'BM_FeedAndParseFullDataLines$'
echo "== GUI path per reading (items_per_second; budget >= 300 k)"
micro bench_pipeline 'BM_ReadingThroughWindow$'
echo "== time-series replot, three full 60 s buffers, noisy, 1200 px (CPU; budget <= 1.0 ms)"
micro bench_time_series 'BM_ReplotOnlyNoisyBuffers$|BM_ReplotOnlyFullBuffers$|BM_RedrawFrameFullBuffers$|BM_RedrawFrameNoisyScrolling$'
echo "== spectrum at N = 70,000 and the prime 69,997 beside bare FFTW (budget <= 2.5 x; prime faster)"
micro bench_asd 'BM_CalculateAsd|BM_FftwExecute'
echo "== ASD view refresh, three spectra at N = 70,000; /1 with its replot (CPU; budget <= 5 ms)"
micro bench_asd 'BM_AsdViewRefresh'
echo "== review window at 1200 x 1000: an hour of 3.6 M rows opened (wall; budget <= 1.5 s), a wheel"
echo "   zoom over the whole hour (CPU; budget <= 30 ms), and with the span's figures that follow it"
micro bench_recording_reader 'BM_OpenHourInReviewWindow|BM_WheelZoomOverWholeHour'
echo "load after:  $(uptime)"
echo
NO_BUILD=1 bash scripts/bench-e2e.sh "$SECONDS_PER_RUN"
