#!/usr/bin/env bash
# An in-place save of 1 GiB (QV_BENCH_MIB) over a file with two links, the complete copy of the
# old file made first, beside cp of the same file and sync. Goal: at most 2x.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${QV_BUILD:-$here/../build}"
source "$here/lib.sh"
work="$(mktemp -d "${QV_BENCH_DIR:-$HOME}/qv-in-place.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mib="${QV_BENCH_MIB:-1024}"
# Text of about mib MiB each: base64 lines of random bytes.
head -c "$((mib * 3 / 4 << 20))" /dev/urandom | base64 -w 100 >"$work/new.txt"
head -c "$((mib * 3 / 4 << 20))" /dev/urandom | base64 -w 100 >"$work/target.txt"
ln "$work/target.txt" "$work/second-name.txt"
sync
ours=$("$build/bench/in_place_bench" "$work/new.txt" "$work/target.txt")
cmp -s "$work/new.txt" "$work/second-name.txt" || { echo "the save did not reach the file's other name"; exit 1; }
t0=$(date +%s.%N)
cp "$work/new.txt" "$work/copy.txt"
sync
t1=$(date +%s.%N)
cp_s=$(printf '%.3f' "$(echo "$t1 - $t0" | bc -l)")
echo "in-place save of ${mib} MiB: ${ours} s; cp + sync ${cp_s} s; ratio $(qv_ratio "$ours" "$cp_s") (goal <= 2)"
