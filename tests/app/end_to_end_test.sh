#!/usr/bin/env bash
# Runs the real editor on a virtual X display with a window manager: its window appears, it
# fades and minimises when another program takes the focus, comes back when activated, and
# closes cleanly when asked.
# Then opens an ETXT file from the command line, answers the passphrase prompt by typing,
# edits, saves with Ctrl+S, and checks the file with quillvane-etxt.
# Usage: end_to_end_test.sh QUILLVANE_BINARY QUILLVANE_ETXT DATA_DIR
set -euo pipefail
binary=$1
tool=$2
data=$3
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A free display number.
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
export DISPLAY=":$n"
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

unset QT_QPA_PLATFORM
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$binary" >"$work/out.log" 2>&1 &
app=$!
pids+=($app)

window_id() { wmctrl -l | awk -v t="$1" '{ id = $1; $1 = $2 = $3 = ""; sub(/^ +/, ""); if ($0 == t) print id }' | head -1; }
wait_for() { # condition, seconds
    local i
    for i in $(seq $(($2 * 10))); do eval "$1" && return 0; sleep 0.1; done
    return 1
}
state() { xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state:/ { print $3 }'; }

wait_for '[ -n "$(window_id "Untitled - Quillvane")" ]' 20 || fail "the window did not appear: $(wmctrl -l)"
wid=$(window_id "Untitled - Quillvane")
echo "window $wid appeared"

# Another program takes the focus: after about 11 seconds every window of ours is minimised.
xmessage -name other "another program" >/dev/null 2>&1 &
pids+=($!)
wait_for '[ -n "$(window_id other)" ]' 10 || fail "the other program did not start"
wmctrl -a other
wait_for '[ "$(state "$wid")" = Iconic ]' 20 || fail "not minimised after switching away (state $(state "$wid"))"
echo "minimised after switching away"

wmctrl -ia "$wid"
wait_for '[ "$(state "$wid")" = Normal ]' 10 || fail "not restored"
echo "restored"

wmctrl -ic "$wid"
wait_for '! kill -0 $app 2>/dev/null' 10 || fail "did not close"
wait "$app" || fail "exited with status $?: $(cat "$work/out.log")"
echo "closed cleanly"

# An ETXT file from the command line, through the real passphrase prompt.
cp "$data/kat_passphrase.etxt" "$work/notes.etxt"
pass=$(cat "$data/kat_passphrase.txt")
"$binary" "$work/notes.etxt" >"$work/out2.log" 2>&1 &
app=$!
pids+=($app)
wait_for '[ -n "$(window_id "Passphrase for notes.etxt")" ]' 20 || fail "no passphrase prompt: $(wmctrl -l)"
prompt=$(window_id "Passphrase for notes.etxt")
wmctrl -ia "$prompt"
sleep 0.3
xdotool type --delay 5 "$pass"
xdotool key Return
wait_for '[ -n "$(window_id "notes.etxt - Quillvane")" ]' 20 || fail "the document did not open: $(wmctrl -l)"
wid=$(window_id "notes.etxt - Quillvane")
wmctrl -ia "$wid"
sleep 0.3
xdotool type --delay 5 "Typed here"
xdotool key Return ctrl+s
expected="Typed here"$'\r\n'"$(cat "$data/kat_plain.txt")"
wait_for '[ "$(printf "%s\n" "$pass" | "$tool" open --passphrase-fd 0 "$work/notes.etxt" - 2>/dev/null)" = "$expected" ]' 10 ||
    fail "the saved file does not hold the edited text"
echo "opened, edited and saved an ETXT file"
wmctrl -ic "$wid"
wait_for '! kill -0 $app 2>/dev/null' 10 || fail "did not close after saving"
echo "1 passed, 0 failed"
