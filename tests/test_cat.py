"""cat: files and standard input in order, failures reported per operand."""
import os
import subprocess

import pytest

from conftest import BASE_ENV, applet, check_sanitizers

# Larger than one copy block, with every byte value.
BIG = bytes(range(256)) * 1200


@pytest.fixture
def files(tmp_path):
    (tmp_path / 'a').write_bytes(b'A\n')
    (tmp_path / 'b').write_bytes(b'B')
    (tmp_path / 'big').write_bytes(BIG)
    (tmp_path / 'empty').write_bytes(b'')
    (tmp_path / 'dir').mkdir()
    return tmp_path


CASES = [
    # args                     stdin      stdout              stderr                                                 rc
    ([],                       b'in\0x',  b'in\0x',           '',                                                    0),
    (['-'],                    b'in',     b'in',              '',                                                    0),
    (['a', '-', 'b'],          b'-',      b'A\n-B',           '',                                                    0),
    (['-u', 'a', 'empty', 'a'], b'',      b'A\nA\n',          '',                                                    0),
    (['big'],                  b'',       BIG,                '',                                                    0),
    (['missing', 'a'],         b'',       b'A\n',             "cat: can't open 'missing': No such file or directory\n", 1),
    (['a', 'dir', 'b'],        b'',       b'A\nB',            'cat: read error: Is a directory\n',                   1),
    (['-x'],                   b'',       b'',                None,                                                  1),
]


@pytest.mark.parametrize('args,stdin,stdout,stderr,rc', CASES)
def test_cat(run, files, args, stdin, stdout, stderr, rc):
    r = run('cat', *args, input=stdin)
    assert (r.out_bytes, r.rc) == (stdout, rc)
    if stderr is None:
        assert 'Usage: cat' in r.err
    else:
        assert r.err == stderr


def test_write_error(files):
    with open('/dev/full', 'wb') as full:
        p = subprocess.run([applet('cat'), 'big'], cwd=str(files), stdout=full,
                           stderr=subprocess.PIPE, env=BASE_ENV)
    check_sanitizers(p.stderr)
    assert (p.stderr, p.returncode) == (b'cat: write error: No space left on device\n', 1)
