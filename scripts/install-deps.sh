#!/usr/bin/env bash
# Installs the Debian packages that Vantrel needs to build, run and test.
# Runs apt only when something is missing, so repeated runs are quick.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qtbase5-dev libqt5serialport5-dev
  libqcustomplot-dev libfftw3-dev
  libsystemd-dev systemd
  libmosquitto-dev mosquitto openssl
  libbenchmark-dev libx11-dev libxext-dev
  xvfb xauth
  fonts-dejavu-core
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
