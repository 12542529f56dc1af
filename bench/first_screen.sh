#!/usr/bin/env bash
# The first screen of a file: command line to a window titled with a 4 KiB file, for the editor,
# featherpad and mousepad side by side (goal: at most 0.5 x the faster peer), and a bare Qt
# window showing the same file (bare_window_bench) for the toolkit's own floor (goal: at most
# 1.1 x it); the editor's start step by step (the
# start-up profile: the application object, each window made at start, showing, opening and
# painting),
# then command line to the first screen painted for a 4 KiB, a 1 GiB (QV_FIRST_SCREEN_MIB) and an
# 8 GiB file (QV_FIRST_SCREEN_HUGE_MIB; 0 leaves it out), side by side. Best of three runs each.
# For the 1 GiB file also when its rest is in, and the longest the window paused meanwhile. The
# 8 GiB file once more as on a machine with 2 GiB free (the editor is told so): its text is then
# held on disk; its first screen, its rest, a letter typed at its end and saved, and the caret
# back at the top, which the text follows there while the window is idle (the longest pause).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../scripts/common.sh"
source "$here/lib.sh"
qv_install xvfb openbox x11-utils wmctrl bc featherpad mousepad
build="${QV_BUILD:-$here/../build}"
mib="${QV_FIRST_SCREEN_MIB:-1024}"
huge_mib="${QV_FIRST_SCREEN_HUGE_MIB:-8192}"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
qv_virtual_display "$work"

head -c 4096 "$here/../README.md" >"$work/small.txt"
"$build/bench/gigabyte_tools" make "$work/big.txt" "$mib"
cat "$work/big.txt" >/dev/null

# Command line to a window titled with the file's name, best of five; each run closes it again.
to_window() { # command...
    local best="" t0 t1 t pid
    for _ in 1 2 3 4 5; do
        t0=$(qv_now)
        "$@" "$work/small.txt" >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 3000); do wmctrl -l 2>/dev/null | grep -q "small.txt" && break; sleep 0.002; done
        t1=$(qv_now)
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        sleep 0.5
        t=$(echo "$t1 - $t0" | bc -l)
        best=$(qv_min "$best" "$t")
    done
    printf '%.3f' "$best"
}
ours=$(to_window "$build/src/app/quillvane")
feather=$(to_window featherpad)
mouse=$(to_window mousepad)
bare=$(to_window "$build/bench/bare_window_bench")
faster=$(qv_min "$feather" "$mouse")
echo "command line to the window, 4 KiB file: quillvane ${ours} s, featherpad ${feather} s, mousepad ${mouse} s:" \
    "$(qv_ratio "$ours" "$faster") x the faster   (goal <= 0.5 x)"
echo "  a bare Qt window (menu, text field showing the file): ${bare} s, $(qv_ratio "$bare" "$faster") x the faster;" \
    "quillvane $(qv_ratio "$ours" "$bare") x the bare window   (goal <= 1.1 x)"

echo "start-up profile, 4 KiB file:"
"$build/bench/start_profile_bench" "$work/small.txt" 2>/dev/null
first_screen() { # file: milliseconds to the first screen painted, best of three
    local best="" t
    for _ in 1 2 3; do
        t=$("$build/bench/start_profile_bench" "$1" 2>/dev/null | awk '/file opened and painted/ { print $5 }')
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}
small=$(first_screen "$work/small.txt")
big=$(first_screen "$work/big.txt")
echo "first screen: 4 KiB ${small} ms, ${mib} MiB ${big} ms, $(qv_ratio "$big" "$small") x   (goal <= 1.5 x)"
echo "the rest of the ${mib} MiB file, read behind its first screen:"
QV_BENCH_REST=1 "$build/bench/start_profile_bench" "$work/big.txt" 2>/dev/null | grep -E "rest of|longest pause"
if [ "$huge_mib" -gt 0 ]; then
    rm -f "$work/big.txt"
    "$build/bench/gigabyte_tools" make "$work/huge.txt" "$huge_mib"
    cat "$work/huge.txt" >/dev/null
    huge=$(first_screen "$work/huge.txt")
    echo "first screen: 4 KiB ${small} ms, ${huge_mib} MiB ${huge} ms, $(qv_ratio "$huge" "$small") x   (goal <= 1.5 x)"
    export XDG_CACHE_HOME="$work/cache"
    beyond=$(QV_BENCH_FREE_MIB=2048 first_screen "$work/huge.txt")
    echo "first screen: ${huge_mib} MiB with 2 GiB free, held on disk: ${beyond} ms, $(qv_ratio "$beyond" "$small") x   (goal <= 1.5 x)"
    QV_BENCH_FREE_MIB=2048 QV_BENCH_REST=1 QV_BENCH_SAVE=1 "$build/bench/start_profile_bench" "$work/huge.txt" 2>/dev/null |
        grep -E "rest of|longest pause|typed|saved|settled"
fi
