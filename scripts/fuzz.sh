#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ into build-fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60) on a temporary copy of its
# seed corpus, so the committed corpus stays small. Needs clang and libclang-rt-14-dev.
#
#   bash scripts/fuzz.sh            # one minute per target
#   bash scripts/fuzz.sh 3600       # a longer run: one hour per target, e.g. overnight
#
# An input that breaks a target is kept as build-fuzz/fuzz-findings/<target>/crash-<hash>;
# replay it with build-fuzz/fuzz/<target> <file>. fuzz/<target>.dict and fuzz/<target>.options
# (extra libFuzzer flags, one line) are used when present.
set -euo pipefail
cd "$(dirname "$0")/.."

run_seconds="${1:-60}"
build_dir="${BUILD_DIR:-build-fuzz}"

# The fuzzing toolchain is only needed here, so it is not part of install-deps.sh.
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null \
        | grep -q "install ok installed"; then
    bash scripts/install-deps.sh
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    # install-deps.sh refreshes the package lists only when it installs something itself.
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi

targets=()
for source in fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
done

PRESET=fuzz BUILD_DIR="$build_dir" BUILD_TARGETS="${targets[*]}" bash scripts/build.sh

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failed=()
for target in "${targets[@]}"; do
    findings="$build_dir/fuzz-findings/$target"
    mkdir -p "$findings"
    cp -r "fuzz/corpus/$target" "$work/$target"
    args=(-max_total_time="$run_seconds" -timeout=10 -print_final_stats=1
          -artifact_prefix="$findings/")
    if [ -f "fuzz/$target.dict" ]; then args+=(-dict="fuzz/$target.dict"); fi
    if [ -f "fuzz/$target.options" ]; then read -r -a extra < "fuzz/$target.options"; args+=("${extra[@]}"); fi
    echo "== $target: ${run_seconds} s"
    if ! "$build_dir/fuzz/$target" "${args[@]}" "$work/$target"; then
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Broken targets: ${failed[*]} (inputs in $build_dir/fuzz-findings/)" >&2
    exit 1
fi
echo "All ${#targets[@]} targets ran ${run_seconds} s without a finding."
