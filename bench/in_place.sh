#!/usr/bin/env bash
# An in-place save of 1 GiB (QV_BENCH_MIB) over a file with two links, the complete copy of the
# old file made first, beside cp of the same file and sync. Goal: at most 2x. Each side is
# measured in QV_BENCH_ROUNDS rounds after a pause, and its best time kept (see qv_pause).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${QV_BUILD:-$here/../build}"
source "$here/lib.sh"
work="$(mktemp -d "${QV_BENCH_DIR:-$HOME}/qv-in-place.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mib="${QV_BENCH_MIB:-1024}"
rounds="${QV_BENCH_ROUNDS:-3}"
# Text of about mib MiB each: base64 lines of random bytes.
head -c "$((mib * 3 / 4 << 20))" /dev/urandom | base64 -w 100 >"$work/new.txt"
head -c "$((mib * 3 / 4 << 20))" /dev/urandom | base64 -w 100 >"$work/old.txt"
ours="" cp_s=""
for _ in $(seq "$rounds"); do
    cp "$work/old.txt" "$work/target.txt"
    ln -f "$work/target.txt" "$work/second-name.txt"
    sync
    qv_pause
    ours=$(qv_min "$ours" "$("$build/bench/in_place_bench" "$work/new.txt" "$work/target.txt")")
    cmp -s "$work/new.txt" "$work/second-name.txt" || { echo "the save did not reach the file's other name"; exit 1; }
    rm -f "$work/target.txt" "$work/second-name.txt"
    sync
    qv_pause
    t0=$(qv_now)
    cp "$work/new.txt" "$work/copy.txt"
    sync
    t1=$(qv_now)
    cp_s=$(qv_min "$cp_s" "$(echo "$t1 - $t0" | bc -l)")
    rm -f "$work/copy.txt"
    sync
done
printf 'in-place save of %s MiB (best of %s): %.3f s; cp + sync %.3f s; ratio %s (goal <= 2)\n' \
    "$mib" "$rounds" "$ours" "$cp_s" "$(qv_ratio "$ours" "$cp_s")"
