#!/usr/bin/env bash
# Typing into an edited 1 GiB document for two minutes (QV_TYPING_SECONDS), recovery snapshots
# included: the longest pause of the window (goal <= 30 ms), beside the same snapshot written on
# the window's thread.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../scripts/common.sh"
source "$here/lib.sh"
qv_install xvfb openbox x11-utils
build="${QV_BUILD:-$here/../build}"
mib="${QV_GIGABYTE_MIB:-1024}"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
"$build/bench/gigabyte_tools" make "$work/big.txt" "$mib"
qv_virtual_display "$work"
export XDG_STATE_HOME="$work/state"
qv_pause
"$build/bench/typing_bench" "$work/big.txt"
