# Sourced by the tests that drive the real editor on a virtual X display. Gives a scratch folder
# ($work), removed at the end with every process listed in $pids; fail, window_id, wait_for;
# qv_start_display; and qv_session, a session bus of the test's own.

work=$(mktemp -d)
pids=()
# Ends what the test started, then removes its folder. Never changes the test's outcome: a
# test that passed stays passed though something will not go (a mount a service left behind).
cleanup() {
    local status=$? p
    set +e
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do
        for _ in $(seq 20); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    done
    # A FUSE file system a service mounted in the runtime folder (a document portal) goes first.
    awk -v w="$work" 'index($2, w) == 1 { print $2 }' /proc/self/mounts 2>/dev/null | sort -r |
        while read -r m; do fusermount -uz "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
    rm -rf "$work" 2>/dev/null || echo "note: $work could not all be removed" >&2
    exit "$status"
}
trap cleanup EXIT
# Runs a command inside a session bus of the test's own that starts only the services the test
# names (the accessibility bus, IBus), so nothing of the machine's (a document portal mounting
# itself in the runtime folder) is activated; the bus and its services end with the command,
# which has two minutes.
qv_session() { # service names (as in /usr/share/dbus-1/services, without .service) --, command...
    mkdir -p "$work/dbus-services"
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        cp "/usr/share/dbus-1/services/$1.service" "$work/dbus-services/" 2>/dev/null
        shift
    done
    shift
    cat >"$work/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    timeout 120 dbus-run-session --config-file="$work/session-bus.conf" -- "$@"
}
fail() { echo "FAIL: $*" >&2; exit 1; }
# The id of the window with this exact title (wmctrl: needs a window manager), or nothing.
# The listing is taken again when a window goes away while wmctrl reads it (an X error).
window_id() {
    local list="" i
    for i in 1 2 3 4 5; do list=$(wmctrl -l 2>/dev/null) && break; sleep 0.1; done
    awk -v t="$1" '{ id = $1; $1 = $2 = $3 = ""; sub(/^ +/, ""); if ($0 == t) print id }' <<<"$list" | head -1
}
# Evaluates the condition every tenth of a second for up to that many seconds.
wait_for() { # condition, seconds
    local i
    for i in $(seq $(($2 * 10))); do eval "$1" && return 0; sleep 0.1; done
    return 1
}

# Starts Xvfb on a free display, and points HOME and the XDG folders into the scratch folder, so
# the editor finds nothing of the machine's user.
qv_start_display() {
    local attempt
    for attempt in 1 2 3 4 5; do
        qv_try_display && break
        [ "$attempt" = 5 ] && fail "the virtual display did not start: $(cat "$work/xvfb.log" 2>/dev/null)"
        sleep 0.5
    done
    unset QT_QPA_PLATFORM
    export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}
# One try: Xvfb picks a free display itself and says which (-displayfd), so tests that start at
# once never choose the same one. It never resets (-noreset): by default a server starts afresh
# when its last client leaves, and the editor, connecting as xdpyinfo left, could find it gone.
qv_try_display() {
    local number="$work/display-number" n="" xvfb
    Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$number" >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    pids+=($xvfb)
    # Under set -e a read before Xvfb's shell has made the file would end the test silently.
    for _ in $(seq 300); do
        n=$(cat "$number" 2>/dev/null || true)
        [ -n "$n" ] && break
        kill -0 "$xvfb" 2>/dev/null || return 1
        sleep 0.1
    done
    [ -n "$n" ] || return 1
    export DISPLAY=":$n"
    for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    # The server that answered is ours only while ours still runs.
    xdpyinfo >/dev/null 2>&1 && kill -0 "$xvfb" 2>/dev/null && return 0
    kill "$xvfb" 2>/dev/null || true
    return 1
}
