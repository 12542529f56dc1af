#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from a seed corpus made of the test fixtures, and
# prints each target's executions. Any crash, leak or sanitizer report fails the run.
# Usage: fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
build=$1
seconds=$2
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data=$root/tests/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seed() { # target, files...
    local dir=$work/corpus/$1
    shift
    mkdir -p "$dir"
    if [ $# -gt 0 ]; then cp "$@" "$dir/"; fi
}
seed fuzz_etxt "$data"/kat_*.etxt "$data/kat_plain.txt"
seed fuzz_load_text "$data"/kat_*.etxt "$data/kat_plain.txt"
printf '\xEF\xBB\xBFcaf\xC3\xA9\r\nx' >"$work/corpus/fuzz_load_text/utf8"
printf 'caf\xC3\xA9\nna\xC3\xAFve\n' >"$work/corpus/fuzz_load_text/utf8n"
printf '\xFF\xFEc\0a\0f\0\xE9\0\r\0\n\0' >"$work/corpus/fuzz_load_text/utf16le"
printf 'one\rtwo\r\nthree\n' >"$work/corpus/fuzz_load_text/mixed"
seed fuzz_round_trip "$data"/lossless/*.txt "$data/kat_plain.txt"
seed fuzz_age
# Files for the identity the target holds (the format's example key), binary and armored.
recipient=age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj
printf 'hello\n' >"$work/hello"
head -c 70000 /dev/urandom >"$work/two-chunks"
for input in hello two-chunks; do
    "$build/src/cli/quillvane-etxt" seal --age -r "$recipient" "$work/$input" "$work/corpus/fuzz_age/$input"
    "$build/src/cli/quillvane-etxt" seal --age --armor -r "$recipient" "$work/$input" \
        "$work/corpus/fuzz_age/$input.armored"
done
# And for the post-quantum example identity and the SSH test key the target holds too.
pq=$(printf 'AGE-SECRET-KEY-PQ-1XX76JRALNLXDMEW0CRK45QMCCH4X06SE84UN3VPM33W6HWDX0H3SK3ZQFR\n' >"$work/pq.id" &&
    "$build/src/cli/quillvane-etxt" keygen -y "$work/pq.id")
"$build/src/cli/quillvane-etxt" seal --age -r "$pq" "$work/hello" "$work/corpus/fuzz_age/hello.pq"
"$build/src/cli/quillvane-etxt" seal --age -R "$data/ssh_ed25519_test_key.pub" "$work/hello" "$work/corpus/fuzz_age/hello.ssh"
export QV_FUZZ_SSH_KEY=$data/ssh_ed25519_test_key
seed fuzz_ssh_key "$data/ssh_ed25519_test_key" "$data/ssh_ed25519_test_key.pub"
# Hostile files: armor with white space around it and in it, a header that asks for scrypt at
# 2^22, a stanza whose share is a low-order point, a header cut after its MAC.
corpus=$work/corpus/fuzz_age
{ printf ' \n\t'; cat "$corpus/hello.armored"; head -c 1100 /dev/zero | tr '\0' ' '; } >"$corpus/armor-spaces"
sed 's/$/ /' "$corpus/hello.armored" >"$corpus/armor-padded-lines"
printf 'age-encryption.org/v1\n-> scrypt c2FsdHNhbHRzYWx0c2FsdA 22\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n--- AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n' \
    >"$corpus/scrypt-22"
printf 'age-encryption.org/v1\n-> X25519 AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n--- AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n' \
    >"$corpus/low-order-share"
head -c "$(($(grep -abo -- '--- ' "$corpus/hello" | cut -d: -f1) + 48))" "$corpus/hello" >"$corpus/cut-after-mac"
seed fuzz_ini
printf '; settings\n[Form]\nTop=0x64\nLeft=-3\nWidth=600\n[Menu]\nStatusBar=yes\nFont-Name=Courier New\n' \
    >"$work/corpus/fuzz_ini/q.ini"
seed fuzz_int_text
for v in 1 -5 0x1F '$10' ' 42' 2147483647 -2147483648 2147483648; do
    printf '%s' "$v" >"$work/corpus/fuzz_int_text/$(printf '%s' "$v" | od -An -tx1 | tr -d ' \n')"
done

failed=0
for target in fuzz_etxt fuzz_age fuzz_ssh_key fuzz_load_text fuzz_round_trip fuzz_ini fuzz_int_text; do
    log=$work/$target.log
    mkdir -p "$work/crashes/$target"
    if ! (cd "$work/crashes/$target" && "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=4096 -print_final_stats=1 "$work/corpus/$target") >"$log" 2>&1; then
        echo "$target: FAILED" >&2
        tail -40 "$log" >&2
        failed=1
        continue
    fi
    runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
    crashes=$(find "$work/crashes/$target" -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' | wc -l)
    echo "$target: $runs executions in ${seconds} s, $crashes crashes"
    [ "$crashes" = 0 ] || failed=1
done
exit $failed
