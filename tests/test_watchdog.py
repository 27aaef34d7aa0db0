"""watchdog against a regular file standing in for the device, in a sandbox:
what it writes and when, what the device requests answer, the magic close on
each terminating signal. The real device and its reset are in tests/vm."""
import errno
import signal

import pytest

from conftest import BASE_ENV, check_sanitizers, errtext, root_only
from sandbox import run_sandboxed

pytestmark = root_only
NOT_A_DEVICE = ('watchdog: WDIOC_SETOPTIONS: {0}\nwatchdog: WDIOC_SETTIMEOUT: {0}\n'
                .format(errtext(errno.ENOTTY)))


def sandboxed(tmp_path, script):
    proc = run_sandboxed(['/bin/sh', '-c', 'cd "$0" && ' + script, str(tmp_path)],
                         env=dict(BASE_ENV), timeout=60)
    check_sanitizers(proc.stderr)
    return proc.stdout.decode(), proc.stderr.decode(), proc.returncode


def feeds(data):
    assert set(data[:-1]) <= {0}, data
    return len(data) - 1 if data.endswith(b'V') else len(data)


@pytest.mark.parametrize('name', ['HUP', 'INT', 'QUIT', 'ABRT', 'USR1', 'USR2', 'PIPE', 'ALRM',
                                  'TERM', 'XCPU', 'XFSZ', 'VTALRM'])
def test_terminating_signals_disarm(tmp_path, name):
    out, err, rc = sandboxed(tmp_path, '''
        : > dev; start=$(/bin/date +%%s%%N); watchdog -F -t 100ms dev & W=$!; /bin/sleep 0.5
        kill -%s $W; wait $W; echo "rc=$?"
        echo $((($(/bin/date +%%s%%N) - start) / 1000000)) > ms''' % name)   # the host's kill: by name
    assert (out, err, rc) == ('rc=0\n', NOT_A_DEVICE, 0)
    data = (tmp_path / 'dev').read_bytes()
    # One feed per 100 ms of the time it ran, which a busy machine stretches.
    assert data.endswith(b"V") and 1 <= feeds(data) <= int((tmp_path / 'ms').read_text()) // 100 + 3


def test_kill_leaves_it_armed_and_periods(tmp_path):
    out, err, rc = sandboxed(tmp_path, '''
        : > a; : > b; : > c
        watchdog -F -T 600ms a & A=$!          # feeds every 300 ms
        watchdog -F -t 250ms -T 60 b & B=$!
        watchdog -F -T 2 c & C=$!              # every second
        /bin/sleep 1.6; kill -KILL $A $B $C; wait''')
    assert (out, rc) == ('', 0)
    assert sorted(err.splitlines()) == sorted((NOT_A_DEVICE * 3).splitlines())   # three at once
    a, b, c = ((tmp_path / n).read_bytes() for n in 'abc')
    assert not (a + b + c).endswith(b'V')
    # Timing on a busy machine is loose; the counts still tell the periods apart.
    assert 3 <= feeds(a) <= 7 and 3 <= feeds(b) <= 8 and 1 <= feeds(c) <= 2


def test_background_form_reports_first(tmp_path):
    # The requests fail before the detach, so the caller sees the messages;
    # then the parent returns 0 and the feeder goes on from its own session.
    out, err, rc = sandboxed(tmp_path, '''
        : > dev; watchdog -t 100ms dev; echo "rc=$?"; /bin/sleep 0.5
        killall watchdog; echo "rc=$?"
        i=0; while killall -0 watchdog 2>/dev/null && [ $i -lt 100 ]; do /bin/sleep 0.05; i=$((i + 1)); done
        echo "gone after $((i < 100))"''')
    assert out == 'rc=0\nrc=0\ngone after 1\n'
    assert err == NOT_A_DEVICE
    data = (tmp_path / 'dev').read_bytes()
    assert data.endswith(b'V') and feeds(data) >= 3
