#!/usr/bin/env bash
# Files that keep what a plain read would change, at a gigabyte, in the editor: the command line
# to the window showing the file, and Save after an edit at its end. A file whose lines end in
# mixed breaks (every fourth in LF alone, every sixteenth in CR alone) beside the same text with
# CR LF alone; a UTF-8 file with eight stray bytes beside the same text without them. Goal: each
# within 1.1 x. Rounds alternate between the two files of a pair, best of each kept.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../scripts/common.sh"
source "$here/lib.sh"
qv_install xvfb openbox wmctrl x11-utils xdotool bc time
build="${QV_BUILD:-$here/../build}"
mib="${QV_GIGABYTE_MIB:-1024}"
rounds="${QV_BENCH_ROUNDS:-3}"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
qv_virtual_display "$work"

# Best open and save of a file, over the rounds, into open_of[name] and save_of[name].
declare -A open_of save_of
measure() { # name
    local file="$work/$1.txt"
    qv_pause
    qv_open_in_editor "$file" "$1.txt - Quillvane"
    qv_edit_and_save "$file"
    echo "$1: open $(echo "$qv_opened" | cut -c1-5) s, save $(echo "$qv_saved" | cut -c1-5) s"
    open_of[$1]=$(qv_min "${open_of[$1]:-}" "$qv_opened")
    save_of[$1]=$(qv_min "${save_of[$1]:-}" "$qv_saved")
    sleep 1
    qv_close_editor
}

printf '\n%-44s %9s %9s %9s\n' "$mib MiB (best of $rounds)" "plain" "kept" "ratio (goal <= 1.1)"
for pair in "crlf mixed" "cyrillic stray"; do
    read -r base kept <<<"$pair"
    "$build/bench/gigabyte_tools" make "$work/$base.txt" "$mib" $([ "$base" = cyrillic ] && echo cyrillic)
    "$build/bench/gigabyte_tools" make "$work/$kept.txt" "$mib" "$kept"
    cat "$work/$base.txt" "$work/$kept.txt" >/dev/null
    for _ in $(seq "$rounds"); do
        measure "$base"
        measure "$kept"
    done
    rm -f "$work/$base.txt" "$work/$kept.txt"
    printf '%-44s %8.2fs %8.2fs %s\n' "open: $kept vs $base" "${open_of[$base]}" "${open_of[$kept]}" \
        "$(qv_ratio "${open_of[$kept]}" "${open_of[$base]}")"
    printf '%-44s %8.2fs %8.2fs %s\n' "save after an edit: $kept vs $base" "${save_of[$base]}" "${save_of[$kept]}" \
        "$(qv_ratio "${save_of[$kept]}" "${save_of[$base]}")"
done
