#!/usr/bin/env bash
# Runs the real editor on a virtual X display. With no window manager, the command-line file
# opens though nothing activates the window. With one: the window appears, it fades and
# minimises when another program takes the focus, comes back when activated, closes cleanly
# and keeps its bounds from run to run; the find dialog and the keys of a wrapped line work
# from the keyboard, and so does the text after printing.
# Then opens an ETXT file from the command line, answers the passphrase prompt by typing,
# edits, saves with Ctrl+S, and checks the file with quillvane-etxt; copies from it, locks it
# and unlocks it.
# Usage: end_to_end_test.sh QUILLVANE_BINARY QUILLVANE_ETXT DATA_DIR
set -euo pipefail
binary=$1
tool=$2
data=$3
source "$(dirname "${BASH_SOURCE[0]}")/../support/virtual_display.sh"
qv_start_display
# A copy of the program keeps its settings file beside it, in the scratch folder.
mkdir -p "$work/bin" && cp "$binary" "$work/bin/quillvane"
binary=$work/bin/quillvane
settings=$work/bin/quillvane.ini

state() { xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state:/ { print $3 }'; }
form() { grep -E '^(Top|Left|Width|Height)=' "$settings" | tr '\n' ' '; }
# Starts the editor: NAME=VALUE settings for its environment first, then the program and its
# arguments. $app is its process and $log its output.
launch() {
    log=$work/app${#pids[@]}.log
    env "$@" >"$log" 2>&1 &
    app=$!
    pids+=($app)
}
# Waits for a window of ours with this title and brings it to the front; $wid is its id.
front() {
    local title=$1 # seen by the condition that wait_for evaluates
    wait_for '[ -n "$(window_id "$title")" ]' 60 || fail "no window '$title': $(wmctrl -l)"
    wid=$(window_id "$title")
    wmctrl -ia "$wid"
    sleep 0.3
}

# No window manager at all: nothing activates the new window, and the command-line file must
# open all the same.
# Qt's own options reach Qt: the window takes the geometry asked for.
printf 'opened with no window manager' >"$work/bare.txt"
launch "$binary" -qwindowgeometry 500x300+20+30 "$work/bare.txt"
wait_for '[ -n "$(xdotool search --name "^bare.txt - Quillvane$" 2>/dev/null)" ]' 60 ||
    fail "with no window manager the command-line file did not open: $(xdotool search --name Quillvane getwindowname %@ 2>&1); $(cat "$log")"
xdotool search --name "^bare.txt - Quillvane$" getwindowgeometry | grep -q 'Geometry: 500x300' ||
    fail "-qwindowgeometry did not reach Qt: $(xdotool search --name "^bare.txt - Quillvane$" getwindowgeometry)"
kill "$app"
wait "$app" 2>/dev/null || true
echo "the command-line file opened with no window manager"

openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

launch "$binary"

wait_for '[ -n "$(window_id "Untitled - Quillvane")" ]' 60 || fail "the window did not appear: $(wmctrl -l)"
wid=$(window_id "Untitled - Quillvane")
echo "window $wid appeared"
# Taskbars match the window to its desktop entry by the class of the window.
entry_class=$(sed -n 's/^StartupWMClass=//p' "$data/../../data/org.quillvane.Quillvane.desktop")
window_class=$(xprop -id "$wid" WM_CLASS | sed 's/.*, "\(.*\)"$/\1/')
[ -n "$entry_class" ] && [ "$window_class" = "$entry_class" ] ||
    fail "the window's class '$window_class' is not the desktop entry's '$entry_class'"

# Another program takes the focus: after about 11 seconds every window of ours is minimised.
xmessage -name other "another program" >/dev/null 2>&1 &
pids+=($!)
wait_for '[ -n "$(window_id other)" ]' 60 || fail "the other program did not start"
wmctrl -a other
wait_for '[ "$(state "$wid")" = Iconic ]' 60 || fail "not minimised after switching away (state $(state "$wid"))"
echo "minimised after switching away"

wmctrl -ia "$wid"
wait_for '[ "$(state "$wid")" = Normal ]' 60 || fail "not restored"
echo "restored"

wmctrl -ic "$wid"
wait_for '! kill -0 $app 2>/dev/null' 60 || fail "did not close"
wait "$app" || fail "exited with status $?: $(cat "$log")"
echo "closed cleanly"

# Started and closed again without being touched, the window keeps its place and size.
first=$(form)
launch "$binary"
wait_for '[ -n "$(window_id "Untitled - Quillvane")" ]' 60 || fail "the window did not appear again"
sleep 0.5
wmctrl -ic "$(window_id "Untitled - Quillvane")"
wait_for '! kill -0 $app 2>/dev/null' 60 || fail "did not close the second time"
[ "$(form)" = "$first" ] || fail "the window moved or grew from one run to the next: $first, then $(form)"
echo "the window kept its bounds: $first"

# Keyboard only: Enter twice in the find dialog finds twice and types nothing; End, End and
# Shift+Home on a wrapped line select that row, which typing then replaces.
words=""
for i in $(seq -w 1 200); do words+="w$i "; done
printf 'cat cat cat\r\n%s' "$words" >"$work/keys.txt"
launch "$binary" "$work/keys.txt"
front "keys.txt - Quillvane"
xdotool key ctrl+f
wait_for '[ -n "$(window_id Find)" ]' 60 || fail "no find dialog"
sleep 0.3
xdotool type --delay 5 "cat"
xdotool key Return
sleep 0.3
xdotool key Return
sleep 0.3
xdotool key Escape
sleep 0.3
wmctrl -ia "$wid"
sleep 0.3
xdotool type --delay 5 "dog"
xdotool key Down Home End End shift+Home
# The primary selection is the selection as it is when another program pastes it.
primary() { xclip -o -selection primary 2>/dev/null; }
wait_for '[ "$(primary | head -c 5)" = "w001 " ]' 10 ||
    fail "the primary selection is not the selected row: $(primary | head -c 40)"
row_bytes=$(primary | wc -c)
xdotool key shift+Right
wait_for '[ "$(primary | wc -c)" = $((row_bytes - 1)) ]' 10 ||
    fail "the primary selection did not follow the selection: $(primary | wc -c) bytes, not $((row_bytes - 1))"
xdotool key shift+Left
xdotool type --delay 5 "Z"
xdotool key ctrl+s
saved() { tr -d '\r' <"$work/keys.txt"; }
wait_for '[ "$(saved | head -1)" = "cat dog cat" ]' 60 || fail "Enter in the find dialog changed the text: $(saved | head -c 80)"
second=$(saved | sed -n 2p)
case "$second" in
Z*) rest=${second#Z} ;;
*) fail "End, End, Shift+Home did not select the first row of the wrapped line: ${second:0:80}" ;;
esac
[ -n "$rest" ] && [ "${words%"$rest"}" != "$words" ] && [ "${words%"$rest"}" != "" ] ||
    fail "the row replaced is not the first: ${second:0:80}"
echo "find by Enter twice, and End, End, Shift+Home on a wrapped row"
wmctrl -ic "$wid"
wait_for '! kill -0 $app 2>/dev/null' 60 || fail "did not close after the keyboard test"

# After printing through the print dialog, the text has the keyboard again: typed letters reach it.
printf 'print me' >"$work/print.txt"
launch "$binary" "$work/print.txt"
front "print.txt - Quillvane"
xdotool key ctrl+p
wait_for '[ -n "$(window_id Print)" ]' 60 || fail "no print dialog: $(wmctrl -l)"
sleep 0.3
xdotool key Return
wait_for '[ -s "$work/print.pdf" ] && [ -z "$(window_id Print)" ]' 60 || fail "printing made no PDF beside the document"
sleep 0.3
xdotool type --delay 5 "Q"
xdotool key ctrl+s
wait_for '[ "$(cat "$work/print.txt")" = "Qprint me" ]' 30 ||
    fail "after printing the text did not take the keys: $(cat "$work/print.txt")"
echo "the text takes the keys after printing"
wmctrl -ic "$wid"
wait_for '! kill -0 $app 2>/dev/null' 60 || fail "did not close after printing"

# Under a Cyrillic locale a UTF-8 file without a mark opens, takes typed Cyrillic and is saved
# back as UTF-8 without a mark.
printf '\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80\n' >"$work/ru.txt"
cp "$work/ru.txt" "$work/ru.orig"
# A Russian layout beside the US one: xdotool then types "д" through it, not through a key it
# remaps for a moment, which a slow editor may read after the mapping is back.
setxkbmap -layout us,ru
launch LANG=ru_RU.UTF-8 LC_ALL= LC_CTYPE= "$binary" "$work/ru.txt"
front "ru.txt - Quillvane"
xdotool key ctrl+Home
xdotool type --delay 20 "д"
setxkbmap -layout us
xdotool key ctrl+s
expected=$(printf '\xd0\xb4'; cat "$work/ru.orig")
wait_for '[ "$(cat "$work/ru.txt")" = "$expected" ] && [ "$(tail -c 1 "$work/ru.txt" | od -An -c | tr -d " ")" = "\\n" ]' 60 ||
    fail "the Cyrillic file was not saved as typed: $(od -An -tx1 "$work/ru.txt" | head -2)"
wmctrl -ic "$wid"
wait_for '! kill -0 $app 2>/dev/null' 60 || fail "did not close after the Cyrillic file"
echo "a Cyrillic UTF-8 file opened, edited and saved under a Cyrillic locale"

# Under an English locale a file of Russian, Chinese, Arabic and emoji opens without a question,
# takes typed arrows and check marks at its end and is saved with every character as it was.
printf '\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xb8\xad\xe6\x96\x87 \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a \xf0\x9f\x98\x80\n' >"$work/every.txt"
cp "$work/every.txt" "$work/every.orig"
launch LANG=en_US.UTF-8 LC_ALL= LC_CTYPE= "$binary" "$work/every.txt"
front "every.txt - Quillvane"
[ -z "$(window_id Quillvane)" ] || fail "a question came before the text: $(wmctrl -l)"
xdotool key ctrl+End
# Two spare keycodes hold the arrow and the check mark for the whole run: xdotool would
# otherwise map a keycode for a moment, which a slow editor may read after it is unmapped.
spare=($(xmodmap -pke | awk 'NF == 3 { print $2 }' | tail -2))
xmodmap -e "keycode ${spare[0]} = U2192" -e "keycode ${spare[1]} = U2713"
xdotool key --delay 60 U2192 space U2713
sleep 0.5
xdotool key ctrl+s
expected=$(cat "$work/every.orig"; printf '\xe2\x86\x92 \xe2\x9c\x93')
wait_for '[ "$(cat "$work/every.txt")" = "$expected" ]' 60 ||
    fail "every character was not kept: $(od -An -tx1 "$work/every.txt" | tail -2)"
wmctrl -ic "$wid"
wait_for '! kill -0 $app 2>/dev/null' 60 || fail "did not close after the file of every script"
echo "under an English locale Russian, Chinese, Arabic and emoji opened, took typed arrows and were saved"

# An ETXT file from the command line, through the real passphrase prompt.
cp "$data/kat_passphrase.etxt" "$work/notes.etxt"
pass=$(cat "$data/kat_passphrase.txt")
launch "$binary" "$work/notes.etxt"
wait_for '[ -n "$(window_id "Passphrase for notes.etxt")" ]' 60 || fail "no passphrase prompt: $(wmctrl -l)"
prompt=$(window_id "Passphrase for notes.etxt")
wmctrl -ia "$prompt"
sleep 0.3
xdotool type --delay 5 "$pass"
xdotool key Return
front "notes.etxt - Quillvane"
xdotool type --delay 5 "Typed here"
xdotool key Return ctrl+s
expected="Typed here"$'\r\n'"$(cat "$data/kat_plain.txt")"
wait_for '[ "$(printf "%s\n" "$pass" | "$tool" open --passphrase-fd 0 "$work/notes.etxt" - 2>/dev/null)" = "$expected" ]' 60 ||
    fail "the saved file does not hold the edited text"
echo "opened, edited and saved an ETXT file"

# A copy out of it, as another program reads the clipboard and the selection: marked secret, and
# taken off both when the document is locked (Ctrl+L); Enter and the passphrase bring it back.
xdotool key ctrl+Home shift+End ctrl+c
wait_for 'xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx x-kde-passwordManagerHint' 30 ||
    fail "the copy is not marked secret: $(xclip -selection clipboard -o -t TARGETS 2>&1)"
[ "$(xclip -selection clipboard -o -t x-kde-passwordManagerHint)" = secret ] || fail "the hint is not 'secret'"
[ "$(xclip -selection clipboard -o)" = "Typed here" ] || fail "the clipboard holds: $(xclip -selection clipboard -o 2>&1)"
xclip -selection primary -o -t TARGETS 2>/dev/null | grep -qx x-kde-passwordManagerHint || fail "the selection is not marked secret"
xdotool key ctrl+l
wait_for '! xclip -selection clipboard -o >/dev/null 2>&1' 30 || fail "still on the clipboard once locked"
if xclip -selection primary -o 2>/dev/null | grep -q Typed; then fail "still the selection once locked"; fi
echo "the secret copy was marked for clipboard managers and taken off at the lock"
xdotool key Return
front "Passphrase for notes.etxt"
xdotool type --delay 5 "$pass"
xdotool key Return
front "notes.etxt - Quillvane"
xdotool key ctrl+End
xdotool type --delay 5 "x"
wait_for '[ -n "$(window_id "*notes.etxt - Quillvane")" ]' 30 || fail "the text did not come back to be edited: $(wmctrl -l)"
xdotool key ctrl+z
wait_for '[ -n "$(window_id "notes.etxt - Quillvane")" ]' 30 || fail "not back at the saved text: $(wmctrl -l)"
echo "unlocked with the passphrase"
wmctrl -ic "$wid"
wait_for '! kill -0 $app 2>/dev/null' 60 || fail "did not close after saving"
echo "1 passed, 0 failed"
