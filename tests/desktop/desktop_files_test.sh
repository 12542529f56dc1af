#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate; the ETXT type is well-formed, and the MIME
# database built from it knows the magic bytes "ETXT" NUL and the *.etxt pattern.
set -euo pipefail
data="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$data/org.quillvane.Quillvane.desktop" || fail "desktop entry"
grep -qx 'MimeType=text/plain;application/x-etxt;application/pgp-encrypted;' "$data/org.quillvane.Quillvane.desktop" || fail "MIME types of the entry"
grep -qx 'Exec=quillvane %f' "$data/org.quillvane.Quillvane.desktop" || fail "Exec takes a file"
xmllint --noout "$data/quillvane-etxt.xml" || fail "MIME definition is not well-formed"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/mime/packages"
cp "$data/quillvane-etxt.xml" "$work/mime/packages/"
errors="$(update-mime-database "$work/mime" 2>&1 | grep -v -e 'not in the search path' -e 'XDG_DATA' \
    -e 'environment variables' -e 'able to find it' -e 'directories currently searched' -e '^- ' -e '^$' || true)"
[ -z "$errors" ] || fail "update-mime-database: $errors"
grep -qx 'application/x-etxt' "$work/mime/types" || fail "type not registered"
grep -q '^50:application/x-etxt:\*\.etxt$' "$work/mime/globs2" || fail "glob *.etxt"
# The compiled magic: a match at offset 0 of the five bytes E T X T NUL.
LC_ALL=C grep -aPq '^>0=\x00\x05ETXT\x00$' "$work/mime/magic" || fail "magic ETXT NUL"
echo "desktop files OK"
