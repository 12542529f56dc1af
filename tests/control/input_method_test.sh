#!/usr/bin/env bash
# Types Chinese into the real editor through a real input method, as a user does: IBus with its
# pinyin engine on a virtual display. "nihao" and a space commit 你好 into the middle of a line,
# Backspace takes back the last character, and Ctrl+S saves what was typed.
# Usage: input_method_test.sh QUILLVANE_BINARY
set -euo pipefail
binary=$1
source "$(dirname "${BASH_SOURCE[0]}")/../support/virtual_display.sh"
qv_start_display
openbox >/dev/null 2>&1 &
pids+=($!)
mkdir -p "$work/bin" && cp "$binary" "$work/bin/quillvane"
printf 'head tail' >"$work/doc.txt"

cat >"$work/session.sh" <<'SH'
set -u
w=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
ibus-daemon --xim --panel=disable --config=/usr/libexec/ibus-memconf --replace >"$w/ibus.log" 2>&1 &
daemon=$!
trap 'kill $daemon ${app:-} 2>/dev/null' EXIT
for _ in $(seq 100); do [ "$(ibus address 2>/dev/null)" != "" ] && [ "$(ibus address)" != "(null)" ] && break; sleep 0.1; done
QT_IM_MODULE=ibus "$w/bin/quillvane" "$w/doc.txt" >"$w/app.log" 2>&1 &
app=$!
for _ in $(seq 300); do xdotool search --name "^doc.txt - Quillvane$" >/dev/null 2>&1 && break; sleep 0.1; done
wid=$(xdotool search --name "^doc.txt - Quillvane$" | head -1)
[ -n "$wid" ] || fail "no window: $(cat "$w/app.log")"
xdotool windowactivate --sync "$wid"
for _ in $(seq 50); do ibus engine libpinyin 2>/dev/null && [ "$(ibus engine)" = libpinyin ] && break; sleep 0.2; done
[ "$(ibus engine)" = libpinyin ] || fail "the pinyin engine did not start: $(cat "$w/ibus.log")"
sleep 0.5
xdotool key ctrl+Home Right Right Right Right Right
xdotool type --delay 80 nihao
sleep 0.5
xdotool key space
sleep 0.5
want=$(printf 'head \xe4\xbd\xa0\xe5\xa5\xbdtail')
xdotool key ctrl+s
for _ in $(seq 50); do [ "$(cat "$w/doc.txt")" = "$want" ] && break; sleep 0.1; done
[ "$(cat "$w/doc.txt")" = "$want" ] || fail "after nihao and a space the file holds '$(cat "$w/doc.txt")'"
xdotool key BackSpace ctrl+s
want=$(printf 'head \xe4\xbd\xa0tail')
for _ in $(seq 50); do [ "$(cat "$w/doc.txt")" = "$want" ] && break; sleep 0.1; done
[ "$(cat "$w/doc.txt")" = "$want" ] || fail "after Backspace the file holds '$(cat "$w/doc.txt")'"
echo "typed through IBus: $(cat "$w/doc.txt")"
SH
qv_session org.freedesktop.IBus -- bash "$work/session.sh" "$work" 2>"$work/session.err" ||
    fail "typing through IBus: $(grep -v '^dbus-daemon' "$work/session.err")"
