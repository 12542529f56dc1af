#!/usr/bin/env bash
# quillvane-etxt where files, streams and memory meet the system: process substitution, pipes,
# FIFOs and device nodes as input and output, an empty passphrase from a descriptor, sealing
# under the built-in key, and inputs larger than the memory that can be had.
# Usage: streams_test.sh QUILLVANE_ETXT DATA_DIR [SANITIZED]
set -uo pipefail
tool=$1
data=$2
sanitized=${3:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0 passes=0
check() { # name, condition
    if eval "$2"; then passes=$((passes + 1)); else echo "FAIL: $1" >&2; failures=$((failures + 1)); fi
}
plain=$data/kat_plain.txt
sealed=$data/kat_passphrase.etxt
pass=$data/kat_passphrase.txt

# Process substitution and a pipe: read once, in full.
timeout 20 "$tool" open --passphrase-fd 3 <(cat "$sealed") out1.txt 3<"$pass"
check "open from a process substitution exits 0" '[ $? = 0 ]'
check "open from a process substitution gives the text" 'cmp -s out1.txt "$plain"'
info=$(timeout 20 "$tool" info <(cat "$sealed"))
size=$(( $(stat -c %s "$sealed") - $("$tool" info "$sealed" | awk "/^header:/ {print \$2}") ))
check "info of a process substitution counts the payload" '[ "$(echo "$info" | awk "/^payload:/ {print \$2}")" = "$size" ]'
cat "$sealed" | timeout 20 "$tool" open --passphrase-fd 3 - out2.txt 3<"$pass"
check "open from a pipe gives the text" 'cmp -s out2.txt "$plain"'
: | timeout 20 "$tool" open --passphrase-fd 3 - out3.txt 3<"$pass" 2>err3
status=$?
check "an empty stream is no ETXT file (exit 2)" '[ $status = 2 ] && [ ! -e out3.txt ] && grep -q "not an ETXT file" err3'

# An endless input that is none of ours is refused from its beginning, and never read on.
for cmd in "info /dev/zero" "open /dev/zero -"; do
    timeout 20 "$tool" $cmd >/dev/null 2>err11
    status=$?
    check "$cmd stops at once with exit 2" '[ $status = 2 ] && grep -q "not an ETXT file" err11'
done
head -c 100000 /dev/urandom | timeout 20 "$tool" info - >/dev/null 2>err12
check "info of random bytes from a pipe is no ETXT file" '[ $? = 2 ] && grep -q "not an ETXT file" err12'

# A named FIFO as input, and as output.
mkfifo in.fifo out.fifo
cat "$sealed" >in.fifo &
timeout 20 "$tool" open --passphrase-fd 3 in.fifo out4.txt 3<"$pass"
check "open from a FIFO exits 0 without hanging" '[ $? = 0 ]'
check "open from a FIFO gives the text" 'cmp -s out4.txt "$plain"'
cat out.fifo >got.txt &
reader=$!
timeout 20 "$tool" open --passphrase-fd 3 "$sealed" out.fifo 3<"$pass"
check "open into a FIFO exits 0" '[ $? = 0 ]'
wait $reader
check "the FIFO's reader got the text" 'cmp -s got.txt "$plain"'
check "the FIFO is still a FIFO" '[ -p out.fifo ]'

# A device node is written in place, never replaced by a regular file.
if mknod null.dev c 1 3 2>/dev/null; then
    timeout 20 "$tool" seal --passphrase-fd 3 "$plain" null.dev 3<"$pass"
    check "seal into a device exits 0" '[ $? = 0 ]'
    check "the device is still a character device" '[ -c null.dev ] && [ "$(stat -c %t:%T null.dev)" = 1:3 ]'
else
    echo "device nodes cannot be made here: the device case is left out"
fi

# An empty passphrase from a descriptor is refused; sealing under the built-in key says so.
timeout 20 "$tool" seal --passphrase-fd 3 "$plain" empty.etxt 3</dev/null 2>err5
status=$?
check "an empty passphrase is refused (exit 2)" '[ $status = 2 ] && grep -q "empty passphrase" err5 && [ ! -e empty.etxt ]'
timeout 20 "$tool" seal "$plain" builtin.etxt 2>err6
status=$?
check "sealing with no key material works and says so" '[ $status = 0 ] && grep -q "built-in key" err6'
timeout 20 "$tool" seal --passphrase-fd 3 "$plain" quiet.etxt 3<"$pass" 2>err7
check "sealing with a passphrase says nothing of the built-in key" '[ ! -s err7 ]'
check "a new ETXT file is the owner's alone" '[ "$(stat -c %a quiet.etxt)" = 600 ]'

# No plaintext outlives an interrupted open: SIGTERM while a large output is written, and a
# file size limit, leave nothing in the folder; the limit is an error (exit 2), not a kill.
mkdir signals
head -c 150000000 /dev/zero | tr '\0' 'a' >signals-plain.txt
printf 'a long passphrase\n' >signals-pass.txt
"$tool" seal --passphrase-fd 3 signals-plain.txt signals.etxt 3<signals-pass.txt
rm signals-plain.txt
"$tool" open --passphrase-fd 3 signals.etxt signals/out.txt 3<signals-pass.txt &
opener=$!
sleep 0.3
kill -TERM $opener
wait $opener
status=$?
check "SIGTERM ends open" '[ $status = 143 ] || [ $status = 0 ]'
# A signal that comes once the output is whole and in place finds nothing to undo.
complete() { [ "$(ls -A signals)" = out.txt ] && [ "$(stat -c %s signals/out.txt)" = 150000000 ]; }
check "SIGTERM during open leaves nothing in the folder but a whole output" \
    '[ $status = 0 ] || [ -z "$(ls -A signals)" ] || complete'
rm -rf signals && mkdir signals
(ulimit -f 1000; "$tool" open --passphrase-fd 3 signals.etxt signals/out.txt 3<signals-pass.txt 2>err10)
status=$?
check "a file size limit is exit 2 with a message" '[ $status = 2 ] && grep -q "larger than the size limit" err10'
check "a file size limit leaves nothing in the folder" '[ -z "$(ls -A signals)" ]'

# The tool never writes a core file: its limit is 0 from the start.
mkfifo slow.fifo
"$tool" info slow.fifo >/dev/null 2>&1 &
waiting=$!
sleep 0.3
check "no core file can be written" 'grep -Eq "^Max core file size +0 +0 " /proc/$waiting/limits'
printf 'x' >slow.fifo
wait $waiting

# More than the memory that can be had: exit 2 at once, the output untouched. The limits only
# keep a fault here from hurting the machine; a sanitized build needs the address space they
# take away, so there these cases are left out.
if [ "$sanitized" = 1 ]; then
    echo "built with sanitizers: the memory cases are left out"
    echo "$passes passed, $failures failed"
    [ $failures = 0 ]
    exit
fi
(ulimit -v 1000000; timeout 60 "$tool" seal /dev/zero zero.etxt 2>err8)
status=$?
check "sealing an endless input fails with exit 2" '[ $status = 2 ] && grep -q "not enough memory" err8 && [ ! -e zero.etxt ]'
# An endless input that begins as an ETXT file is read only as far as memory allows.
(ulimit -v 1000000; { printf 'ETXT\0\0'; cat /dev/zero; } | timeout 60 "$tool" open - endless.out 2>err13)
status=$?
check "opening an endless ETXT stream fails with exit 2" '[ $status = 2 ] && grep -q "not enough memory" err13 && [ ! -e endless.out ]'
printf 'ETXT\0\0' >sparse.etxt
if truncate -s 1T sparse.etxt 2>/dev/null; then
    echo kept >sparse.out
    (ulimit -d 4000000; timeout 60 "$tool" open sparse.etxt sparse.out 2>err9)
    status=$?
    check "opening a 1 TiB file fails with exit 2" '[ $status = 2 ] && grep -q "not enough memory" err9'
    check "the output is untouched" '[ "$(cat sparse.out)" = kept ]'
else
    echo "no sparse 1 TiB file can be made here: that case is left out"
fi

echo "$passes passed, $failures failed"
[ $failures = 0 ]
