"""top: the summary lines and the process rows, on a made-up /proc where the
counters change between two reads, and in a PID namespace of started
processes (batch mode, and the screen mode through a pseudo-terminal)."""
import os
import re

import pexpect
import pytest

from conftest import BASE_ENV, applet, root_only
from proc_fixtures import FakeProc, parse_stat, run_in_pid_namespace, stat_line
from sandbox import PID_KINDS, namespace_command

pytestmark = root_only

KIB = 1024
HEADER = '  PID  PPID USER     STAT   VSZ %MEM %CPU COMMAND'
MEM_LINE = 'Mem: 150000K used, 50000K free, 0K shrd, 1000K buff, 2000K cached'
LOAD_LINE = 'Load average: 0.25 0.50 0.75 1/4 123'
# Sizes past a 32-bit system's (a sanitizer's shadow memory) widen the columns.
ROW = re.compile(r'(?P<pid>[ \d]{4}\d)(?P<ppid>[ \d]{5}\d) (?P<user>.{8}) (?P<state>.{3})'
                 r'(?P<vsz> *\d+m?)(?P<mem> *\d+)%(?P<cpu>[ \d]{3}\d+)% (?P<command>.*)')


def busy_proc(tmp_path, cpu_texts):
    """Five processes whose ticks move by 30, 10, 0; one appears late."""
    fake = FakeProc(tmp_path / 'proc')
    fake.process(10, stat=[stat_line(10, 'busy', utime=100, vsize=100000 * KIB),
                           stat_line(10, 'busy', utime=130, vsize=100000 * KIB)], cmdline=b'busy\0')
    fake.process(11, stat=[stat_line(11, 'half', utime=40, stime=10, vsize=123456 * KIB),
                           stat_line(11, 'half', utime=45, stime=15, vsize=123456 * KIB)],
                 cmdline=b'half\0')
    fake.process(12, comm='idle', utime=5, vsize=99996 * KIB, cmdline=b'idle\0', uid=65534)
    # Unreadable at the first scan: new at the second, so no delta yet.
    fake.process(13, stat=[b'', stat_line(13, 'new', utime=500, vsize=1000 * KIB)], cmdline=b'')
    fake.process(14, comm='kworker', ppid=2, utime=7, vsize=0, cmdline=b'')
    fake.feed('stat', cpu_texts)
    return fake


def rows(cpu_busy, cpu_half):
    return ['   10     1 root     S      97m  50%%%4d%% busy ' % cpu_busy,
            '   11     1 root     S     120m  62%%%4d%% half ' % cpu_half,
            '   12     1 nobody   S    99996  50%   0% idle ',
            '   13     1 root     S     1000   0%   0% [new]',
            '   14     2 root     SW       0   0%   0% [kworker]']


CPU_CASES = [
    # The deltas (40) fall short of the busy ticks (90): busy ticks divide.
    (['cpu  100 0 100 800 0 0 0 0\n', 'cpu  150 10 130 1000 10 0 0 0\n'],
     'CPU:  16% usr  10% sys   3% nic  66% idle   3% io   0% irq   0% sirq', 10, 3),
    # The deltas exceed the busy ticks (15): their sum divides.
    (['cpu  100 0 100 800 0 0 0 0\n', 'cpu  110 0 105 1085 0 0 0 0\n'],
     'CPU:   3% usr   1% sys   0% nic  95% idle   0% io   0% irq   0% sirq', 4, 1),
    # Only four counters, as on old kernels.
    (['cpu 100 0 100 800\n', 'cpu 150 10 130 1010\n'],
     'CPU:  16% usr  10% sys   3% nic  70% idle   0% io   0% irq   0% sirq', 10, 3),
]


@pytest.mark.parametrize('cpu_texts,cpu_line,cpu_busy,cpu_half', CPU_CASES)
def test_batch_display(tmp_path, cpu_texts, cpu_line, cpu_busy, cpu_half):
    r = busy_proc(tmp_path, cpu_texts).run('top', '-b', '-n', '1')
    expected = '\n'.join([MEM_LINE, cpu_line, LOAD_LINE, HEADER] + rows(cpu_busy, cpu_half))
    assert (r.rc, r.err, r.out) == (0, '', expected + '\n\n')


def test_screen_display(tmp_path):
    cpu_texts, cpu_line, cpu_busy, cpu_half = CPU_CASES[0]
    r = busy_proc(tmp_path, cpu_texts).run('top', '-n', '1')
    expected = ('\x1b[H\x1b[J' + MEM_LINE + '\n' + cpu_line + '\n' + LOAD_LINE + '\n'
                + '\x1b[7m' + HEADER + '\x1b[0m' + ''.join('\n' + row for row in rows(cpu_busy, cpu_half))
                + '\r\n')
    assert (r.rc, r.err, r.out) == (0, '', expected)


def test_history_between_refreshes(tmp_path):
    # Three scans: 11 goes away before the last, 13 comes in at the last.
    # Each delta is found by pid whatever the order of the entries.
    fake = FakeProc(tmp_path / 'proc')
    def feed(pid, ticks):
        fake.process(pid, stat=[stat_line(pid, 'p%d' % pid, utime=t, vsize=(5 - pid % 10) * 1000 * KIB)
                                if t is not None else b'' for t in ticks], cmdline=b'p\0')
    feed(10, [100, 110, 140])
    feed(11, [0, 0, None])
    feed(12, [50, 50, 60])
    feed(13, [None, None, 999])
    fake.feed('stat', ['cpu 0 0 0 0\n', 'cpu 100 0 0 100\n', 'cpu 190 0 0 310\n'])
    r = fake.run('top', '-b', '-n', '2', '-d', '0')
    assert (r.rc, r.err) == (0, '')
    first, second = r.out.split('Mem: ')[1:]
    assert 'CPU:  50% usr   0% sys   0% nic  50% idle' in first
    assert 'CPU:  30% usr   0% sys   0% nic  70% idle' in second
    assert [(int(m.group('pid')), int(m.group('cpu'))) for m in ROW.finditer(first)] == \
        [(10, 5), (11, 0), (12, 0)]
    assert [(int(m.group('pid')), int(m.group('cpu'))) for m in ROW.finditer(second)] == \
        [(10, 10), (12, 3), (13, 0)]


def many_proc(tmp_path, count):
    fake = FakeProc(tmp_path / 'proc')
    for pid in range(100, 100 + count):
        fake.process(pid, comm='p%d' % pid, vsize=(1000 + pid) * KIB, cmdline=b'p\0')
    return fake


@pytest.mark.parametrize('args,shown', [
    (['-n', '1'], 20),          # a 24-line screen: 4 summary lines, 20 rows
    (['-b', '-n', '1'], 25),    # batch mode lists every process
])
def test_row_limit(tmp_path, args, shown):
    r = many_proc(tmp_path, 25).run('top', *args)
    assert r.rc == 0 and r.err == ''
    found = [int(m.group('pid')) for m in ROW.finditer(r.out)]
    # Largest size first; the screen keeps the first 20.
    assert found == list(range(124, 124 - shown, -1))


def frames(out):
    return out.count(MEM_LINE)


@pytest.mark.parametrize('args,count', [
    (['-b', '-n', '1'], 1),
    (['b', 'n1'], 1),           # a missing '-' is put in front
    (['-bn1'], 1),
    (['-n1', '-b', '-d0'], 1),
    (['-b', '-n', '2', '-d', '0'], 2),
    (['-b', '-d', '-0', '-n', '-3'], 3),
])
def test_options(tmp_path, args, count):
    r = many_proc(tmp_path, 1).run('top', *args)
    assert (r.rc, r.err) == (0, '')
    assert frames(r.out) == count and r.out.endswith('\n\n')


@pytest.mark.parametrize('args,err', [
    (['-b', '-n', 'x'], "top: invalid number 'x'\n"),
    (['-n', '1', '-d', '65536'], 'top: number 65536 is not in 0..65535 range\n'),
    (['-n', '--1'], "top: invalid number '-1'\n"),
    (['-n', ''], "top: invalid number ''\n"),
])
def test_bad_numbers(tmp_path, args, err):
    r = many_proc(tmp_path, 1).run('top', *args)
    assert (r.rc, r.out, r.err) == (1, '', err)


@pytest.mark.parametrize('args', [['-x'], ['-n'], ['extra']])
def test_usage(tmp_path, args):
    r = many_proc(tmp_path, 1).run('top', *args)
    assert r.rc == 1 and r.out == '' and 'Usage: top [-b] [-nCOUNT] [-dSECONDS]' in r.err


MEMINFO_CASES = [
    # Today's layout: MemAvailable between MemFree and Buffers, SwapCached
    # before Cached would be.
    ('MemTotal:         200000 kB\nMemFree:           50000 kB\nMemAvailable:     120000 kB\n'
     'Buffers:            1000 kB\nSwapCached:          777 kB\nCached:             2000 kB\n'
     'Active:             3000 kB\n', MEM_LINE),
    ('MemTotal:  200000 kB\nMemFree:  50000 kB\nBuffers:  1000 kB\nCached:  2000 kB\n'
     'SwapCached: 0 kB\n', MEM_LINE),
    ('MemTotal:  64000 kB\nMemFree:  4000 kB\nMemShared:  300 kB\nBuffers:  200 kB\n'
     'Cached:  100 kB\n', 'Mem: 60000K used, 4000K free, 300K shrd, 200K buff, 100K cached'),
    # The oldest layout: figures in bytes after a header line.
    ('        total:    used:    free:  shared: buffers:  cached:\n'
     'Mem:  65536000 61440000 4096000 0 2048000 1024000\nSwap: 0 0 0\nMemTotal: 64000 kB\n',
     'Mem: 60000K used, 4000K free, 0K shrd, 2000K buff, 1000K cached'),
    # An overlong line does not lend its tail to the next one.
    ('MemTotal: 100 kB\nMemFree: 40 kB\nX: ' + 'y' * 500 + 'Buffers: 99 kB\nBuffers: 7 kB\n'
     'Cached: 3 kB\n', 'Mem: 60K used, 40K free, 0K shrd, 7K buff, 3K cached'),
    ('', 'Mem: 0K used, 0K free, 0K shrd, 0K buff, 0K cached'),
]


@pytest.mark.parametrize('meminfo,line', MEMINFO_CASES)
def test_memory_line(tmp_path, meminfo, line):
    fake = many_proc(tmp_path, 1)
    fake.write('meminfo', meminfo)
    r = fake.run('top', '-b', '-n', '1')
    assert (r.rc, r.err) == (0, '')
    assert r.out.split('\n')[0] == line


@pytest.mark.parametrize('change,err', [
    (lambda fake: os.unlink(fake.path('stat')), "top: can't open 'stat': No such file or directory\n"),
    (lambda fake: os.unlink(fake.path('meminfo')), "top: can't open 'meminfo': No such file or directory\n"),
    (lambda fake: fake.write('stat', 'intr 1 2 3 4 5\n'), "top: can't read /proc/stat\n"),
    (lambda fake: fake.write('stat', 'cpu 1 2 3\n'), "top: can't read /proc/stat\n"),
    (lambda fake: fake.write('stat', ''), "top: can't read /proc/stat\n"),
])
def test_fatal_errors(tmp_path, change, err):
    fake = many_proc(tmp_path, 1)
    change(fake)
    r = fake.run('top', '-b', '-n', '1')
    assert (r.rc, r.err) == (1, err)


@pytest.mark.parametrize('args', [['-b', '-n', '1'], ['-n', '1'], ['-b']])
def test_output_lost(run, args):
    # A display that cannot be written ends top, even with no count to reach.
    r = run('top', *args, prefix=['/bin/sh', '-c', 'exec "$0" "$@" >/dev/full'], timeout=20)
    assert (r.rc, r.out, r.err) == (1, '', 'top: standard output: No space left on device\n')


def test_no_processes(tmp_path):
    r = FakeProc(tmp_path / 'proc').run('top', '-b', '-n', '1')
    assert (r.rc, r.out, r.err) == (0, '\n', 'top: no process info in /proc\n')


def test_missing_load_average(tmp_path):
    fake = many_proc(tmp_path, 1)
    os.unlink(fake.path('loadavg'))
    r = fake.run('top', '-b', '-n', '1')
    assert r.rc == 0 and r.out.split('\n')[2] == 'Load average: '


@pytest.mark.parametrize('cpu_texts,ticks', [
    # Counters that run backwards or sit at the top of their range.
    (['cpu 18446744073709551615 0 0 0 0 0 0 0\n', 'cpu 5 0 0 0 0 0 0 0\n'], (4000000000, 1)),
    (['cpu 100 0 0 100 0 0 0 0\n', 'cpu 100 0 0 90 0 0 0 0\n'], (1, 4294967295)),
    (['cpu 0 0 0 0\n', 'cpu 65536 0 65536 1 0 0 0 0\n'], (0, 65535)),
])
def test_odd_counters(tmp_path, cpu_texts, ticks):
    fake = FakeProc(tmp_path / 'proc')
    fake.process(10, stat=[stat_line(10, 'a', utime=ticks[0], vsize=4 * KIB),
                           stat_line(10, 'a', utime=ticks[1], vsize=4 * KIB)], cmdline=b'a\0')
    fake.feed('stat', cpu_texts)
    r = fake.run('top', '-b', '-n', '1')
    assert (r.rc, r.err) == (0, '')
    lines = r.out.split('\n')
    assert lines[3] == HEADER and lines[5:] == ['', '']
    assert lines[4].startswith('   10     1 root     S        4   0%') and len(lines[4]) <= 79


# In a PID namespace with processes of its own.
def parse_rows(text):
    return {int(m.group('pid')): m for m in ROW.finditer(text)}


def meminfo_values(text):
    return {line.split(':')[0]: int(line.split()[1]) for line in text.splitlines() if ':' in line}


def test_namespace_batch():
    ns = run_in_pid_namespace(
        procs=[{'argv': ['/bin/sleep', '1000']}, {'argv': ['/bin/sleep', '1001']},
               {'argv': ['/bin/sleep', '1002'], 'uid': 54321},
               {'kind': 'comm', 'name': 'a) b (c'}, {'kind': 'zombie', 'name': 'gone'}],
        runs=[['top', '-b', '-n', '1'], ['/bin/cat', '/proc/meminfo']])
    top, cat = ns.runs
    assert top.rc == 0 and top.err == ''
    lines = top.out.split('\n')
    assert lines[3] == HEADER and lines[-2:] == ['', '']
    shown = parse_rows(top.out)
    assert len(shown) == len(lines) - 6
    assert set(shown) == set(ns.snapshot) | {top.pid}
    memory = meminfo_values(cat.out)
    for pid in ns.pids:
        comm, fields = parse_stat(ns.snapshot[pid]['stat'])
        row = shown[pid]
        vsz = int(fields[20]) >> 10
        state = fields[0] + ('W' if vsz == 0 and fields[0] != 'Z' else ' ') + ' '
        assert (int(row.group('ppid')), row.group('state')) == (1, state)
        assert int(row.group('vsz')) == vsz and row.group('cpu') == '   0'
        assert abs(int(row.group('mem')) - vsz * 100 / memory['MemTotal']) <= 1
    sleep, _, other_user, named, zombie = ns.pids
    assert shown[sleep].group('command') == '/bin/sleep 1000 '
    assert shown[other_user].group('user') == '54321   '
    assert shown[zombie].group('command') == '[gone]' and shown[zombie].group('state') == 'Z  '
    assert shown[named].group('command').startswith('/usr/bin/python3 ')

    # The memory line against /proc/meminfo read right after: the figures
    # are found by name, whatever lies between them.
    used, free, shared, buff, cached = map(int, re.fullmatch(
        r'Mem: (\d+)K used, (\d+)K free, (\d+)K shrd, (\d+)K buff, (\d+)K cached', lines[0]).groups())
    total = memory['MemTotal']
    assert used + free == total and shared == 0
    slack = total // 20
    assert abs(free - memory['MemFree']) <= slack
    assert abs(buff - memory['Buffers']) <= max(memory['Buffers'] // 10, 16384)
    assert abs(cached - memory['Cached']) <= max(memory['Cached'] // 10, 16384)
    assert re.fullmatch(r'CPU:( {0,3}\d+% \w+){7}', lines[1])
    assert re.fullmatch(r'Load average: [\d.]+ [\d.]+ [\d.]+ \d+/\d+ \d+', lines[2])


def test_vanishing_processes():
    ns = run_in_pid_namespace(procs=[{'kind': 'churn'}] * 4,
                              runs=[['top', '-b', '-n', '4', '-d', '0']] * 3)
    for run in ns.runs:
        assert run.rc == 0 and run.err == ''
        assert run.out.count(HEADER) == 4
        for line in run.out.split('\n'):
            if line and not line.startswith(('Mem:', 'CPU:', 'Load average:', HEADER)):
                assert ROW.fullmatch(line) and len(line) <= 79, line


def test_terminal():
    # 30 sleeping processes, more than the 20 rows of a 24-line screen.
    script = 'for i in $(seq 30); do /bin/sleep 1000 & done; exec "$0" -n 2 -d 1'
    unshare, *flags = namespace_command(PID_KINDS)
    child = pexpect.spawn(unshare, flags + ['--', '/bin/sh', '-c', script, applet('top')],
                          env=BASE_ENV, timeout=20, dimensions=(24, 80))
    child.expect(pexpect.EOF)
    out = child.before.decode('latin-1')
    child.close()
    assert child.exitstatus == 0
    screens = out.split('\x1b[H\x1b[J')
    assert screens[0] == '' and len(screens) == 3
    for screen in screens[1:]:
        # The terminal turns each line feed into CR LF.
        assert screen.startswith('Mem: ') and screen.count('\x1b[7m' + HEADER + '\x1b[0m') == 1
        body = screen.split('\x1b[0m', 1)[1]
        assert body.endswith('\r') or body.endswith('\r\r\n')
        rows = body.rstrip('\r\n').split('\r\n')[1:]
        assert len(rows) == 20
        assert all(ROW.fullmatch(row.rstrip('\r')) and len(row.rstrip('\r')) <= 79 for row in rows)
        assert screen.rstrip('\r\n').count('\r\n') == 23    # 24 lines, none scrolls
