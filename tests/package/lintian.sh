#!/usr/bin/env bash
# lintian on the package scripts/package built: no error and no warning but those accepted
# below, each with its reason; the rest of what it says (information, pedantic) is shown.
#   lintian.sh PACKAGE_DIR
set -euo pipefail
. "$(dirname "$0")/../e2e/common.sh"

command -v lintian > /dev/null || fail "lintian is not installed (scripts/install-deps)"
deb=$(ls "$1"/fliplay_*.deb)
# Warnings accepted, as "tag: why".
accepted=(
)
report=$(lintian --display-info --pedantic --color never "$deb" 2>&1 || true)
echo "$report"
status=0
while IFS= read -r line; do
  [[ $line == [EW]:* ]] || continue
  tag=$(awk '{ print $3 }' <<< "$line")
  ok=false
  for entry in "${accepted[@]}"; do
    [ "${entry%%:*}" = "$tag" ] && [[ $line == W:* ]] && ok=true
  done
  $ok || { echo "FAIL: $line"; status=1; }
done <<< "$report"
[ $status -eq 0 ] || exit 1
echo "PASS: lintian ($(grep -c '^[IP]:' <<< "$report" || true) notes of information)"
