"""echo: -n, -e and -E, escapes, "\\c", and output failures."""
import subprocess

import pytest

from conftest import BASE_ENV, applet, check_sanitizers

CASES = [
    # args                      stdout
    ([],                        '\n'),
    (['-n', 'a', 'b'],          'a b'),
    (['a', '', 'b'],            'a  b\n'),
    (['-e', 'a\\tb'],           'a\tb\n'),
    (['a\\tb'],                 'a\\tb\n'),
    (['-e', 'a\\cb', 'c'],      'a'),
    (['-e', '\\0101'],          'A\n'),
    (['-e', '\\101'],           'A\n'),
    (['-e', '\\0', 'x'],        '\0 x\n'),
    (['-e', '\\x41\\x4G\\q\\'], 'A\x04G\\q\\\n'),
    (['-e', '\\0400'],          ' 0\n'),
    (['-nx'],                   '-nx\n'),
    (['-E', '-e', '\\t'],       '\t\n'),
    (['-e', '-E', '\\t'],       '\t\n'),
    (['-neE', 'x'],             'x'),
    (['-n', '-', 'x'],          '- x'),
    (['--', '-n'],              '-- -n\n'),
    (['-e', '-n', '-x', '-n'],  '-x -n'),
]


@pytest.mark.parametrize('args,stdout', CASES)
def test_echo(run, args, stdout):
    r = run('echo', *args)
    assert (r.out, r.err, r.rc) == (stdout, '', 0)


def test_closed_stdout_gives_1_without_output(tmp_path):
    p = subprocess.run([applet('echo'), 'x'], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       env=BASE_ENV, cwd=str(tmp_path), preexec_fn=lambda: __import__('os').close(1))
    check_sanitizers(p.stderr)
    assert (p.stderr, p.returncode) == (b'', 1)


@pytest.mark.parametrize('args', [['x'], ['-e', 'a\\cb'], ['y' * 100000]])
def test_write_failure_gives_255(tmp_path, args):
    with open('/dev/full', 'w') as full:
        p = subprocess.run([applet('echo'), *args], stdout=full, stderr=subprocess.PIPE,
                           env=BASE_ENV, cwd=str(tmp_path))
    check_sanitizers(p.stderr)
    assert (p.stderr, p.returncode) == (b'', 255)
