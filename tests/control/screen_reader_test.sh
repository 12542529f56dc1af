#!/usr/bin/env bash
# Reads the real editor's text through the accessibility bus, as a screen reader does: the
# editor on a virtual display, a session bus and the accessibility bus of its own, and pyatspi.
# Offsets count UTF-16 units, as Qt's own text widgets count them. Typing and Backspace are heard
# as the text they insert and remove, Shift+Left as a selection; the fields of the Replace dialog and of the passphrase
# prompt are named, and labelled by their captions.
# Usage: screen_reader_test.sh QUILLVANE_BINARY
set -euo pipefail
binary=$1
source "$(dirname "${BASH_SOURCE[0]}")/../support/virtual_display.sh"
qv_start_display
mkdir -p "$work/bin" && cp "$binary" "$work/bin/quillvane"
printf 'h\xc3\xa9llo w\xc3\xb6rld \xf0\x9f\x98\x80 end\nsecond\n' >"$work/mixed.txt"

cat >"$work/read.py" <<'PY'
import sys, time
import pyatspi

def text_of(obj):
    if obj.getRole() == pyatspi.ROLE_TEXT:
        return obj
    for i in range(obj.childCount):
        found = text_of(obj.getChildAtIndex(i))
        if found:
            return found
    return None

desktop = pyatspi.Registry.getDesktop(0)
field = None
for _ in range(300):
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    editor = [a for a in apps if a and a.name == "Quillvane"]
    field = text_of(editor[0]) if editor else None
    if field:
        break
    time.sleep(0.1)
if not field:
    sys.exit("no text field of the editor on the accessibility bus")
t = field.queryText()
line = "h\u00e9llo w\u00f6rld \U0001F600 end"
checks = [
    ("the count in UTF-16 units, a break as one", t.characterCount, len(line.encode("utf-16-le")) // 2 + 1 + 7),
    ("the first two characters", t.getText(0, 2), "h\u00e9"),
    ("the emoji at its offset", t.getText(12, 14), "\U0001F600"),
    ("the word at offset 7", t.getTextAtOffset(7, pyatspi.TEXT_BOUNDARY_WORD_START), ("w\u00f6rld", 6, 11)),
    ("the line at offset 3", t.getTextAtOffset(3, pyatspi.TEXT_BOUNDARY_LINE_START)[0], line + "\n"),
    ("the break as one character", t.getText(18, 19), "\n"),
    ("the caret", t.caretOffset, 0),
]
failed = [f"{name}: {got!r}, not {want!r}" for name, got, want in checks if got != want]
t.setCaretOffset(14)
time.sleep(0.5)
if t.caretOffset != 14:
    failed.append(f"the caret set after the emoji reads {t.caretOffset}")
# Typing is heard as the text it inserts, and Backspace as the text it removes, where they are.
import subprocess
from gi.repository import GLib
heard = []
def on_change(event):
    heard.append((event.type, event.detail1, event.any_data))
pyatspi.Registry.registerEventListener(on_change, "object:text-changed", "object:text-selection-changed")
def type_keys():
    # No window manager gives the window the keyboard: it is given it here.
    subprocess.run(["xdotool", "search", "--name", "mixed.txt", "windowfocus", "--sync"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "key", "--delay", "50", "X"])
    subprocess.run(["xdotool", "key", "--delay", "50", "BackSpace"])
    subprocess.run(["xdotool", "key", "--delay", "50", "shift+Left"])
    return False
GLib.timeout_add(300, type_keys)
GLib.timeout_add(3000, lambda: (pyatspi.Registry.stop(), False)[1])
pyatspi.Registry.start()
want = [("object:text-changed:insert", 14, "X"), ("object:text-changed:delete", 14, "X")]
if [h for h in heard if h in want] != want:
    failed.append(f"typing and Backspace were heard as {heard!r}, not {want!r}")
if not any(h[0] == "object:text-selection-changed" for h in heard):
    failed.append(f"Shift+Left was not heard as a selection: {heard!r}")
elif t.getSelection(0)[:2] != (12, 14):
    failed.append(f"the selection after Shift+Left reads {t.getSelection(0)!r}, not the emoji")

# The Replace dialog's fields, walked as a screen reader walks them: each named, and labelled by
# the caption beside it.
def fields(obj, out):
    if obj is None:
        return out
    if obj.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY):
        labels = [t.name for r in obj.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                  for t in (r.getTarget(i) for i in range(r.getNTargets()))]
        out.append((obj.name, labels))
    for i in range(obj.childCount):
        fields(obj.getChildAtIndex(i), out)
    return out
subprocess.run(["xdotool", "key", "ctrl+h"])
dialog = None
for _ in range(50):
    dialog = next((w for w in (editor[0].getChildAtIndex(i) for i in range(editor[0].childCount))
                   if w and w.name == "Replace"), None)
    if dialog:
        break
    time.sleep(0.1)
if not dialog:
    failed.append("no Replace dialog on the accessibility bus")
else:
    got = fields(dialog, [])
    want_fields = [("Find what:", ["Find what:"]), ("Replace with:", ["Replace with:"])]
    if got != want_fields:
        failed.append(f"the Replace dialog's fields read {got!r}, not {want_fields!r}")
if failed:
    sys.exit("\n".join(failed))
print("read through the accessibility bus:", repr(t.getText(0, -1)), "and heard", heard)
PY

# The passphrase prompt of an encrypted file names its field after the file.
cp "$(dirname "${BASH_SOURCE[0]}")/../data/kat_passphrase.etxt" "$work/notes.etxt"
cat >"$work/prompt.py" <<'PY'
import sys, time
import pyatspi

def find(obj, roles):
    if obj is None:
        return None
    if obj.getRole() in roles:
        return obj
    for i in range(obj.childCount):
        found = find(obj.getChildAtIndex(i), roles)
        if found:
            return found
    return None

desktop = pyatspi.Registry.getDesktop(0)
for _ in range(300):
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    editor = [a for a in apps if a and a.name == "Quillvane"]
    field = find(editor[0], (pyatspi.ROLE_PASSWORD_TEXT,)) if editor else None
    if field:
        break
    time.sleep(0.1)
if not field:
    sys.exit("no passphrase field on the accessibility bus")
if field.name != "Passphrase for notes.etxt":
    sys.exit(f"the passphrase field reads {field.name!r}")
print("the passphrase field reads", repr(field.name))
PY

cat >"$work/session.sh" <<'SH'
set -u
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$1/bin/quillvane" "$1/mixed.txt" >"$1/app.log" 2>&1 &
app=$!
timeout 60 /usr/bin/python3 "$1/read.py"
status=$?
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
if [ $status -eq 0 ]; then
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$1/bin/quillvane" "$1/notes.etxt" >>"$1/app.log" 2>&1 &
    app=$!
    timeout 60 /usr/bin/python3 "$1/prompt.py"
    status=$?
    kill "$app" 2>/dev/null
fi
kill "$bus" 2>/dev/null
exit $status
SH
qv_session org.a11y.Bus -- bash "$work/session.sh" "$work" || fail "the screen reader's reading (editor: $(cat "$work/app.log"))"
