#!/usr/bin/env bash
# Formats every C++ file of the project with its .clang-format; with --check, changes nothing and
# fails when a file is not formatted (CI runs it so).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends clang-format
fi

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
    clang-format --dry-run --Werror "${files[@]}"
    echo "All ${#files[@]} files are formatted."
else
    clang-format -i "${files[@]}"
fi
