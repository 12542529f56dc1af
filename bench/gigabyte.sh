#!/usr/bin/env bash
# A 1 GiB text file with CR LF breaks, word wrap on (the default), each figure beside the
# machine's limit or a peer measured in the same run:
#   - command line to the window showing the file, and to the whole text in behind its first
#     screen, beside reading the file into fresh huge-page memory and counting its lines
#     (gigabyte_tools limit); goal <= 1.5 x;
#   - Save after one edit, beside cp + sync of the same file; goal <= 1.5 x;
#   - peak memory over open, edit and save; goal <= 1.3 x the file;
#   - a keystroke at the end with word wrap on (goal <= 16 ms), Find Next near the end beside
#     grep -c of the word, Replace All of ~2 million hits beside sed (goal <= 0.5 x);
#   - the same size of mostly Cyrillic UTF-8: command line to window beside the limit (goal
#     <= 1.5 x), Ctrl+End then a key (goal <= 16 ms), Find Next with Match case off beside
#     grep -ic in a UTF-8 locale (goal <= 1.0 x);
#   - ETXT, 100 MiB: open beside openssl enc -d (goal <= 0.8 x), seal beside openssl enc -e
#     (goal <= 0.9 x).
# Needs about 5 GiB of free disk space in TMPDIR and 8 GiB of memory.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../scripts/common.sh"
source "$here/lib.sh"
qv_install xvfb openbox wmctrl x11-utils xdotool bc time
build="${QV_BUILD:-$here/../build}"
mib="${QV_GIGABYTE_MIB:-1024}"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

file="$work/big.txt"
"$build/bench/gigabyte_tools" make "$file" "$mib"
cat "$file" >/dev/null # in the page cache, for us and for the limit alike
bytes=$(stat -c %s "$file")

rounds="${QV_BENCH_ROUNDS:-3}"

limit_s="" cp_s=""
for _ in $(seq "$rounds"); do
    qv_pause
    limit=$("$build/bench/gigabyte_tools" limit "$file")
    echo "machine's limit: $limit"
    limit_s=$(qv_min "$limit_s" "$(awk '{print $2}' <<<"$limit")")
    # cp + sync of the same file.
    qv_pause
    sync
    t4=$(qv_now)
    cp "$file" "$work/copy.txt"
    sync
    t5=$(qv_now)
    echo "cp + sync: $(echo "$t5 - $t4" | bc -l | cut -c1-5) s"
    cp_s=$(qv_min "$cp_s" "$(echo "$t5 - $t4" | bc -l)")
    rm -f "$work/copy.txt"
done

qv_virtual_display "$work"

# One round: the editor opens the file, takes a letter and a line break at the end, and saves.
open_s="" save_s="" peak=0
for round in $(seq "$rounds"); do
    qv_pause
    qv_open_in_editor "$file" "big.txt - Quillvane"
    echo "round $round: open $(echo "$qv_opened" | cut -c1-5) s"
    open_s=$(qv_min "$open_s" "$qv_opened")
    qv_edit_and_save "$file"
    echo "round $round: save $(echo "$qv_saved" | cut -c1-5) s"
    save_s=$(qv_min "$save_s" "$qv_saved")
    [ "$(stat -c %s "$file")" -eq $((bytes + 3 * round)) ] ||
        { echo "the saved file does not hold the edit ($(stat -c %s "$file") bytes, was $bytes)"; exit 1; }
    sleep 1
    qv_close_editor
    peak=$(echo "p = $(tail -1 "$work/rss") * 1024 / $bytes; if (p > $peak) p else $peak" | bc -l)
done

# The whole text in the editor, its first screen shown at once and its rest read behind it: from
# the process's start to the rest taken in, as the start-up profile counts it.
whole_s=""
for round in $(seq "$rounds"); do
    qv_pause
    ms=$(QV_BENCH_REST=1 "$build/bench/start_profile_bench" "$file" 2>/dev/null | awk '/rest of the file in/ {print $6}')
    [ -n "$ms" ] && whole_s=$(qv_min "$whole_s" "$(echo "$ms / 1000" | bc -l)")
done

keystroke=$(QV_BENCH_MIB="$mib" "$build/bench/edit_control_bench" --wrap | awk '/type_at_end_ms/ {print $2}')
fr=$(QV_BENCH_MIB="$mib" "$build/bench/find_replace_bench" "$work/fr.txt")
find_s=$(awk '/find_next_s/ {print $2}' <<<"$fr")
replace_s=$(awk '/replace_all_s/ {print $2}' <<<"$fr")
hits=$(awk '/replace_all_s/ {print $4}' <<<"$fr")
grep_s=$(qv_best_of 1 grep -c zebraquartz "$work/fr.txt")
sed_s=$(qv_best_of 1 sed 's/needle/thread/g' "$work/fr.txt")
rm -f "$work/fr.txt" "$file"

printf '\n%-44s %9s %9s %s\n' "$mib MiB, CR LF, word wrap on (best of $rounds)" "ours" "peer" "ratio (goal)"
printf '%-44s %8.2fs %8.2fs %s\n' "command line to window vs limit" "$open_s" "$limit_s" "$(qv_ratio "$open_s" "$limit_s") (<= 1.5)"
printf '%-44s %8.2fs %8.2fs %s\n' "the whole text in (after its first screen)" "$whole_s" "$limit_s" "$(qv_ratio "$whole_s" "$limit_s") (<= 1.5)"
printf '%-44s %8.2fs %8.2fs %s\n' "Save after an edit vs cp + sync" "$save_s" "$cp_s" "$(qv_ratio "$save_s" "$cp_s") (<= 1.5)"
printf '%-44s %9s %9s %.2f (<= 1.3)\n' "peak memory over open, edit, save / file" "" "" "$peak"
printf '%-44s %7.1fms %9s (<= 16 ms)\n' "keystroke at the end (0.3 s after Ctrl+End)" "$keystroke" ""
printf '%-44s %8.3fs %8.3fs %s\n' "Find Next near the end vs grep -c" "$find_s" "$grep_s" "$(qv_ratio "$find_s" "$grep_s") (<= 1.0)"
printf '%-44s %8.2fs %8.2fs %s\n' "Replace All ($hits hits) vs sed" "$replace_s" "$sed_s" "$(qv_ratio "$replace_s" "$sed_s") (<= 0.5)"
echo

# The same size of mostly Cyrillic UTF-8 (two bytes a letter): opening, a key at the end, and
# Find Next with Match case off beside grep -ic in a UTF-8 locale.
"$build/bench/gigabyte_tools" make "$file" "$mib" cyrillic
cat "$file" >/dev/null
ru_limit_s="" ru_open_s=""
for round in $(seq "$rounds"); do
    qv_pause
    ru_limit_s=$(qv_min "$ru_limit_s" "$("$build/bench/gigabyte_tools" limit "$file" | awk '{print $2}')")
    qv_pause
    qv_open_in_editor "$file" "big.txt - Quillvane"
    echo "round $round: Cyrillic open $(echo "$qv_opened" | cut -c1-5) s"
    ru_open_s=$(qv_min "$ru_open_s" "$qv_opened")
    sleep 1
    qv_close_editor
done
rm -f "$file"
ru_keystroke=$(QV_BENCH_MIB="$mib" "$build/bench/edit_control_bench" --wrap --cyrillic | awk '/type_at_end_ms/ {print $2}')
ru_find_s=$(QV_BENCH_MIB="$mib" "$build/bench/find_replace_bench" --cyrillic "$work/fr.txt" | awk '/find_next_s/ {print $2}')
ru_grep_s=$(LC_ALL=C.UTF-8 qv_best_of 1 grep -ic зебракварц "$work/fr.txt")
rm -f "$work/fr.txt"

printf '%-44s %9s %9s %s\n' "$mib MiB of Cyrillic, word wrap on" "ours" "peer" "ratio (goal)"
printf '%-44s %8.2fs %8.2fs %s\n' "command line to window vs limit" "$ru_open_s" "$ru_limit_s" "$(qv_ratio "$ru_open_s" "$ru_limit_s") (<= 1.5)"
printf '%-44s %7.1fms %9s (<= 16 ms)\n' "Ctrl+End, then a key 0.3 s on" "$ru_keystroke" ""
printf '%-44s %8.3fs %8.3fs %s\n' "Find Next, Match case off, vs grep -ic" "$ru_find_s" "$ru_grep_s" "$(qv_ratio "$ru_find_s" "$ru_grep_s") (<= 1.0)"
echo
bash "$here/etxt.sh"
