#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, if any is missing.
set -euo pipefail

packages=(cmake g++ make pkg-config qt6-base-dev libgl-dev libudev-dev libgtest-dev
          libbenchmark-dev zlib1g-dev locales fonts-dejavu-core xvfb xauth xdotool x11-apps netpbm
          clang-format clang-tidy shellcheck clang libclang-rt-14-dev qt6-svg-dev
          desktop-file-utils dpkg-dev file lintian git libatspi2.0-dev at-spi2-core dbus-daemon)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "[deps] all build and test packages are installed"
  exit 0
fi

echo "[deps] installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "[deps] need root or sudo to install packages" >&2; exit 1; }
  sudo="sudo"
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
