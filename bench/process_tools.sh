#!/bin/bash
# Process tools against the system's procps, side by side, on 2,000 sleeping
# processes in a PID namespace of their own (both see exactly the same table).
# Usage: bench/process_tools.sh [BINDIR]   (default build/bin; needs root)
set -eu
BIN=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
RUNS=${RUNS:-7}
COUNT=${COUNT:-2000}
[ -x "$BIN/ps" ] || { echo "no ps in $BIN" >&2; exit 1; }
. "$(dirname "$0")/lib.sh"
ROW_FORMAT='| %-18s | %9s | %9s | %5s | %8s | %8s | %5s |\n'

inside() {
    for ((i = 0; i < COUNT; i++)); do /bin/sleep 100000 & done
    sleep 1
    echo "$COUNT processes, best of $RUNS, $(nproc) cores, $(date -u +%Y-%m-%d)"
    echo '| command            | system ms | ours ms   | ratio | sys KiB  | ours KiB | ratio |'
    echo '|--------------------|-----------|-----------|-------|----------|----------|-------|'
    compare 'ps (ps -e)' ps -e -- "$BIN/ps"
    compare 'top -b -n 1' top -b -n 1 -- "$BIN/top" -b -n 1
    kill -9 -1 2>/dev/null || true
}

export -f inside
export BIN RUNS COUNT ROW_FORMAT
exec unshare --pid --fork --kill-child --mount-proc bash -c inside
