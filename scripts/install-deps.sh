#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Idempotent: does nothing but check when everything is already there.
set -euo pipefail

packages=(
  # build and test tools
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libcurl4-openssl-dev libssl-dev libsodium-dev libcanberra-dev qt6-base-dev libgl-dev
  # the history store: Qt SQL (its headers come with qt6-base-dev) and its SQLite driver
  libqt6sql6-sqlite
  # test servers and helpers
  libcpp-httplib-dev nginx tinyproxy openssl iproute2 iputils-ping wrk util-linux curl
  # reads the history file from outside the program
  sqlite3
  # desktop: the keyring library, and the notification server and keyring the tests run
  qtkeychain-qt6-dev dunst gnome-keyring libsecret-tools
  sound-theme-freedesktop xvfb xauth x11-utils xdotool dbus-daemon dbus-bin imagemagick librsvg2-bin
  # package and its checks
  dpkg-dev file lintian appstream desktop-file-utils man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
