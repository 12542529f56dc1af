#!/usr/bin/env bash
# Seal and open 100 MiB with quillvane-etxt beside openssl enc -bf-cfb over the same bytes.
# openssl enc cannot take a 20-byte Blowfish key, so only the times compare, not the bytes.
# Goals: seal within 0.9 x openssl enc -e; open within 0.8 x openssl enc -d (0.6 x with a second core free).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
command -v bc >/dev/null || { echo "bench needs bc (apt-get install bc)"; exit 1; }
tool="${QV_BUILD:-$here/../build}/src/cli/quillvane-etxt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((78 * 1024 * 1024)) /dev/urandom | base64 -w 76 >"$work/text"
truncate -s $((100 * 1024 * 1024)) "$work/text"
echo "bench passphrase" >"$work/pass"
key=00112233445566778899aabbccddeeff
iv=0011223344556677
ossl=(openssl enc -bf-cfb -provider legacy -provider default -K "$key" -iv "$iv")

"$tool" seal --passphrase-fd 3 "$work/text" "$work/text.etxt" 3<"$work/pass"
"${ossl[@]}" -e -in "$work/text" -out "$work/text.bf"
cat "$work/text" "$work/text.etxt" "$work/text.bf" >/dev/null # all in the page cache

seal=$(qv_best_of 3 bash -c "'$tool' seal --passphrase-fd 3 '$work/text' '$work/out.etxt' 3<'$work/pass'")
oseal=$(qv_best_of 3 "${ossl[@]}" -e -in "$work/text" -out "$work/out.bf")
open=$(qv_best_of 3 bash -c "'$tool' open --passphrase-fd 3 '$work/text.etxt' '$work/out.txt' 3<'$work/pass'")
oopen=$(qv_best_of 3 "${ossl[@]}" -d -in "$work/text.bf" -out "$work/out.plain")
cmp -s "$work/text" "$work/out.txt" || { echo "open did not give the text back"; exit 1; }

printf '%-34s %8s %8s %s\n' "100 MiB" "ours s" "peer s" "ours/peer (goal)"
printf '%-34s %8s %8s %s\n' "seal vs openssl enc -bf-cfb -e" "$seal" "$oseal" "$(qv_ratio "$seal" "$oseal") (<= 0.90)"
printf '%-34s %8s %8s %s\n' "open vs openssl enc -bf-cfb -d" "$open" "$oopen" "$(qv_ratio "$open" "$oopen") (<= 0.80; 0.60 on two cores)"
