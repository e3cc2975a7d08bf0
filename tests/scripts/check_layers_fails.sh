#!/usr/bin/env bash
# The layer check must notice an include that goes up and a virtual device that reads the host's
# protocol code; a clean tree passes.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{platform,devicelink,profiles,vdev,shell/toolkit}
echo '#include "platform/sync.h"' >"$tree/profiles/a.cpp"
echo '#include "shell/toolkit/control.h"' >"$tree/profiles/b.h"
"$check" "$tree" >/dev/null || { echo "a clean tree failed"; exit 1; }
echo '#include "profiles/a.h"' >"$tree/platform/up.cpp"
if out=$("$check" "$tree"); then echo "an include that goes up passed"; exit 1; fi
grep -q 'platform/up.cpp: includes profiles/a.h' <<<"$out" || { echo "wrong report: $out"; exit 1; }
rm "$tree/platform/up.cpp"
echo '#include "devicelink/commands.h"' >"$tree/vdev/x.cpp"
if "$check" "$tree" >/dev/null; then echo "vdev including devicelink passed"; exit 1; fi
echo "check-layers catches both faults"
