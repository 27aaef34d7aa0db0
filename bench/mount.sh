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
. "$ROOT/bench/lib.sh"
ROW_FORMAT='| %-22s | %9s | %9s | %5s | %8s | %8s | %5s |\n'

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
    no_mounts_left() {
        if grep -q ' ramfs ' /proc/mounts; then echo "mounts left" >&2; exit 1; fi
    }
    echo "$COUNT ramfs mounts, best of $RUNS, $(nproc) cores, $(date -u +%Y-%m-%d)"
    echo '| command                | system ms | ours ms   | ratio | sys KiB  | ours KiB | ratio |'
    echo '|------------------------|-----------|-----------|-------|----------|----------|-------|'
    make_mounts
    table_row 'mount (list all)' "$(best_ms /usr/bin/mount)" "$(best_ms "$BIN/mount")" \
        "$(max_kb /usr/bin/mount)" "$(max_kb "$BIN/mount")"
    table_row 'mount -t ramfs' "$(best_ms /usr/bin/mount -t ramfs)" "$(best_ms "$BIN/mount" -t ramfs)" \
        "$(max_kb /usr/bin/mount -t ramfs)" "$(max_kb "$BIN/mount" -t ramfs)"
    /usr/bin/umount -a -t ramfs
    # Fresh mounts for each run of umount -a.
    sys=$(BEFORE=make_mounts AFTER=no_mounts_left best_ms /usr/bin/umount -a -t ramfs)
    ours=$(BEFORE=make_mounts AFTER=no_mounts_left best_ms "$BIN/umount" -a -t ramfs)
    make_mounts; sys_kb=$(max_kb /usr/bin/umount -a -t ramfs)
    make_mounts; ours_kb=$(max_kb "$BIN/umount" -a -t ramfs)
    table_row 'umount -a -t ramfs' "$sys" "$ours" "$sys_kb" "$ours_kb"
}

export -f inside
export BIN RUNS COUNT ROW_FORMAT
exec /usr/bin/python3 "$ROOT/tests/sandbox.py" -- bash -c inside
