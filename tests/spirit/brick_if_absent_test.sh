#!/usr/bin/env bash
# scripts/brick-if-absent starts no virtual brick when the port reaches a
# tower the user named, even one that is not plugged in (the control then
# says why), or a virtual brick that answers already; the probe, which runs
# the control's own port search, says which it is, and leaves the call link
# out for the firmware loader.
# Usage: brick_if_absent_test.sh BUILD_DIR
set -euo pipefail
build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export XDG_RUNTIME_DIR="$(mktemp -d /tmp/quorvel-test-XXXXXX)"
chmod 700 "$XDG_RUNTIME_DIR"
brick_pid=""
trap '[[ -z "$brick_pid" ]] || kill "$brick_pid" 2>/dev/null; rm -rf "$XDG_RUNTIME_DIR"' EXIT

out="$(QUORVEL_TOWER_1=/nonexistent/ttyS7 QUORVEL_BUILD_DIR="$build" "$here/scripts/brick-if-absent" 1)"
[[ "$out" == "Tower /nonexistent/ttyS7 (QUORVEL_TOWER_1)" ]] || { echo "unexpected output: $out" >&2; exit 1; }
[[ ! -e "$XDG_RUNTIME_DIR/quorvel/brick-1" ]] || { echo "a virtual brick was started" >&2; exit 1; }

# Each port has its own variable.
out="$(QUORVEL_TOWER_2=/dev/ttyS0 "$build/bin/quorvel-tower-probe" 2)"
[[ "$out" == "Tower /dev/ttyS0 (QUORVEL_TOWER_2)" ]] || { echo "unexpected output: $out" >&2; exit 1; }
rc=0
"$build/bin/quorvel-tower-probe" 0 2>/dev/null || rc=$?
[[ $rc -eq 2 ]] || { echo "port 0: exit $rc, not a usage error" >&2; exit 1; }

# A virtual brick on port 3: the script finds its call link and starts none.
"$build/bin/quorvel-brick" --headless --port 3 >/dev/null 2>&1 &
brick_pid=$!
for _ in $(seq 100); do
  "$build/bin/quorvel-tower-probe" 3 >/dev/null && break
  sleep 0.05
done
out="$(QUORVEL_BUILD_DIR="$build" "$here/scripts/brick-if-absent" 3)"
[[ "$out" == "Brick $XDG_RUNTIME_DIR/quorvel/brick-3 (Socket)" ]] || { echo "unexpected output: $out" >&2; exit 1; }
# The loader speaks only the brick's own protocol: the call link is no tower.
rc=0
"$build/bin/quorvel-tower-probe" --towers-only 3 || rc=$?
[[ $rc -eq 1 ]] || { echo "towers only: exit $rc, the call link counted" >&2; exit 1; }
# The loader's practice beside that brick starts no second one on its port.
# The loader here is a stand-in that says how it was started.
fake="$XDG_RUNTIME_DIR/fake-build"
mkdir -p "$fake/bin"
ln -s "$build/bin/quorvel-brick" "$build/bin/quorvel-tower-probe" "$fake/bin/"
printf '#!/bin/sh\necho "loader $*"\n' >"$fake/bin/quorvel-firmware"
chmod +x "$fake/bin/quorvel-firmware"
out="$(QUORVEL_BUILD_DIR="$fake" "$here/scripts/brick-if-absent" --start-firmware 3 2>"$XDG_RUNTIME_DIR/err")"
err="$(cat "$XDG_RUNTIME_DIR/err")"
[[ "$err" == *"Auf Port 3 läuft ein virtueller Brick ohne Tower"* ]] || { echo "firmware practice: $err" >&2; exit 1; }
[[ "$out" == "loader --port 3" ]] || { echo "firmware practice started: $out" >&2; exit 1; }
[[ ! -e "$XDG_RUNTIME_DIR/quorvel/tower-3" ]] || { echo "a brick with a tower was started" >&2; exit 1; }
echo ok
