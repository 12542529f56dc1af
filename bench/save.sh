#!/usr/bin/env bash
# Save after an edit, through the file layer as the editor saves, beside cp + sync of the same
# file, for the kinds whose bytes go out unchanged and for those that are converted back:
# ASCII with CR LF and with LF breaks, Cyrillic UTF-8 with CR LF breaks, UTF-16LE, and CP1251;
# after one edit and after 10 000 edits spread over the text. Goal: <= 1.5 x cp + sync, CR LF
# as fast as LF. QV_SAVE_MIB sets the size (1024).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${QV_BUILD:-$here/../build}"
tool="$build/bench/save_bench"
[ -x "$tool" ] || { echo "build with -DQUILLVANE_BUILD_BENCH=ON (bench/run does)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mib="${QV_SAVE_MIB:-1024}"
"$build/bench/gigabyte_tools" make "$work/crlf.txt" "$mib"
tr -d '\r' <"$work/crlf.txt" >"$work/lf.txt"
"$build/bench/gigabyte_tools" make "$work/cyrillic.txt" "$mib" cyrillic
# Half the text, as UTF-16 doubles it.
{ printf '\xFF\xFE'; head -c $((mib * 512 * 1024)) "$work/crlf.txt" | iconv -f UTF-8 -t UTF-16LE; } >"$work/utf16.txt"
tr 'a-zA-Z' '\340-\377\340-\345' <"$work/crlf.txt" >"$work/cp1251.txt"

printf '%-26s %9s %9s %9s %s\n' "$mib MiB" "ours s" "10k edits" "cp+sync s" "ratio (<= 1.5)"
for f in crlf lf cyrillic utf16 cp1251; do
    file="$work/$f.txt"
    cat "$file" >/dev/null
    qv_pause
    sync
    t0=$(qv_now)
    cp "$file" "$work/copy"
    sync
    t1=$(qv_now)
    cp_s=$(echo "$t1 - $t0" | bc -l)
    rm -f "$work/copy"
    qv_pause
    ours=$(QUILLVANE_CODEPAGE=1251 "$tool" "$file" | awk '{print $2}')
    qv_pause
    many=$(QV_BENCH_EDITS=10000 QUILLVANE_CODEPAGE=1251 "$tool" "$file" | awk '{print $2}')
    printf '%-26s %9.2f %9.2f %9.2f %s / %s\n' "$f" "$ours" "$many" "$cp_s" "$(qv_ratio "$ours" "$cp_s")" \
        "$(qv_ratio "$many" "$cp_s")"
done
