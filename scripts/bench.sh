#!/usr/bin/env bash
# Builds and runs every benchmark in bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
PRESET=bench bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
for bench in build-bench/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $bench"
  "$bench" "$@"
done
