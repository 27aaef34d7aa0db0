#!/bin/bash
# mount's listing and "umount -a" with 1,000 mounts, side by side with
# util-linux, inside a private mount namespace (tests/sandbox.py) so that
# nothing touches the machine's mounts. The 1,000 are ramfs mounts (a type
# the machine itself does not use), unmounted with "-a -t ramfs".
# Usage: bench/mount.sh [BINDIR]   (default build/bin; needs root)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(cd "${1:-$ROOT/build/bin}" && pwd)
RUNS=${RUNS:-7}
COUNT=${COUNT:-1000}
[ -x "$BIN/mount" ] || { echo "no mount in $BIN" >&2; exit 1; }
if grep -q ' ramfs ' /proc/mounts; then echo "ramfs already in use here" >&2; exit 1; fi

inside() {
    set -eu
    work=$(mktemp -d)
    make_mounts() {     # COUNT ramfs mounts, made fast through the C library
        /usr/bin/python3 - "$work" "$COUNT" <<'PY'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
work, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(work, 'm%04d' % i)
    os.makedirs(d, exist_ok=True)
    if libc.mount(b'bench', d.encode(), b'ramfs', 0, None):
        raise OSError(ctypes.get_errno(), 'mount ' + d)
PY
    }
    best_ms() {     # best wall time of $RUNS runs of a listing, in ms
        local best=999999999 start end us
        for ((r = 0; r < RUNS; r++)); do
            start=$(date +%s%N); "$@" > /dev/null; end=$(date +%s%N)
            us=$(( (end - start) / 1000 )); (( us < best )) && best=$us
        done
        printf '%d.%03d' $((best / 1000)) $((best % 1000))
    }
    best_umount_ms() {  # the same for umount -a, with fresh mounts each run
        local best=999999999 start end us
        for ((r = 0; r < RUNS; r++)); do
            make_mounts
            start=$(date +%s%N); "$@" > /dev/null; end=$(date +%s%N)
            us=$(( (end - start) / 1000 )); (( us < best )) && best=$us
            if grep -q ' ramfs ' /proc/mounts; then echo "mounts left" >&2; exit 1; fi
        done
        printf '%d.%03d' $((best / 1000)) $((best % 1000))
    }
    max_kb() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
    row() {
        printf '| %-22s | %9s | %9s | %5s | %8s | %8s | %5s |\n' "$1" "$2" "$3" "$(ratio "$3" "$2")" \
            "$4" "$5" "$(ratio "$5" "$4")"
    }
    echo "$COUNT ramfs mounts, best of $RUNS, $(nproc) cores, $(date -u +%Y-%m-%d)"
    echo '| command                | system ms | ours ms   | ratio | sys KiB  | ours KiB | ratio |'
    echo '|------------------------|-----------|-----------|-------|----------|----------|-------|'
    make_mounts
    row 'mount (list all)' "$(best_ms /usr/bin/mount)" "$(best_ms "$BIN/mount")" \
        "$(max_kb /usr/bin/mount)" "$(max_kb "$BIN/mount")"
    row 'mount -t ramfs' "$(best_ms /usr/bin/mount -t ramfs)" "$(best_ms "$BIN/mount" -t ramfs)" \
        "$(max_kb /usr/bin/mount -t ramfs)" "$(max_kb "$BIN/mount" -t ramfs)"
    /usr/bin/umount -a -t ramfs
    sys=$(best_umount_ms /usr/bin/umount -a -t ramfs)
    ours=$(best_umount_ms "$BIN/umount" -a -t ramfs)
    make_mounts; sys_kb=$(max_kb /usr/bin/umount -a -t ramfs)
    make_mounts; ours_kb=$(max_kb "$BIN/umount" -a -t ramfs)
    row 'umount -a -t ramfs' "$sys" "$ours" "$sys_kb" "$ours_kb"
}

export -f inside
export BIN RUNS COUNT
exec /usr/bin/python3 "$ROOT/tests/sandbox.py" -- bash -c inside
