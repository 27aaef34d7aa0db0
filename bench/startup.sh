#!/bin/bash
# Process start-up: scripts on the device exec the binary thousands of times.
# Times our pwd against the system's pwd and against the floor, a static C
# program that only exits (built here with musl-gcc, else gcc), and the
# dispatcher alone (an unknown name), with hyperfine (Debian package
# hyperfine).
# Usage: bench/startup.sh [BINDIR]
set -eu
bindir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
[ -x "$bindir/pwd" ] || { echo "no $bindir/pwd" >&2; exit 1; }
bindir=$(cd "$bindir" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$bindir/../varnelt" "$work/nosuch"
printf 'int main(void) { return 0; }\n' > "$work/exit.c"
cc=gcc; command -v musl-gcc >/dev/null && cc=musl-gcc
$cc -static -Os -s -o "$work/exit-only" "$work/exit.c"
results="$work/results.json"
hyperfine -N --warmup 50 --runs 2000 --export-json "$results" \
    -n 'static exit-only' "$work/exit-only" \
    -n 'system pwd' /bin/pwd \
    -n 'varnelt pwd' "$bindir/pwd" \
    -n 'dispatcher alone' "$work/nosuch" -i >/dev/null 2>"$work/log" ||
    { cat "$work/log" >&2; exit 1; }
/usr/bin/python3 - "$results" <<'PYEOF'
import json, sys
results = {r['command']: r for r in json.load(open(sys.argv[1]))['results']}
base = results['system pwd']['mean']
floor = results['static exit-only']['mean']
print('%-18s %12s %8s %8s' % ('command', 'mean us', 'ratio', 'floor'))
for name in ('static exit-only', 'system pwd', 'varnelt pwd', 'dispatcher alone'):
    mean = results[name]['mean']
    print('%-18s %12.1f %8.2f %8.2f' % (name, mean * 1e6, mean / base, mean / floor))
print('(ratio = mean time / system pwd, floor = mean time / static exit-only;')
print(' hyperfine -N, 2000 runs each)')
PYEOF
