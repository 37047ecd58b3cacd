#!/usr/bin/env bash
# Installs the package scripts/package built with apt-get, uses it as a user would, and purges
# it again. It changes the system, so it runs only where that is asked for: as root with
# CI=true, or with FLIPLAY_PACKAGE_TEST=1 (through sudo -n when not root); elsewhere it says so
# and is skipped (77).
#   install.sh PACKAGE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/common.sh"

if [ "${FLIPLAY_PACKAGE_TEST:-}" != 1 ] && ! { [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; }; then
  echo "SKIP: installing the package changes the system: run as root with CI=true, or with FLIPLAY_PACKAGE_TEST=1"
  exit 77
fi
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
deb=$(cd "$1" && ls "$PWD"/fliplay_*.deb)
version=$(dpkg-deb -f "$deb" Version)
if dpkg-query -W -f='${db:Status-Status}' fliplay 2> /dev/null | grep -qv '^not-installed$'; then
  fail "a fliplay package is on this system already: remove it first (apt-get remove --purge fliplay)"
fi

work=$(mktemp -d)
chmod 755 "$work"
installed=false
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq)
cleanup() {
  if $installed; then "${as_root[@]}" "${apt[@]}" remove --purge fliplay > /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"${as_root[@]}" "${apt[@]}" install "$deb" > "$work/apt.log" 2>&1 || fail "apt-get install: $(cat "$work/apt.log")"
installed=true
[ "$(command -v fliplay)" = /usr/bin/fliplay ] || fail "fliplay on the PATH is $(command -v fliplay)"
[ "$(/usr/bin/fliplay --version)" = "fliplay $version" ] || fail "fliplay --version: $(/usr/bin/fliplay --version)"

# The installed demo, root's and read-only to others, played headless by an unprivileged user
# from a folder of their own.
mkdir "$work/nobody"
chown nobody "$work/nobody"
set +e
(cd "$work/nobody" && setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
  /usr/bin/fliplay --display=none --clock=virtual --passes=1 --trace="$work/nobody/trace.jsonl" \
  /usr/share/fliplay/DEMO.FLI > "$work/play.out" 2>&1)
status=$?
set -e
[ $status -eq 0 ] || fail "the demo as nobody ended with $status: $(cat "$work/play.out")"
! grep -q "ERRor" "$work/play.out" || fail "the demo as nobody: $(cat "$work/play.out")"
frames=$(grep -c '"event":"frame"' "$work/nobody/trace.jsonl" || true)
[ "$frames" -gt 1 ] || fail "the demo as nobody showed $frames frames: $(cat "$work/play.out")"
echo "the demo played as nobody: $frames frames"

for page in fliplay flimake fliinfo; do
  [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: $(man -w "$page" 2>&1)"
done

# The desktop database the trigger of desktop-file-utils rebuilt names fliplay for FLI files;
# asked in a home of its own, so no user's choice comes in between.
grep -q '^video/x-flic=.*fliplay\.desktop' /usr/share/applications/mimeinfo.cache ||
  fail "mimeinfo.cache has no fliplay for video/x-flic: $(grep x-flic /usr/share/applications/mimeinfo.cache)"
default=$(env -i PATH="$PATH" HOME="$work/home" xdg-mime query default video/x-flic)
[ "$default" = fliplay.desktop ] || fail "xdg-mime query default video/x-flic: '$default'"

bash "$here/completion.sh"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\.||')
"${as_root[@]}" "${apt[@]}" remove --purge fliplay > "$work/apt.log" 2>&1 || fail "apt-get remove: $(cat "$work/apt.log")"
installed=false
left=$(while read -r file; do [ ! -e "$file" ] && [ ! -L "$file" ] || echo "$file"; done <<< "$files")
[ -z "$left" ] || fail "left after the purge: $left"
for folder in /usr/share/fliplay /usr/share/doc/fliplay; do
  [ ! -e "$folder" ] || fail "left after the purge: $folder"
done
! grep -q 'fliplay\.desktop' /usr/share/applications/mimeinfo.cache 2> /dev/null || fail "mimeinfo.cache still names fliplay"
dpkg-query -W -f='${db:Status-Status}' fliplay 2> /dev/null | grep -qx 'not-installed' ||
  ! dpkg-query -W fliplay > /dev/null 2>&1 || fail "dpkg still knows fliplay after the purge"
echo "PASS: package installed, used and purged ($(wc -l <<< "$files") files)"
