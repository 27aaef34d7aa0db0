"""free: the memory totals against /proc/meminfo read in the same test."""
import re

import pytest

HEADER = '%6s%13s%13s%13s%13s%13s' % ('', 'total', 'used', 'free', 'shared', 'buffers')


def meminfo():
    with open('/proc/meminfo') as f:
        return {line.split(':')[0]: int(line.split()[1]) for line in f}


@pytest.mark.parametrize('args', [[], ['junk', 'more']])     # operands are ignored
def test_totals(run, args):
    before = meminfo()
    r = run('free', *args)
    after = meminfo()
    assert (r.rc, r.err) == (0, '')
    lines = r.out.split('\n')
    assert lines[0] == HEADER and len(lines) == 5 and lines[4] == ''
    assert re.fullmatch(r'  Mem:( {1,12}\d+){5}', lines[1])
    assert re.fullmatch(r' Swap:( {1,12}\d+){3}', lines[2])
    assert re.fullmatch(r'Total:( {1,12}\d+){3}', lines[3])
    total, used, free, shared, buffers = map(int, lines[1].split()[1:])
    swap_total, swap_used, swap_free = map(int, lines[2].split()[1:])
    assert total == before['MemTotal'] and used == total - free
    assert swap_total == before['SwapTotal'] and swap_used == swap_total - swap_free
    assert lines[3].split()[1:] == [str(swap_total + total),
                                    str(swap_total + total - swap_free - free),
                                    str(swap_free + free)]

    def near(value, key, slack):
        low, high = sorted((before[key], after[key]))
        return low - slack <= value <= high + slack
    assert near(free, 'MemFree', total // 20)
    assert near(swap_free, 'SwapFree', 4096)
    assert near(shared, 'Shmem', 16384) and near(buffers, 'Buffers', 16384)


@pytest.mark.parametrize('args', [['-h'], ['x', '-m']])
def test_usage(run, args):
    r = run('free', *args)
    assert r.rc == 1 and r.out == '' and 'Usage: free' in r.err


def test_output_lost(run):
    # Totals that could not be written are no success.
    r = run('free', prefix=['/bin/sh', '-c', 'exec "$0" "$@" >/dev/full'])
    assert (r.rc, r.out, r.err) == (1, '', 'free: standard output: No space left on device\n')
