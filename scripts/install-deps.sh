#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Runs apt-get update once, and only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git patch
  juce-modules-source juce-tools lv2-dev
  libeigen3-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libcurl4-gnutls-dev libfreetype-dev libx11-dev libxext-dev
  libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev
  xvfb x11-utils openbox icewm i3-wm twm xdotool wmctrl strace lilv-utils fonts-dejavu-core fonts-lobster
  clang libclang-rt-14-dev clang-format-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
