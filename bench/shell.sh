#!/bin/bash
# Shell workloads side by side: our sh against bash --posix and mksh, the
# same scripts in one run. Times are the best of ROUNDS runs; peak RSS is
# from GNU time's %M (Debian package time).
# Usage: bench/shell.sh [BINDIR] [ROUNDS]
set -eu
bindir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
rounds=${2:-5}
bindir=$(cd "$bindir" && pwd)
[ -x "$bindir/sh" ] || { echo "no $bindir/sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scripts=$(cd "$(dirname "$0")" && pwd)/shell
export PATH="/usr/bin:/bin" LC_ALL=C
seq 1 20000 > "$work/lines"
seq 1 100000 | sed "s/$/ field/" > "$work/lines100k"
PYTHONPATH=$(cd "$(dirname "$0")" && pwd) /usr/bin/python3 - "$bindir/sh" "$rounds" "$work" "$scripts" <<'PYEOF'
import os, subprocess, sys, time
import measure
ours, rounds, work, scripts = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
shells = [('ours', [ours]), ('bash --posix', ['bash', '--posix']), ('mksh', ['mksh'])]
null = open(os.devnull, 'w')
def once(argv):
    start = time.perf_counter()
    p = subprocess.Popen(argv, cwd=work, stdout=null, stderr=subprocess.PIPE)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    if status:
        sys.exit('%s failed: %s' % (argv, err.decode()[-300:]))
    return elapsed, usage.ru_utime + usage.ru_stime
def best(argv):
    runs = [once(argv) for _ in range(rounds)]
    return min(r[0] for r in runs), min(r[1] for r in runs), measure.peak_kib(argv, cwd=work)
print('%-13s %-13s %8s %8s %8s %8s' % ('workload', 'shell', 'best s', 'ratio', 'cpu s', 'maxrss'))
for name in sorted(os.listdir(scripts)):
    path = os.path.join(scripts, name)
    results = [(label, best(argv + [path])) for label, argv in shells]
    base = results[0][1][0]
    for label, (t, cpu, rss) in results:
        print('%-13s %-13s %8.3f %8.2f %8.3f %7dK' % (name[:-3], label, t, t / base, cpu, rss))
# Start-up: CPU time of one run (user + system), best of many; elapsed
# time on a shared machine is mostly scheduling noise.
def startup(argv, n=300):
    return min(once(argv)[1] for _ in range(n))
sh_c = startup([ours, '-c', ':'])
pwd = startup([os.path.join(os.path.dirname(ours), 'pwd')])
print('start-up (cpu, best of 300): sh -c : %.0f us, pwd %.0f us, ratio %.2f'
      % (sh_c * 1e6, pwd * 1e6, sh_c / pwd))
PYEOF
