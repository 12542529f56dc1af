#!/usr/bin/env bash
# Post-quantum age files between quillvane-etxt and the TypeScript age implementation (npm
# age-encryption, installed with npm ci from the lock beside peer.mjs, every package checked
# against its digest there): sealed by each and opened by the other, for identities made by
# each; and a post-quantum recipient beside a classic one refused, nothing written.
# Away from CI, no npm or no network is a skip (exit 77); in CI, a failure. A Node.js older than
# the peer needs (Debian 12's own) is a skip everywhere.
# Usage: age_pq_interop_test.sh QUILLVANE_ETXT PEER_DIR [TEXTFILE_TESTS]
set -euo pipefail
tool=$1
peer=$2
textfile_tests=${3:-}
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/age-js" && pwd)
unavailable() {
    echo "cannot install the TypeScript age implementation: $1" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
# The peer's libraries need Node.js 20.19 or later; Debian 12's own is 18.
command -v node >/dev/null || unavailable "Node.js is not installed"
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
    echo "skipped: the TypeScript age implementation needs Node.js 20.19 or later, this is $(node --version)" >&2
    exit 77
fi
if ! cmp -s "$src/package-lock.json" "$peer/package-lock.json" 2>/dev/null || [ ! -d "$peer/node_modules/age-encryption" ]; then
    command -v npm >/dev/null || unavailable "npm is not installed"
    rm -rf "$peer" && mkdir -p "$peer"
    cp "$src/package.json" "$src/package-lock.json" "$peer/"
    (cd "$peer" && npm ci --silent --no-audit --no-fund --cache "$peer/npm-cache" >"$peer/npm.log" 2>&1) ||
        unavailable "$(tail -n 3 "$peer/npm.log")"
    rm -rf "$peer/npm-cache"
fi
cp "$src/peer.mjs" "$peer/peer.mjs"
js() { node "$peer/peer.mjs" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
printf 'Private notes for decades\nline two: caf\xc3\xa9\n' >"$work/text"

# Theirs to ours: an identity and a file made by the peer.
js keygen >"$work/theirs.keys"
sed -n 1p "$work/theirs.keys" >"$work/theirs.id"
theirs=$(sed -n 2p "$work/theirs.keys")
[[ $theirs == age1pq1* ]] || fail "the peer made no post-quantum recipient: $theirs"
[ "$("$tool" keygen -y "$work/theirs.id")" = "$theirs" ] || fail "keygen -y gives another recipient than the peer's"
js encrypt "$theirs" "$work/text" "$work/theirs.age"
"$tool" open -i "$work/theirs.id" "$work/theirs.age" "$work/opened" || fail "the peer's file does not open here"
cmp -s "$work/text" "$work/opened" || fail "the peer's file opened to other bytes"
echo "a file the peer sealed opened here"

# Ours to theirs.
"$tool" keygen --pq -o "$work/ours.id" 2>/dev/null
ours=$("$tool" keygen -y "$work/ours.id")
"$tool" seal --age -r "$ours" "$work/text" "$work/ours.age"
js decrypt "$work/ours.id" "$work/ours.age" "$work/decrypted" || fail "the peer cannot open our file"
cmp -s "$work/text" "$work/decrypted" || fail "the peer opened our file to other bytes"
# For the peer's recipient too, from a recipients file.
printf '# theirs\n%s\n' "$theirs" >"$work/recipients"
"$tool" seal --age -R "$work/recipients" "$work/text" "$work/for-theirs.age"
js decrypt "$work/theirs.id" "$work/for-theirs.age" "$work/decrypted2" || fail "the peer cannot open a file sealed for its own key"
cmp -s "$work/text" "$work/decrypted2" || fail "the peer opened it to other bytes"
echo "files sealed here opened in the peer"

# Through the editor's own file layer: the peer's file opened, edited, saved, and the peer
# opens what was saved.
if [ -n "$textfile_tests" ]; then
    cp "$work/theirs.age" "$work/edited.age"
    QV_PEER_AGE_FILE="$work/edited.age" QV_PEER_AGE_IDENTITY="$work/theirs.id" \
        "$textfile_tests" --gtest_filter='AgeDocument.APeersPostQuantumFileOpensEditsAndSaves' >"$work/editor.log" 2>&1 ||
        fail "the editor's file layer could not open, edit and save the peer's file: $(tail -n 20 "$work/editor.log")"
    grep -q '\[  PASSED  \] 1 test' "$work/editor.log" || fail "the editor's test did not run: $(tail -n 5 "$work/editor.log")"
    js decrypt "$work/theirs.id" "$work/edited.age" "$work/edited.txt" || fail "the peer cannot open the file the editor saved"
    { printf 'Edited here. '; cat "$work/text"; } | cmp -s - "$work/edited.txt" ||
        fail "the peer opened the editor's save to other bytes: $(head -c 200 "$work/edited.txt")"
    echo "the editor opened the peer's file, saved an edit, and the peer opened it"
fi

# Never both kinds.
"$tool" keygen -o "$work/classic.id" 2>/dev/null
status=0
"$tool" seal --age -r "$ours" -r "$("$tool" keygen -y "$work/classic.id")" "$work/text" "$work/mixed.age" 2>"$work/err" || status=$?
[ "$status" = 2 ] || fail "mixing post-quantum and classic recipients exited $status"
grep -q "cannot be mixed" "$work/err" || fail "the refusal does not say why: $(cat "$work/err")"
[ ! -e "$work/mixed.age" ] || fail "a mixed seal wrote a file"
echo "a classic recipient beside a post-quantum one was refused"
echo "1 passed, 0 failed"
