#!/bin/bash
# Typing at the prompt: bytes written to the terminal per keystroke on a
# 200-character line, 80 columns wide, for our line editor (through the test
# driver and through `sh -i`) side by side with bash --posix (readline) and
# mksh on the same pseudo-terminal.
# Usage: bench/line_editor.sh [BINDIR]
set -eu
bindir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
bindir=$(cd "$bindir" && pwd)
driver=$bindir/../line_editor_driver
[ -x "$driver" ] || { echo "no $driver (build the tree first)" >&2; exit 1; }
/usr/bin/python3 - "$driver" "$bindir" <<'PYEOF'
import os, subprocess, sys, time
import pexpect

driver, bindir = sys.argv[1], sys.argv[2]
env = {'PATH': '/usr/bin:/bin', 'TERM': 'vt100', 'LC_ALL': 'C', 'HOME': '/nonexistent',
       'PS1': '> ', 'INPUTRC': '/dev/null'}
editors = [('ours (driver)', [driver])]
sh = os.path.join(bindir, 'sh')
if subprocess.run([sh, '-c', 'exit 0'], stderr=subprocess.DEVNULL).returncode == 0:
    editors.append(('ours (sh -i)', [sh, '-i']))
editors += [('bash --posix', ['/bin/bash', '--posix', '--norc', '--noprofile', '-i']),
            ('mksh', ['/usr/bin/mksh', '-i'])]


def quiet(child, wait=0.3):
    """Everything written until the terminal stays quiet for WAIT seconds."""
    got = b''
    while True:
        try:
            got += child.read_nonblocking(65536, timeout=wait)
        except pexpect.TIMEOUT:
            return got


def measure(argv):
    child = pexpect.spawn(argv[0], argv[1:], env=env, dimensions=(40, 80), timeout=10)
    child.delaybeforesend = None
    time.sleep(0.5)
    quiet(child)
    rows = []

    def step(name, keys, count):
        for k in keys:
            child.send(k)
        rows.append((name, len(quiet(child)) / count))
    step('append a character (200 typed)', [b'x'] * 200, 200)
    child.send(b'\x01' + b'\x06' * 100)
    quiet(child)
    step('insert in the middle', [b'y'] * 20, 20)
    step('backspace in the middle', [b'\x7f'] * 20, 20)
    step('cursor left', [b'\x02'] * 20, 20)
    child.send(b'\x03')
    child.close(force=True)
    return rows


results = [(name, measure(argv)) for name, argv in editors if os.path.exists(argv[0])]
print('%-32s' % 'bytes per keystroke' + ''.join('%16s' % name for name, _ in results))
for i, (label, _) in enumerate(results[0][1]):
    print('%-32s' % label + ''.join('%16.1f' % rows[i][1] for _, rows in results))
PYEOF
