#!/usr/bin/env bash
# The dependency check on a made-up system: a small dpkg database and a build folder whose rules
# name files of its packages. What the list brings through Depends and Pre-Depends, alternatives,
# virtual packages, symbolic links and Essential packages passes; a package outside all that a package
# that is no longer installed and a file no package owns are named.
set -euo pipefail
check=$1
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
sys=$t/sys
mkdir -p "$t/dpkg/info" "$t/src/scripts" "$t/build" "$sys"
touch "$t/src/test"

# package: the files it owns (under $sys), one per line in its dpkg list
own() {
  local package=$1
  shift
  for f in "$@"; do
    mkdir -p "$(dirname "$sys/$f")"
    [ -e "$sys/$f" ] || [ -L "$sys/$f" ] || touch "$sys/$f"
    echo "$sys/$f" >>"$t/dpkg/info/$package.list"
  done
}
cat >"$t/dpkg/status" <<'EOF'
Package: app
Status: install ok installed
Priority: optional
Pre-Depends: pre
Depends: first-alt | second-alt (>= 2), virt-x, multi:any (>= 1.0)

Package: pre
Status: install ok installed
Priority: optional

Package: second-alt
Status: install ok installed
Priority: optional
Depends: deep

Package: deep
Status: install ok installed
Priority: optional

Package: provider
Status: install ok installed
Priority: optional
Provides: virt-x (= 1)

Package: multi
Status: install ok installed
Priority: optional

Package: base
Status: install ok installed
Priority: optional
Essential: yes
Depends: base-lib

Package: base-lib
Status: install ok installed
Priority: optional

Package: req
Status: install ok installed
Priority: required

Package: recommended
Status: install ok installed
Priority: optional

Package: stray
Status: install ok installed
Priority: optional

Package: removed
Status: deinstall ok config-files
Priority: optional
EOF
own app app.h
own pre pre.h
own second-alt second.h
own deep deep.h
own provider provider.h
own multi multi.h
own base base.h
own base-lib base-lib.h
own req req.h
own recommended recommended.h
own stray stray.h
own removed removed.h
# A development link in one package naming the library of another: both are needed.
own multi libm.so.1
ln -s libm.so.1 "$sys/libm.so"
own app libm.so

ninja_with() {
  {
    echo "rule R"
    echo "  command = true"
    echo "build build.ninja: R | $sys/app.h $sys/pre.h"
    echo "build out: R $*"
  } >"$t/build/build.ninja"
  echo "CMAKE_BUILD_TYPE:STRING=Release" >"$t/build/CMakeCache.txt"
}
run() { "$check" --admindir "$t/dpkg" --source "$t/src" --packages "$t/list" "$t/build" 2>&1; }

echo app >"$t/list"
ninja_with "$sys/second.h" "$sys/deep.h" "$sys/provider.h" "$sys/multi.h" "$sys/base.h" \
  "$sys/base-lib.h" "$sys/req.h" "$sys/libm.so"
out=$(run) || { echo "what the list brings failed: $out"; exit 1; }

ninja_with "$sys/second.h" "$sys/recommended.h" "$sys/stray.h" "$sys/removed.h"
touch "$sys/nobody.h"
echo "build other: R $sys/nobody.h" >>"$t/build/build.ninja"
if out=$(run); then echo "packages outside the list passed: $out"; exit 1; fi
for expected in "recommended is needed (for $sys/recommended.h)" "stray is needed (for $sys/stray.h)" \
  "removed is needed (for $sys/removed.h)" "$sys/nobody.h is used but no Debian package installed it"; do
  grep -qF "$expected" <<<"$out" || { echo "not named: $expected; got: $out"; exit 1; }
done
grep -q "second-alt is needed" <<<"$out" && { echo "wrong blame: $out"; exit 1; }

# The library behind a development link is needed too; without its package in the closure it fails.
sed -i 's/^Depends: first-alt.*/Depends: first-alt | second-alt (>= 2), virt-x/' "$t/dpkg/status"
ninja_with "$sys/libm.so"
if out=$(run); then echo "a link to a library outside the list passed"; exit 1; fi
grep -qF "multi is needed (for $sys/libm.so.1)" <<<"$out" || { echo "link target not named: $out"; exit 1; }

# A package of the list that is not installed is reported.
echo absent >>"$t/list"
ninja_with "$sys/pre.h"
if out=$(run); then echo "an absent package of the list passed"; exit 1; fi
grep -qF "absent (in $t/list) is not installed" <<<"$out" || { echo "absent not named: $out"; exit 1; }
echo "check-deps follows the list's dependencies and names what lies outside them"
