#!/usr/bin/env bash
# Builds Vantrel with sanitizers and runs the test suite under them.
#
#   bash scripts/sanitize.sh                  # address,undefined into build-asan/, every test
#   SANITIZE=thread BUILD_DIR=build-tsan BUILD_TARGETS=test_serial_worker \
#       bash scripts/sanitize.sh -R test_serial_worker
#
# Extra arguments go to ctest. BUILD_TARGETS (space-separated) builds only those targets
# instead of everything; pair it with a ctest filter that selects their tests. Suppressions
# for reports that come from Qt itself, each explained, are in scripts/sanitizers/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

if [ "${SANITIZE:-address,undefined}" = "thread" ]; then
    preset=tsan
else
    preset=asan-ubsan
fi
build_dir="${BUILD_DIR:-build-${preset%-ubsan}}"
suppressions="$(pwd)/scripts/sanitizers"

PRESET="$preset" BUILD_DIR="$build_dir" bash scripts/build.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Qt is not instrumented: ThreadSanitizer cannot see its locks, only the memcpy-style and
# allocation calls it makes, which then seem to race across every hand-off Qt guards itself.
# ignore_noninstrumented_modules skips just those calls; all accesses of our code stay checked.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1"
if [ -f "$suppressions/tsan.supp" ]; then
    TSAN_OPTIONS="suppressions=$suppressions/tsan.supp:$TSAN_OPTIONS"
fi
export TSAN_OPTIONS
cd "$build_dir"
# A filter that matches nothing is a mistake, not a pass.
ctest --output-on-failure --no-tests=error --parallel "$(nproc)" "$@"
