#!/bin/bash
# The device's boot, kernel start to the console prompt, against the same
# kernel booting Debian's userland with the same /etc, side by side under
# qemu (bench/boot.py says how the peer image is made and timed); also
# both images' sizes.
# Usage: bench/boot.sh [BINDIR]   BINDIR's varnelt when it is the static
# build, else build-static/varnelt (made with `make static` when missing).
# RUNS (default 5) boots of each image; BOOT_LOG=PREFIX keeps the last
# console of each in PREFIX.NAME.log.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build-static/bin}/varnelt" 2>/dev/null || true)
if [ ! -f "$binary" ] || file -L "$binary" | grep -q 'dynamically linked'; then
    binary=$root/build-static/varnelt
    [ -x "$binary" ] || make -C "$root" static >/dev/null
fi
exec /usr/bin/python3 "$root/bench/boot.py" -n "${RUNS:-5}" ${BOOT_LOG:+--log "$BOOT_LOG"} "$binary"
