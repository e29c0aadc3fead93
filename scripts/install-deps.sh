#!/usr/bin/env bash
# Installs every Debian 12 package the build, the application and the tests need.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 qtkeychain-qt6-dev qt6-image-formats-plugins libqt6svg6
  libflac-dev libsndfile1-dev libsamplerate0-dev libssl-dev libsoxr-dev libzita-resampler-dev
  libasound2-dev libudev-dev libcdio-paranoia-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  flac sox openssl ca-certificates
  clang libclang-rt-14-dev lld
  dbus-daemon dbus-bin gnome-keyring libsecret-1-0
  desktop-file-utils appstream
  fonts-dejavu-core fonts-dejavu-extra fonts-noto-core fonts-cantarell fonts-liberation2
  xvfb openbox x11-utils
  exfat-fuse exfatprogs bindfs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "These Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    echo "Run this script as root, or install them with: apt-get install ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
