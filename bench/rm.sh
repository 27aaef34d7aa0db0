#!/bin/bash
# rm -r of a tree of 20,000 small files (and of one flat folder of 20,000),
# the system's rm against ours, median of N fresh trees each.
# Usage: bench/rm.sh [BINDIR] [ROUNDS]
set -eu
bindir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
rounds=${2:-7}
ours=$bindir/rm
system=$(PATH=/usr/bin:/bin command -v rm)
[ -x "$ours" ] || { echo "no $ours" >&2; exit 1; }
# One folder on the disk of the temporary folder, one in memory where there
# is a tmpfs (it shows the processing cost without the disk's).
disk=$(mktemp -d)
memory=
[ -d /dev/shm ] && [ -w /dev/shm ] && memory=$(mktemp -d -p /dev/shm)
trap '"$system" -rf "$disk" ${memory:+"$memory"}' EXIT

PYTHONPATH=$(cd "$(dirname "$0")" && pwd) /usr/bin/python3 - "$system" "$ours" "$rounds" "$disk" $memory <<'EOF'
import os, sys

import measure

system, ours, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
places = sys.argv[4:]


def make_tree(root):          # 20 x 10 folders of 100 files of 100 bytes
    data = b'x' * 100
    for i in range(20):
        for j in range(10):
            d = os.path.join(root, 'd%02d' % i, 's%02d' % j)
            os.makedirs(d)
            for k in range(100):
                with open(os.path.join(d, 'f%03d' % k), 'wb') as f:
                    f.write(data)


def make_flat(root):
    os.makedirs(root)
    for k in range(20000):
        with open(os.path.join(root, 'f%05d' % k), 'wb') as f:
            f.write(b'x' * 100)


def timed(work, args, maker):
    """Median times of the system's rm and ours, taking turns to share drift
    (a disk's journal makes single runs scatter too much for a best-of)."""
    target = os.path.join(work, 'tree')
    def before():
        maker(target)
        os.sync()
    def after():
        assert not os.path.exists(target)
    return measure.median_all([[system] + args + [target], [ours] + args + [target]], rounds,
                              before=before, after=after, stdout=None, stderr=None)


print('%-28s %-9s %10s %10s %7s' % ('command', 'on', 'system s', 'ours s', 'ratio'))
for work in places:
    kind = 'tmpfs' if work.startswith('/dev/shm') else 'disk'
    for label, args, maker in [('rm -r (tree of 20,000)', ['-r'], make_tree),
                               ('rm -rf (tree of 20,000)', ['-rf'], make_tree),
                               ('rm -r (flat 20,000)', ['-r'], make_flat)]:
        s, o = timed(work, args, maker)
        print('%-28s %-9s %10.4f %10.4f %7.2f' % (label, kind, s, o, o / s))
print('(ratio = ours / system; below 1 is faster; median of %d; %d cores)'
      % (rounds, os.cpu_count()))
EOF
