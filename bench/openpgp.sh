#!/usr/bin/env bash
# OpenPGP, a 100 MiB passphrase file: opening and sealing through quillvane-etxt (the editor's
# own path through GPGME) beside gpg -d and gpg -c on the same bytes, to standard output both,
# in a scratch GnuPG home. Goal: each within 1.2 x gpg's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../scripts/common.sh"
source "$here/lib.sh"
qv_install gnupg bc
tool="${QV_BUILD:-$here/../build}/src/cli/quillvane-etxt"
work=$(mktemp -d)
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill all 2>/dev/null || true; rm -rf "$work"' EXIT
head -c $((78 * 1024 * 1024)) /dev/urandom | base64 -w 76 >"$work/text"
truncate -s $((100 * 1024 * 1024)) "$work/text"
echo "pass phrase" >"$work/pass"
pass=(--batch --pinentry-mode loopback --passphrase-file "$work/pass")
gpg "${pass[@]}" -c -o "$work/text.gpg" "$work/text"
cat "$work/text" "$work/text.gpg" >/dev/null

# The passphrase on a fresh descriptor each run.
ours_open() { "$tool" open --passphrase-fd 3 "$work/text.gpg" - 3<"$work/pass"; }
ours_seal() { "$tool" seal --openpgp --passphrase-fd 3 "$work/text" - 3<"$work/pass"; }
open=$(qv_best_of 3 ours_open)
gopen=$(qv_best_of 3 gpg "${pass[@]}" -d -o - "$work/text.gpg")
seal=$(qv_best_of 3 ours_seal)
gseal=$(qv_best_of 3 gpg "${pass[@]}" -c -o - "$work/text")
"$tool" open --passphrase-fd 3 "$work/text.gpg" "$work/back" 3<"$work/pass"
cmp -s "$work/text" "$work/back" || { echo "open did not give the text back"; exit 1; }

printf '%-34s %8s %8s %s\n' "100 MiB, passphrase" "ours s" "gpg s" "ours/gpg (goal)"
printf '%-34s %8s %8s %s\n' "open to standard output" "$open" "$gopen" "$(qv_ratio "$open" "$gopen") (<= 1.2)"
printf '%-34s %8s %8s %s\n' "seal to standard output" "$seal" "$gseal" "$(qv_ratio "$seal" "$gseal") (<= 1.2)"
