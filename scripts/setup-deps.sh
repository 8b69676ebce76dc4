#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package that building, running and testing servoprog needs.
# Idempotent: packages already present are left alone and apt is not touched at all.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-dev
  libhidapi-dev libudev-dev libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev
  libfontconfig-dev
  # the window asks the X server whether it answers before Qt starts
  libxcb1-dev
  xvfb xauth fonts-dejavu-core
  # xrdb, for the screenshots at a desktop scale factor (scripts/screenshots.sh)
  x11-xserver-utils
  # Arial's metrics, for the window's and the update question's text
  fonts-liberation
  # Debian package and its checks (scripts/package.sh, scripts/check-package.sh)
  dpkg-dev file lintian appstream desktop-file-utils
  # the hidraw rig: real hidapi and libudev against faked adapters
  umockdev libumockdev-dev libumockdev0
  # libFuzzer targets (scripts/fuzz.sh)
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
