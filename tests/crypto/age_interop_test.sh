#!/usr/bin/env bash
# quillvane-etxt and the age tool (Debian's package) open each other's files: X25519 keys,
# SSH keys and passphrases, binary and armored. age reads a passphrase only from a terminal: it gets one
# through a pseudo-terminal that script(1) makes.
# Usage: age_interop_test.sh QUILLVANE_ETXT
set -uo pipefail
tool=$1
command -v age >/dev/null && command -v age-keygen >/dev/null && command -v script >/dev/null ||
    { echo "age, age-keygen or script is missing (scripts/test installs them)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0 passes=0
check() { # name, condition
    if eval "$2"; then passes=$((passes + 1)); else echo "FAIL: $1" >&2; failures=$((failures + 1)); fi
}
# age with its passphrase typed on a terminal.
age_tty() { # passphrase, age arguments...
    local pass=$1
    shift
    printf '%s\n%s\n' "$pass" "$pass" | script -qec "age $(printf '%q ' "$@")" /dev/null >/dev/null
}

head -c 200000 /dev/urandom >text.bin
printf 'Привет, мир → ✓\n' >>text.bin
age-keygen -o id.txt 2>/dev/null
recipient=$(age-keygen -y id.txt)
printf 'a passphrase for both\n' >pass.txt

for armor in "" "-a"; do
    form=${armor:+armored}
    form=${form:-binary}
    "$tool" seal --age ${armor:+--armor} -r "$recipient" text.bin ours-x.age
    check "age opens our $form X25519 file" 'age -d -i id.txt ours-x.age | cmp -s - text.bin'
    age $armor -r "$recipient" -o theirs-x.age text.bin
    "$tool" open -i id.txt theirs-x.age theirs-x.out
    check "we open age's $form X25519 file" 'cmp -s theirs-x.out text.bin'

    "$tool" seal --age ${armor:+--armor} --passphrase-fd 3 text.bin ours-p.age 3<pass.txt
    age_tty "a passphrase for both" -d -o ours-p.out ours-p.age
    check "age opens our $form passphrase file" 'cmp -s ours-p.out text.bin'
    age_tty "a passphrase for both" $armor -p -o theirs-p.age text.bin
    "$tool" open --passphrase-fd 3 theirs-p.age theirs-p.out 3<pass.txt
    check "we open age's $form passphrase file" 'cmp -s theirs-p.out text.bin'
    rm -f ours-* theirs-*
done

# SSH keys as ssh-keygen makes them, ed25519 and RSA, protected and not: each of us opens what
# the other sealed for the public key, with the private key (its passphrase typed on age's
# terminal, given to ours on a descriptor).
if command -v ssh-keygen >/dev/null; then
    for key in "ed25519:" "ed25519:a key passphrase" "rsa -b 2048:" "rsa -b 3072:another one"; do
        type=${key%%:*} kpass=${key#*:}
        name="${type%% *}${kpass:+, protected}"
        rm -f ssh-key ssh-key.pub
        ssh-keygen -q -t $type -N "$kpass" -C "me@example.org" -f ssh-key </dev/null >/dev/null
        printf '%s\n' "$kpass" >kpass.txt
        # authorized_keys lines with options are recipients too.
        printf 'no-pty %s\n' "$(cat ssh-key.pub)" >authorized_keys
        "$tool" seal --age -R authorized_keys text.bin ours-s.age
        if [ -n "$kpass" ]; then age_tty "$kpass" -d -i ssh-key -o ours-s.out ours-s.age; else age -d -i ssh-key -o ours-s.out ours-s.age; fi
        check "age opens our file for an $name SSH key" 'cmp -s ours-s.out text.bin'
        age -R ssh-key.pub -o theirs-s.age text.bin
        "$tool" open --passphrase-fd 3 -i ssh-key theirs-s.age theirs-s.out 3<kpass.txt
        check "we open age's file for an $name SSH key" 'cmp -s theirs-s.out text.bin'
        if [ -n "$kpass" ]; then
            printf 'wrong\n' >wrong.txt
            "$tool" open --passphrase-fd 3 -i ssh-key theirs-s.age wrong-s.out 3<wrong.txt 2>/dev/null
            status=$?
            check "a wrong passphrase for an $name SSH key is exit 1 with no output" '[ $status = 1 ] && [ ! -e wrong-s.out ]'
        fi
        rm -f ours-s.* theirs-s.*
    done
else
    echo "FAIL: ssh-keygen is missing (scripts/test installs it)" >&2
    failures=$((failures + 1))
fi

# A wrong identity or passphrase is exit 1, and nothing is written.
age-keygen -o other.txt 2>/dev/null
age -r "$recipient" -o x.age text.bin
"$tool" open -i other.txt x.age out.bin 2>/dev/null
status=$?
check "a wrong identity is exit 1 with no output" '[ $status = 1 ] && [ ! -e out.bin ]'
"$tool" seal --age --passphrase-fd 3 text.bin p.age 3<pass.txt
printf 'wrong\n' >wrong.txt
"$tool" open --passphrase-fd 3 p.age out.bin 3<wrong.txt 2>/dev/null
status=$?
check "a wrong passphrase is exit 1 with no output" '[ $status = 1 ] && [ ! -e out.bin ]'
check "info names the format and its stanza" '"$tool" info p.age | grep -qx "format: age" && "$tool" info p.age | grep -q "^stanza: scrypt"'

# Larger than a slice of the text: sealed where the file lies and from a pipe, opened from a
# file and from a pipe, to standard output and into a file.
head -c 20000000 /dev/urandom >big.bin
"$tool" seal --age -r "$recipient" big.bin big-file.age
"$tool" seal --age -r "$recipient" - big-pipe.age <big.bin
check "age opens what we seal from a large file and from a pipe" \
    'age -d -i id.txt big-file.age | cmp -s - big.bin && age -d -i id.txt big-pipe.age | cmp -s - big.bin'
age -r "$recipient" -o big.age big.bin
"$tool" open -i id.txt big.age big.out
check "we open a large file to standard output, from a pipe and into a file" \
    '"$tool" open -i id.txt big.age - | cmp -s - big.bin && "$tool" open -i id.txt - - <big.age | cmp -s - big.bin &&
     cmp -s big.out big.bin'

# A damaged last chunk: exit 1, and nothing reaches standard output or a file.
cp big.age bad.age
at=$(($(stat -c %s bad.age) - 5))
byte=$(od -An -tu1 -j "$at" -N1 bad.age | tr -d ' ')
printf "\\$(printf %o $((byte ^ 1)))" | dd of=bad.age bs=1 seek="$at" conv=notrunc status=none
"$tool" open -i id.txt bad.age - >bad.stdout 2>/dev/null
status=$?
check "a damaged end gives standard output nothing" '[ $status = 1 ] && [ ! -s bad.stdout ]'
"$tool" open -i id.txt bad.age bad.out 2>/dev/null
status=$?
check "a damaged end leaves no output file" '[ $status = 1 ] && [ ! -e bad.out ]'

# A file cut short by another program while it is opened: exit 2, said, and no output file.
cp big.age cut.age
{
    "$tool" open -i id.txt cut.age - 2>cut.err
    echo $? >cut.status
} | {
    sleep 1 # the tool waits on the full pipe, its first slice out
    truncate -s 100000 cut.age
    cat >/dev/null
}
check "a file cut short while it is opened is exit 2 with a message" \
    '[ "$(cat cut.status)" = 2 ] && grep -q "was cut short while it was read" cut.err'

# The armor's white space: each variant opens for us exactly when it opens for age, but white
# space before the armor (5), which the format's test vectors allow and age's first-bytes check
# refuses.
printf 'armored text\n' >small.txt
age -a -r "$recipient" -o arm.age small.txt
spaces() { head -c "$1" /dev/zero | tr '\0' ' '; }
variant() { # number: the armored file changed one way
    case $1 in
    1) cat arm.age ;;
    2) sed 's/$/\r/' arm.age ;;
    3) { cat arm.age; spaces 1023; } ;;
    4) { cat arm.age; spaces 1024; } ;;
    5) { printf ' \n'; cat arm.age; } ;;
    6) sed '2s/^/ /' arm.age ;;
    7) sed '$s/$/ /' arm.age ;;
    8) { cat arm.age; printf '\xc2\xa0\xe3\x80\x80\v'; } ;;
    9) { cat arm.age; printf '\xe2\x80\x8b'; } ;;
    10) { head -c -1 arm.age; printf '\r'; } ;;
    11) sed '1s/$/ /' arm.age ;;
    esac
}
for n in 1 2 3 4 5 6 7 8 9 10 11; do
    variant "$n" >v.age
    age -d -i id.txt v.age >/dev/null 2>&1 && theirs=opens || theirs=refused
    "$tool" open -i id.txt v.age - >/dev/null 2>&1 && ours=opens || ours=refused
    [ "$n" = 5 ] && theirs=opens
    check "armor variant $n: age $theirs it, we $ours it" '[ "$theirs" = "$ours" ]'
done

echo "$passes passed, $failures failed"
[ $failures = 0 ]
