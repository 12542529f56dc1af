# Shared by scripts/run, scripts/test and bench/run: install what is missing, configure once, build.
# Sourced, not run.

QV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QV_BUILD="${QV_BUILD_DIR:-$QV_ROOT/build}"
QV_PACKAGES=(g++ cmake ninja-build qt6-base-dev libqt6svg6 libssl-dev libacl1-dev libgpgme-dev libfontconfig-dev libenchant-2-dev pkg-config gnupg libgtest-dev fonts-dejavu-core)
# What scripts/package needs to make the Debian package.
QV_PACKAGE_TOOLS=(dpkg-dev file)
# What the tests need besides: a colour emoji font and a classic monospaced one without the
# combining marks; the accessibility bus and its Python client,
# to read the editor as a screen reader does; an input method and its pinyin engine, to type as
# Chinese users do; a virtual display, a window manager and small X tools for the end-to-end
# test; PDF readers for printing; validators for the desktop files; the package tools and
# Debian's checkers of packages, AppStream data and manual pages.
QV_TEST_PACKAGES=(age hunspell-en-us openssh-client fonts-noto-color-emoji fonts-urw-base35 at-spi2-core python3-pyatspi dbus-daemon ibus ibus-libpinyin xvfb openbox wmctrl x11-utils x11-xkb-utils x11-xserver-utils xdotool xclip poppler-utils desktop-file-utils libxml2-utils
    "${QV_PACKAGE_TOOLS[@]}" lintian appstream man-db)
# The second test build: clang with its sanitizers and libFuzzer.
QV_SANITIZER_PACKAGES=(clang libclang-rt-14-dev)

qv_missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || echo "$p"
    done
}

# Installs the named Debian packages that are not installed yet; does nothing when all are.
qv_install() {
    local missing
    missing="$(qv_missing_packages "$@" | tr '\n' ' ')"
    [ -z "${missing// /}" ] && return 0
    if ! command -v apt-get >/dev/null 2>&1; then
        echo "error: these packages are missing and there is no apt-get to install them: $missing" >&2
        return 1
    fi
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing missing packages: $missing"
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

# Configures the build folder the first time and builds what changed.
qv_build() {
    qv_install "${QV_PACKAGES[@]}"
    if [ ! -f "$QV_BUILD/CMakeCache.txt" ]; then
        cmake -S "$QV_ROOT" -B "$QV_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    elif [ $# -gt 0 ]; then
        cmake "$QV_BUILD" "$@"
    fi
    # QV_TARGETS, when set, names the only targets to build.
    cmake --build "$QV_BUILD" --parallel ${QV_TARGETS:+--target $QV_TARGETS}
}
