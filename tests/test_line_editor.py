"""The command-line editor on a real pseudo-terminal, through a driver
program that reads lines with it and prints each result as <N|LINE>.

Each table gives the keys typed, the line the editor returned and, where
the screen is the point, the rows the terminal then shows (played back
through tests/pty_screen.py, with the driver's result lines left out).
"""
import os
import re
import shutil
import signal
import subprocess
import time

import pexpect
import pytest

from conftest import BINDIR, SANITIZER_MARKS
from pty_screen import Screen

DRIVER = os.path.join(os.path.dirname(BINDIR), 'line_editor_driver')
pytestmark = pytest.mark.skipif(not os.path.exists(DRIVER), reason='no line_editor_driver built')

RESULT = re.compile(rb'<(-?\d+)\|([^\r\n]*?)>\r\n')
ENV = {'PATH': '/usr/bin:/bin', 'LC_ALL': 'C', 'TZ': 'UTC', 'HOME': '/root', 'TERM': 'vt100',
       'ASAN_OPTIONS': 'detect_leaks=0', 'UBSAN_OPTIONS': 'halt_on_error=1:print_stacktrace=1'}


def unescape(text):
    return re.sub(rb'\\x([0-9a-f]{2})', lambda m: bytes([int(m.group(1), 16)]), text).decode('latin-1')


class Editor:
    """One driver process on a terminal WIDTH columns wide."""

    def __init__(self, width=80, args=(), cwd=None, env=None):
        self.width = width
        full_env = dict(ENV)
        full_env.update(env or {})
        self.child = pexpect.spawn(DRIVER, [str(a) for a in args], dimensions=(40, width),
                                   cwd=cwd, env=full_env, timeout=20)
        self.child.delaybeforesend = None
        self.raw = b''          # all the editor wrote, without the result lines
        prompt = '> '
        for i, a in enumerate(args):
            if a == '-p':
                prompt = str(args[i + 1])
        # the prompt's end, which no wrapping splits in these tests
        self.prompt = prompt.rsplit('\n', 1)[-1][-2:].encode('latin-1')
        self.prompted = False

    def send(self, keys):
        """Types KEYS once the editor has put out its prompt: keys typed
        before it has set up the terminal would meet the terminal's own
        line editing."""
        if isinstance(keys, str):
            keys = keys.encode('latin-1')
        if not self.prompted:
            self.child.expect_exact(self.prompt)
            self.raw += self.child.before + self.child.after
            self.prompted = True
        self.child.send(keys)

    def line(self, keys):
        """Types KEYS and returns (result, line)."""
        self.send(keys)
        self.child.expect(RESULT)
        self.prompted = False
        self.raw += self.child.before
        self._check(self.child.before)
        return int(self.child.match.group(1)), unescape(self.child.match.group(2))

    def _check(self, data):
        for mark in SANITIZER_MARKS:
            assert mark not in data, data.decode('latin-1')
        assert b'<termios changed>' not in data

    def screen(self, width=None, start=b''):
        return Screen(width or self.width).feed(self.raw[len(start):] if start else self.raw)

    def close(self):
        self.child.close(force=True)


@pytest.fixture
def editor():
    made = []

    def make(*args, **kw):
        made.append(Editor(*args, **kw))
        return made[-1]
    yield make
    for e in made:
        e.close()


ESC = '\x1b'
HOME_KEYS = ['\x01', ESC + '[H', ESC + 'OH', ESC + '[1~', ESC + '[7~']
END_KEYS = ['\x05', ESC + '[F', ESC + 'OF', ESC + '[4~', ESC + '[8~']
LEFT_KEYS = ['\x02', ESC + '[D', ESC + 'OD']
RIGHT_KEYS = ['\x06', ESC + '[C', ESC + 'OC']

EDIT_CASES = [
    # keys                                   line returned
    ('abc\r',                                 'abc'),
    ('abc\n',                                 'abc'),
    ('\r',                                    ''),
    ('ab\x06X\r',                             'abX'),           # right stops at the end
    ('abc\x7f\r',                             'ab'),
    ('abc\x02\x08\r',                         'ac'),            # Ctrl-H before the cursor
    ('\x7f\x08x\r',                           'x'),             # nothing to delete
    ('abc\x01' + ESC + '[3~\r',               'bc'),            # delete under the cursor
    ('abc' + ESC + '[3~\r',                   'abc'),           # delete at the end
    ('abc\x01\x04\r',                         'bc'),            # Ctrl-D on a non-empty line
    ('abcdef\x02\x02\x02\x0b\r',              'abc'),           # Ctrl-K
    ('abcdef\x02\x02\x15\r',                  'ef'),            # Ctrl-U
    ('ls foo  bar\x17\r',                     'ls foo  '),      # Ctrl-W: a word
    ('ls foo  \x17\r',                        'ls '),           # blanks, then the word
    ('ls foo\x02\x02\x17\r',                  'ls oo'),         # only before the cursor
    ('abc\x0c\r',                             'abc'),           # Ctrl-L
    # ignored keys: insert, page up/down, Ctrl-Z, Ctrl-\, Ctrl-G, Ctrl-T, ESC ESC
    ('a' + ESC + '[2~b' + ESC + '[5~' + ESC + '[6~\x1a\x1c\x07\x14c\r', 'abc'),
    # unknown or over-long sequences: ESC is dropped, the rest is text
    ('a' + ESC + '[Z\r',                      'a[Z'),
    ('a' + ESC + '[9~\r',                     'a[9~'),
    (ESC + '[1;5A\r',                         '[1;5A'),
    (ESC + 'x\r',                             'x'),
    (ESC + ESC + '[A\r',                      ''),
    ('\xe9t\xe9\r',                           '\xe9t\xe9'),     # bytes above 127 are text
] + [('abc' + k + 'X\r', 'Xabc') for k in HOME_KEYS] \
  + [('abc\x01' + k + 'X\r', 'abcX') for k in END_KEYS] \
  + [('abc' + k + k + 'X\r', 'aXbc') for k in LEFT_KEYS] \
  + [('abc\x01' + k + 'X\r', 'aXbc') for k in RIGHT_KEYS]


def test_editing_keys(editor):
    e = editor(args=['-f', '4'])        # no history: ESC ESC [A only rings
    for keys, expected in EDIT_CASES:
        assert e.line(keys) == (len(expected) + 1, expected + '\n'), repr(keys)
    assert not e.screen().errors


def test_escape_split_over_time(editor):
    e = editor()
    # A sequence whose bytes arrive within the wait is still one key...
    e.send(ESC)
    time.sleep(0.01)
    assert e.line('[D' + 'X\r') == (2, 'X\n')
    # ...one cut short by a pause is ESC and text.
    e.send('ab' + ESC + '[')
    time.sleep(0.3)
    assert e.line('1\r') == (5, 'ab[1\n')


def test_ctrl_c_and_ctrl_d(editor):
    e = editor()
    assert e.line('abc\x03') == (0, '')
    assert e.line('x\r') == (2, 'x\n')
    assert e.line('\x04') == (-1, '')
    e.child.expect(pexpect.EOF)
    rows = e.screen().lines()
    assert rows == ['> abc', '> x', '>']


LIMIT_CASES = [
    # buffer size, characters typed, characters kept
    (4096, 1100, 1022),
    (1024, 1022, 1022),
    (10, 20, 8),
    (3, 5, 1),
    (2, 5, 0),
]


@pytest.mark.parametrize('size,typed,kept', LIMIT_CASES)
def test_line_limit(editor, size, typed, kept):
    e = editor(args=['-s', size])
    assert e.line('a' * typed + '\r') == (kept + 1, 'a' * kept + '\n')
    # The full line still takes editing keys.
    if kept > 2:
        assert e.line('b' * typed + '\x01\x04' + '\r') == (kept, 'b' * (kept - 1) + '\n')


ALPHABET = 'abcdefghijklmnopqrstuvwxy'
WRAP_CASES = [
    # width, keys, line, screen rows
    (10, ALPHABET + '\r', ALPHABET,
     ['> abcdefgh', 'ijklmnopqr', 'stuvwxy']),
    (10, ALPHABET + '\x01X\r', 'X' + ALPHABET,
     ['> Xabcdefg', 'hijklmnopq', 'rstuvwxy']),
    (10, ALPHABET + '\x01\x04\x04\x04\r', ALPHABET[3:],
     ['> defghijk', 'lmnopqrstu', 'vwxy']),
    (10, ALPHABET + '\x02' * 12 + '\x7f' * 3 + '\r', 'abcdefghij' + 'nopqrstuvwxy',
     ['> abcdefgh', 'ijnopqrstu', 'vwxy']),
    (10, ALPHABET + '\x02' * 20 + '\x0b\r', 'abcde', ['> abcde']),
    (10, ALPHABET + '\x02' * 3 + '\x17\r', 'wxy', ['> wxy']),
    (10, ALPHABET + '\x02' * 20 + '\x15\r', ALPHABET[5:],
     ['> fghijklm', 'nopqrstuvw', 'xy']),
    # the row fills exactly: the cursor sits on the next row
    (10, 'abcdefgh\x7f\r', 'abcdefg', ['> abcdefg']),
    (10, 'abcdefgh\x02\x02Z\r', 'abcdefZgh', ['> abcdefZg', 'h']),
    (10, 'abcdefghij\x01\x05k\r', 'abcdefghijk', ['> abcdefgh', 'ijk']),
    # the smallest width that wraps, and a very wide one
    (2, 'abc\x01X\r', 'Xabc', ['>', 'Xa', 'bc']),
    (1000, 'q' * 1010 + '\x01Z\r', 'Z' + 'q' * 1010, ['> Z' + 'q' * 997, 'q' * 13]),
]


@pytest.mark.parametrize('width,keys,line,rows', WRAP_CASES)
def test_wrapped_lines(editor, width, keys, line, rows):
    e = editor(width)
    assert e.line(keys) == (len(line) + 1, line + '\n')
    screen = e.screen()
    assert screen.lines() == rows
    assert not screen.errors and not screen.margin_wraps


def test_moves_across_rows_go_up_and_right(editor):
    e = editor(10)
    e.line(ALPHABET + '\x01\r')
    # 27 columns put the cursor on row 2, column 7; home is row 0, column 2.
    assert b'\r\x1b[2A\x1b[2C' in e.raw
    e = editor(10)
    e.line('abcdefg ijklmnopqrstu\x17\r')
    # Ctrl-W goes back to position 8, column 0 of row 1: no "ESC[0C", which
    # moves one column anyway
    assert b'\r\x1b[1A' in e.raw and b'\x1b[0C' not in e.raw


def test_long_prompt(editor):
    e = editor(10, args=['-p', 'abcdefghijkl$ '])
    assert e.line('xy\x01Z\r') == (4, 'Zxy\n')
    assert e.screen().lines() == ['abcdefghij', 'kl$ Zxy']
    e = editor(10, args=['-p', 'first\n$ '])
    assert e.line('ab\x0cc\r') == (4, 'abc\n')
    assert e.screen().lines()[0] == '$ abc'          # Ctrl-L redraws the last line only


def test_width_one_is_taken_as_eighty(editor):
    # A width below 2 means an unknown size: the editor works on 80 columns.
    e = editor(1)
    assert e.line('abcdef\x01X\r') == (8, 'Xabcdef\n')
    assert not re.search(rb'\x1b\[\d*A', e.raw)           # no row moves at 80 columns


def test_window_size_change(editor):
    e = editor(80)
    e.send('abcdefghijklmnopqrstuvwxyz0123')
    time.sleep(0.3)
    e.child.setwinsize(40, 10)
    time.sleep(0.3)
    assert e.line('X\r') == (32, 'abcdefghijklmnopqrstuvwxyz0123X\n')
    # The redraw goes up as many rows as the line takes at the new width
    # (32 columns: 3 rows) and writes it wrapped at 10.
    cut = e.raw.rfind(b'\x1b[3A')
    assert cut >= 0, e.raw
    screen = Screen(10, row=3).feed(e.raw[cut:])
    assert screen.lines()[:4] == ['> abcdefgh', 'ijklmnopqr', 'stuvwxyz01', '23X']
    assert not screen.errors


HISTORY_STEPS = [
    # keys, line returned
    ('one\r',              'one'),
    ('two\r',              'two'),
    ('\x10\r',             'two'),      # up: the newest
    ('\x10\x10\r',         'one'),      # "two" was not stored twice
    (ESC + '[A\r',         'one'),
    ('\x10\x10\r',         'two'),      # one, two, one: two ups give "two"
    ('new\x10\x0e\r',      'new'),      # down again shows the line being typed
    ('\x10\x0e\r',         ''),
    ('\x10' + ESC + '[B' + ESC + 'OA\r', 'new'),
    ('abc\x03',            None),       # Ctrl-C: nothing stored
    ('\x10\r',             'new'),
]


def test_history(editor):
    e = editor()
    for keys, expected in HISTORY_STEPS:
        n, line = e.line(keys)
        if expected is None:
            assert n == 0
        else:
            assert (n, line) == (len(expected) + 1, expected + '\n'), repr(keys)


def test_history_keeps_thirty_lines(editor):
    e = editor()
    for i in range(1, 32):
        e.line('line%d\r' % i)
    bells = e.raw.count(b'\x07')
    # 30 ups reach the oldest kept line; the 31st rings the bell.
    assert e.line('\x10' * 30 + '\r') == (6, 'line2\n')
    assert e.raw.count(b'\x07') == bells
    # "line2" went in again as the newest, pushing itself out as the oldest
    assert e.line('\x10' * 31 + '\r') == (6, 'line3\n')
    assert e.raw.count(b'\x07') == bells + 1
    # down past the newest rings too
    assert e.line('\x0e\r') == (1, '\n')
    assert e.raw.count(b'\x07') == bells + 2


def test_history_of_long_lines(editor):
    e = editor(37)
    lines = [chr(ord('a') + i % 26) * 1000 + str(i) for i in range(32)]
    for text in lines:
        assert e.line(text + '\r')[0] == len(text) + 1
    # browse all the way up and down over lines of 28 rows each
    assert e.line('\x10' * 31 + '\x0e' * 5 + 'Z\r') == (len(lines[7]) + 2, lines[7] + 'Z\n')
    screen = e.screen()
    assert not screen.errors
    assert ''.join(screen.lines()[-28:]) == '> ' + lines[7] + 'Z'


def test_history_off(editor):
    e = editor(args=['-f', '4'])
    e.line('one\r')
    assert e.line('\x10\r') == (1, '\n')
    assert b'\x07' in e.raw


# ---- completion

def make_tree(root, names):
    for name in names:
        path = os.path.join(root, name)
        if name.endswith('/'):
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w'):
                pass


@pytest.fixture
def tree(tmp_path):
    make_tree(str(tmp_path), [
        'bin/echo', 'bin/ed', 'bin/env', 'bin/true', 'bin2/tr', 'bin2/echo',
        'docs/', 'dog', 'doom/', 'foobar1', 'foobar2', 'my file', 'a&b', 'x?y',
        'sub/file.txt', 'sub/deep/', '.hidden', 'bad\nname', '~tilde', 'q;(1)',
    ])
    os.symlink('nowhere', str(tmp_path / 'dangling'))
    return tmp_path


COMPLETION_CASES = [
    # keys                      line returned            bell
    ('ec\t\r',                  'echo ',                 False),  # the only command
    ('tr\t\r',                  'tr',                    True),   # tr, true: their prefix
    ('t\t\r',                   'tr',                    True),
    ('zz\t\r',                  'zz',                    True),   # nothing
    ('cd do\t\r',               'cd do',                 True),   # docs/ doom/ only
    ('cd doc\t\r',              'cd docs/',              False),
    ('cat do\t\r',              'cat do',                True),   # dog too
    ('cat dog\t\r',             'cat dog ',              False),
    ('cat foo\t\r',             'cat foobar',            True),
    ('cat sub/fi\t\r',          'cat sub/file.txt ',     False),  # within a directory
    ('cat sub//fi\t\r',         'cat sub/file.txt ',     False),
    ('cat sub/d\t\r',           'cat sub/deep/',         False),
    ('cat my\t\r',              'cat my\\ file ',        False),  # escaped
    ('cat "my f\t\r',           'cat my\\ file ',        False),  # quotes give way
    ("cat 'my\t\r",             'cat my\\ file ',        False),
    ('cat my\\ \t\r',           'cat my\\ file ',        False),
    ('cat a\t\r',               'cat a\\&b ',            False),
    ('cat x\t\r',               'cat x\\?y ',            False),
    ('cat q\t\r',               'cat q\\;\\(1\\) ',      False),
    ('cat ~\t\r',               'cat \\~tilde ',         False),
    ('cat .h\t\r',              'cat .hidden ',          False),
    ('cat dan\t\r',             'cat dangling ',         False),  # dangling link
    ('cat ba\t\r',              'cat bad',               True),   # stops at the line feed
    ('cat <fo\t\r',             'cat <foobar',           True),
    ('echo x; ec\t\r',          'echo x; echo ',         False),  # after a separator
    ('true && ec\t\r',          'true && echo ',         False),
    ('ls | ec\t\r',             'ls | echo ',            False),
    ('ls >&do\t\r',             'ls >&do',               True),   # a redirection, not &
    ('echo `ec\t\r',            'echo `echo ',           False),
    ('echo `ls` do\t\r',        'echo `ls` do',          True),
    ('(ec\t\r',                 '(echo ',                False),
    ('echo $(ec\t\r',           'echo $(echo ',          False),
    ('{ ec\t\r',                '{ echo ',               False),
    ('(cd x) do\t\r',           '(cd x) do',             True),   # a command after the group
    ('ls ec\t\r',               'ls ec',                 True),   # not a command word
    ('tc\x02\t\r',              'trc',                   True),   # only before the cursor
    ('cat foo\tX\r',            'cat foobarX',           True),
]


@pytest.mark.parametrize('keys,line,bell', COMPLETION_CASES)
def test_completion(editor, tree, keys, line, bell):
    e = editor(args=['-P', '%s/bin:%s/bin2' % (tree, tree)], cwd=str(tree))
    assert e.line(keys) == (len(line) + 1, line + '\n')
    assert (b'\x07' in e.raw) == bell


def test_completion_listing(editor, tree):
    e = editor(40, args=['-P', '%s/bin' % tree], cwd=str(tree))
    assert e.line('e\t\t\r') == (2, 'e\n')
    rows = e.screen().lines()
    assert rows == ['> e', 'echo  ed    env', '> e']
    e = editor(40, args=['-P', '%s/bin' % tree], cwd=str(tree))
    assert e.line('cat \t\tx\r') == (6, 'cat x\n')
    # 15 names, 8 long at most: columns 10 wide, 4 to a row, filled
    # downwards; no dot names, control characters shown as "?"
    assert e.screen().lines() == [
        '> cat',
        'a&b       dangling  foobar1   sub/',
        'bad?name  docs/     foobar2   x?y',
        'bin/      dog       my file   ~tilde',
        'bin2/     doom/     q;(1)',
        '> cat x',
    ]


def test_completion_listing_then_typing_goes_on(editor, tree):
    e = editor(args=['-P', '%s/bin' % tree], cwd=str(tree))
    assert e.line('cat foo\t\t1\r') == (12, 'cat foobar1\n')
    rows = e.screen().lines()
    assert rows == ['> cat foobar', 'foobar1  foobar2', '> cat foobar1']


def test_completion_path_from_environment(editor, tree):
    e = editor(args=['-f', '5'], env={'PATH': '%s/bin2:%s/bin' % (tree, tree)}, cwd=str(tree))
    assert e.line('tru\t\r') == (6, 'true \n')
    e = editor(args=['-f', '5'], env={'PATH': ''}, cwd=str(tree))
    assert e.line('foobar\t\t\r') == (7, 'foobar\n')
    assert 'foobar1  foobar2' in e.screen().lines()


def test_completion_off(editor, tree):
    e = editor(args=['-f', '1'], cwd=str(tree))
    assert e.line('ec\tx\r') == (4, 'ecx\n')


def test_completion_that_would_not_fit(editor, tree):
    e = editor(args=['-s', '12', '-P', str(tree / 'bin')], cwd=str(tree))
    assert e.line('cat foo\t\r') == (11, 'cat foobar\n')
    assert e.line('cat sub/f\t\r') == (10, 'cat sub/f\n')


def test_completion_in_ten_thousand_names(editor, tmp_path):
    big = tmp_path / 'big'
    big.mkdir()
    for i in range(10000):
        (big / ('f%05d' % i)).touch()
    (big / 'ctl\x1b[2Jname').touch()
    e = editor(args=['-P', str(big)], cwd=str(big))
    assert e.line('cat f\t\r') == (7, 'cat f0\n')
    assert e.line('cat f012\t\t\r') == (9, 'cat f012\n')
    rows = e.screen().lines()
    assert rows[-1] == '> cat f012'
    listed = ' '.join(rows[2:-1]).split()
    assert listed[:3] == ['f01200', 'f01210', 'f01220'] and len(listed) == 100
    assert e.line('cat f01234\t\r') == (12, 'cat f01234 \n')
    assert e.line('cat c\t\r') == (8, 'cat ctl\n')
    e.line('cat \t\t\x15\r')           # the whole listing
    screen = e.screen()
    assert not screen.errors
    assert b'\x1b[2J' not in e.raw
    assert any('ctl?[2Jname' in r for r in screen.lines())


# ---- the terminal's settings and signals

def shell_around(command):
    """A bash that prints the terminal settings before and after COMMAND."""
    return ['-c', 'stty -g; %s; echo "<status $?>"; stty -g' % command]


STTY = rb'([0-9a-f]+(?::[0-9a-f]+){8,})\r\n'


def settings_before(child):
    child.expect(STTY)
    return child.match.group(1)


def settings_after(child):
    child.expect(rb'<status (\d+)>\r\n' + STTY)
    return child.match.group(2), int(child.match.group(1))


def test_settings_restored_after_end_of_input():
    child = pexpect.spawn('/bin/bash', shell_around(DRIVER), env=ENV, timeout=20)
    before = settings_before(child)
    child.expect(rb'> ')
    child.send('abc\r')
    child.expect(RESULT)
    child.expect(rb'> ')
    child.send('\x04')
    after, status = settings_after(child)
    assert before == after and status == 0
    child.close(force=True)


@pytest.mark.parametrize('number', [signal.SIGTERM, signal.SIGHUP, signal.SIGINT])
def test_settings_restored_after_a_deadly_signal(number):
    child = pexpect.spawn('/bin/bash', shell_around(DRIVER + ' -v'), env=ENV, timeout=20)
    before = settings_before(child)
    child.expect(rb'<pid (\d+)>')
    pid = int(child.match.group(1))
    child.expect(rb'> ')
    child.send('ab')
    child.expect_exact(b'ab')           # echoed by the editor: the terminal is in its mode
    os.kill(pid, number)
    after, status = settings_after(child)
    assert status == 128 + number
    assert before == after
    child.close(force=True)


def test_signal_hook_cancels_the_line(editor):
    e = editor(args=['-h', '-v'])
    e.child.expect(rb'<pid (\d+)>')
    pid = int(e.child.match.group(1))
    e.send('abc')
    time.sleep(0.1)
    os.kill(pid, signal.SIGUSR2)
    assert e.line('') == (0, '')
    assert e.line('x\r') == (2, 'x\n')
    # other signals that interrupt the wait do not end the line
    os.kill(pid, signal.SIGWINCH)
    assert e.line('y\r') == (2, 'y\n')


def test_signal_hook_stops_the_line_and_the_next_read_resumes_it(editor):
    e = editor(args=['-h', '-v'], width=10)
    e.child.expect(rb'<pid (\d+)>')
    pid = int(e.child.match.group(1))
    e.send('abcdefghijkl\x02\x02\x02')      # wrapped, the cursor moved back
    e.child.expect_exact(b'\x08\x08\x08')
    os.kill(pid, signal.SIGUSR1)
    assert e.line('') == (-2, 'abcdefghijkl')
    start = e.raw
    assert e.line('X\r') == (14, 'abcdefghiXjkl\n')
    assert e.screen(start=start).lines()[-2:] == ['> abcdefgh', 'iXjkl']


def test_plain_reading_without_echo():
    child = pexpect.spawn('/bin/bash', ['-c', 'stty -echo; %s' % DRIVER], env=ENV, timeout=20)
    child.expect(rb'> ')
    child.send('ab\x7fc\r')             # the terminal's own line editing
    child.expect(RESULT)
    assert child.match.group(0) == b'<3|ac\\x0a>\r\n'
    child.send('\x04')
    child.expect(rb'<-1\|>')
    child.close(force=True)


def test_plain_reading_takes_no_more_than_the_line():
    out = subprocess.run(['/bin/bash', '-c', 'printf "one\\ntwo\\nthree" | { %s -n 1; cat; }' % DRIVER],
                         stdout=subprocess.PIPE, env=ENV, timeout=20).stdout
    assert out == b'> <4|one\\x0a>\ntwo\nthree'
    out = subprocess.run([DRIVER], input=b'last', stdout=subprocess.PIPE, env=ENV, timeout=20).stdout
    assert out == b'> <4|last>\n> <-1|>\n'


# ---- on a real terminal emulator

TMUX_STEPS = [
    # keys (hex bytes), rows shown, cursor (column, row)
    (ALPHABET.encode().hex(),  ['> abcdefgh', 'ijklmnopqr', 'stuvwxy'],   (7, 2)),
    ('0158',                   ['> Xabcdefg', 'hijklmnopq', 'rstuvwxy'],  (3, 0)),
    ('05',                     ['> Xabcdefg', 'hijklmnopq', 'rstuvwxy'],  (8, 2)),
    ('7f' * 10,                ['> Xabcdefg', 'hijklmno'],                (8, 1)),
    ('02' * 7 + '1b5b337e',    ['> Xabcdefg', 'hjklmno'],                 (1, 1)),
    ('0b',                     ['> Xabcdefg', 'h'],                       (1, 1)),
    ('7f' * 2 + '1b5b44',      ['> Xabcdef'],                             (8, 0)),
    ('0c',                     ['> Xabcdef'],                             (8, 0)),
    ('15',                     ['> f'],                                   (2, 0)),
]


def test_screen_on_tmux(tmp_path):
    """The same editing seen through tmux, a terminal emulator of its own,
    after each step and not only once the line is done."""
    if not shutil.which('tmux'):
        pytest.skip('no tmux')
    sock = str(tmp_path / 'tmux')
    tmux = ['tmux', '-S', sock, '-f', '/dev/null']
    env = dict(ENV)
    subprocess.run(tmux + ['new-session', '-d', '-x', '10', '-y', '12', DRIVER], env=env,
                   check=True, timeout=20)
    try:
        def shown():
            rows = subprocess.run(tmux + ['capture-pane', '-p'], stdout=subprocess.PIPE,
                                  timeout=20).stdout.decode().split('\n')
            rows = [r.rstrip() for r in rows]
            while rows and not rows[-1]:
                rows.pop()
            where = subprocess.run(tmux + ['display', '-p', '#{cursor_x},#{cursor_y}'],
                                   stdout=subprocess.PIPE, timeout=20).stdout.decode()
            return rows, tuple(int(n) for n in where.split(','))

        def settle(expected):
            end = time.monotonic() + 10
            while True:
                now = shown()
                if now == expected or time.monotonic() > end:
                    return now
                time.sleep(0.05)
        assert settle((['>'], (2, 0))) == (['>'], (2, 0))
        for keys, rows, cursor in TMUX_STEPS:
            subprocess.run(tmux + ['send-keys', '-H'] + [keys[i:i + 2] for i in range(0, len(keys), 2)],
                           check=True, timeout=20)
            assert settle((rows, cursor)) == (rows, cursor), keys
    finally:
        subprocess.run(tmux + ['kill-server'], timeout=20)
