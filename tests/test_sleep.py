"""sleep: whole seconds, usage and number errors."""
import time

import pytest

USAGE = 'Usage: sleep N'


@pytest.mark.parametrize('args,err', [
    (['1x'], "sleep: invalid number '1x'\n"),
    (['-1'], "sleep: invalid number '-1'\n"),
    (['+1'], "sleep: invalid number '+1'\n"),
    ([' 1'], "sleep: invalid number ' 1'\n"),
    (['1.5'], "sleep: invalid number '1.5'\n"),
    ([''], "sleep: invalid number ''\n"),
    (['4294967296'], "sleep: invalid number '4294967296'\n"),
])
def test_bad_numbers(run, args, err):
    r = run('sleep', *args)
    assert (r.out, r.err, r.rc) == ('', err, 1)


def test_usage(run):
    r = run('sleep')
    assert r.rc == 1 and r.out == '' and USAGE in r.err


@pytest.mark.parametrize('args', [['0'], ['0', 'junk', '5']])
def test_zero(run, args):
    r = run('sleep', *args)
    assert (r.out, r.err, r.rc) == ('', '', 0)


def test_first_operand_only(run):
    # "sleep 1 5" waits one second, not six: the later operands are ignored.
    start = time.monotonic()
    r = run('sleep', '1', '5')
    elapsed = time.monotonic() - start
    assert (r.out, r.err, r.rc) == ('', '', 0)
    assert 1 <= elapsed < 5
