#!/usr/bin/env bash
# Checks the package scripts/package built: its control fields (dpkg-deb -I) and its files
# (dpkg-deb -c), and the desktop entry it carries (desktop-file-validate).
#   contents.sh PACKAGE_DIR FLIPLAY [WEB_PAGE]
set -euo pipefail
. "$(dirname "$0")/../e2e/common.sh"

dir=$1 fliplay=$2 web=${3:-}
debs=("$dir"/fliplay_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package in $dir: ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
version=$("$fliplay" --version)
[ "$(field Package)" = fliplay ] || fail "Package: $(field Package)"
[ "fliplay $(field Version)" = "$version" ] || fail "Version $(field Version), but fliplay --version says '$version'"
[ "$(basename "$deb")" = "fliplay_$(field Version)_$(dpkg --print-architecture).deb" ] || fail "file name $(basename "$deb")"

# Linked libraries are Depends; those loaded only for a window or a video are Recommends.
depends=$(field Depends) recommends=$(field Recommends)
# The package names of a relation field, one a line.
names() { sed 's/ *([^)]*)//g; s/, */\n/g' <<< "$1"; }
for package in 'libpng16-16' 'zlib1g' 'libc6' 'libstdc\+\+6'; do
  names "$depends" | grep -Eqx "$package" || fail "Depends lacks $package: $depends"
done
for package in 'libsdl2-2\.0-0' 'libavformat[0-9]+' 'libavcodec[0-9]+' 'libswscale[0-9]+' 'libavutil[0-9]+'; do
  names "$recommends" | grep -Eqx "$package" || fail "Recommends lacks $package: $recommends"
  ! names "$depends" | grep -Eqx "$package" || fail "Depends has $package, which is loaded only when used"
done
[ "$(names "$recommends" | wc -l)" -eq 5 ] || fail "Recommends has more than SDL2 and FFmpeg's four: $recommends"
echo "Depends: $depends"
echo "Recommends: $recommends"

listing=$(dpkg-deb -c "$deb")
files=$(awk '{ print $6 }' <<< "$listing" | sed 's|^\./||')
expected=(
  usr/bin/fliplay usr/bin/flimake usr/bin/fliinfo
  usr/share/fliplay/DEMO.FLI
  usr/share/man/man1/fliplay.1.gz usr/share/man/man1/flimake.1.gz usr/share/man/man1/fliinfo.1.gz
  usr/share/bash-completion/completions/fliplay usr/share/bash-completion/completions/flimake
  usr/share/bash-completion/completions/fliinfo
  usr/share/applications/fliplay.desktop usr/share/icons/hicolor/256x256/apps/fliplay.png
  usr/share/doc/fliplay/copyright usr/share/doc/fliplay/changelog.gz
)
web_files=(index.html embed.html page.css page.js fliplay-player.js fliplay.wasm fliplay.html DEMO.FLI)
if [ -n "$web" ]; then
  for file in "${web_files[@]}"; do expected+=("usr/share/fliplay/web/$file"); done
  grep -q " \./usr/share/fliplay/web/DEMO.FLI -> \.\./DEMO.FLI$" <<< "$listing" ||
    fail "the page's demo is not a link to the installed one: $(grep web/DEMO <<< "$listing")"
else
  ! grep -q "usr/share/fliplay/web" <<< "$files" || fail "a page in a package built without one"
fi
for file in "${expected[@]}"; do
  grep -qx "$file" <<< "$files" || fail "the package lacks $file"
done
# Nothing else but the folders that hold them; all of it root's, under /usr.
others=$(grep -v '/$' <<< "$files" | grep -vxF -f <(printf '%s\n' "${expected[@]}") || true)
[ -z "$others" ] || fail "files the package should not have: $others"
! awk '{ print $2 }' <<< "$listing" | grep -vqx root/root || fail "files not owned by root: $listing"
! grep -v '/$' <<< "$files" | grep -qv '^usr/' || fail "files outside /usr"
grep -q '^-rwxr-xr-x .* \./usr/bin/fliplay$' <<< "$listing" || fail "fliplay is not 0755"

# The desktop entry: valid, for FLI files, playing in a window.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
entry=$unpacked/usr/share/applications/fliplay.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refuses fliplay.desktop"
grep -qx 'MimeType=video/x-flic;' "$entry" || fail "the entry is not for video/x-flic"
grep -qx 'Exec=fliplay --display=window -- %f' "$entry" || fail "the entry does not play in a window: $(grep Exec "$entry")"
file "$unpacked/usr/share/icons/hicolor/256x256/apps/fliplay.png" | grep -q "PNG image data, 256 x 256" ||
  fail "the icon is not a 256 x 256 PNG"
for page in fliplay flimake fliinfo; do
  LC_ALL=C.UTF-8 man -l "$unpacked/usr/share/man/man1/$page.1.gz" | grep -q "^NAME" || fail "$page.1.gz does not read"
done
zcat "$unpacked/usr/share/doc/fliplay/changelog.gz" | head -1 | grep -q "^fliplay ($(field Version)) " ||
  fail "the changelog is not of this version"
echo "PASS: package contents ($(basename "$deb"), ${#expected[@]} files)"
