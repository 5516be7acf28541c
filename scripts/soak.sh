#!/usr/bin/env bash
# A long run of the whole application under Xvfb: both simulated sensors at 1 ms, both views
# live, a recording running, for MINUTES (default 30). Samples the resident memory every 30 s
# and checks the recorded CSV from its first row to its last: every row complete, no reading
# lost, no irregular step. The CSV is kept as build-bench/soak_gradiometer.csv (about 50 MB per
# 10 minutes).
#
#   scripts/soak.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES="${1:-30}"
export BUILD_DIR="${BUILD_DIR:-build-bench}"
export VIEWS="${VIEWS:-time-series}"
bash scripts/bench-e2e.sh "$((MINUTES * 60))" --rss-every=30 --csv="$(pwd)/$BUILD_DIR/soak.csv"
