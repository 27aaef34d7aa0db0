"""Whole scripts of the kinds a device runs: an rcS-style boot script and
a test driver in the style of tests/run-all, written as POSIX sh."""
import os

from shell_helpers import peer, sh_file

RCS = r'''#!/bin/sh
# A boot script: mounts left out, the rest as a device would have it.
PATH=/sbin:/bin:/usr/sbin:/usr/bin:$PATH
export PATH
ROOT=$1
. "$ROOT/etc/default/rcS"

log() {
    echo "rcS: $*" >>"$ROOT/var/log/boot"
}

start_service() {
    name=$1; shift
    case "$name" in
        *.disabled) log "skip ${name%.disabled}"; return 0 ;;
        S[0-9][0-9]*) log "start ${name#S??}" ;;
        *) log "ignore $name"; return 1 ;;
    esac
    "$ROOT/etc/init.d/$name" start "$@" >>"$ROOT/var/log/boot" 2>&1 || log "failed $name"
}

#mount -t proc proc /proc
#mount -o remount,rw /
[ -d "$ROOT/var/log" ] || mkdir -p "$ROOT/var/log"
: >"$ROOT/var/log/boot"
for script in "$ROOT"/etc/init.d/*; do
    [ -f "$script" ] || continue
    start_service "${script##*/}" || true
done

if [ "$VERBOSE" = yes ]; then
    cat <<END >>"$ROOT/var/log/boot"
hostname: $HOSTNAME
services: $(ls "$ROOT/etc/init.d" | wc -l)
END
fi
while read -r key value 2>/dev/null; do
    :
done </dev/null
cat "$ROOT/var/log/boot"
exit 0
'''


def make_root(root):
    os.makedirs(root / 'etc' / 'init.d')
    os.makedirs(root / 'etc' / 'default')
    (root / 'etc' / 'default' / 'rcS').write_text('VERBOSE=yes\nHOSTNAME=device\n')
    for name, body in [('S10network', 'echo network $1'), ('S20daemon', 'exit 3'),
                       ('S30extra.disabled', 'echo never'), ('README', 'x')]:
        p = root / 'etc' / 'init.d' / name
        p.write_text('#!/bin/sh\n' + body + '\n')
        os.chmod(p, 0o755)


def test_boot_script_runs_unmodified(tmp_path):
    root = tmp_path / 'root'
    make_root(root)
    r = sh_file(RCS, tmp_path / 'rcS', root, cwd=tmp_path)
    assert r.rc == 0, r.err
    assert r.out == ('rcS: ignore README\nrcS: start network\nnetwork start\n'
                     'rcS: start daemon\nrcS: failed S20daemon\nrcS: skip S30extra\n'
                     'hostname: device\nservices: 4\n')


DRIVER = r'''#!/bin/sh
set -u
cd "$(dirname "$0")"
ROOT=$PWD
RESULTS=$ROOT/results
rm -rf "$RESULTS"; mkdir -p "$RESULTS"

step() {   # step NAME COMMAND...: one pass or failure in the summary
    name=$1; shift
    echo "== $name"
    if "$@" > "$RESULTS/$name.log" 2>&1; then
        echo "ok $name" >> "$RESULTS/steps"
    else
        echo "FAILED $name" >> "$RESULTS/steps"
        tail -n 2 "$RESULTS/$name.log"
    fi
}

check_words() {
    count=0
    for w in "$@"; do
        case $w in
            *[!a-z]*) echo "bad word: $w"; return 1 ;;
        esac
        count=$(expr $count + 1)
    done
    echo "$count words"
}

step words check_words alpha beta gamma
step bad check_words alpha B3ta
step true true
passed=0 failed=0
while read -r state name; do
    case $state in
        ok) passed=$(expr $passed + 1) ;;
        *) failed=$(expr $failed + 1) ;;
    esac
done < "$RESULTS/steps"
echo "SUMMARY: $passed passed, $failed failed"
[ "$failed" = 0 ]
'''


def test_driver_in_the_style_of_run_all(tmp_path):
    script = tmp_path / 'run-all'
    r = sh_file(DRIVER, script, cwd=tmp_path)
    theirs = peer('bash', '. ' + str(script), cwd=tmp_path)
    assert (r.out, r.rc) == (theirs.out, theirs.rc)
    assert r.out.endswith('SUMMARY: 2 passed, 1 failed\n')
