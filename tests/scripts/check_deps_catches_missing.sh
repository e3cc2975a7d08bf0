#!/usr/bin/env bash
# The dependency check over this very build, with a package list that lacks packages the build
# needs but nothing else depends on: it must fail and name each of them.
#   check_deps_catches_missing.sh CHECK PACKAGES_TXT BUILD_DIR
set -euo pipefail
check=$1 packages=$2 build=$3
short=$(mktemp)
trap 'rm -f "$short"' EXIT
dropped=(libjsoncpp-dev)
# Qt's UiTools package reads Qt's OpenGL files, which only the OpenGL development package has.
grep -q '^Qt6_DIR:' "$build/CMakeCache.txt" && dropped+=(libqt6opengl6-dev)
grep -v -x -F "${dropped[@]/#/-e}" "$packages" >"$short"
if out=$("$check" --packages "$short" "$build" 2>&1); then
  echo "a list without ${dropped[*]} passed: $out"
  exit 1
fi
named=$(sed -n 's/^check-deps: \([^ ]*\) is needed .*/\1/p' <<<"$out" | sort | tr '\n' ' ')
want=$(printf '%s\n' "${dropped[@]}" | sort | tr '\n' ' ')
if [ "$named" != "$want" ]; then
  echo "expected the check to name exactly: $want"
  echo "$out"
  exit 1
fi
echo "check-deps names what the shortened list lacks: $named"
