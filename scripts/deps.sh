#!/usr/bin/env bash
# Installs the Debian packages needed to build and test Trevalo (as root).
# dpkg-dev and file are what cpack needs to work out the package's Depends.
# dbus-x11 lets the tray's test under Xvfb start a session bus, as on any
# desktop, so that the window's tests run the way a newcomer's machine runs
# them. Skips apt-get entirely when everything is already there.
set -euo pipefail
packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libpcre2-dev libsodium-dev libmicrohttpd-dev libssl-dev openssl fping
          curl python3-prometheus-client dpkg-dev file
          qt6-base-dev xvfb xauth trayer xdotool dbus-x11
          nlohmann-json3-dev libcli11-dev)
missing=()
for p in "${packages[@]}" "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
