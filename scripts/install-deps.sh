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
  libfontconfig-dev
  # the history store: Qt SQL (its headers come with qt6-base-dev) and its SQLite driver
  libqt6sql6-sqlite
  # test servers and helpers
  libcpp-httplib-dev nginx tinyproxy openssl iproute2 iputils-ping wrk util-linux curl
  # reads the history file from outside the program
  sqlite3
  # read the metrics textfile: the node exporter's textfile collector, and the server (with
  # promtool) that scrapes it
  prometheus-node-exporter prometheus
  # desktop: the keyring library, and the notification server and keyring the tests run
  qtkeychain-qt6-dev dunst gnome-keyring libsecret-tools
  sound-theme-freedesktop xvfb xauth x11-utils xdotool dbus-daemon dbus-bin imagemagick librsvg2-bin
  # the tray tests close the window as a window manager would, over xcb
  libxcb1-dev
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

# Another apt or dpkg (on a fresh machine the daily package update often runs just after boot)
# may hold the package locks: wait for them, up to this many seconds in all, instead of failing.
lock_timeout=${VANTOREL_APT_LOCK_TIMEOUT:-300}
lock_deadline=$((SECONDS + lock_timeout))
lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
  /var/cache/apt/archives/lock)
said_waiting=

# Prints "<file> <pid>" for a package lock that a process holds, nothing when none is. Read from
# /proc/locks by device and inode, which needs no root.
held_lock() {
  local file id pid
  for file in "${lock_files[@]}"; do
    [ -e "$file" ] || continue
    id=$(stat -c '%Hd %Ld %i' "$file" | {
      read -r major minor inode
      printf '%02x:%02x:%s' "$major" "$minor" "$inode"
    })
    pid=$(awk -v id="$id" '{ for (i = 2; i <= NF; i++) if ($i == id) { print $(i - 1); exit } }' \
      /proc/locks)
    if [ -n "$pid" ]; then
      echo "$file $pid"
      return
    fi
  done
}

wait_for_locks() {
  local held
  while held=$(held_lock) && [ -n "$held" ]; do
    if [ -z "$said_waiting" ]; then
      echo "Waiting for another apt or dpkg to finish (process ${held#* } holds ${held% *}), at most ${lock_timeout}s"
      said_waiting=1
    fi
    if [ "$SECONDS" -ge "$lock_deadline" ]; then
      echo "install-deps.sh: ${held% *} is still held by process ${held#* } after ${lock_timeout}s; run this again once that apt or dpkg has finished" >&2
      exit 1
    fi
    sleep 1
  done
}

# Seconds left of the wait, for apt's own lock time-out (it waits for the dpkg locks itself
# should another apt take them between the check and the call).
lock_seconds_left() {
  local left=$((lock_deadline - SECONDS))
  echo $((left > 0 ? left : 0))
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
wait_for_locks
# apt-get update does not wait for the lists lock: one taken after the check is waited for here.
until $SUDO apt-get update -qq; do
  rc=$?
  [ -n "$(held_lock)" ] && [ "$SECONDS" -lt "$lock_deadline" ] || exit "$rc"
  wait_for_locks
done
wait_for_locks
$SUDO apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout="$(lock_seconds_left)" \
  "${missing[@]}" >/dev/null
