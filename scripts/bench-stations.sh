#!/usr/bin/env bash
# Stations through a broker, end to end: N simulated stations at 1 kHz (N = 1, 5 and 20 unless
# STATIONS says otherwise) publish through one local Mosquitto broker into one collector, and
# each round prints the pairs per second the collector writes, the latency from a station's row
# to the collector's copy (median and 99th percentile), the CPU per station and of the collector
# and the broker, and whether every collected file equals its station's file.
#
#   scripts/bench-stations.sh [SECONDS]        (default 30 s a round)
#
# Environment: STATIONS="1,5,20", RATE=1 (ms), BUILD_DIR (default build-bench), NO_BUILD=1.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-bench}"

bash scripts/install-deps.sh
if [ -z "${NO_BUILD:-}" ]; then
    PRESET=bench BUILD_DIR="$BUILD_DIR" BUILD_TARGETS="vantrel-record vantrel-collect" \
        bash scripts/build.sh
fi
python3 scripts/station-bench.py --record "$BUILD_DIR/vantrel-record" \
    --collect "$BUILD_DIR/vantrel-collect" --stations "${STATIONS:-1,5,20}" \
    --seconds "${1:-30}" --rate "${RATE:-1}"
