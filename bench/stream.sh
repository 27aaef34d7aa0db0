#!/bin/bash
# cat, dd bs=1M and cut on a 200 MB text file to /dev/null, and echo start-up,
# the system's tools against ours, best of N runs each.
# Usage: bench/stream.sh [BINDIR] [ROUNDS]
set -eu
bindir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
rounds=${2:-5}
for tool in cat dd cut echo; do
    [ -x "$bindir/$tool" ] || { echo "no $bindir/$tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$bindir" "$rounds" <<'PYEOF'
import os, random, subprocess, sys, time

work, bindir, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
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


def best(argv, shell=False):
    result = None
    for _ in range(rounds):
        start = time.perf_counter()
        with open(os.devnull, 'wb') as null:
            subprocess.run(argv, stdout=null, stderr=subprocess.DEVNULL, check=True, shell=shell)
        elapsed = time.perf_counter() - start
        result = elapsed if result is None else min(result, elapsed)
    return result


def sys_tool(name):
    return '/bin/' + name


subprocess.run(['cat', data], stdout=subprocess.DEVNULL, check=True)   # warm the page cache
echo_loop = 'for i in $(seq 1000); do %s x; done'
rows = [
    ('cat FILE', [sys_tool('cat'), data], [os.path.join(bindir, 'cat'), data], False),
    ('dd if=FILE bs=1M', [sys_tool('dd'), 'if=' + data, 'bs=1M'],
     [os.path.join(bindir, 'dd'), 'if=' + data, 'bs=1M'], False),
    ("cut -d' ' -f2,5 FILE", [sys_tool('cut'), '-d', ' ', '-f2,5', data],
     [os.path.join(bindir, 'cut'), '-d', ' ', '-f2,5', data], False),
    ('cut -c1-20 FILE', [sys_tool('cut'), '-c1-20', data],
     [os.path.join(bindir, 'cut'), '-c1-20', data], False),
    ('echo x (1000 runs)', echo_loop % '/bin/echo', echo_loop % os.path.join(bindir, 'echo'), True),
]
# The outputs must agree before the times mean anything.
for label, system, ours, shell in rows[2:4]:
    a = subprocess.run(system, stdout=subprocess.PIPE, check=True).stdout
    b = subprocess.run(ours, stdout=subprocess.PIPE, check=True).stdout
    assert a == b, label

print('%-24s %10s %10s %7s' % ('command (200 MB)', 'system s', 'ours s', 'ratio'))
for label, system, ours, shell in rows:
    s = best(system, shell)
    o = best(ours, shell)
    print('%-24s %10.4f %10.4f %7.2f' % (label, s, o, o / s))
print('(ratio = ours / system; below 1 is faster; best of %d; %d cores)'
      % (rounds, os.cpu_count()))
PYEOF
