# Timing helpers for the benchmark scripts. Sourced.

# Best wall time of N runs of a command, in seconds with three decimals.
qv_best_of() {
    local runs=$1
    shift
    local best="" t0 t1 t
    for _ in $(seq "$runs"); do
        t0=$(date +%s.%N)
        "$@" >/dev/null
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    printf '%.3f' "$best"
}

qv_ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# Starts a virtual display with a window manager for the editor, and points HOME and the XDG
# folders into the scratch folder $1. The processes go into the caller's pids array.
qv_virtual_display() {
    local work=$1 n=80
    while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    export DISPLAY=":$n"
    Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    openbox >/dev/null 2>&1 &
    pids+=($!)
    sleep 0.5
    export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}

# Every measurement of the editor starts after a pause. A virtual machine may hand memory freed a
# while ago back to its host, and touching such memory again is slow: after the pauses, each side
# works in memory freed long before, none reusing what another has just freed. How slow varies
# from one minute to the next, so each side is measured in several rounds and its best time kept.
qv_pause() { sleep "${QV_BENCH_PAUSE:-10}"; }
qv_now() { date +%s.%N; }
# The smaller of two times; the second when there is no first.
qv_min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# Starts the editor ($build) on a file and waits for its window titled $2, answering the
# big-file question; peak memory goes to $work/rss. Sets qv_opened (seconds), qv_pid and qv_wid.
qv_open_in_editor() { # file, title
    local t0 t1 checked list w title
    t0=$(qv_now)
    /usr/bin/time -f "%M" -o "$work/rss" "$build/src/app/quillvane" "$1" >/dev/null 2>&1 &
    qv_pid=$!
    # The big-file question comes first: Yes is its default button. Only the question gets the
    # key: one that reached the main window would be typed into the document. Each window is
    # looked at once, and the watch runs one small command a round: it must take little of the
    # processor from the editor it times, which uses both cores while opening.
    checked=""
    for _ in $(seq 3000); do
        list=$(wmctrl -l 2>/dev/null) || list=""
        [[ $list == *"$2"* ]] && break
        while read -r w _ _ title; do
            [ "$title" = Quillvane ] && [[ " $checked " != *" $w "* ]] || continue
            checked="$checked $w"
            if xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DIALOG; then
                xdotool windowactivate --sync "$w" key Return 2>/dev/null || true
            fi
        done <<<"$list"
        sleep 0.02
    done
    t1=$(qv_now)
    qv_opened=$(echo "$t1 - $t0" | bc -l)
    qv_wid=$(wmctrl -l | grep -- "$2" | awk '{print $1}' | head -1)
    [ -n "$qv_wid" ] || { echo "the editor did not show $1"; exit 1; }
}

# Types a letter and a line break at the end of the open document and saves it; the save is
# done when the new file is renamed into place. Sets qv_saved (seconds).
qv_edit_and_save() { # file
    local inode t0 t1
    sleep 2
    xdotool windowactivate --sync "$qv_wid"
    xdotool key --clearmodifiers ctrl+End
    xdotool type x
    xdotool key Return # a new line: the line list grows too
    sleep 2
    inode=$(stat -c %i "$1")
    t0=$(qv_now)
    xdotool key --clearmodifiers ctrl+s
    for _ in $(seq 60000); do [ "$(stat -c %i "$1")" != "$inode" ] && break; sleep 0.002; done
    t1=$(qv_now)
    qv_saved=$(echo "$t1 - $t0" | bc -l)
}

qv_close_editor() {
    wmctrl -ic "$qv_wid"
    for _ in $(seq 300); do kill -0 "$qv_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$qv_pid" 2>/dev/null || true
    wait "$qv_pid" 2>/dev/null || true
}
