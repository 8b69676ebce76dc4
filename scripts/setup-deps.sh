#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages servoprog needs.
# Usage: scripts/setup-deps.sh          everything: build, run, test, fuzz, package, the hidraw rig
#        scripts/setup-deps.sh --run    only what building and running the program needs (scripts/run.sh)
# Idempotent: packages already present are left alone and apt is not touched at all.
set -euo pipefail

# Building servoprog and running its window (on a machine without a display too).
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-dev
  libhidapi-dev libudev-dev libssl-dev openssl
  nlohmann-json3-dev libcli11-dev
  libfontconfig-dev
  # the window asks the X server whether it answers before Qt starts
  libxcb1-dev
  # a virtual display for machines without one (xvfb-run)
  xvfb xauth
  # Arial's metrics, for the window's and the update question's text
  fonts-dejavu-core fonts-liberation
)

# The rest: tests, benchmarks, screenshots, the package's checks, the rig, fuzzing.
DEV_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # xrdb, for the screenshots at a desktop scale factor (scripts/screenshots.sh)
  x11-xserver-utils
  # Debian package and its checks (scripts/package.sh, scripts/check-package.sh)
  dpkg-dev file lintian appstream desktop-file-utils
  # the hidraw rig: real hidapi and libudev against faked adapters
  umockdev libumockdev-dev libumockdev0
  # libFuzzer targets (scripts/fuzz.sh)
  clang libclang-rt-14-dev
)

case "${1:-}" in
  "") PACKAGES=("${RUN_PACKAGES[@]}" "${DEV_PACKAGES[@]}") ;;
  --run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  -h | --help)
    sed -n '3,6p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "setup-deps.sh: unknown option $1 (try --help)" >&2
    exit 2
    ;;
esac

# One look at the package database for all of them.
declare -A installed=()
while read -r status name; do
  [ "$status" = ii ] && installed["$name"]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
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
