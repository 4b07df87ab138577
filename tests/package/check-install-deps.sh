#!/usr/bin/env bash
# scripts/install-deps.sh while another apt or dpkg holds a package lock: it says once that it
# waits, goes on once the lock is free, and fails clearly when the lock is never freed.
#   check-install-deps.sh SOURCE_DIR LOCK_HOLDER
# Runs in a private mount namespace in which dpkg's database, apt's lists and apt's cache are
# copies on a tmpfs: the locks taken there and whatever apt does there never reach the host's.
# No package source is read and nothing is downloaded. Exits 77 (skipped) where root is needed
# and missing outside CI.
set -euo pipefail

source_dir=$1
holder=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = true ] && fail "the lock check needs root"
  echo "skipped: the lock check needs root (mount namespace)"
  exit 77
fi
[ -x "$holder" ] || fail "no lock holder at $holder"

# Inside the namespace: the copies, a package marked missing, then each case.
run_inside() {
  local scratch=$1 source_dir=$2 holder=$3
  mount -t tmpfs tmpfs "$scratch"
  local dir
  for dir in /var/lib/dpkg /var/lib/apt/lists; do
    mkdir -p "$scratch$dir"
    cp -a "$dir/." "$scratch$dir/"
    mount --bind "$scratch$dir" "$dir"
  done
  mkdir -p "$scratch/var/cache/apt/archives/partial"
  mount --bind "$scratch/var/cache/apt" /var/cache/apt
  # One package of the list reads as not installed, so that the script goes on to apt.
  awk -v RS= -v ORS='\n\n' \
    '/^Package: wrk\n/ { sub(/Status: install ok installed/, "Status: deinstall ok config-files") } 1' \
    /var/lib/dpkg/status >"$scratch/status" && cat "$scratch/status" >/var/lib/dpkg/status
  dpkg-query -W -f='${Status}' wrk 2>/dev/null | grep -q 'install ok installed' &&
    fail "wrk still reads as installed"
  : >"$scratch/none.list"
  mkdir "$scratch/none.d"
  cat >"$scratch/apt.conf" <<CONF
Dir::Etc::SourceList "$scratch/none.list";
Dir::Etc::SourceParts "$scratch/none.d";
Acquire::http::Proxy "http://127.0.0.1:9";
Acquire::https::Proxy "http://127.0.0.1:9";
CONF
  export APT_CONFIG=$scratch/apt.conf

  holders=()
  trap 'kill "${holders[@]}" 2>/dev/null || true' EXIT
  hold() { # file, milliseconds
    local log
    log=$scratch/holder.$((${#holders[@]} + 1))
    "$holder" "$1" "$2" >"$log" &
    holders+=($!)
    local _
    for _ in $(seq 100); do
      grep -qx held "$log" 2>/dev/null && return 0
      sleep 0.05
    done
    fail "the holder did not take $1"
  }

  local output rc
  # The lists lock (apt-get update does not wait for it by itself) and the dpkg front-end lock,
  # held a little while: one line says the script waits, and apt runs only once both are free,
  # then fails only because no source offers the missing package.
  hold /var/lib/apt/lists/lock 1500
  hold /var/lib/dpkg/lock-frontend 3000
  rc=0
  output=$(timeout 60 bash "$source_dir/scripts/install-deps.sh" 2>&1) || rc=$?
  printf '%s\n(exit %s)\n' "$output" "$rc"
  [ "$rc" -ne 124 ] || fail "the script did not end within 60 s"
  [ "$(grep -c 'Waiting for another apt or dpkg to finish' <<<"$output")" -eq 1 ] ||
    fail "the script did not say once that it waits"
  if grep -Eq 'Could not get lock|Unable to (acquire|lock)' <<<"$output"; then
    fail "apt ran while a lock was held"
  fi
  grep -q "Package 'wrk' has no installation candidate" <<<"$output" ||
    fail "apt did not go on to the install"

  # A lock that is never freed within the time-out: a clear reason, status 1.
  hold /var/lib/dpkg/lock 60000
  rc=0
  output=$(VANTOREL_APT_LOCK_TIMEOUT=2 timeout 60 bash "$source_dir/scripts/install-deps.sh" 2>&1) ||
    rc=$?
  printf '%s\n(exit %s)\n' "$output" "$rc"
  [ "$rc" -eq 1 ] || fail "the script ended with $rc, not 1, when the lock stayed held"
  grep -q '/var/lib/dpkg/lock is still held by process [0-9]* after 2s' <<<"$output" ||
    fail "the script did not say which lock stayed held"
  echo "waited for the locks"
}

before=$(sha256sum /var/lib/dpkg/status)
scratch=$(mktemp -d)
trap 'rmdir "$scratch" 2>/dev/null || true' EXIT
rc=0
timeout 150 unshare --mount --propagation private \
  bash -c "$(declare -f fail run_inside); set -euo pipefail; run_inside '$scratch' '$source_dir' '$holder'" ||
  rc=$?
[ "$rc" -eq 0 ] || fail "the lock check failed (exit $rc)"
[ "$(sha256sum /var/lib/dpkg/status)" = "$before" ] || fail "the host's package state changed"
echo "the host's package state is unchanged"
