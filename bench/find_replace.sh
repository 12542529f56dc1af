#!/usr/bin/env bash
# Find Next near the end of 100 MiB and Replace All with ~200,000 hits, beside grep and sed
# doing the same search and replacement on the same text.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${QV_BUILD:-$here/../build}"
source "$here/lib.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$("$build/bench/find_replace_bench" "$work/text.txt")"
echo "$out"
find=$(awk '/find_next_s/ {print $2}' <<<"$out")
replace=$(awk '/replace_all_s/ {print $2}' <<<"$out")
grep_s=$(qv_best_of 3 grep -m1 -b -o zebraquartz "$work/text.txt")
sed_s=$(qv_best_of 3 sed 's/needle/thread/g' "$work/text.txt")
echo "Find Next: ${find} s (goal <= 0.1 s); grep ${grep_s} s"
echo "Replace All: ${replace} s; sed ${sed_s} s; ratio $(qv_ratio "$replace" "$sed_s") (goal <= 0.5)"
