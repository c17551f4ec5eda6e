#!/usr/bin/env bash
# Installs every Debian package Pelora needs to build, run and test.
# Safe to run again: it only calls apt when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  # program
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev fonts-dejavu-core fonts-tlwg-loma-ttf
  # passwords in the desktop's keyring
  qtkeychain-qt6-dev
  # engine: audio I/O, codecs, DSP, MD5
  portaudio19-dev libgsm1-dev libspeex-dev libspeexdsp-dev libssl-dev
  # sound files, mixer, handset
  libsndfile1-dev libmpg123-dev libfluidsynth-dev timgm6mb-soundfont libasound2-dev libhidapi-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev iaxmodem tshark socat xvfb xauth python3
  # the engine's interface against its baseline
  abigail-tools
  # the window under a real window manager
  openbox xdotool x11-utils x11-apps
  # the keyring's tests: a session bus with gnome-keyring
  dbus gnome-keyring
  # the Debian package: built, checked and its metadata validated
  dpkg-dev lintian appstream
  # pelora:// links on the desktop
  xdg-utils desktop-file-utils libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
