"""halt, poweroff and reboot, with a stand-in process 1 that records the
signals it gets (fake_init.py), inside a PID namespace: the signal each one
sends, -d, -w, -n, -i, -f with the kernel's reboot call (told apart with
strace), and the failures. Never run on the machine itself."""
import signal

import pytest

from conftest import UNPRIVILEGED, applet, root_only
from init_boot import under_fake_init

pytestmark = root_only

USAGE_HEAD = 'Usage: %s [-d delay] [-n] [-f]'


def run(*args, prefix=(), timeout=20):
    return {'argv': list(prefix) + [applet(args[0])] + list(args[1:]), 'timeout': timeout}


SIGNAL_CASES = [
    # argv                          status  signals                 err
    (['halt'],                      0, [signal.SIGUSR1], ''),
    (['poweroff'],                  0, [signal.SIGUSR2], ''),
    (['reboot'],                    0, [signal.SIGTERM], ''),
    (['halt', '-i'],                0, [signal.SIGUSR1], ''),
    (['reboot', 'now', 'please'],   0, [signal.SIGTERM], ''),
    (['poweroff', '-n', '-d', '0'], 0, [signal.SIGUSR2], ''),
    (['reboot', '-w'],              0, [], ''),
    (['halt', '-d', 'abc'],         1, [], "halt: invalid number 'abc'\n"),
    (['halt', '-d', '-1'],          1, [], "halt: invalid number '-1'\n"),
    (['poweroff', '-d', '2147483648'], 1, [],
     'poweroff: number 2147483648 is not in 0..2147483647 range\n'),
]


def test_signals_options_and_bad_delays():
    status, results, err = under_fake_init([run(*c[0]) for c in SIGNAL_CASES])
    assert status == 0, err
    for (argv, rc, signals, message), r in zip(SIGNAL_CASES, results):
        assert (r['rc'], r['signals'], r['err'], r['out']) == (rc, signals, message, ''), (argv, r)


def test_delay_and_usage():
    status, results, err = under_fake_init([run('halt', '-w', '-d', '1'), run('reboot', '-x'),
                                            run('poweroff', '-d')])
    assert status == 0, err
    delayed, unknown, missing = results
    assert delayed['rc'] == 0 and delayed['signals'] == [] and delayed['elapsed'] >= 1, delayed
    for r in (unknown, missing):
        assert r['rc'] == 1 and r['signals'] == [], r
        assert (USAGE_HEAD % ('reboot' if r is unknown else 'poweroff')) in r['err'], r


def test_not_permitted():
    status, results, err = under_fake_init([run('halt', prefix=UNPRIVILEGED),
                                            run('poweroff', '-f', prefix=UNPRIVILEGED)])
    assert status == 0, err
    assert [(r['rc'], r['err'], r['signals']) for r in results] == [
        (1, 'halt: Operation not permitted\n', []),
        (1, 'poweroff: Operation not permitted\n', [])], results


@pytest.mark.parametrize('args,status,call,synced', [
    (['halt', '-f'], 130, 'LINUX_REBOOT_CMD_HALT', True),
    (['poweroff', '-f'], 130, 'LINUX_REBOOT_CMD_POWER_OFF', True),
    (['reboot', '-f'], 129, 'LINUX_REBOOT_CMD_RESTART', True),
    (['reboot', '-f', '-n'], 129, 'LINUX_REBOOT_CMD_RESTART', False),
    (['halt', '-n'], 0, None, False),
    (['reboot', '-w'], 0, None, False),     # only the delay: no sync, no signal
    (['halt'], 0, None, True),
])
def test_reboot_call_and_sync(tmp_path, args, status, call, synced):
    log = tmp_path / 'strace'
    rc, results, err = under_fake_init([run(*args)], strace_log=str(log))
    assert rc == status, err
    trace = log.read_text().splitlines()
    reboots = [l for l in trace if 'reboot(' in l]
    if call:
        # The call ends the namespace's process 1 before it can report.
        assert results is None and len(reboots) == 1 and call in reboots[0], trace
    else:
        assert results[0]['rc'] == 0 and not reboots, (results, trace)
    assert any(l.split()[1].startswith('sync(') for l in trace) == synced, trace
