#!/usr/bin/env bash
# Builds the Debian package and checks it as a user gets it.
#   check-package.sh CHECK BUILD_DIR OUT_DIR VERSION SOURCE_DIR
# CHECK is one of: build (cpack into OUT_DIR and unpack the package there), desktop-entry,
# metainfo, lintian, contents, install. Every check but build reads what build left in OUT_DIR.
# Exits 77 (skipped) only where root is needed and missing outside CI. CPACK names the cpack
# program that belongs to the build.
set -euo pipefail

check=$1
build_dir=$2
out=$3
version=$4
source_dir=$5

arch=$(dpkg --print-architecture)
deb_name=vantorel_${version}_${arch}.deb
deb=$out/$deb_name
root=$out/root
app_id=com.quorvex.Vantorel

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need_package() {
  [ -f "$deb" ] || fail "$deb is missing: the package.build test makes it"
}

# Prints the output of a checker and fails when it reports an error or a warning.
expect_clean() { # name, rc, output
  printf '%s\n' "$3"
  [ "$2" -eq 0 ] || fail "$1 exited with $2"
  if grep -Eiq '(^|: )(E|W|error|warning):' <<<"$3"; then
    fail "$1 reported an error or a warning"
  fi
}

check_build() {
  rm -rf "$out"
  mkdir -p "$out"
  timeout 240 "${CPACK:-cpack}" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$out"
  [ -f "$deb" ] || fail "cpack did not write $deb_name; it wrote: $(ls "$out")"
  dpkg-deb -x "$deb" "$root"
}

check_desktop_entry() {
  need_package
  local entry=$root/usr/share/applications/$app_id.desktop
  [ -f "$entry" ] || fail "no desktop entry named $app_id.desktop"
  local output rc=0
  output=$(desktop-file-validate "$entry" 2>&1) || rc=$?
  expect_clean desktop-file-validate "$rc" "$output"
  # What the entry names must be in the package.
  grep -qx 'Exec=vantorel' "$entry" || fail "the entry does not start vantorel"
  [ -x "$root/usr/bin/vantorel" ] || fail "no /usr/bin/vantorel for the entry to start"
  grep -qx 'Icon=vantorel' "$entry" || fail "the entry does not name the vantorel icon"
  [ -f "$root/usr/share/icons/hicolor/48x48/apps/vantorel.png" ] || fail "no icon for the entry"
  # The program announces the same id, so that a desktop ties its windows to the entry.
  grep -q "setDesktopFileName(QStringLiteral(\"$app_id\"))" "$source_dir/app/VantorelApp.cpp" ||
    fail "the program's desktop file name is not $app_id"
}

check_metainfo() {
  need_package
  local metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
  [ -f "$metainfo" ] || fail "no metainfo named $app_id.metainfo.xml"
  local output rc=0
  output=$(appstreamcli validate --no-net "$metainfo" 2>&1) || rc=$?
  expect_clean "appstreamcli validate" "$rc" "$output"
  # The whole tree: the metainfo's launchable, the desktop entry and the icon agree.
  rc=0
  output=$(appstreamcli validate-tree --no-net "$root" 2>&1) || rc=$?
  expect_clean "appstreamcli validate-tree" "$rc" "$output"
  grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app_id.desktop"
  grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "no MIT project licence"
  if grep -q '<screenshot' "$metainfo"; then
    fail "a screenshot needs a public address; there is none yet"
  fi
  local latest
  latest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
  [ "$latest" = "$version" ] || fail "the latest metainfo release is '$latest', not $version"
}

check_lintian() {
  need_package
  local output rc=0
  output=$(timeout 240 lintian --fail-on error,warning "$deb" 2>&1) || rc=$?
  printf '%s\n' "$output"
  [ "$rc" -eq 0 ] || fail "lintian found errors or warnings (exit $rc)"
}

check_contents() {
  need_package
  # Every regular file with its mode: exactly these, owned by root.
  local expected actual
  expected=$(sort <<EOF
-rwxr-xr-x ./usr/bin/vantorel
-rw-r--r-- ./usr/share/applications/$app_id.desktop
-rw-r--r-- ./usr/share/doc/vantorel/changelog.gz
-rw-r--r-- ./usr/share/doc/vantorel/copyright
-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/vantorel.png
-rw-r--r-- ./usr/share/icons/hicolor/16x16/apps/vantorel.png
-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/vantorel.png
-rw-r--r-- ./usr/share/icons/hicolor/32x32/apps/vantorel.png
-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/vantorel.png
-rw-r--r-- ./usr/share/icons/hicolor/64x64/apps/vantorel.png
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/vantorel.svg
-rw-r--r-- ./usr/share/man/man1/vantorel.1.gz
-rw-r--r-- ./usr/share/metainfo/$app_id.metainfo.xml
EOF
)
  local listing
  listing=$(dpkg-deb -c "$deb")
  actual=$(awk '$1 !~ /^d/ {print $1, $6}' <<<"$listing" | sort)
  if [ "$actual" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$actual") || true
    fail "the package's files differ from the list above (< expected, > packaged)"
  fi
  local odd
  odd=$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" {print}' <<<"$listing")
  [ -z "$odd" ] || fail "directories not of mode 0755: $odd"
  odd=$(awk '$2 != "root/root" {print}' <<<"$listing")
  [ -z "$odd" ] || fail "entries not owned by root: $odd"

  # No maintainer script: in particular none that sets a capability on the binary.
  local members
  members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
  [ "$members" = "control md5sums " ] || fail "control members are '$members'"

  field() { dpkg-deb -f "$deb" "$1"; }
  local name want
  for name in Package:vantorel "Version:$version" "Architecture:$arch" Section:net \
      Priority:optional "Maintainer:Quorvex <vantorel@quorvex.invalid>"; do
    want=${name#*:}
    [ "$(field "${name%%:*}")" = "$want" ] || fail "${name%%:*} is '$(field "${name%%:*}")', not '$want'"
  done
  local description
  description=$(field Description)
  [ -n "$(head -n 1 <<<"$description")" ] || fail "no short description"
  [ "$(wc -l <<<"$description")" -ge 3 ] || fail "no long description: '$description'"
  describes_the_program "Description" "$description"
  describes_the_program "the metainfo's description" \
    "$(sed -n '/<description>/,/<\/description>/p' \
      "$root/usr/share/metainfo/$app_id.metainfo.xml" | sed -n '1,/<\/description>/p')"

  # Package names only, one a line, from a relation field.
  names() { tr ',|' '\n\n' <<<"$1" | sed -E 's/\(.*\)//; s/:any//; s/[[:space:]]//g' | grep -v '^$'; }
  local depends recommends
  depends=$(names "$(field Depends)")
  # Qt's xcb platform plugin is loaded at run time: its package is named by hand.
  local xcb_package
  xcb_package=$(dpkg-query -S '*/qt6/plugins/platforms/libqxcb.so' | head -n 1 | cut -d: -f1)
  [ -n "$xcb_package" ] || fail "no installed package holds Qt's xcb platform plugin"
  for name in libcurl4 libqt6widgets6 libsodium23 libcanberra0 libc6 "$xcb_package" \
    libqt6keychain1 libsecret-1-0; do
    grep -qx "$name" <<<"$depends" || fail "Depends does not name $name: $(field Depends)"
  done
  # Each package once: dpkg-shlibdeps and the names given by hand must not both name one.
  local twice
  twice=$(sort <<<"$depends" | uniq -d | tr '\n' ' ')
  [ -z "$twice" ] || fail "Depends names $twice more than once: $(field Depends)"
  recommends=$(names "$(field Recommends)")
  grep -qx sound-theme-freedesktop <<<"$recommends" ||
    fail "Recommends does not name sound-theme-freedesktop: $(field Recommends)"

  # The changelog's latest entry is this version.
  local changelog_version
  changelog_version=$(zcat "$root/usr/share/doc/vantorel/changelog.gz" |
    dpkg-parsechangelog -l - -S Version)
  [ "$changelog_version" = "$version" ] ||
    fail "the changelog's latest entry is $changelog_version, not $version"
  # The copyright file carries the licence.
  grep -q 'Copyright (c) 2026 Quorvex' "$root/usr/share/doc/vantorel/copyright" ||
    fail "the copyright file has no copyright line"
  cmp -s <(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE") \
    <(sed -n '/^Permission is hereby granted/,$p' "$root/usr/share/doc/vantorel/copyright") ||
    fail "the copyright file's licence text differs from LICENSE"
}

# A description of the program as it is: the desktop parts and the history besides the watch.
describes_the_program() { # what, text
  local word
  for word in 'web address' ping alert log tray notification history keyring; do
    grep -qi "$word" <<<"$2" || fail "$1 does not mention '$word': $2"
  done
}

# The host's package state, to compare before and after the install.
host_state() {
  sha256sum /var/lib/dpkg/status
  dpkg-query -W -f='${Status}\n' vantorel 2>&1 || true
  ls -l /usr/bin/vantorel 2>&1 || true
}

# Runs as root in a private mount namespace: an overlay of / on a tmpfs, the package
# installed there with apt, and the program and its manual page run from inside.
install_in_overlay() { # scratch folder, package, marker name
  local scratch=$1 package=$2 marker=$3
  mount -t tmpfs tmpfs "$scratch"
  mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
  local top=$scratch/root
  mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$top"
  mount --rbind /dev "$top/dev"
  mount -t proc proc "$top/proc"
  mount -t tmpfs tmpfs "$top/tmp"
  cp "$package" "$top/tmp/"
  # No package source: apt resolves against what is installed and downloads nothing. A proxy
  # on a closed loopback port stops any fetch that would still be tried.
  : >"$top/tmp/none.list"
  mkdir "$top/tmp/none.d"
  # Skips the manual page index rebuild, which only costs time here.
  rm -f "$top/var/lib/man-db/auto-update"
  inside() {
    timeout 120 chroot "$top" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive MANWIDTH=80 "$@"
  }
  inside apt-get install -y -q --no-install-recommends \
    -o Dir::Etc::SourceList=/tmp/none.list -o Dir::Etc::SourceParts=/tmp/none.d \
    -o Acquire::http::Proxy=http://127.0.0.1:9 -o Acquire::https::Proxy=http://127.0.0.1:9 \
    "/tmp/$(basename "$package")"
  inside dpkg-query -W -f='${Status}\n' vantorel | grep -qx 'install ok installed' ||
    fail "dpkg does not list vantorel as installed inside"
  local output
  output=$(inside vantorel --version)
  echo "vantorel --version: $output"
  [ "$output" = "Vantorel $version" ] || fail "vantorel --version printed '$output'"
  output=$(inside man -l /usr/share/man/man1/vantorel.1.gz 2>&1)
  grep -q 'vantorel - watch one web address' <<<"$output" ||
    fail "man did not render the page: $output"
  grep -q '^EXIT STATUS' <<<"$output" || fail "the page has no EXIT STATUS section"
  [ "$(inside man -w vantorel)" = /usr/share/man/man1/vantorel.1.gz ] ||
    fail "man does not find vantorel on its path"
  touch "$top/$marker"
}

check_install() {
  need_package
  if [ "$(id -u)" -ne 0 ]; then
    [ "${CI:-}" = true ] && fail "the install check needs root"
    echo "skipped: the install check needs root (mount namespace, overlay, chroot)"
    exit 77
  fi
  local before after scratch marker
  marker=var/lib/vantorel-overlay-check.$$
  [ ! -e "/$marker" ] || fail "/$marker is left over from an earlier run"
  before=$(host_state)
  scratch=$(mktemp -d)
  trap "rmdir '$scratch' 2>/dev/null || true" EXIT
  local rc=0
  # The namespace, its mounts and everything written in the overlay end with this command.
  timeout 200 unshare --mount --propagation private \
    bash -c "$(declare -f fail install_in_overlay); version='$version'; set -euo pipefail; \
      install_in_overlay '$scratch' '$deb' '$marker'" || rc=$?
  [ "$rc" -eq 0 ] || fail "the install in the overlay failed (exit $rc)"
  after=$(host_state)
  [ ! -e "/$marker" ] || fail "a file written in the overlay reached the host: /$marker"
  if [ "$before" != "$after" ]; then
    diff <(echo "$before") <(echo "$after") || true
    fail "the host's package state changed"
  fi
  if ! grep -q '^install ok installed$' <<<"$before"; then
    ! dpkg -s vantorel >/dev/null 2>&1 || fail "vantorel is installed on the host"
    [ ! -e /usr/bin/vantorel ] || fail "/usr/bin/vantorel exists on the host"
  fi
  echo "installed and run in an overlay; the host is unchanged"
}

case $check in
  build) check_build ;;
  desktop-entry) check_desktop_entry ;;
  metainfo) check_metainfo ;;
  lintian) check_lintian ;;
  contents) check_contents ;;
  install) check_install ;;
  *) fail "unknown check '$check'" ;;
esac
