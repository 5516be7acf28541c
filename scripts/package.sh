#!/usr/bin/env bash
# Builds the Debian package of the programs (preset "release", into build-release/) and prints
# its path. Install it with: apt install ./build-release/vantrel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
PRESET=release bash scripts/build.sh -DCMAKE_INSTALL_PREFIX=/usr
(cd build-release && cpack -G DEB >/dev/null)
ls "$(pwd)"/build-release/vantrel_*.deb
