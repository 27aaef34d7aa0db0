#!/bin/bash
# lsmod in a qemu guest against kmod's (14 modules loaded), and dmesg of a
# full 1 MiB kernel log against util-linux dmesg, through tests/vm/run. kmod
# is Debian's package, downloaded and unpacked into the guest cache, never
# installed here. Our dmesg prints the raw records, so it is set against
# "dmesg -r" (and, for scale, util-linux's formatted output).
# Usage: bench/kernel_tools.sh [BINDIR]   (default build/bin)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(cd "${1:-$ROOT/build/bin}" && pwd)
cache=$("$ROOT/tests/vm/fetch-kernel")
if [ ! -x "$cache/kmod/bin/kmod" ]; then
    work=$(mktemp -d "$cache/kmod.XXXXXX"); chmod 755 "$work"
    ( cd "$work" && apt-get -qq -o APT::Sandbox::User=root download kmod )
    dpkg-deb -x "$work"/kmod_*.deb "$work/root"
    mkdir -p "$cache/kmod/bin"; cp "$work/root/bin/kmod" "$cache/kmod/bin/kmod"; rm -rf "$work"
fi
/usr/bin/python3 - "$ROOT" "$BIN" "$cache/kmod/bin/kmod" <<'PY'
import os, sys
root, bindir, kmod = sys.argv[1:4]
sys.path.insert(0, os.path.join(root, 'tests', 'vm'))
import vm_run
varnelt = os.path.realpath(os.path.join(bindir, 'lsmod'))
files = ['%s:/bin/varnelt' % varnelt, kmod + ':/bin/kmod', '/usr/bin/dmesg:/usr/bin/dmesg',
         '/usr/bin/time:/bin/time', '/bin/date:/bin/date', '/usr/bin/wc:/bin/wc',
         '/usr/bin/tail:/bin/tail', os.path.join(root, 'bench', 'guest', 'kernel_tools') + ':/test/b.sh']
links = ['/bin/%s:varnelt' % a for a in ('lsmod', 'insmod', 'dmesg', 'grep', 'cat')]
modules = ['softdog', 'dummy', 'e1000', 'virtio_net', 'ext4', 'vfat', 'nls_cp437', 'loop', 'tun']
r = vm_run.boot(['/test/b.sh'], files=files, links=links, modules=modules, timeout=600,
                append='log_buf_len=1M printk.devkmsg=on', memory=512)
if r.status:
    sys.exit('guest failed: %r' % r)
print('qemu TCG guest, Debian kernel, %s' % os.popen('date -u +%Y-%m-%d').read().strip())
for line in r.console.splitlines():
    if line.startswith(('modules loaded', 'log bytes')):
        print(line)
print('| command           | peer ms  | ours ms  | ratio | peer KiB | ours KiB | ratio |')
print('|-------------------|----------|----------|-------|----------|----------|-------|')
for line in r.console.splitlines():
    if line.startswith('ROW|'):
        _, name, pt, ot, pk, ok = line.split('|')
        print('| %-17s | %8s | %8s | %5.2f | %8s | %8s | %5.2f |' % (
            name, pt, ot, float(ot) / float(pt), pk, ok, float(ok) / float(pk)))
PY
