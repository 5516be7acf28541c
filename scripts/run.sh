#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vantrel with two simulated sensors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec ./build/vantrel --simulate "$@"
