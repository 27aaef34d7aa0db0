#!/bin/bash
# cat, dd bs=1M and cut on a 200 MB text file to /dev/null, and echo start-up,
# the system's tools against ours, best of N runs each. Several build folders
# (e.g. build/bin build-static/bin) are timed side by side in one run.
# Usage: bench/stream.sh [BINDIR...] [ROUNDS]
set -eu
rounds=5
bindirs=()
for arg; do
    case $arg in
    *[!0-9]*|'') bindirs+=("$(cd "$arg" && pwd)") ;;
    *) rounds=$arg ;;
    esac
done
[ ${#bindirs[@]} -gt 0 ] || bindirs=("$(cd "$(dirname "$0")/.." && pwd)/build/bin")
for bindir in "${bindirs[@]}"; do
    for tool in cat dd cut echo; do
        [ -x "$bindir/$tool" ] || { echo "no $bindir/$tool" >&2; exit 1; }
    done
done
bench=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH=$bench /usr/bin/python3 - "$work" "$rounds" "${bindirs[@]}" <<'PYEOF'
import os, random, subprocess, sys

import measure

work, rounds, bindirs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
data = os.path.join(work, 'text')

# 200 MB of lines of 4 to 14 blank-separated words, 2 to 12 letters each.
rng = random.Random(1)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 12)))
         for _ in range(5000)]
lines = [' '.join(rng.choice(words) for _ in range(rng.randint(4, 14))) for _ in range(20000)]
block = ('\n'.join(lines) + '\n').encode()
with open(data, 'wb') as f:
    size = 0
    while size < 200 * 1000 * 1000:
        f.write(block)
        size += len(block)


def sys_tool(name):
    return '/bin/' + name


subprocess.run(['cat', data], stdout=subprocess.DEVNULL, check=True)   # warm the page cache
echo_loop = 'for i in $(seq 1000); do %s x; done'


def rows_for(bindir):
    return [
        ('cat FILE', [sys_tool('cat'), data], [os.path.join(bindir, 'cat'), data], False),
        ('dd if=FILE bs=1M', [sys_tool('dd'), 'if=' + data, 'bs=1M'],
         [os.path.join(bindir, 'dd'), 'if=' + data, 'bs=1M'], False),
        ("cut -d' ' -f2,5 FILE", [sys_tool('cut'), '-d', ' ', '-f2,5', data],
         [os.path.join(bindir, 'cut'), '-d', ' ', '-f2,5', data], False),
        ('cut -c1-20 FILE', [sys_tool('cut'), '-c1-20', data],
         [os.path.join(bindir, 'cut'), '-c1-20', data], False),
        ('echo x (1000 runs)', echo_loop % '/bin/echo', echo_loop % os.path.join(bindir, 'echo'),
         True),
    ]


# The outputs must agree before the times mean anything.
for bindir in bindirs:
    for label, system, ours, shell in rows_for(bindir)[2:4]:
        a = subprocess.run(system, stdout=subprocess.PIPE, check=True).stdout
        b = subprocess.run(ours, stdout=subprocess.PIPE, check=True).stdout
        assert a == b, (label, bindir)

names = [os.path.basename(os.path.dirname(b)) for b in bindirs]
print('%-24s %10s' % ('command (200 MB)', 'system s') +
      ''.join(' %14s %7s' % (n + ' s', 'ratio') for n in names))
for index, (label, system, _, shell) in enumerate(rows_for(bindirs[0])):
    # Rounds take the tools in turn, so that load changes hit all alike.
    commands = [system] + [rows_for(bindir)[index][2] for bindir in bindirs]
    times = measure.best_all(commands, rounds, shell=shell)
    s = times[0]
    line = '%-24s %10.4f' % (label, s)
    for o in times[1:]:
        line += ' %14.4f %7.2f' % (o, o / s)
    print(line)
print('(ratio = ours / system; below 1 is faster; best of %d, the tools in turn; %d cores)'
      % (rounds, os.cpu_count()))
PYEOF
