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
