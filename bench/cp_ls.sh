#!/bin/bash
# cp -a of a tree of 20,000 small files and one 200 MB file, ls -l and ls -1
# of a folder of 10,000 files: the system's tools against ours, best of N.
# Several build folders (e.g. build/bin build-static/bin) side by side.
# Usage: bench/cp_ls.sh [BINDIR...] [ROUNDS]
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
    for tool in cp ls; do
        [ -x "$bindir/$tool" ] || { echo "no $bindir/$tool" >&2; exit 1; }
    done
done
bench=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH=$bench /usr/bin/python3 - "$work" "$rounds" "${bindirs[@]}" <<'PYEOF'
import os, shutil, subprocess, sys

import measure

work, rounds, bindirs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]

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


copy = os.path.join(work, 'copy')


def clear_copy():
    shutil.rmtree(copy, ignore_errors=True)
    subprocess.run(['sync'], check=True)


# The results must agree before the times mean anything.
for cp in ['/bin/cp'] + [os.path.join(b, 'cp') for b in bindirs]:
    clear_copy()
    subprocess.run([cp, '-a', tree, copy], check=True)
    subprocess.run(['diff', '-r', '--no-dereference', tree, copy], check=True,
                   stdout=subprocess.DEVNULL)
    src, dst = os.stat(os.path.join(tree, 'dir007/file005')), os.stat(os.path.join(copy, 'dir007/file005'))
    assert (src.st_mtime_ns, src.st_mode) == (dst.st_mtime_ns, dst.st_mode), cp
for option, bindir in [(o, b) for o in ('-1', '-l') for b in bindirs]:
    ours = subprocess.run([os.path.join(bindir, 'ls'), option, flat], check=True,
                          stdout=subprocess.PIPE).stdout.split(b'\n')
    theirs = subprocess.run(['/bin/ls', option, flat], check=True,
                            stdout=subprocess.PIPE).stdout.split(b'\n')
    assert sorted(x.split()[-1] for x in ours if x and not x.startswith(b'total')) == \
        sorted(x.split()[-1] for x in theirs if x and not x.startswith(b'total'))

rows = [
    ('cp -a TREE COPY (20,000 files + 200 MB)', ['/bin/cp', '-a', tree, copy],
     lambda b: [os.path.join(b, 'cp'), '-a', tree, copy], clear_copy),
    ('ls -l DIR (10,000 files)', ['/bin/ls', '-l', flat], lambda b: [os.path.join(b, 'ls'), '-l', flat],
     None),
    ('ls -1 DIR (10,000 files)', ['/bin/ls', '-1', flat], lambda b: [os.path.join(b, 'ls'), '-1', flat],
     None),
]
names = [os.path.basename(os.path.dirname(b)) for b in bindirs]
print('| command | system tool s |' + ''.join(' %s s | ratio |' % n for n in names))
print('|---|---|' + '---|---|' * len(names))
for title, system, ours, before in rows:
    # Rounds take the tools in turn, so that the state of the disk and the
    # page cache is the same for all; the best of each.
    times = measure.best_all([system] + [ours(b) for b in bindirs], rounds, before=before)
    print('| %s | %.4f |' % (title, times[0]) +
          ''.join(' %.4f | %.2f |' % (t, t / times[0]) for t in times[1:]))
print()
print('Ratio = ours / system (below 1 is faster); best of %d, the tools in turn, %d cores.'
      % (rounds, os.cpu_count()))
PYEOF
