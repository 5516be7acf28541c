#!/usr/bin/env bash
# Builds Vantrel with sanitizers and runs the test suite under them.
#
#   bash scripts/sanitize.sh                  # address,undefined into build-asan/, every test
#   SANITIZE=thread BUILD_DIR=build-tsan bash scripts/sanitize.sh -R test_serial_worker
#
# Extra arguments go to ctest. Suppressions for reports that come from Qt itself, each
# explained, are in scripts/sanitizers/.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize="${SANITIZE:-address,undefined}"
build_dir="${BUILD_DIR:-build-asan}"
suppressions="$(pwd)/scripts/sanitizers"

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE="$sanitize" \
    -DVANTREL_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ -f "$suppressions/tsan.supp" ]; then
    export TSAN_OPTIONS="suppressions=$suppressions/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
else
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
fi
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" "$@"
