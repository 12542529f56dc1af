#!/usr/bin/env bash
# age files of 1 GiB: sealing for a public key and opening with its identity through
# quillvane-etxt to standard output (where ours checks every chunk before the first byte of
# text goes out), beside our own two-core limit (age_limit: reading, the cipher on both cores,
# writing; goal: within 1.3 x) and the age tool on the same bytes (goal: within 0.5 x where one
# core of libcrypto's ChaCha20-Poly1305 runs at least twice as fast as age does). Into a file,
# ours also waits for the disk (a save is fsynced; age's output is not): that figure is shown
# beside.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../scripts/common.sh"
source "$here/lib.sh"
qv_install age bc
build="${QV_BUILD:-$here/../build}"
tool="$build/src/cli/quillvane-etxt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((780 * 1024 * 1024)) /dev/urandom | base64 -w 76 >"$work/text"
truncate -s $((1024 * 1024 * 1024)) "$work/text"
age-keygen -o "$work/id.txt" 2>/dev/null
recipient=$(age-keygen -y "$work/id.txt")
"$tool" seal --age -r "$recipient" "$work/text" "$work/ours.age"
age -r "$recipient" -o "$work/theirs.age" "$work/text"
# All in the page cache, as files read from the disk are there (in large folios), not as files
# just written: mapping a file costs several times as much in the small pages a write leaves.
sync
for f in text ours.age theirs.age; do dd if="$work/$f" iflag=nocache count=0 status=none; done
cat "$work/text" "$work/ours.age" "$work/theirs.age" >/dev/null

seal=$(qv_best_of 3 "$tool" seal --age -r "$recipient" "$work/text" -)
aseal=$(qv_best_of 3 age -r "$recipient" "$work/text")
open=$(qv_best_of 3 "$tool" open -i "$work/id.txt" "$work/theirs.age" -)
aopen=$(qv_best_of 3 age -d -i "$work/id.txt" "$work/ours.age")
sealFile=$(qv_best_of 3 "$tool" seal --age -r "$recipient" "$work/text" "$work/out.age")
openFile=$(qv_best_of 3 "$tool" open -i "$work/id.txt" "$work/theirs.age" "$work/out.txt")
age -d -i "$work/id.txt" -o "$work/out2.txt" "$work/ours.age"
cmp -s "$work/text" "$work/out.txt" || { echo "open did not give the text back"; exit 1; }
cmp -s "$work/text" "$work/out2.txt" || { echo "age did not open ours"; exit 1; }

lseal=$(qv_best_of 3 "$build/bench/age_limit" seal "$work/text")
lopen=$(qv_best_of 3 "$build/bench/age_limit" open "$work/theirs.age")
# One core each: libcrypto's cipher, and age sealing (its cipher, nearly all of its work).
speed=$("$build/bench/age_limit" speed)
age_speed=$(echo "1024 / $aseal" | bc -l)
fast=$(echo "$speed >= 2 * $age_speed" | bc -l)
agegoal="(<= 0.5)"
[ "$fast" = 1 ] || agegoal="(no goal: libcrypto's cipher is not twice age's speed here)"

printf 'one core: libcrypto ChaCha20-Poly1305 %.0f MiB/s, age %.0f MiB/s\n' "$speed" "$age_speed"
printf '%-34s %8s %8s %8s %s\n' "1 GiB, X25519" "ours s" "limit s" "age s" "ours/limit (goal), ours/age (goal)"
printf '%-34s %8s %8s %8s %s\n' "seal to standard output" "$seal" "$lseal" "$aseal" \
    "$(qv_ratio "$seal" "$lseal") (<= 1.3), $(qv_ratio "$seal" "$aseal") $agegoal"
printf '%-34s %8s %8s %8s %s\n' "open to standard output" "$open" "$lopen" "$aopen" \
    "$(qv_ratio "$open" "$lopen") (<= 1.3), $(qv_ratio "$open" "$aopen") $agegoal"
printf '%-34s %8s\n' "seal into a file, fsynced" "$sealFile"
printf '%-34s %8s\n' "open into a file, fsynced" "$openFile"
