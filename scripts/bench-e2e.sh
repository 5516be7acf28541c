#!/usr/bin/env bash
# The whole application under load: a real window under Xvfb, two simulated sensors at 1 ms
# driven through connect, roles and sync, both views live, a recording running for N seconds.
# Prints the process's CPU time per wall second, the GUI thread's share, peak RSS and the
# readings missing from the recorded CSV.
#
#   scripts/bench-e2e.sh [SECONDS [BENCH OPTIONS...]]      (default 60 s)
#
# Further options go to bench_e2e_app (see bench/bench_e2e_app.cpp), e.g. --paint-stats.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RECORD="${1:-60}"
shift || true
BUILD_DIR="${BUILD_DIR:-build-bench}"
bash scripts/install-deps.sh
PRESET=bench BUILD_DIR="$BUILD_DIR" BUILD_TARGETS=bench_e2e_app bash scripts/build.sh
# Qt's note about XDG_RUNTIME_DIR under Xvfb is no result; keep the report readable.
xvfb-run -a -s "-screen 0 1400x1100x24" \
  "$BUILD_DIR/bench/bench_e2e_app" --seconds="$SECONDS_TO_RECORD" "$@" \
  2> >(grep -v -e '^QStandardPaths' >&2)
