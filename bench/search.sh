#!/usr/bin/env bash
# Find over 1 GiB (QV_BENCH_MIB) beside grep -F on the same text and pattern: a word near the
# end, with and without Match case; the worst near miss for a naive search (999 "a" and a "b"
# over a run of "a"); and a pattern of 32,767 characters, the find box's most. Goal: at most 2x
# grep -F each.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${QV_BUILD:-$here/../build}"
source "$here/lib.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mib="${QV_BENCH_MIB:-1024}"
# Prose-like lines, then the word; and a run of "a" with the near miss at its end.
python3 - "$work" "$mib" <<'PY'
import random, sys
work, mib = sys.argv[1], int(sys.argv[2])
random.seed(1)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(5000)]
line = ' '.join(random.choice(words) for _ in range(20000)) + '\n'
with open(f'{work}/prose.txt', 'w') as f:
    for _ in range((mib << 20) // len(line)):
        f.write(line)
    f.write('the zebraquartz is near the end\n')
with open(f'{work}/run.txt', 'w') as f:
    chunk = 'a' * (1 << 20)
    for _ in range(mib):
        f.write(chunk)
    f.write('b\n')
open(f'{work}/word', 'w').write('zebraquartz\n')
open(f'{work}/WORD', 'w').write('ZEBRAQUARTZ\n')
open(f'{work}/miss', 'w').write('a' * 999 + 'b\n')
open(f'{work}/longest', 'w').write('a' * 32766 + 'b\n')
PY
ratio() { # ours grep
    echo "$(qv_ratio "$1" "$2") (goal <= 2)"
}
for case in "prose.txt word" "prose.txt --ignore-case WORD" "run.txt miss" "run.txt longest"; do
    set -- $case
    text=$1
    shift
    ours=$("$build/bench/search_bench" "$work/$text" "${@/#[!-]*/$work/&}" | awk '{print $2}')
    icase=""
    [ "$1" = --ignore-case ] && icase=-i && shift
    theirs=$(qv_best_of 3 grep -F $icase -m1 -b -o -f "$work/$1" "$work/$text")
    echo "$text, $1${icase:+ (case ignored)}: ours ${ours} s, grep -F ${theirs} s, ratio $(ratio "$ours" "$theirs")"
done
