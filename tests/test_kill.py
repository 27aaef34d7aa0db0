"""kill and killall: signal names and numbers, targets by id and by program
name, failures and statuses. Only processes the tests start are signalled:
by id on the host, by name inside a PID namespace of their own."""
import os
import signal
import subprocess

import pytest

from conftest import UNPRIVILEGED, applet, root_only, target_signal, target_signal_name
from proc_fixtures import run_in_pid_namespace

# In the numbering of ARM and x86; other platforms number them their own way.
SIGNAL_NAMES = ('HUP INT QUIT ILL TRAP ABRT BUS FPE KILL USR1 SEGV USR2 PIPE ALRM TERM STKFLT '
                'CHLD CONT STOP TSTP TTIN TTOU URG XCPU XFSZ VTALRM PROF WINCH POLL PWR SYS').split()


@pytest.mark.parametrize('name', ['kill', 'killall'])
def test_list_all(run, name):
    r = run(name, '-l')
    if target_signal('USR1') == 10:
        names = SIGNAL_NAMES
    else:
        names = [target_signal_name(n) for n in range(1, 32)]
    assert (r.rc, r.err, r.out) == (0, '', '\n'.join(names) + '\n')


def test_list_in_the_target_numbering(run):
    # Names and numbers as the platform defines them: -USR1 must never send
    # what is SIGBUS on another platform.
    for name in ('USR1', 'USR2', 'BUS', 'CHLD', 'STOP', 'CONT', 'WINCH', 'SYS'):
        number = target_signal(name)
        r = run('kill', '-l', name, str(number), str(128 + number))
        assert (r.rc, r.err, r.out) == (0, '', '%d\n%s\n%s\n' % (number, name, name))


@pytest.mark.parametrize('args,out,err,rc', [
    (['9'], 'KILL\n', '', 0),
    (['KILL'], '9\n', '', 0),
    (['137'], 'KILL\n', '', 0),             # 128 + 9, as an exit status shows it
    (['sigterm'], '15\n', '', 0),
    (['0'], 'EXIT\n', '', 0),
    (['9', 'HUP', '143'], 'KILL\n1\nTERM\n', '', 0),
    (['FOO'], '', "kill: unknown signal 'FOO'\n", 1),
    (['9x'], '', "kill: unknown signal '9x'\n", 1),
    (['FOO', '2'], 'INT\n', "kill: unknown signal 'FOO'\n", 1),
])
def test_list_translate(run, args, out, err, rc):
    r = run('kill', '-l', *args)
    assert (r.out, r.err, r.rc) == (out, err, rc)


@pytest.mark.parametrize('args,err', [
    ([], 'kill: you need to specify whom to kill\n'),
    (['-9'], 'kill: you need to specify whom to kill\n'),
    (['-s'], "kill: bad signal name 's'\n"),
    (['-FOO', '1'], "kill: bad signal name 'FOO'\n"),
    (['-s', 'FOO', '1'], "kill: bad signal name 'FOO'\n"),
    (['abc'], "kill: bad pid 'abc'\n"),
    (['-9', '12x'], "kill: bad pid '12x'\n"),
    (['-0', ''], "kill: bad pid ''\n"),
    (['-0', '  7'], "kill: bad pid ' 7'\n"),       # only one blank goes
    (['-0', '4294967296'], "kill: bad pid '4294967296'\n"),
])
def test_errors(run, args, err):
    r = run('kill', *args)
    assert (r.out, r.err, r.rc) == ('', err, 1)


@pytest.mark.parametrize('args,err', [
    (['-l'], 'kill: standard output: No space left on device\n'),
    (['-l', '9', 'HUP'], 'kill: standard output: No space left on device\n'),
    (['-l', 'FOO', '9'], "kill: unknown signal 'FOO'\nkill: standard output: No space left on device\n"),
])
def test_list_output_lost(run, args, err):
    r = run('kill', *args, prefix=['/bin/sh', '-c', 'exec "$0" "$@" >/dev/full'])
    assert (r.rc, r.out, r.err) == (1, '', err)


def start_sleep(**kw):
    return subprocess.Popen(['/bin/sleep', '100'], **kw)


def ended_by(proc):
    try:
        return -proc.wait(timeout=10)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


@pytest.mark.parametrize('args,target,signal_number', [
    ([], '{pid}', signal.SIGTERM),
    (['-9'], '{pid}', signal.SIGKILL),
    (['-KILL'], '{pid}', signal.SIGKILL),
    (['-SIGUSR1'], '{pid}', signal.SIGUSR1),
    (['-int'], '{pid}', signal.SIGINT),
    (['-s', 'HUP'], '{pid}', signal.SIGHUP),
    (['-s', '3'], '{pid}', signal.SIGQUIT),
    (['-TERM'], ' {pid}', signal.SIGTERM),         # the shell's blank in front
    (['-9'], '-{pid}', signal.SIGKILL),            # a process group
    (['-9'], ' -{pid}', signal.SIGKILL),
])
def test_signals(run, args, target, signal_number):
    proc = start_sleep(start_new_session=True)     # its own process group
    r = run('kill', *args, target.format(pid=proc.pid))
    assert (r.out, r.err, r.rc) == ('', '', 0)
    assert ended_by(proc) == signal_number


def test_signal_zero_only_checks(run):
    proc = start_sleep()
    r = run('kill', '-0', proc.pid)
    assert (r.out, r.err, r.rc) == ('', '', 0)
    assert proc.poll() is None
    proc.kill()
    proc.wait()


def test_one_missing_target(run):
    # The missing pid fails alone: the others are still signalled.
    proc, other = start_sleep(), start_sleep()
    missing = 2147483647
    r = run('kill', '-9', proc.pid, missing, other.pid)
    assert (r.out, r.err, r.rc) == ('', 'kill: cannot kill pid %d: No such process\n' % missing, 1)
    assert ended_by(proc) == ended_by(other) == signal.SIGKILL


def test_status_counts_failures(run):
    r = run('kill', '-0', 'x', 2147483647, 2147483646)
    assert r.rc == 3 and r.err.count('\n') == 3
    # More failures than a status can count still read as failure.
    r = run('kill', '-0', *['x'] * 300)
    assert r.rc == 255 and r.err.count("kill: bad pid 'x'\n") == 300


@root_only
def test_not_permitted(run):
    proc = start_sleep()
    r = run('kill', '-9', proc.pid, prefix=UNPRIVILEGED)
    assert (r.out, r.err, r.rc) == ('', 'kill: cannot kill pid %d: Operation not permitted\n' % proc.pid, 1)
    assert proc.poll() is None
    proc.kill()
    proc.wait()


# killall, in a PID namespace.
@pytest.mark.parametrize('args,err', [
    ([], 'killall: you need to specify whom to kill\n'),
    (['-9'], 'killall: you need to specify whom to kill\n'),
    (['-q', '-9'], 'killall: you need to specify whom to kill\n'),
    (['-FOO', 'x'], "killall: bad signal name 'FOO'\n"),
])
def test_killall_errors(run, args, err):
    r = run('killall', *args)
    assert (r.out, r.err, r.rc) == ('', err, 1)


def test_killall_usage(run):
    r = run('killall', '-q')
    assert r.rc == 1 and r.out == '' and 'Usage: killall [-l] [-q] [-SIG] process-name...' in r.err


def sleeper(**kw):
    return dict({'argv': ['/bin/sleep', '1000']}, **kw)


@root_only
@pytest.mark.parametrize('args,err,rc,fates', [
    (['sleep'], '', 0, [15, 15, None]),
    (['-9', 'sleep'], '', 0, [9, 9, None]),
    (['-s', 'HUP', 'sleep'], '', 0, [1, 1, None]),
    (['-q', 'sleep'], '', 0, [15, 15, None]),
    (['-q', '-USR1', 'sleep'], '', 0, [10, 10, None]),
    (['other'], '', 0, [None, None, 15]),
    (['nosuch', 'sleep'], 'killall: nosuch: no process killed\n', 1, [15, 15, None]),
    (['nosuch'], 'killall: nosuch: no process killed\n', 1, [None, None, None]),
    (['-q', 'nosuch'], '', 1, [None, None, None]),
    (['sleep', 'sleep'], '', 0, [15, 15, None]),    # a name twice: the second send still succeeds
])
def test_killall(args, err, rc, fates):
    procs = [sleeper(), sleeper(), {'kind': 'comm', 'name': 'other'}]
    for proc, fate in zip(procs, fates):
        proc['wait'] = 5 if fate else 0        # how long to wait for its end
    ns = run_in_pid_namespace(procs=procs, runs=[['killall'] + args])
    run = ns.runs[0]
    assert (run.out, run.err, run.rc) == ('', err, rc)
    assert [f.get('signal') for f in ns.fates] == fates


@root_only
def test_killall_names(tmp_path):
    # Found by comm; by the first argument; by the executable behind a link;
    # a script by its own name when the kernel cut comm to 15 characters.
    link = tmp_path / 'zzz'
    link.symlink_to('/bin/sleep')
    script = tmp_path / 'averyverylongscriptname.sh'
    script.write_text('#!/bin/sh\n/bin/sleep 1000\n')
    script.chmod(0o755)
    ns = run_in_pid_namespace(
        procs=[{'kind': 'comm', 'name': 'a) b (c', 'wait': 5},
               sleeper(argv=['renamed', '1000'], executable='/bin/sleep', wait=5),
               sleeper(argv=[str(link), '1000'], wait=5),
               {'argv': [str(script)], 'cmdline': '/bin/sh\0%s\0' % script, 'wait': 5},
               {'kind': 'comm', 'name': 'averyverylongsc'}],
        runs=[['killall', '-q', 'averyverylongsc'],
              ['killall', '-HUP', 'averyverylongscriptname.sh'],
              ['killall', '-9', 'a) b (c', 'renamed', 'sleep']])
    cut, script_run, kills = ns.runs
    # The cut name alone matches only the process whose comm is shorter
    # than 15: none here is.
    assert (cut.err, cut.rc) == ('', 1)
    assert (kills.out, kills.err, kills.rc) == ('', '', 0)
    assert (script_run.out, script_run.err, script_run.rc) == ('', '', 0)
    assert [f.get('signal') for f in ns.fates] == [9, 9, 9, 1, None]


@root_only
def test_killall_never_itself():
    # Its own name matches itself and a process named like it: only the
    # other one is signalled, and finding itself alone is no failure.
    ns = run_in_pid_namespace(procs=[{'kind': 'comm', 'name': 'killall', 'wait': 5}],
                              runs=[['killall', 'killall']])
    assert (ns.runs[0].out, ns.runs[0].err, ns.runs[0].rc) == ('', '', 0)
    assert ns.fates[0].get('signal') == signal.SIGTERM
    ns = run_in_pid_namespace(procs=[], runs=[['killall', 'killall']])
    assert (ns.runs[0].out, ns.runs[0].err, ns.runs[0].rc) == ('', '', 0)


@root_only
def test_killall_not_permitted():
    ns = run_in_pid_namespace(
        procs=[sleeper()],
        runs=[UNPRIVILEGED + [applet('killall'), 'sleep'],
              UNPRIVILEGED + [applet('killall'), '-q', 'sleep']])
    loud, quiet = ns.runs
    pid = ns.pids[0]
    assert (loud.out, loud.err, loud.rc) == ('', 'killall: cannot kill pid %d: Operation not permitted\n' % pid, 1)
    assert (quiet.out, quiet.err, quiet.rc) == ('', '', 1)
    assert ns.fates[0] == {'alive': True}


@root_only
def test_killall_vanishing_processes():
    ns = run_in_pid_namespace(procs=[{'kind': 'churn'}] * 4 + [sleeper(wait=5)],
                              runs=[['killall', '-q', 'nosuch']] * 10 + [['killall', 'sleep']])
    for run in ns.runs[:-1]:
        assert (run.out, run.err, run.rc) == ('', '', 1)
    assert (ns.runs[-1].out, ns.runs[-1].err, ns.runs[-1].rc) == ('', '', 0)
    assert ns.fates[-1].get('signal') == signal.SIGTERM
