# bench/lib.sh: the timing and memory figures of the shell benchmarks, sourced
# by them. The functions are exported, so that a script's `inside` function,
# run by `bash -c inside` in namespaces of its own, has them too.
#   RUNS        how many timed runs best_ms takes the best of
#   ROW_FORMAT  the printf format of table_row and compare: label, system ms,
#               ours ms, ratio, system KiB, ours KiB, ratio

# best_ms [-q] CMD...: the best wall time of $RUNS runs of CMD, in ms with
# three decimals. Its output goes to /dev/null (with -q its messages too).
# $BEFORE and $AFTER, when set, name commands run before and after each run,
# outside the timing.
best_ms() {
    local quiet= best=999999999 start end us r
    if [ "$1" = -q ]; then quiet=1; shift; fi
    for ((r = 0; r < RUNS; r++)); do
        if [ -n "${BEFORE:-}" ]; then $BEFORE; fi
        start=$(date +%s%N)
        if [ -n "$quiet" ]; then "$@" > /dev/null 2>&1; else "$@" > /dev/null; fi
        end=$(date +%s%N)
        if [ -n "${AFTER:-}" ]; then $AFTER; fi
        us=$(( (end - start) / 1000 ))
        (( us < best )) && best=$us
    done
    printf '%d.%03d' $((best / 1000)) $((best % 1000))
}

# max_kb CMD...: CMD's peak resident size in KiB (GNU time's %M).
max_kb() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# median: the median of the numbers on standard input, one a line.
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# table_row LABEL SYSTEM_MS OURS_MS SYSTEM_KB OURS_KB: one row of the table.
table_row() {
    printf "$ROW_FORMAT" "$1" "$2" "$3" "$(ratio "$3" "$2")" "$4" "$5" "$(ratio "$5" "$4")"
}

# compare [-q] LABEL SYSTEM_CMD... -- OUR_CMD...: times and peak sizes of
# both, as one row.
compare() {
    local quiet=() label sys=() ours=() st ot sm om
    if [ "$1" = -q ]; then quiet=(-q); shift; fi
    label=$1; shift
    while [ "$1" != -- ]; do sys+=("$1"); shift; done; shift
    ours=("$@")
    st=$(best_ms "${quiet[@]}" "${sys[@]}"); ot=$(best_ms "${quiet[@]}" "${ours[@]}")
    sm=$(max_kb "${sys[@]}"); om=$(max_kb "${ours[@]}")
    table_row "$label" "$st" "$ot" "$sm" "$om"
}

export -f best_ms max_kb ratio median table_row compare
