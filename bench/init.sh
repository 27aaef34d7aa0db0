#!/bin/bash
# init's own cost and the boot time. No peer init can run here without
# replacing the machine's own, so the figures are absolute:
#  - a respawn storm: 1,000 respawn entries of /bin/true, each ending at once,
#    for 5 seconds in a PID namespace of its own (tests/sandbox.py):
#    starts per second, init's CPU time per 1,000 starts and its peak
#    resident size; then 1,000 once entries, and the zombies left 2.5 s
#    later (must be none: the ones of a respawn storm are reaped a pass
#    later, so they are always there in passing);
#  - the boot of the static build as process 1 of Debian's kernel under
#    qemu (tests/vm/run, TCG): qemu start to init's first line (the
#    kernel's own part) and from there to the console's shell prompt, by
#    the host's clock on the serial console's lines, best of BOOTS boots.
# Usage: bench/init.sh [BINDIR [STATIC_BINDIR]]  (needs root; the boot part
# needs the static build, default build-static/bin, and qemu)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
static=${2:-$root/build-static/bin}
BOOTS=${BOOTS:-3}
COUNT=${COUNT:-1000}
[ -x "$bin/init" ] || { echo "no init in $bin" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/etc"
for ((i = 0; i < COUNT; i++)); do echo "::respawn:/bin/true $i"; done > "$work/etc/inittab"
# The last entry looks at init after 5 seconds and powers the namespace off.
cat > "$work/etc/look" <<'EOF'
#!/usr/bin/python3
import os, sys, time
time.sleep(float(sys.argv[3]))
with open('/proc/1/status') as f:
    hwm = [l.split()[1] for l in f if l.startswith('VmHWM:')][0]
with open('/proc/1/stat') as f:
    fields = f.read().rpartition(')')[2].split()
ticks = int(fields[11]) + int(fields[12])
zombies = 0
for pid in os.listdir('/proc'):
    if pid.isdigit():
        try:
            with open('/proc/%s/stat' % pid) as f:
                zombies += f.read().rpartition(')')[2].split()[0] == 'Z'
        except OSError:
            pass
with open(sys.argv[1], 'w') as f:
    f.write('%s %d %d\n' % (hwm, ticks * 1000 // os.sysconf('SC_CLK_TCK'), zombies))
os.execv(sys.argv[2], [sys.argv[2]])
EOF
chmod +x "$work/etc/look"
cp -r "$work/etc" "$work/etc-once"
sed 's/respawn/once/' "$work/etc/inittab" > "$work/etc-once/inittab"
echo "::once:/etc/look $work/figures $bin/poweroff 5" >> "$work/etc/inittab"
echo "::once:/etc/look $work/figures-once $bin/poweroff 2.5" >> "$work/etc-once/inittab"
/usr/bin/python3 - "$root/tests" "$bin" "$work" <<'PYEOF'
import sys, os, time
sys.path.insert(0, sys.argv[1])
from sandbox import Sandbox
bin, work = sys.argv[2], sys.argv[3]
start = time.monotonic()
box = Sandbox([os.path.join(bin, 'init')], etc=os.path.join(work, 'etc'),
              binds=[(os.path.join(bin, 'sh'), '/bin/sh')], env={'PATH': '/usr/bin:/bin'})
status, out, err = box.wait(60)
once = Sandbox([os.path.join(bin, 'init')], etc=os.path.join(work, 'etc-once'),
               binds=[(os.path.join(bin, 'sh'), '/bin/sh')], env={'PATH': '/usr/bin:/bin'})
once.wait(60)
_, _, zombies = open(os.path.join(work, 'figures-once')).read().split()
starts = err.count(b"exited. Scheduling for restart.")
hwm, cpu_ms, _ = open(os.path.join(work, 'figures')).read().split()
print('respawn storm: %d entries, 5 s' % int(os.environ.get('COUNT', 1000)))
print('  starts                 %8d  (%.0f per second)' % (starts, starts / 5.0))
print('  init CPU time          %8s ms (%.1f ms per 1,000 starts)' % (cpu_ms, int(cpu_ms) * 1000.0 / max(starts, 1)))
print('  init peak resident     %8s KiB' % hwm)
print('  zombies 2.5 s after 1,000 once entries  %s' % zombies)
print('  namespace status       %8s' % status)
PYEOF

if [ ! -x "$static/init" ]; then
    echo "boot: no static build in $static (make static)"; exit 0
fi
cat > "$work/inittab" <<'EOF'
::sysinit:/etc/init.d/rcS
::respawn:-/bin/sh
::once:/bin/poweroff -d 2
EOF
printf '#!/bin/sh\nmount -t proc proc /proc\n' > "$work/rcS"
# The prompt has no line end, and the console is read by lines: the login
# shell's profile says it is there, right before the prompt is printed.
printf "PS1='bench-prompt# '; echo bench-ready\n" > "$work/profile"
chmod +x "$work/rcS"
/usr/bin/python3 - "$root/tests/vm" "$static" "$work" "$BOOTS" <<'PYEOF'
import os, sys, time
sys.path.insert(0, sys.argv[1])
import vm_run
static, work, boots = sys.argv[2], sys.argv[3], int(sys.argv[4])
why = vm_run.unavailable()
if why:
    sys.exit('boot: no emulated machine: %s' % why)
varnelt = os.path.realpath(os.path.join(static, 'init'))
links = ['/sbin/init:/bin/varnelt'] + ['/bin/%s:varnelt' % a for a in
                                      ('sh', 'mount', 'poweroff', 'echo')]
files = ['%s:/bin/varnelt' % varnelt, work + '/inittab:/etc/inittab',
         work + '/rcS:/etc/init.d/rcS', work + '/profile:/etc/profile']


class Clock:
    def __init__(self):
        self.start = time.monotonic()
        self.seen = {}

    def write(self, text):
        now = time.monotonic() - self.start
        for mark in ('init started:', 'bench-ready', 'reboot: Power down'):
            if mark in text and mark not in self.seen:
                self.seen[mark] = now

    def flush(self):
        pass


best = None
for _ in range(boots):
    clock = Clock()
    r = vm_run.boot(files=files, links=links, init='/sbin/init', timeout=90, echo=clock)
    if r.end != 'poweroff' or len(clock.seen) < 3:
        sys.exit('boot: unexpected end %s\n%s' % (r.end, r.console[-2000:]))
    kernel = clock.seen['init started:']
    prompt = clock.seen['bench-ready'] - kernel
    if best is None or kernel + prompt < best[0] + best[1]:
        best = (kernel, prompt)
kernel, prompt = best
print('boot (qemu TCG, Debian kernel, best of %d)' % boots)
print('  qemu start to "init started"   %6.0f ms' % (kernel * 1000))
print('  "init started" to the prompt   %6.0f ms (%.3f of the kernel\'s part)' % (prompt * 1000, prompt / kernel))
PYEOF
