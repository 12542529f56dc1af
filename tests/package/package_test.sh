#!/usr/bin/env bash
# Builds the Debian package with scripts/package --check (twice, in two folders, compared byte
# for byte) and checks it as Debian's tools see it: its control fields and files, lintian, the
# AppStream and desktop validators and man. Then unpacks it into a scratch root and runs the
# programs from there.
# Usage: package_test.sh SOURCE_DIR WORK_DIR VERSION
set -euo pipefail
src="$1" work="$2" version="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work"
rm -f "$work"/quillvane_*.deb
# Built twice, in two folders of different names side by side: both must give the same bytes.
QV_KEEP_CHECKED="$work/" "$src/scripts/package" --check || fail "two builds of the same commit differ"
debs=("$work"/quillvane_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package in $work, found: ${debs[*]}"
deb="${debs[0]}"
[ "$(basename "$deb")" = "quillvane_${version}_$(dpkg --print-architecture).deb" ] || fail "file name $(basename "$deb")"

# Control fields: the version from the project, dependencies found by dpkg-shlibdeps.
[ "$(dpkg-deb -f "$deb" Package)" = quillvane ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libssl3 libqt6widgets6 libqt6printsupport6 libstdc++6; do
    grep -qF ", $lib (" <<<", $depends" || fail "Depends lacks $lib: $depends"
done
dpkg-deb --info "$deb" >/dev/null || fail "dpkg-deb --info"

contents="$(dpkg-deb --contents "$deb" | awk '{print $1 " " $NF}')"
expect_file() { # MODE PATH
    grep -qx -- "$1 ./$2" <<<"$contents" || fail "package lacks $2 with mode $1"
}
expect_file -rwxr-xr-x usr/bin/quillvane
expect_file -rwxr-xr-x usr/bin/quillvane-etxt
for f in usr/share/applications/org.quillvane.Quillvane.desktop \
         usr/share/mime/packages/quillvane-etxt.xml \
         usr/share/icons/hicolor/scalable/apps/org.quillvane.Quillvane.svg \
         usr/share/metainfo/org.quillvane.Quillvane.metainfo.xml \
         usr/share/man/man1/quillvane.1.gz usr/share/man/man1/quillvane-etxt.1.gz \
         usr/share/bash-completion/completions/quillvane-etxt \
         usr/share/doc/quillvane/copyright usr/share/doc/quillvane/changelog.gz; do
    expect_file -rw-r--r-- "$f"
done
# Nothing outside /usr, and no build or test leftovers.
others="$(grep -v -e ' \./usr/' -e ' \./$' <<<"$contents" || true)"
[ -z "$others" ] || fail "files outside /usr: $others"
[ "$(grep -c '^-' <<<"$contents")" -eq 11 ] || fail "unexpected files: $contents"

# Warnings fail as errors do.
lintian_status=0
lintian_output="$(lintian --fail-on error,warning "$deb" 2>&1)" || lintian_status=$?
[ "$lintian_status" -eq 0 ] || fail "lintian: $lintian_output"

root="$work/root"
rm -rf "$root"
dpkg -x "$deb" "$root"
share="$root/usr/share"
appstreamcli validate --no-net "$share/metainfo/org.quillvane.Quillvane.metainfo.xml" || fail "appstreamcli"
grep -q "<release version=\"$version\"" "$share/metainfo/org.quillvane.Quillvane.metainfo.xml" ||
    fail "metainfo release is not $version"
desktop-file-validate "$share/applications/org.quillvane.Quillvane.desktop" || fail "desktop-file-validate"
for page in quillvane quillvane-etxt; do
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1.gz" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man $page: $warnings"
    rendered="$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$share/man/man1/$page.1.gz" 2>/dev/null)"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
        grep -qx "$section" <<<"$rendered" || fail "man $page has no $section section"
    done
    grep -q "Quillvane $version" <<<"$rendered" || fail "man $page does not name version $version"
done

# The programs from the scratch root. --help and --version need no display: none is given.
bin="$root/usr/bin"
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
[ "$(run "$bin/quillvane" --version)" = "quillvane $version" ] || fail "quillvane --version"
[ "$(run "$bin/quillvane-etxt" --version)" = "quillvane-etxt $version" ] || fail "quillvane-etxt --version"
run "$bin/quillvane" --help | grep -q '^usage: quillvane \[QT-OPTION...\] \[--\] \[FILE...\]' || fail "quillvane --help"
status=0
run "$bin/quillvane" --bogus 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "quillvane --bogus exits $status, not 2"
run "$bin/quillvane-etxt" --help | grep -q '^usage: quillvane-etxt seal' || fail "quillvane-etxt --help"

scratch="$work/scratch"
rm -rf "$scratch" && mkdir -p "$scratch"
printf 'first line\r\nsecond line\r\n\xe9t\xe9\r\n' >"$scratch/note.txt"
"$bin/quillvane-etxt" seal --passphrase-fd 3 "$scratch/note.txt" "$scratch/note.etxt" 3<<<"correct horse"
"$bin/quillvane-etxt" info "$scratch/note.etxt" | grep -qx 'passphrase: yes' || fail "info"
"$bin/quillvane-etxt" open --passphrase-fd 3 "$scratch/note.etxt" "$scratch/back.txt" 3<<<"correct horse"
cmp "$scratch/note.txt" "$scratch/back.txt" || fail "seal then open changed the text"
status=0
"$bin/quillvane-etxt" open --passphrase-fd 3 "$scratch/note.etxt" - 3<<<"wrong horse" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a wrong passphrase gave exit $status"

# Bash completion loads and completes the commands.
completion="$share/bash-completion/completions/quillvane-etxt"
words="$(bash -c 'source "$1"; COMP_WORDS=(quillvane-etxt se); COMP_CWORD=1; _quillvane_etxt; echo "${COMPREPLY[*]}"' _ "$completion")"
[ "$words" = seal ] || fail "completion of 'se' gave '$words'"
words="$(bash -c 'source "$1"; COMP_WORDS=(quillvane-etxt open --); COMP_CWORD=2; _quillvane_etxt; echo "${COMPREPLY[*]}"' _ "$completion")"
[ "$words" = "--key-file --passphrase-fd --identity" ] || fail "completion of open's options gave '$words'"
echo "package OK: $(basename "$deb")"
