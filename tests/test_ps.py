"""ps: the process list, on a made-up /proc (exact figures, hostile text) and
in a fresh PID namespace with processes the test starts."""
import pwd
import re

import pytest

from conftest import root_only
from proc_fixtures import FakeProc, parse_stat, run_in_pid_namespace, scaled5, stat_line

pytestmark = root_only

HEADER = '  PID USER       VSZ STAT COMMAND'
KIB = 1024

# pid, stat (text or fields), cmdline, uid, expected line
FAKE_CASES = [
    (1, dict(comm='init', vsize=1000 * KIB), b'/sbin/init\0', 0,
     '    1 root      1000 S    /sbin/init '),
    (2, dict(comm='kthreadd', vsize=0), b'', 0,
     '    2 root         0 SW   [kthreadd]'),
    (3, dict(comm='a) b (c', state='Z'), b'', 0,
     '    3 root         0 Z    [a) b (c]'),
    (4, dict(comm=b'x\ny\x1bz', vsize=8 * KIB), b'', 0,
     '    4 root         8 S    [x y z]'),
    (5, dict(comm='hi', nice=-5, vsize=4 * KIB), b'hi\0', 0,
     '    5 root         4 S <  hi '),
    (6, dict(comm='lo', nice=10, vsize=4 * KIB, state='R'), b'lo\0', 0,
     '    6 root         4 R N  lo '),
    (7, dict(comm='big', vsize=99999 * KIB), b'big\0', 0,
     '    7 root     99999 S    big '),
    (8, dict(comm='bigger', vsize=100000 * KIB), b'bigger\0', 0,
     '    8 root     97.6m S    bigger '),
    (9, dict(comm='huge', vsize=123456 * KIB), b'huge\0', 0,
     '    9 root      120m S    huge '),
    (10, dict(comm='nobody', vsize=4 * KIB), b'x\0', 54321, '   10 54321        4 S    x '),
    (11, dict(comm='ctl', vsize=4 * KIB), b'sh\0-c\0echo \x1b[31m\tx\n\0', 0,
     '   11 root         4 S    sh -c echo  [31m x  '),
    (12, dict(comm='long', vsize=4 * KIB), b'a' * 5000, 0,
     '   12 root         4 S    ' + 'a' * 53),
    (1234567, dict(comm='wide', vsize=4 * KIB), b'b' * 100, 0,
     '1234567 root         4 S    ' + 'b' * 51),
    # Cut short: what is missing reads as 0.
    (40, b'40 (short) R 1 2', b'short\0', 0, '   40 root         0 RW   short '),
    (41, dict(comm='averyveryverylongname'), b'', 0, '   41 root         0 SW   [averyveryverylo]'),
    # A size past 32 bits of KiB stays at the largest.
    (42, dict(comm='vast', vsize=2 ** 60), b'v\0', 0, '   42 root     4095g S    v '),
]

# Entries that give no line: not a number, no stat file, unreadable stat text.
SKIPPED = [('net', b'1 (net) S 1 1 1 0\n'), ('12a', b'1 (x) S 1\n'), ('60', b'60 no name S 1 1\n'),
           ('61', b''), ('62', False), ('63', b'63 (x')]


def build_fake(tmp_path):
    fake = FakeProc(tmp_path / 'proc')
    for pid, stat, cmdline, uid, _ in FAKE_CASES:
        if isinstance(stat, dict):
            fake.process(pid, cmdline=cmdline, uid=uid, **stat)
        else:
            fake.process(pid, stat=stat, cmdline=cmdline, uid=uid)
    for name, stat in SKIPPED:
        (tmp_path / 'proc' / name).mkdir()
        if stat is not False:
            (tmp_path / 'proc' / name / 'stat').write_bytes(stat)
    return fake


def by_pid(lines):
    return sorted(lines, key=lambda line: int(line.split()[0]))


def test_fake_proc_lines(tmp_path):
    r = build_fake(tmp_path).run('ps')
    assert r.rc == 0 and r.err == ''
    lines = r.out.split('\n')
    assert lines[0] == HEADER and lines[-1] == ''
    assert by_pid(lines[1:-1]) == by_pid([case[-1] for case in FAKE_CASES])
    assert all(len(line) <= 79 for line in lines)


def test_arguments_are_ignored(tmp_path):
    fake = FakeProc(tmp_path / 'proc')
    fake.process(1, comm='init', vsize=1000 * KIB, cmdline=b'init\0')
    r = fake.run('ps', 'aux', '-w')
    assert (r.rc, r.err, r.out) == (0, '', HEADER + '\n    1 root      1000 S    init \n')


def test_empty_proc(tmp_path):
    r = FakeProc(tmp_path / 'proc').run('ps')
    assert (r.rc, r.out, r.err) == (0, HEADER + '\n', '')


# Lines as they must look, worked out from the namespace's own /proc.
def user_of(uid):
    try:
        return pwd.getpwuid(uid).pw_name[:11]
    except KeyError:
        return str(uid)


def expected_line(pid, info):
    comm, fields = parse_stat(info['stat'])
    vsz = int(fields[20]) >> 10
    nice = int(fields[16])
    state = fields[0] + ('W' if vsz == 0 and fields[0] != 'Z' else ' ') + \
        ('<' if nice < 0 else 'N' if nice > 0 else ' ')
    head = '%5d %-8.8s %s %s  ' % (pid, user_of(info['uid']), scaled5(vsz), state)
    command = info['cmdline'] or '[%s]' % comm
    command = ''.join(' ' if ord(c) < 32 else c for c in command)
    return head + command[:79 - len(head)]


def test_namespace_processes(tmp_path):
    long_args = ['0' * 60] * 30
    ns = run_in_pid_namespace(
        procs=[{'argv': ['/bin/sleep', '1000']},
               {'argv': ['/bin/sleep', '1000'] + long_args},
               {'argv': ['/bin/sleep', '1000'], 'uid': 54321},
               {'argv': ['x\ny\tz (w)', '1000'], 'executable': '/bin/sleep'},
               {'kind': 'comm', 'name': 'a) b (c'},
               {'kind': 'zombie', 'name': 'zz\nq'}],
        runs=[['ps']])
    run = ns.runs[0]
    assert run.rc == 0 and run.err == ''
    lines = run.out.split('\n')
    assert lines[0] == HEADER and lines[-1] == ''
    shown = {int(line.split()[0]): line for line in lines[1:-1]}
    assert set(shown) == set(ns.snapshot) | {run.pid}
    sleep, long_sleep, other_user, renamed, named, zombie = ns.pids
    for pid, info in ns.snapshot.items():
        if pid != ns.helper_pid:            # PID 1 may have grown meanwhile
            assert shown[pid] == expected_line(pid, info)
    assert shown[sleep].endswith(' S    /bin/sleep 1000 ')
    assert len(shown[long_sleep]) == 79
    assert shown[other_user].startswith('%5d 54321    ' % other_user)
    assert shown[renamed].endswith(' S    x y z (w) 1000 ')
    assert shown[zombie].endswith(' Z    [zz q]')
    assert re.fullmatch(r' {0,4}%d root +[ \d.]{4}[ \dmgt] R    .*/ps ' % run.pid, shown[run.pid])
    assert shown[named].split()[3] == 'S'


LINE = re.compile(r'[ \d]{4}\d .{8} [ \d.]{4}[\dmgtpezy ] [A-Z][ W][ <N]  .*')


def test_vanishing_processes():
    # Shells forking short-lived processes as fast as they can: every line
    # must still be whole, and no process may show twice.
    ns = run_in_pid_namespace(procs=[{'kind': 'churn'}] * 4, runs=[['ps']] * 25)
    for run in ns.runs:
        assert run.rc == 0 and run.err == ''
        lines = run.out.split('\n')
        assert lines[0] == HEADER and lines[-1] == ''
        for line in lines[1:-1]:
            assert LINE.fullmatch(line) and len(line) <= 79, line
        pids = [line.split()[0] for line in lines[1:-1]]
        assert len(pids) == len(set(pids))


def test_output_lost(run):
    # A listing that could not be written is no success.
    r = run('ps', prefix=['/bin/sh', '-c', 'exec "$0" "$@" >/dev/full'])
    assert (r.rc, r.out, r.err) == (1, '', 'ps: standard output: No space left on device\n')
