#!/bin/bash
# Process tools against the system's procps, side by side, on 2,000 sleeping
# processes in a PID namespace of their own (both see exactly the same table).
# Usage: bench/process_tools.sh [BINDIR]   (default build/bin; needs root)
set -eu
BIN=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
RUNS=${RUNS:-7}
COUNT=${COUNT:-2000}
[ -x "$BIN/ps" ] || { echo "no ps in $BIN" >&2; exit 1; }

inside() {
    for ((i = 0; i < COUNT; i++)); do /bin/sleep 100000 & done
    sleep 1
    # best wall time of $RUNS runs, in ms
    best_ms() {
        local best=999999 start end ms
        for ((r = 0; r < RUNS; r++)); do
            start=$(date +%s%N)
            "$@" > /dev/null
            end=$(date +%s%N)
            ms=$(( (end - start) / 1000 ))
            (( ms < best )) && best=$ms
        done
        printf '%d.%03d' $((best / 1000)) $((best % 1000))
    }
    max_kb() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }
    row() {     # label, system command..., --, our command...
        local label=$1; shift
        local sys=() ours=()
        while [ "$1" != -- ]; do sys+=("$1"); shift; done; shift
        ours=("$@")
        local st ot sm om
        st=$(best_ms "${sys[@]}"); ot=$(best_ms "${ours[@]}")
        sm=$(max_kb "${sys[@]}"); om=$(max_kb "${ours[@]}")
        printf '| %-18s | %9s | %9s | %5s | %8s | %8s | %5s |\n' "$label" "$st" "$ot" \
            "$(awk -v a="$ot" -v b="$st" 'BEGIN { printf "%.2f", a / b }')" "$sm" "$om" \
            "$(awk -v a="$om" -v b="$sm" 'BEGIN { printf "%.2f", a / b }')"
    }
    echo "$COUNT processes, best of $RUNS, $(nproc) cores, $(date -u +%Y-%m-%d)"
    echo '| command            | system ms | ours ms   | ratio | sys KiB  | ours KiB | ratio |'
    echo '|--------------------|-----------|-----------|-------|----------|----------|-------|'
    row 'ps (ps -e)' ps -e -- "$BIN/ps"
    row 'top -b -n 1' top -b -n 1 -- "$BIN/top" -b -n 1
    kill -9 -1 2>/dev/null || true
}

export -f inside
export BIN RUNS COUNT
exec unshare --pid --fork --kill-child --mount-proc bash -c inside
