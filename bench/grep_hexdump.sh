#!/bin/bash
# grep on two 200 MB text files (made-up words where one line in fifty
# matches; a log where ERROR lines are a few per megabyte) and hexdump on
# 16 MB of random bytes, the system's tools against ours, best of N runs
# each, the tools in turn. Several build folders (e.g. build/bin
# build-static/bin) are timed side by side in one run. Output goes to a
# file: GNU grep notices /dev/null as its output and stops at the first match.
# Usage: bench/grep_hexdump.sh [BINDIR...] [ROUNDS]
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
    for tool in grep hexdump; do
        [ -x "$bindir/$tool" ] || { echo "no $bindir/$tool" >&2; exit 1; }
    done
done
bench=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH=$bench /usr/bin/python3 - "$rounds" "$work" "${bindirs[@]}" <<'EOF'
import os, random, sys

import measure

rounds, work, bindirs = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
text, data, out, long_line, log = (os.path.join(work, n)
                                   for n in ('text', 'random', 'out', 'long', 'log'))

# Lines of 3 to 16 made-up words; "word" is one word in 500.
rng = random.Random(4)
syllables = ['ka', 'lo', 'mi', 'ne', 'su', 'ta', 'ri', 'po', 'de', 'gu', 'ba', 'zen',
             'qu', 'fo', 'xi', 'wo', 'ha', 'ju', 'yl', 'vr']
words = [''.join(rng.choice(syllables) for _ in range(rng.randint(1, 4))) for _ in range(5000)]
lines = []
size = 0
while size < 4 << 20:
    line = ' '.join('word' if rng.random() < 0.002 else rng.choice(words)
                    for _ in range(rng.randint(3, 16))) + '\n'
    lines.append(line)
    size += len(line)
block = ''.join(lines).encode()
with open(text, 'wb') as f:
    for _ in range((200 << 20) // len(block) + 1):
        f.write(block)
# The first 4 MB as one line: -o walks along it match by match.
with open(long_line, 'wb') as f:
    f.write(block.replace(b'\n', b' ') + b'\n')
with open(data, 'wb') as f:
    f.write(rng.randbytes(16 << 20))

# A service log: time stamp, host, service, level, message. The letters of
# ERROR all occur in the other levels' names; 240 ERROR lines in each 4 MB
# block, 12,000 in all.
levels = ['INFO'] * 70 + ['DEBUG'] * 20 + ['WARN'] * 10
services = ['httpd', 'dbpool', 'scheduler', 'auth', 'cache', 'mailer', 'uploader']
paths = ['/api/v1/items', '/api/v1/users', '/static/app.js', '/login', '/health', '/api/v2/orders']
log_words = ['request', 'served', 'connection', 'opened', 'closed', 'timeout', 'retry', 'user',
             'session', 'cache', 'miss', 'hit', 'queue', 'job', 'done', 'started', 'bytes', 'client']
lines = []
size = 0
while size < 4 << 20:
    line = '2026-12-%02d %02d:%02d:%02d.%03d gw-%02d %s[%d]: %-5s %s path=%s status=%d ms=%d\n' % (
        rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
        rng.randint(0, 999), rng.randint(1, 40), rng.choice(services), rng.randint(100, 30000),
        rng.choice(levels), ' '.join(rng.choice(log_words) for _ in range(rng.randint(2, 8))),
        rng.choice(paths), rng.choice([200, 200, 200, 304, 404, 500]), rng.randint(0, 3000))
    lines.append(line)
    size += len(line)
for i in rng.sample(range(len(lines)), 240):
    level = lines[i].split()[4]
    lines[i] = lines[i].replace(' %-5s ' % level, ' ERROR ', 1)
block = ''.join(lines).encode()
with open(log, 'wb') as f:
    for _ in range((200 << 20) // len(block) + 1):
        f.write(block)


def timed(argv):
    elapsed = measure.timed(argv, stdout=out, stderr=None, check=False)
    with open(out, 'rb') as f:
        return elapsed, f.read()


cases = [
    ('grep', ['-F', 'word'], text), ('grep', ['-c', 'word'], text), ('grep', ['-v', 'word'], text),
    ('grep', ['ka.*zen'], text), ('grep', ['-c', 'mi[a-z]*word'], text), ('grep', ['-n', 'word'], text),
    ('grep', ['-ci', 'word'], text), ('grep', ['-o', 'ka'], long_line),
    ('grep', ['-F', 'ERROR'], log), ('grep', ['-c', 'ERROR'], log), ('grep', ['-n', 'ERROR'], log),
    ('grep', ['-ci', 'error'], log), ('grep', ['-c', 'E.ROR'], log),
    ('hexdump', ['-C'], data), ('hexdump', [], data),
]
names = [os.path.basename(os.path.dirname(b)) for b in bindirs]
print('%-32s %10s' % ('command', 'system s') + ''.join(' %14s %7s' % (n + ' s', 'ratio') for n in names))
for tool, args, path in cases:
    # Rounds take the tools in turn, so that load changes hit all alike.
    commands = [['/usr/bin/' + tool] + args + [path]] + \
        [[os.path.join(b, tool)] + args + [path] for b in bindirs]
    times = [None] * len(commands)
    outputs = [None] * len(commands)
    for _ in range(rounds):
        for i, argv in enumerate(commands):
            t, outputs[i] = timed(argv)
            times[i] = t if times[i] is None else min(times[i], t)
    name = ' '.join([tool] + args + [os.path.basename(path)])
    line = '%-32s %10.3f' % (name, times[0])
    for t, output in zip(times[1:], outputs[1:]):
        line += ' %14.3f %7.2f%s' % (t, t / times[0], '' if output == outputs[0] else ' (differs)')
    print(line)
print('(ratio = ours / system; below 1 is faster; best of %d, the tools in turn)' % rounds)
EOF
