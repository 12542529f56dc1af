#!/usr/bin/env bash
# Opening a 100 MiB age passphrase file in the editor, from the command line to a window showing
# it, without the time the passphrase prompt waits for the user; beside opening the same text
# unencrypted, and the scrypt time alone (the tool opening a tiny file for that passphrase).
# Goal: age open <= 1.2 x (plain open + scrypt).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../scripts/common.sh"
source "$here/lib.sh"
qv_install xvfb openbox wmctrl x11-utils xdotool bc
build="${QV_BUILD:-$here/../build}"
tool="$build/src/cli/quillvane-etxt"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

set +o pipefail
head -c $((60 * 1024 * 1024)) /dev/urandom | base64 -w 0 | tr '+/0-9' '    ' | fold -w 70 |
    head -c $((100 * 1024 * 1024)) >"$work/big.txt"
set -o pipefail
pass="a passphrase for the bench"
printf '%s\n' "$pass" >"$work/pass"
"$tool" seal --age --passphrase-fd 3 "$work/big.txt" "$work/big.age" 3<"$work/pass"
printf 'tiny\n' >"$work/tiny.txt"
"$tool" seal --age --passphrase-fd 3 "$work/tiny.txt" "$work/tiny.age" 3<"$work/pass"
cat "$work/big.txt" "$work/big.age" >/dev/null

qv_virtual_display "$work"
now() { date +%s.%N; }
window() { wmctrl -l | grep -q -- "$1"; }
close_editor() { # pid
    local wid
    wid=$(wmctrl -l | grep -- "- Quillvane" | awk '{print $1}' | head -1)
    [ -n "$wid" ] && wmctrl -ic "$wid"
    for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

plain_open() { # seconds to the window
    local t0 t1 pid
    t0=$(now)
    "$build/src/app/quillvane" "$work/big.txt" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 4000); do window "big.txt - Quillvane" && break; sleep 0.005; done
    t1=$(now)
    close_editor "$pid"
    echo "$t1 - $t0" | bc -l
}

age_open() { # seconds to the window, the prompt's wait left out
    local t0 t1 t2 t3 pid
    t0=$(now)
    "$build/src/app/quillvane" "$work/big.age" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 4000); do window "Passphrase for big.age" && break; sleep 0.005; done
    t1=$(now)
    sleep 0.5 # the prompt takes keys once it has the focus
    xdotool type --delay 0 "$pass"
    t2=$(now)
    xdotool key Return
    for _ in $(seq 4000); do window "big.age - Quillvane" && break; sleep 0.005; done
    t3=$(now)
    close_editor "$pid"
    echo "($t1 - $t0) + ($t3 - $t2)" | bc -l
}

best() { # runs, function
    local b="" t
    for _ in $(seq "$1"); do
        t=$($2)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    printf '%.3f' "$b"
}

plain=$(best 3 plain_open)
aged=$(best 3 age_open)
scrypt=$(qv_best_of 3 bash -c "'$tool' open --passphrase-fd 3 '$work/tiny.age' - 3<'$work/pass'")
printf '%-44s %8s\n' "100 MiB, in the editor" "s"
printf '%-44s %8s\n' "plain text: command line to window" "$plain"
printf '%-44s %8s\n' "scrypt alone (the tool, a tiny file)" "$scrypt"
printf '%-44s %8s   %s x (plain + scrypt) (goal: <= 1.2)\n' "age file: to window, less the prompt's wait" "$aged" \
    "$(qv_ratio "$aged" "$(echo "$plain + $scrypt" | bc -l)")"
