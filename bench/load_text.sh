#!/usr/bin/env bash
# LoadTextFile on 100 MiB of ASCII text (LF and CR LF), 8-bit text in CP1252 (accented letters)
# and in CP1251 (Cyrillic), UTF-8 with and without a mark and UTF-16LE, beside wc -l and iconv
# converting the same files to UTF-8, as the editor does. Goals: ASCII within 0.2 s, UTF-16
# within 0.3 s, UTF-8 and the 8-bit code pages within 0.5 x iconv.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${QV_BUILD:-$here/../build}"
tool="$build/bench/load_text_bench"
[ -x "$tool" ] || { echo "build with -DQUILLVANE_BUILD_BENCH=ON (bench/run does)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mib=$((100 * 1024 * 1024))
set +o pipefail # head ends the pipes below early, on purpose
# Prose-like 8-bit text: words and spaces, lines of about 70 characters.
head -c $((60 * 1024 * 1024)) /dev/urandom | base64 -w 0 | tr '+/0-9' '    ' | fold -w 70 | head -c $mib >"$work/lf.txt"
sed 's/$/\r/' "$work/lf.txt" | head -c $mib >"$work/crlf.txt"
{ printf '\xEF\xBB\xBF'; sed 's/e/\xC3\xA9/g' "$work/lf.txt"; } | head -c $mib >"$work/utf8.txt"
# Valid UTF-8 throughout (the cut at 100 MiB may split the last character: drop that line).
sed 's/e/\xC3\xA9/g' "$work/lf.txt" | head -c $mib | head -n -1 >"$work/utf8n.txt"
sed 's/e/\xE9/g' "$work/lf.txt" >"$work/8bit.txt"
# Cyrillic letters throughout: а to я are 0xE0 to 0xFF in CP1251.
tr 'a-zA-Z' '\340-\377\340-\345' <"$work/lf.txt" >"$work/cp1251.txt"
{ printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE "$work/lf.txt"; } | head -c $mib >"$work/utf16.txt"
set -o pipefail
cat "$work"/*.txt >/dev/null

printf '%-12s %9s %9s %9s %9s\n' "100 MiB" "ours s" "wc -l s" "iconv s" "ours/iconv"
for f in lf crlf 8bit cp1251 utf8 utf8n utf16; do
    page=1252
    [ $f = cp1251 ] && page=1251
    ours=$(QUILLVANE_CODEPAGE=$page "$tool" "$work/$f.txt" | awk '{print $2}')
    wc=$(qv_best_of 3 wc -l "$work/$f.txt")
    case $f in
        8bit | cp1251) conv=$(qv_best_of 3 iconv -f CP$page -t UTF-8 -o /dev/null "$work/$f.txt") ;;
        utf8 | utf8n) conv=$(qv_best_of 3 iconv -f UTF-8 -t UTF-8 -o /dev/null "$work/$f.txt") ;;
        utf16) conv=$(qv_best_of 3 iconv -f UTF-16 -t UTF-8 -o /dev/null "$work/$f.txt") ;;
        *) conv=- ;;
    esac
    ratio=-
    [ "$conv" != - ] && ratio=$(qv_ratio "$ours" "$conv")
    printf '%-12s %9s %9s %9s %9s\n' "$f" "$ours" "$wc" "$conv" "$ratio"
done
