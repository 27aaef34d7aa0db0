#!/bin/bash
# Archive benchmarks: zcat of 200 MB of text against gzip -dc, and tar -xf /
# tar -tvf of 20,000 small files against the system's tar; several build
# folders side by side in one run, the tools in turn in every round. Usage:
#   bench/archive.sh [BINDIR...]     (default build/bin; RUNS=N rounds)
set -eu
BINS=()
for dir in "${@:-$(dirname "$0")/../build/bin}"; do
    BINS+=("$(cd "$dir" && pwd)")
done
BIN=${BINS[0]}
RUNS=${RUNS:-5}
WORK=$(mktemp -d /tmp/bench-archive.XXXXXX)
# Extraction goes to a tmpfs folder, as on the device.
SHM=$(mktemp -d /dev/shm/bench-archive.XXXXXX)
trap 'rm -rf "$WORK" "$SHM"' EXIT

# best_of N SETUP CMD...: the best wall time in seconds of each CMD over N
# rounds, each round running every CMD once, after an untimed SETUP.
best_of() {
    PYTHONPATH=$(cd "$(dirname "$0")" && pwd) /usr/bin/python3 - "$@" <<'EOF'
import subprocess, sys
import measure
n = int(sys.argv[1]); setup = sys.argv[2]; cmds = sys.argv[3:]
best = measure.best_all([['bash', '-c', cmd] for cmd in cmds], n, stdout=None, stderr=None,
                        before=lambda: subprocess.run(['bash', '-c', setup], check=True))
print(' '.join('%.3f' % t for t in best))
EOF
}

row() {   # row NAME SETUP SYSTEM_CMD OUR_CMD (with @BIN@ for the build folder)
    local name=$1 setup=$2 system=$3 ours=$4 cmds=() times
    cmds+=("$system")
    for bin in "${BINS[@]}"; do
        cmds+=("${ours//@BIN@/$bin}")
    done
    read -r -a times <<<"$(best_of "$RUNS" "$setup" "${cmds[@]}")"
    printf '%-34s %8ss' "$name" "${times[0]}"
    for t in "${times[@]:1}"; do
        printf ' %8ss %6.2f' "$t" "$(echo "$t / ${times[0]}" | bc -l)"
    done
    echo
}

# 200 MB of text: words with the skew of natural language.
/usr/bin/python3 - "$WORK/text" <<'EOF'
import random, sys
rnd = random.Random(1)
words = [''.join(rnd.choice('etaoinshrdlcumwfgypbvkjxqz') for _ in range(rnd.randint(1, 10)))
         for _ in range(5000)]
weights = [1.0 / (i + 1) for i in range(len(words))]
with open(sys.argv[1], 'w') as f:
    size = 0
    while size < 200 * 1000 * 1000:
        line = ' '.join(rnd.choices(words, weights, k=2000)) + '\n'
        f.write(line * 3)
        size += 3 * len(line)
EOF
gzip -6 -c "$WORK/text" > "$WORK/text.gz"
for bin in "${BINS[@]}"; do cmp <("$bin/zcat" "$WORK/text.gz") "$WORK/text"; done

# 20,000 small files in 100 folders.
/usr/bin/python3 - "$WORK/tree" <<'EOF'
import os, sys
root = sys.argv[1]
for d in range(100):
    p = os.path.join(root, 'dir%03d' % d)
    os.makedirs(p)
    for f in range(200):
        with open(os.path.join(p, 'file%03d.txt' % f), 'w') as out:
            out.write(('%d %d\n' % (d, f)) * (1 + f % 40))
EOF
tar -cf "$WORK/small.tar" -C "$WORK/tree" .

# Member selection: 3,000 members, all named as operands (in reverse order,
# so that no scan can stop early at the first operand; the names hold no
# blanks, so the shell splits the list).
(cd "$WORK/tree" && find dir00[0-9] dir01[0-4] -type f | sort > "$WORK/names")
tar -cf "$WORK/named.tar" -C "$WORK/tree" -T "$WORK/names"
tac "$WORK/names" > "$WORK/operands"

echo "cores: $(nproc), runs: best of $RUNS, the tools in turn"
printf '%-34s %9s' command system
for bin in "${BINS[@]}"; do
    printf ' %9s %6s' "$(basename "$(dirname "$bin")")" ratio
done
echo
row "zcat 200 MB text (-6) >/dev/null" : "gzip -dc '$WORK/text.gz' >/dev/null" \
    "'@BIN@/zcat' '$WORK/text.gz' >/dev/null"
row "tar -xf 20000 files (tmpfs)" "rm -rf '$SHM/x'; mkdir '$SHM/x'" \
    "tar -xf '$WORK/small.tar' -C '$SHM/x'" "'@BIN@/tar' -xf '$WORK/small.tar' -C '$SHM/x'"
row "tar -tvf 20000 files" : "tar -tvf '$WORK/small.tar' >/dev/null" \
    "'@BIN@/tar' -tvf '$WORK/small.tar' >/dev/null"
row "tar -tf, 3000 operands x 3000" : \
    "tar -tf '$WORK/named.tar' \$(cat '$WORK/operands') >/dev/null" \
    "'@BIN@/tar' -tf '$WORK/named.tar' \$(cat '$WORK/operands') >/dev/null"
