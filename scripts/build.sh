#!/usr/bin/env bash
# Configures and builds Vantrel with a CMake preset (default "dev", into build/). PRESET picks
# another preset, BUILD_DIR another folder, BUILD_TARGETS (space-separated) only some targets;
# VANTREL_WERROR=ON turns warnings into errors (CI does). Further arguments go to the configure
# step, for example -DCMAKE_BUILD_TYPE=Debug.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${PRESET:-dev}"
configure=(--preset "$preset" -DVANTREL_WERROR="${VANTREL_WERROR:-OFF}")
if [ -n "${BUILD_DIR:-}" ]; then configure+=(-B "$BUILD_DIR"); fi
cmake "${configure[@]}" "$@"
targets=()
if [ -n "${BUILD_TARGETS:-}" ]; then
    read -r -a names <<< "$BUILD_TARGETS"
    targets=(--target "${names[@]}")
fi
if [ -n "${BUILD_DIR:-}" ]; then
    cmake --build "$BUILD_DIR" "${targets[@]}" --parallel "$(nproc)"
else
    cmake --build --preset "$preset" "${targets[@]}" --parallel "$(nproc)"
fi
