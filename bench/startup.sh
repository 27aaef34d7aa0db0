#!/bin/bash
# Process start-up: scripts on the device exec the binary thousands of times.
# Times our pwd and the dispatcher alone (an unknown name) of each build
# against the system's pwd and the floor, a static C program that only exits
# (built here with musl-gcc, else gcc). Each round starts every command once,
# in turn (bench/spawn_timer.c), so load changes hit all of them alike; the
# table gives the median and the minimum of the rounds.
# Usage: bench/startup.sh [BINDIR...] (e.g. build-static/bin build/bin);
# pin it to one CPU for steadier figures: taskset -c 13 bench/startup.sh ...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- "$here/../build/bin"
rounds=${ROUNDS:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/spawn_timer" "$here/spawn_timer.c"
printf 'int main(void) { return 0; }\n' > "$work/exit.c"
compiler=gcc; command -v musl-gcc >/dev/null && compiler=musl-gcc
$compiler -static -Os -s -o "$work/exit-only" "$work/exit.c"
commands=("$work/exit-only" /bin/pwd)
labels=("static exit-only ($compiler)" "/bin/pwd")
n=0
for bindir; do
    [ -x "$bindir/pwd" ] || { echo "no $bindir/pwd" >&2; exit 1; }
    bindir=$(cd "$bindir" && pwd)
    n=$((n + 1))
    ln -s "$(readlink -f "$bindir/pwd")" "$work/nosuch$n"
    build=$(basename "$(dirname "$bindir")")
    commands+=("$bindir/pwd" "$work/nosuch$n")
    labels+=("varnelt pwd ($build)" "dispatcher alone ($build)")
done
"$work/spawn_timer" "$rounds" 100 "${commands[@]}" > "$work/times"
/usr/bin/python3 - "$work/times" "$rounds" "${labels[@]}" <<'PYEOF'
import sys
rows = [line.split('\t') for line in open(sys.argv[1]).read().splitlines()]
labels = sys.argv[3:]
floor, system = float(rows[0][1]), float(rows[1][1])
print('%-34s %10s %8s %9s %9s' % ('command', 'median us', 'min us', '/ floor', '/ system'))
for label, (_, median, least) in zip(labels, rows):
    median, least = float(median), float(least)
    print('%-34s %10.1f %8.1f %9.2f %9.2f' % (label, median, least, median / floor, median / system))
print('(%s rounds after 100 warm-up rounds; ratios of the medians)' % sys.argv[2])
PYEOF
