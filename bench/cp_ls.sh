#!/bin/bash
# cp -a of a tree of 20,000 small files and one 200 MB file, ls -l and ls -1
# of a folder of 10,000 files: the system's tools against ours, best of N.
# Usage: bench/cp_ls.sh [BINDIR] [ROUNDS]
set -eu
bindir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
rounds=${2:-5}
for tool in cp ls; do
    [ -x "$bindir/$tool" ] || { echo "no $bindir/$tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$bindir" "$rounds" <<'PYEOF'
import os, shutil, subprocess, sys, time

work, bindir, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])

# The tree: 200 folders of 100 files of 0 to 4 KiB, a few links, one 200 MB file.
tree = os.path.join(work, 'tree')
os.mkdir(tree)
for d in range(200):
    sub = os.path.join(tree, 'dir%03d' % d)
    os.mkdir(sub)
    for f in range(100):
        with open(os.path.join(sub, 'file%03d' % f), 'wb') as out:
            out.write(os.urandom((d * 100 + f) % 4097))
    os.symlink('file000', os.path.join(sub, 'link'))
with open(os.path.join(tree, 'big'), 'wb') as out:
    block = os.urandom(1 << 20)
    for _ in range(200):
        out.write(block)

flat = os.path.join(work, 'flat')
os.mkdir(flat)
for i in range(10000):
    with open(os.path.join(flat, 'entry%05d.txt' % i), 'wb') as out:
        out.write(b'x' * (i % 300))


def timed(argv, before=None):
    if before:
        before()
    start = time.perf_counter()
    with open(os.devnull, 'wb') as null:
        subprocess.run(argv, stdout=null, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def best_pair(system, ours, before=None):
    """Rounds alternate between the two tools, so that the state of the disk
    and the page cache is the same for both; the best of each."""
    s = o = None
    for _ in range(rounds):
        t = timed(system, before)
        s = t if s is None else min(s, t)
        t = timed(ours, before)
        o = t if o is None else min(o, t)
    return s, o


copy = os.path.join(work, 'copy')


def clear_copy():
    shutil.rmtree(copy, ignore_errors=True)
    subprocess.run(['sync'], check=True)


# The results must agree before the times mean anything.
for cp in ('/bin/cp', os.path.join(bindir, 'cp')):
    clear_copy()
    subprocess.run([cp, '-a', tree, copy], check=True)
    subprocess.run(['diff', '-r', '--no-dereference', tree, copy], check=True,
                   stdout=subprocess.DEVNULL)
    src, dst = os.stat(os.path.join(tree, 'dir007/file005')), os.stat(os.path.join(copy, 'dir007/file005'))
    assert (src.st_mtime_ns, src.st_mode) == (dst.st_mtime_ns, dst.st_mode), cp
for option in ('-1', '-l'):
    ours = subprocess.run([os.path.join(bindir, 'ls'), option, flat], check=True,
                          stdout=subprocess.PIPE).stdout.split(b'\n')
    theirs = subprocess.run(['/bin/ls', option, flat], check=True,
                            stdout=subprocess.PIPE).stdout.split(b'\n')
    assert sorted(x.split()[-1] for x in ours if x and not x.startswith(b'total')) == \
        sorted(x.split()[-1] for x in theirs if x and not x.startswith(b'total'))

rows = [
    ('cp -a TREE COPY (20,000 files + 200 MB)', ['/bin/cp', '-a', tree, copy],
     [os.path.join(bindir, 'cp'), '-a', tree, copy], clear_copy),
    ('ls -l DIR (10,000 files)', ['/bin/ls', '-l', flat], [os.path.join(bindir, 'ls'), '-l', flat], None),
    ('ls -1 DIR (10,000 files)', ['/bin/ls', '-1', flat], [os.path.join(bindir, 'ls'), '-1', flat], None),
]
print('| command | system tool s | ours s | ratio |')
print('|---|---|---|---|')
for title, system, ours, before in rows:
    s, o = best_pair(system, ours, before)
    print('| %s | %.4f | %.4f | %.2f |' % (title, s, o, o / s))
print()
print('Ratio = ours / system (below 1 is faster); best of %d, %d cores.' % (rounds, os.cpu_count()))
PYEOF
