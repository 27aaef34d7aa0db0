"""date: formats, -d/-s/-r/-R/-I/-D, the %f rule and setting the time.

Setting the clock is only ever tried as an unprivileged user, where it fails
with EPERM: these tests never change the machine's time.
"""
import os
import re
import subprocess
import tempfile
import time

import pytest

from conftest import BASE_ENV, UNPRIVILEGED, applet, check_sanitizers

USAGE = 'Usage: date [OPTIONS] [+FMT] [TIME]'
# Central European time as a POSIX rule, so no zone files are needed.
CET = 'CET-1CEST,M3.5.0,M10.5.0/3'
LONG = 'x' * 5000

CASES = [
    # args, env, stdout, stderr, status
    (['-d', '2020-01-02 15:30'], {}, 'Thu Jan  2 15:30:00 UTC 2020\n', '', 0),
    (['-d', '2020.01.02-15:30:07'], {}, 'Thu Jan  2 15:30:07 UTC 2020\n', '', 0),
    (['-d', '202001021530.45', '+%F %T'], {}, '2020-01-02 15:30:45\n', '', 0),
    (['-d', '2020-02-30 25:61:61', '+%F %T'], {}, '2020-03-02 02:02:01\n', '', 0),
    (['-d', '2020-07-02 15:30', '+%s %Z %z'], {}, '1593703800 UTC +0000\n', '', 0),
    (['-d', '2020-07-02 15:30', '+%s %Z %z'], {'TZ': CET}, '1593696600 CEST +0200\n', '', 0),
    (['-u', '-d', '2020-07-02 15:30', '+%s %Z'], {'TZ': CET}, '1593703800 UTC\n', '', 0),
    # seconds since the epoch outside the 32-bit range, with flags and widths
    (['-d', '2040-01-02 15:30', '+%s'], {}, '2209131000\n', '', 0),
    (['-d', '1800-01-02 15:30', '+%s|%12s|%-s'], {}, '-5364520200| -5364520200|-5364520200\n', '', 0),
    (['-d', '1969-12-31 23:59:55', '+%5s|%_5s|%05s|%0_5s|%_05s|%10Es'], {},
     '   -5|   -5|-0005|   -5|-0005|        -5\n', '', 0),
    (['-d', '2020-07-02 15:30', '+%%s %%%s %E1s %Os %'], {'TZ': CET}, '%s %1593696600 %E1s 1593696600 %\n', '', 0),
    # formats built by date
    (['-d', '2020-01-02 15:30', '-R'], {}, 'Thu, 02 Jan 2020 15:30:00 +0000\n', '', 0),
    (['-d', '2020-07-02 15:30', '-R'], {'TZ': CET}, 'Thu, 02 Jul 2020 15:30:00 +0200\n', '', 0),
    (['-u', '-R', '-d', '2020-07-02 15:30'], {'TZ': CET}, 'Thu, 02 Jul 2020 15:30:00 UTC\n', '', 0),
    (['-I', '-d', '2020-01-02 15:30'], {}, '2020-01-02\n', '', 0),
    (['-Idate', '-d', '2020-01-02 15:30'], {}, '2020-01-02\n', '', 0),
    (['-Ihours', '-d', '2020-01-02 15:30'], {}, '2020-01-02T15+0000\n', '', 0),
    (['-Iminutes', '-u', '-d', '2020-01-02 15:30'], {}, '2020-01-02T15:30UTC\n', '', 0),
    (['-Iseconds', '-d', '2020-01-02 15:30:09'], {'TZ': CET}, '2020-01-02T15:30:09+0100\n', '', 0),
    # a +FORMAT operand wins over -R and -I; the %f rule; empty format
    (['-R', '-d', '2020-01-02 15:30', '+%H'], {}, '15\n', '', 0),
    (['-d', '2020-01-02 15:30:05', '+%fxyz'], {}, '2020.01.02-15:30:05\n', '', 0),
    (['-d', '2020-01-02 15:30', '+x%f'], {}, 'x%f\n', '', 0),
    (['-d', '2020-01-02 15:30', '+'], {}, '\n', '', 0),
    (['-d', '2020-01-02 15:30', '+' + LONG + '%Y'], {}, LONG + '2020\n', '', 0),
    (['-d', '2020-01-02 15:30', '+%9000Y'], {}, '0' * 8996 + '2020\n', '', 0),
    (['-d', '2020-01-02 15:30', '+%9000s'], {}, ' ' * 8990 + '1577979000\n', '', 0),
    (['-d', '2020-01-02 15:30', '+%99999999999999999999s'], {}, '\n', '', 0),
    # -D: strptime with the given format
    (['-D', '%d/%m/%Y', '-d', '04/03/2021', '+%F %T'], {}, '2021-03-04 00:00:00\n', '', 0),
    (['-D', '%H', '-d', 'x1'], {}, '', "date: invalid date 'x1'\n", 1),
    # -D %s: seconds since the epoch, also past 2038, between other fields
    (['-D', '%s', '-d', '2209131000', '+%F %T'], {}, '2040-01-02 15:30:00\n', '', 0),
    (['-D', '%%x%s|%H', '-d', '%x5|07', '+%F %T'], {}, '1970-01-01 07:00:05\n', '', 0),
    (['-D', '%s', '-d', '-5'], {}, '', "date: invalid date '-5'\n", 1),
    (['-D', '%s', '-d', '99999999999999999999'], {}, '',
     "date: invalid date '99999999999999999999'\n", 1),
    # bad date texts
    (['-d', '12:30x'], {}, '', "date: invalid date '12:30x'\n", 1),
    (['-d', '123'], {}, '', "date: invalid date '123'\n", 1),
    (['-d', ''], {}, '', "date: invalid date ''\n", 1),
    (['-d', '1230.4x'], {}, '', "date: invalid date '1230.4x'\n", 1),
    (['-r', '/nonexistent/f'], {}, '',
     "date: can't stat '/nonexistent/f': No such file or directory\n", 1),
]


@pytest.mark.parametrize('args,env,out,err,rc', CASES)
def test_date(run, args, env, out, err, rc):
    # Unprivileged, so that a row that sets the time by mistake cannot.
    r = run('date', *args, env=env, prefix=UNPRIVILEGED)
    assert (r.out, r.err, r.rc) == (out, err, rc)


@pytest.mark.parametrize('args', [
    ['-Iweeks'], ['-R', '-I'], ['-Iseconds', '-R'], ['-d', '1230', '-s', '1230'],
    ['-s', '1230', '-d', '1230'], ['+%H', '1230', 'x'], ['-d', '1230', '1230'],
    ['1230', '+%H'], ['-x'], ['-d'],
])
def test_usage_errors(run, args):
    r = run('date', *args, prefix=UNPRIVILEGED)
    assert r.rc == 1 and r.out == ''
    assert USAGE in r.err


def test_current_time(run):
    before = time.time()
    r = run('date', '+%s')
    after = time.time()
    assert r.rc == 0 and r.err == ''
    assert int(before) <= int(r.out) <= int(after)


def test_default_format_and_utc(run):
    r = run('date', env={'TZ': CET})
    assert re.fullmatch(r'(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 123]\d '
                        r'\d\d:\d\d:\d\d CES?T \d{4}\n', r.out), r.out
    hours = {time.strftime('%H', time.gmtime(time.time() + d)) for d in (-2, 0, 2)}
    r = run('date', '-u', '+%H', env={'TZ': CET})
    assert r.out[:-1] in hours


def test_reference_file(run, tmp_path):
    f = tmp_path / 'f'
    f.write_text('')
    os.utime(f, (0, 1234567890))
    r = run('date', '-r', 'f')
    assert (r.out, r.rc) == ('Fri Feb 13 23:31:30 UTC 2009\n', 0)
    # A date text changes the reference time: the day stays, the time is set.
    r = run('date', '-r', 'f', '-d', '12:30', '+%F %T')
    assert (r.out, r.rc) == ('2009-02-13 12:30:00\n', 0)
    r = run('date', '-r', 'f', '-d', '0102', '+%F %T')
    assert (r.out, r.rc) == ('2009-02-13 01:02:00\n', 0)


def test_date_text_keeps_today(run):
    today = {time.strftime('%F', time.gmtime(time.time() + d)) for d in (-2, 0, 2)}
    r = run('date', '-d', '1230.45', '+%F %T')
    day, clock = r.out.split()
    assert day in today and clock == '12:30:45'


# Setting the time: as uid 65534 it fails with EPERM; date reports that,
# prints the value it tried to set, and still exits 0.
EPERM = 'date: cannot set date: Operation not permitted\n'


@pytest.mark.parametrize('args,out', [
    (['-s', '2020-01-02 15:30'], 'Thu Jan  2 15:30:00 UTC 2020\n'),
    (['+%F %T', '202001021530.45'], '2020-01-02 15:30:45\n'),
    (['-I', '2020.01.02-15:30'], '2020-01-02\n'),
    (['-u', '-Iseconds', '2020-01-02 15:30'], '2020-01-02T15:30:00UTC\n'),
])
def test_set_refused(run, args, out):
    r = run('date', *args, prefix=UNPRIVILEGED)
    assert (r.out, r.err, r.rc) == (out, EPERM, 0)


def test_set_time_of_today_refused(run):
    today = {time.strftime('%F', time.gmtime(time.time() + d)) for d in (-2, 0, 2)}
    r = run('date', '+%F %T', '1230', prefix=UNPRIVILEGED)
    assert (r.err, r.rc) == (EPERM, 0)
    day, clock = r.out.split()
    assert day in today and clock == '12:30:00'


def test_set_bad_date_sets_nothing(run):
    r = run('date', '-s', '12:30x', prefix=UNPRIVILEGED)
    assert (r.out, r.err, r.rc) == ('', "date: invalid date '12:30x'\n", 1)


def test_reference_time_beyond_the_calendar(run, tmp_path):
    # 2**62 seconds lies past the years a struct tm can hold: an error, not a
    # date made from an unfilled tm. Not every filesystem keeps such a time.
    for folder in (str(tmp_path), '/dev/shm'):
        if not os.path.isdir(folder):
            continue
        fd, path = tempfile.mkstemp(dir=folder)
        os.close(fd)
        try:
            os.utime(path, (0, 2**62))
            if os.stat(path).st_mtime_ns == 2**62 * 10**9:
                r = run('date', '-r', path)
                break
        finally:
            os.unlink(path)
    else:
        pytest.skip('no filesystem here keeps a 2**62 s file time')
    assert (r.out, r.err, r.rc) == ('', 'date: time 4611686018427387904 is out of range\n', 1)


@pytest.mark.parametrize('args', [[], ['-d', '2020-01-02 15:30', '+%F'], ['+%9000Y']])
def test_write_failure(tmp_path, args):
    with open('/dev/full', 'w') as full:
        p = subprocess.run([applet('date'), *args], cwd=str(tmp_path), stdout=full,
                           stderr=subprocess.PIPE, env=BASE_ENV)
    check_sanitizers(p.stderr)
    assert (p.stderr, p.returncode) == (b'date: standard output: No space left on device\n', 1)
