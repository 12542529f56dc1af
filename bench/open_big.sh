#!/usr/bin/env bash
# Opening a 100 MiB text file from the command line to a usable window, with peak memory, beside
# featherpad and mousepad opening the same file on the same virtual display in the same run.
# Ours answers the big-file question at once. Goals: within 1 s, peak memory within 2.5 x the file.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../scripts/common.sh"
source "$here/lib.sh"
qv_install xvfb openbox wmctrl x11-utils xdotool featherpad mousepad bc time
build="${QV_BUILD:-$here/../build}"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

set +o pipefail
head -c $((60 * 1024 * 1024)) /dev/urandom | base64 -w 0 | tr '+/0-9' '    ' | fold -w 70 | head -c $((100 * 1024 * 1024)) >"$work/big.txt"
set -o pipefail
cat "$work/big.txt" >/dev/null

qv_virtual_display "$work"

now() { date +%s.%N; }
has_window() { wmctrl -l | grep -q -- "$1"; }

# Runs one editor on the file; prints seconds to a window titled with the file name, and peak MiB.
measure() { # name, title pattern, answer-question (yes/no), command...
    local name=$1 pattern=$2 answer=$3
    shift 3
    local t0 t1
    t0=$(now)
    /usr/bin/time -f "%M" -o "$work/$name.rss" "$@" "$work/big.txt" >/dev/null 2>&1 &
    local pid=$!
    if [ "$answer" = yes ]; then
        for _ in $(seq 2000); do has_window "Quillvane" && break; sleep 0.005; done
        for _ in $(seq 2000); do
            if wmctrl -l | grep -q " Quillvane$"; then xdotool key Return; fi
            has_window "$pattern" && break
            sleep 0.005
        done
    else
        for _ in $(seq 6000); do has_window "$pattern" && break; sleep 0.01; done
    fi
    t1=$(now)
    # Usable: the window answers; give the peers time to finish their work before closing.
    sleep "${SETTLE:-3}"
    local wid
    wid=$(wmctrl -l | grep -- "$pattern" | awk '{print $1}' | head -1)
    [ -n "$wid" ] && wmctrl -ic "$wid"
    sleep 1
    xdotool key --clearmodifiers alt+n 2>/dev/null || true # "don't save" where a peer asks
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    local rss
    rss=$(tail -1 "$work/$name.rss" 2>/dev/null || echo 0)
    printf '%-12s %8.2f s %8.0f MiB   %.2f x the file\n' "$name" "$(echo "$t1 - $t0" | bc -l)" \
        "$(echo "$rss / 1024" | bc -l)" "$(echo "$rss / 1024 / 100" | bc -l)"
}

echo "Opening 100 MiB of text from the command line (goal: <= 1 s, <= 2.5 x the file)"
measure quillvane "big.txt - Quillvane" yes "$build/src/app/quillvane"
SETTLE=${PEER_SETTLE:-10} measure featherpad "big.txt" no featherpad
SETTLE=${PEER_SETTLE:-10} measure mousepad "big.txt" no mousepad
