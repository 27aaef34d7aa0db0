"""cut: byte, character and field lists, delimiters, -s, and list errors."""
import subprocess

import pytest

TEXT = 'abcdef\na:b:c\nabc\n::\none:two:three:four:five:six\n'

CASES = [
    # args                   stdin             stdout                 stderr                                   rc
    (['-c', '3'],            'abcdef\n',       'c\n',                 '',                                      0),
    (['-c', '2-4,1'],        'abcdef\n',       'abcd\n',              '',                                      0),
    (['-c', '4-'],           'abcdef\n',       'def\n',               '',                                      0),
    (['-c', '5-3'],          'abcdef\n',       'e\n',                 '',                                      0),
    (['-c', '-2'],           'abcdef\n',       'ab\n',                '',                                      0),
    (['-c', '0'],            'abcdef\n',       'a\n',                 '',                                      0),
    (['-c', '3-0'],          'abcdef\n',       'cdef\n',              '',                                      0),
    (['-b', '1-3,2-5,,9'],   'abcdef\nxy\n',   'abcde\nxy\n',         '',                                      0),
    (['-n', '-b', '2'],      'abcdef',         'b\n',                 '',                                      0),
    (['-c', '1-2'],          'a\0b\0c\n',      'a\0\n',               '',                                      0),
    (['-f', '2', '-d', ':'], 'a:b:c\nabc\n',   'b\nabc\n',            '',                                      0),
    (['-s', '-f2', '-d:'],   'a:b:c\nabc\n',   'b\n',                 '',                                      0),
    (['-f', '1,3', '-d', ':'], 'a:b:c\n',      'a:c\n',               '',                                      0),
    (['-f', '2-', '-d:'],    'a:b:c\n::\n',    'b:c\n:\n',            '',                                      0),
    (['-f', '1-2,2-3', '-d:'], 'a:b:c:d\n',    'a:b:c\n',             '',                                      0),
    (['-f', '5', '-d:'],     'a:b\n',          '\n',                  '',                                      0),
    (['-f2'],                'a\tb\tc\n',      'b\n',                 '',                                      0),
    (['-f2', '-d', ''],      'a\0b\0c\n',      'b\n',                 '',                                      0),
    (['-f', '2,4', '-d', '\n'], '1\n2\n3\n4\n5\n', '2\n4\n',          '',                                      0),
    # errors
    ([],                     '',               '',                    'cut: expected a list of bytes, characters, or fields\n', 1),
    (['-d', '::', '-f', '1'], '',              '',                    'cut: the delimiter must be a single character\n', 1),
    (['-s', '-c', '1'],      '',               '',                    'cut: suppressing non-delimited lines makes sense only when operating on fields\n', 1),
    (['-d', ':', '-c', '1'], '',               '',                    'cut: a delimiter may be specified only when operating on fields\n', 1),
    (['-c', ','],            '',               '',                    'cut: missing list of positions\n',      1),
    (['-c', ''],             '',               '',                    'cut: missing list of positions\n',      1),
    (['-c', 'x'],            '',               '',                    "cut: invalid number 'x'\n",             1),
    (['-c', '1-2-3'],        '',               '',                    "cut: invalid number '2-3'\n",           1),
    (['-f', '-1-'],          '',               '',                    "cut: invalid number '1-'\n",            1),
    (['-c', '3000000000'],   '',               '',                    'cut: number 3000000000 is not in 0..2147483647 range\n', 1),
]


@pytest.mark.parametrize('args,stdin,stdout,stderr,rc', CASES)
def test_cut(run, args, stdin, stdout, stderr, rc):
    r = run('cut', *args, input=stdin)
    assert (r.out, r.err, r.rc) == (stdout, stderr, rc)


@pytest.mark.parametrize('args', [
    ['-b', '1', '-c', '2'],
    ['-b', '1', '-b', '2'],
    ['-f', '1', '-c', '1'],
    ['-x'],
])
def test_usage_errors(run, args):
    r = run('cut', *args)
    assert r.rc == 1 and r.out == '' and 'Usage: cut' in r.err


# Lists on which the system's cut agrees, over a text with long and short lines.
@pytest.mark.parametrize('args', [
    ['-c', '1-20'], ['-b', '3,1,2'], ['-c', '2-'], ['-c', '-3,5-'],
    ['-d', ':', '-f', '2,5'], ['-d', ':', '-f', '3-'], ['-d', ':', '-f', '-2,4'],
    ['-s', '-d', ':', '-f', '1'], ['-d', ' ', '-f', '1,3'],
])
def test_same_as_system_cut(run, args):
    text = TEXT + 'x' * 70000 + ':' + 'y' * 10 + '\nlast:line without end'
    want = subprocess.run(['/usr/bin/cut', *args], input=text.encode(), stdout=subprocess.PIPE).stdout
    r = run('cut', *args, input=text)
    assert (r.out_bytes, r.err, r.rc) == (want, '', 0)


def test_files(run, tmp_path):
    (tmp_path / 'a').write_text('1:2\n')
    (tmp_path / 'b').write_text('3:4')
    (tmp_path / 'dir').mkdir()
    r = run('cut', '-d:', '-f2', 'a', 'missing', '-', 'dir', 'b', input='5:6\n')
    assert r.out == '2\n6\n4\n'
    assert r.err == ('cut: missing: No such file or directory\n'
                     'cut: dir: Is a directory\n')
    assert r.rc == 1


def test_line_numbers_count_per_file(run, tmp_path):
    (tmp_path / 'a').write_text('a1\na2\n')
    (tmp_path / 'b').write_text('b1\nb2\n')
    r = run('cut', '-d', '\n', '-f', '2', 'a', 'b')
    assert (r.out, r.rc) == ('a2\nb2\n', 0)


def test_write_error(tmp_path):
    from conftest import BASE_ENV, applet, check_sanitizers
    with open('/dev/full', 'w') as full:
        p = subprocess.run([applet('cut'), '-c1-'], input=b'x\n' * 100000, stdout=full,
                           stderr=subprocess.PIPE, env=BASE_ENV, cwd=str(tmp_path))
    check_sanitizers(p.stderr)
    assert (p.stderr, p.returncode) == (b'cut: standard output: No space left on device\n', 1)


def test_each_line_reaches_a_terminal_before_more_input(tmp_path):
    # `tail -f log | cut ...` on a console: a line must show before the input ends.
    import os
    import pty
    import select
    from conftest import BASE_ENV, applet, check_sanitizers
    master, slave = pty.openpty()
    p = subprocess.Popen([applet('cut'), '-d:', '-f2'], stdin=subprocess.PIPE, stdout=slave,
                         stderr=subprocess.PIPE, env=BASE_ENV, cwd=str(tmp_path))
    os.close(slave)
    try:
        p.stdin.write(b'a:first\n')
        p.stdin.flush()
        seen = b''
        while not seen.endswith(b'\n') and select.select([master], [], [], 30)[0]:
            seen += os.read(master, 100)
        assert seen == b'first\r\n'
    finally:
        p.stdin.close()
        p.wait()
        os.close(master)
    check_sanitizers(p.stderr.read())
    assert p.returncode == 0
