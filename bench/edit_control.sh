#!/usr/bin/env bash
# The edit control on 100 MiB: first screen, jumps and keystrokes, peak memory; wrap off and on,
# and with spelling on.
# Then a key at the end of one line of 8 MiB beside one in a short file.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${QV_BUILD:-$here/../build}"
"$build/bench/edit_control_bench"
"$build/bench/edit_control_bench" --wrap
"$build/bench/edit_control_bench" --wrap --spelling
"$build/bench/edit_control_bench" --long-line
