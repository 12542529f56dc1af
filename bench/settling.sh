#!/usr/bin/env bash
# The settling of a 1 GiB file as a user meets it: Ctrl+End at once after its first screen,
# until the last line is shown, beside the machine's limit (reading the file into fresh memory
# and counting its lines; goal <= 1.5 x); then a key there, Ctrl+Home and a key there (goal
# <= 100 ms each), and the longest pause of the window until every row is settled (goal <= 100
# ms). ASCII and UTF-8 Cyrillic, word wrap on and off.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../scripts/common.sh"
source "$here/lib.sh"
qv_install xvfb openbox x11-utils bc
build="${QV_BUILD:-$here/../build}"
mib="${QV_GIGABYTE_MIB:-1024}"
rounds="${QV_BENCH_ROUNDS:-2}"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
qv_virtual_display "$work"
export XDG_STATE_HOME="$work/state"
printf '%-40s %9s %9s %9s %9s %9s %s\n' "$mib MiB" "Ctrl+End" "limit" "key end" "key start" "pause" "ratio (<= 1.5)"
for kind in ascii cyrillic; do
    file="$work/$kind.txt"
    if [ "$kind" = ascii ]; then "$build/bench/gigabyte_tools" make "$file" "$mib"; else
        "$build/bench/gigabyte_tools" make "$file" "$mib" cyrillic; fi
    cat "$file" >/dev/null
    limit_s=""
    for _ in $(seq "$rounds"); do
        qv_pause
        limit_s=$(qv_min "$limit_s" "$("$build/bench/gigabyte_tools" limit "$file" | awk '{print $2}')")
    done
    for wrap in 1 0; do
        printf '[Menu]\nWordWrap=%s\n' "$wrap" >"$work/q.ini"
        end_ms="" key_end="" key_start="" pause=""
        for _ in $(seq "$rounds"); do
            qv_pause
            out=$(QV_BENCH_END=1 QV_BENCH_INI="$work/q.ini" "$build/bench/start_profile_bench" "$file" 2>/dev/null)
            step() { awk -v what="$1" 'index($0, what) { gsub(/[(+)]/, "", $NF); print $NF; exit }' <<<"$out"; }
            end_ms=$(qv_min "$end_ms" "$(step "Ctrl+End: the last line shown")")
            key_end=$(qv_min "$key_end" "$(awk '/a key there/ { gsub(/[(+)]/, "", $NF); print $NF; exit }' <<<"$out")")
            key_start=$(qv_min "$key_start" "$(awk '/a key there/ { n++; if (n == 2) { gsub(/[(+)]/, "", $NF); print $NF } }' <<<"$out")")
            pause=$(qv_min "$pause" "$(awk '/longest pause while it settled/ { print $(NF-1) }' <<<"$out")")
        done
        printf '%-40s %7.0fms %8.2fs %7.0fms %7.0fms %7.0fms %s\n' "$kind, word wrap $([ "$wrap" = 1 ] && echo on || echo off)" \
            "$end_ms" "$limit_s" "$key_end" "$key_start" "$pause" "$(qv_ratio "$(echo "$end_ms / 1000" | bc -l)" "$limit_s")"
    done
    rm -f "$file"
done
