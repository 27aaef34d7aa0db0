"""renice: absolute and relative priorities of processes, groups and users,
checked with getpriority on processes the tests start."""
import os
import subprocess

import pytest

from conftest import UNPRIVILEGED, root_only

pytestmark = root_only

TEST_USER, TEST_UID = 'renicetest', 47117


@pytest.fixture
def sleeper():
    started = []

    def start(**kw):
        proc = subprocess.Popen(['/bin/sleep', '100'], **kw)
        started.append(proc)
        return proc
    yield start
    for proc in started:
        proc.kill()
        proc.wait()


@pytest.mark.parametrize('args,nice', [
    (['-n', '5', '-p', '{pid}'], 5),
    (['-n5', '{pid}'], 5),                  # process is the kind to begin with
    (['-n', '-3', '{pid}'], -3),
    (['7', '{pid}'], 7),
    (['7', '-p{pid}'], 7),
    (['100', '{pid}'], 19),                 # the kernel keeps it in range
    (['-n', '1', '{pid}', '{pid}'], 2),     # named twice, shifted twice
])
def test_process(run, sleeper, args, nice):
    proc = sleeper()
    r = run('renice', *[a.format(pid=proc.pid) for a in args])
    assert (r.out, r.err, r.rc) == ('', '', 0)
    assert os.getpriority(os.PRIO_PROCESS, proc.pid) == nice


@pytest.mark.parametrize('args,nice', [
    (['10', '-g', '{pid}'], 10),
    (['-n', '3', '-g{pid}'], 3),
])
def test_process_group(run, sleeper, args, nice):
    leader = sleeper(process_group=0)
    member = sleeper(process_group=leader.pid)
    r = run('renice', *[a.format(pid=leader.pid) for a in args])
    assert (r.out, r.err, r.rc) == ('', '', 0)
    assert os.getpriority(os.PRIO_PGRP, leader.pid) == nice
    assert os.getpriority(os.PRIO_PROCESS, member.pid) == nice


def test_user_and_process(run, sleeper, tmp_path):
    # A user of our own, known to the password database only inside a
    # private mount namespace, owning only the process started here.
    passwd = tmp_path / 'passwd'
    passwd.write_text(open('/etc/passwd').read() + '%s:x:%d:%d::/:/bin/false\n'
                      % (TEST_USER, TEST_UID, TEST_UID))
    theirs = sleeper(user=TEST_UID, group=TEST_UID, extra_groups=[])
    ours = sleeper()
    os.setpriority(os.PRIO_PROCESS, theirs.pid, 1)
    r = run('renice', '-n', '5', '-p', ours.pid, '-u', TEST_USER, prefix=[
        '/usr/bin/unshare', '--mount', '/bin/sh', '-c',
        '/bin/mount --bind "$0" /etc/passwd && exec "$@"', str(passwd)])
    assert (r.out, r.err, r.rc) == ('', '', 0)
    assert os.getpriority(os.PRIO_PROCESS, ours.pid) == 5
    assert os.getpriority(os.PRIO_PROCESS, theirs.pid) == 6


MISSING = 2147483647


@pytest.mark.parametrize('args,err', [
    (['5', '-p', 'abc'], 'renice: bad value: abc\n'),
    (['5', '4294967296'], 'renice: bad value: 4294967296\n'),
    (['5', '-g', '-1'], 'renice: bad value: -1\n'),
    (['5', '-u', 'nosuchuser7'], 'renice: unknown user nosuchuser7\n'),
    (['-n', '1', '-p', str(MISSING)], 'renice: getpriority: No such process\n'),
    (['1', '-p', str(MISSING)], 'renice: setpriority: No such process\n'),
    (['1', '-p', str(MISSING), 'x', '-uno_user7'],
     'renice: setpriority: No such process\nrenice: bad value: x\nrenice: unknown user no_user7\n'),
])
def test_errors(run, args, err):
    r = run('renice', *args)
    assert (r.out, r.err, r.rc) == ('', err, 1)


def test_error_does_not_stop_the_run(run, sleeper):
    proc = sleeper()
    r = run('renice', '4', 'abc', proc.pid)
    assert (r.out, r.err, r.rc) == ('', 'renice: bad value: abc\n', 1)
    assert os.getpriority(os.PRIO_PROCESS, proc.pid) == 4


@pytest.mark.parametrize('args,err', [
    (['x'], "renice: invalid number 'x'\n"),
    (['-n', '1x'], "renice: invalid number '1x'\n"),
    (['2000000000', '1'], 'renice: number 2000000000 is not in -1073741824..1073741823 range\n'),
])
def test_bad_priority(run, args, err):
    r = run('renice', *args)
    assert (r.out, r.err, r.rc) == ('', err, 1)


@pytest.mark.parametrize('args', [[], ['-n']])
def test_usage(run, args):
    r = run('renice', *args)
    assert r.rc == 1 and r.out == '' and 'Usage: renice {{-n INCREMENT} | PRIORITY}' in r.err


def test_no_ids(run):
    r = run('renice', '5')
    assert (r.out, r.err, r.rc) == ('', '', 0)


def test_not_permitted(run, sleeper):
    proc = sleeper()
    r = run('renice', '3', proc.pid, prefix=UNPRIVILEGED)
    assert (r.out, r.err, r.rc) == ('', 'renice: setpriority: Operation not permitted\n', 1)
    assert os.getpriority(os.PRIO_PROCESS, proc.pid) == 0
