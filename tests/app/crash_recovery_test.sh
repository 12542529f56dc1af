#!/usr/bin/env bash
# Kills the real editor with SIGKILL while a plain and an ETXT document hold unsaved text, then
# starts it again: each comes back through the recovery question (Enter takes Yes), the ETXT one
# only after its passphrase, and saves. Nothing under the home folder or the temporary folders
# ever holds the ETXT document's typed text in the clear, nor a file in memory's text. Then two
# files on the command line open in two windows.
# Usage: crash_recovery_test.sh QUILLVANE_BINARY QUILLVANE_ETXT DATA_DIR
set -euo pipefail
binary=$1
tool=$2
data=$3
source "$(dirname "${BASH_SOURCE[0]}")/../support/virtual_display.sh"
qv_start_display
export XDG_STATE_HOME="$work/state"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

# Brings the window of that exact title forward. A window that goes or is renamed between the
# listing and the activation (the main window is titled "Quillvane" alone until its caption is
# set) is looked for again, never taken as a failure of the editor.
front() {
    local title=$1 id=""
    wait_for 'id=$(window_id "$title"); [ -n "$id" ] && wmctrl -ia "$id" 2>/dev/null' 60 ||
        fail "no window '$title': $(wmctrl -l)"
    sleep 0.3
}
# The recovery question, a box titled "Quillvane": asked once the main window has its caption,
# so a window of that title is then the question and not the main window before its caption.
question() {
    wait_for '[ -n "$(window_id "Untitled - Quillvane")" ]' 60 || fail "no main window: $(wmctrl -l)"
    front "Quillvane"
}
launch() {
    "$@" >"$work/app.log" 2>&1 &
    app=$!
    pids+=($app)
}
snapshots() { find "$XDG_STATE_HOME/quillvane/recovery" -name info 2>/dev/null | wc -l; }

pass=$(cat "$data/kat_passphrase.txt")
secret="Quokka-lantern-$$"
printf 'plain start' >"$work/notes.txt"
cp "$data/kat_passphrase.etxt" "$work/secret.etxt"

launch "$binary" "$work/notes.txt"
front "notes.txt - Quillvane"
xdotool key ctrl+End
xdotool type --delay 5 " and more"
wait_for '[ "$(snapshots)" = 1 ]' 30 || fail "no snapshot of the plain document"
kill -9 "$app"
echo "killed with unsaved plain text"

launch "$binary" "$work/secret.etxt"
front "Passphrase for secret.etxt"
xdotool type --delay 5 "$pass"
xdotool key Return
front "secret.etxt - Quillvane"
xdotool key ctrl+Home
xdotool type --delay 5 "$secret "
wait_for '[ "$(snapshots)" = 2 ]' 30 || fail "no snapshot of the ETXT document"
kill -9 "$app"
echo "killed with unsaved ETXT text"
for d in "$HOME" /tmp /var/tmp ${TMPDIR:+"$TMPDIR"}; do
    if grep -rlaF "$secret" "$d" 2>/dev/null | grep -v '\.log$' | grep -q .; then
        fail "the typed text of the ETXT document is in the clear under $d: $(grep -rlaF "$secret" "$d" 2>/dev/null)"
    fi
done
echo "no file holds the ETXT document's typed text in the clear"

# The newest first: the ETXT document, after its own passphrase.
launch "$binary"
question
xdotool key Return
front "Passphrase for secret.etxt"
xdotool type --delay 5 "$pass"
xdotool key Return
front "*secret.etxt - Quillvane"
xdotool key ctrl+s
wait_for 'printf "%s\n" "$pass" | "$tool" open --passphrase-fd 0 "$work/secret.etxt" - 2>/dev/null | grep -qF "$secret"' 60 ||
    fail "the recovered ETXT text was not saved"
wmctrl -ic "$(window_id "secret.etxt - Quillvane")"
wait_for '! kill -0 $app 2>/dev/null' 60 || fail "did not close after saving"
echo "recovered and saved the ETXT document"

launch "$binary"
question
xdotool key Return
front "*notes.txt - Quillvane"
xdotool key ctrl+s
wait_for '[ "$(cat "$work/notes.txt")" = "plain start and more" ]' 60 || fail "the recovered plain text was not saved: $(cat "$work/notes.txt")"
wmctrl -ic "$(window_id "notes.txt - Quillvane")"
wait_for '! kill -0 $app 2>/dev/null' 60 || fail "did not close after saving"
[ "$(snapshots)" = 0 ] || fail "snapshots left after saving: $(find "$XDG_STATE_HOME")"
echo "recovered and saved the plain document"

# A file in memory, as pass edit leaves one: killed with its unsaved text, the editor has copied
# none of it to the disk; its snapshot lies beside the file, and the next start brings it back.
shm="$work/shm"
mkdir "$shm"
if [ "$(id -u)" = 0 ]; then mount -t tmpfs -o size=4m,mode=0700 none "$shm"; else shm=$(mktemp -d /dev/shm/qvtest.XXXXXX); fi
[ "$(stat -f -c %T "$shm")" = tmpfs ] || fail "no memory file system at $shm"
printf 'user: me\n' >"$shm/entry.txt"
launch "$binary" "$shm/entry.txt"
front "entry.txt - Quillvane"
xdotool key ctrl+End
xdotool type --delay 5 "password: $secret-shm"
wait_for '[ "$(snapshots)" = 1 ]' 30 || fail "no snapshot of the file in memory"
kill -9 "$app"
for d in "$HOME" /tmp /var/tmp ${TMPDIR:+"$TMPDIR"}; do
    if grep -rlaF "$secret-shm" "$d" 2>/dev/null | grep -v -e '\.log$' -e "^$shm/" | grep -q .; then
        fail "the text of a file in memory reached the disk under $d: $(grep -rlaF "$secret-shm" "$d" 2>/dev/null)"
    fi
done
grep -rlaF "$secret-shm" "$shm"/.quillvane-recovery-*/entry.txt >/dev/null || fail "no snapshot beside the file: $(ls -la "$shm")"
launch "$binary" "$shm/entry.txt"
wait_for '[ -n "$(window_id "entry.txt - Quillvane")" ]' 60 || fail "no main window: $(wmctrl -l)"
front "Quillvane"
xdotool key Return
front "*entry.txt - Quillvane"
xdotool key ctrl+s
wait_for 'grep -qF "password: $secret-shm" "$shm/entry.txt"' 60 || fail "the recovered text of the file in memory was not saved"
wmctrl -ic "$(window_id "entry.txt - Quillvane")"
wait_for '! kill -0 $app 2>/dev/null' 60 || fail "did not close after saving"
[ -z "$(ls -A "$shm" | grep -v '^entry.txt$')" ] || fail "left beside the file: $(ls -A "$shm")"
[ "$(snapshots)" = 0 ] || fail "snapshots left after saving: $(find "$XDG_STATE_HOME")"
case $shm in /dev/shm/*) rm -rf "$shm" ;; *) umount "$shm" ;; esac
echo "a file in memory kept its unsaved text in memory and got it back"

# Two files on the command line: the second in a window of its own.
printf 'a' >"$work/a.txt"
printf 'b' >"$work/-b.txt"
launch "$binary" "$work/a.txt" -- "$work/-b.txt"
front "a.txt - Quillvane"
front "-b.txt - Quillvane"
wmctrl -ic "$(window_id "-b.txt - Quillvane")"
wmctrl -ic "$(window_id "a.txt - Quillvane")"
wait_for '[ -z "$(window_id "a.txt - Quillvane")$(window_id "-b.txt - Quillvane")" ]' 60 || fail "the windows did not close"
echo "the second file opened in a window of its own"
echo "1 passed, 0 failed"
