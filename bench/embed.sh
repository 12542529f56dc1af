#!/usr/bin/env bash
# The embed formatter on 10 MiB in C array style, beside xxd -i on the same file.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${QV_BUILD:-$here/../build}"
source "$here/../scripts/common.sh"
source "$here/lib.sh"
qv_install xxd bc
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$("$build/bench/embed_bench" "$work/data.bin")"
echo "$out"
ours=$(awk '/format_s/ {print $2}' <<<"$out")
xxd_s=$(qv_best_of 3 xxd -i "$work/data.bin")
echo "FormatEmbedText: ${ours} s; xxd -i ${xxd_s} s; ratio $(qv_ratio "$ours" "$xxd_s") (goal < 1)"
