"""The interactive shell's command line on a real pseudo-terminal: the
prompt, editing keys, history, Tab completion, Ctrl-C and Ctrl-D, and the
terminal's settings after the shell has gone.
"""
import os
import re

import pexpect
import pytest

from conftest import BINDIR, SANITIZER_MARKS

SH = os.path.join(BINDIR, 'sh')
ENV = {'PATH': '/usr/bin:/bin', 'LC_ALL': 'C', 'TZ': 'UTC', 'HOME': '/root', 'TERM': 'vt100',
       'PS1': 'sh> ', 'ASAN_OPTIONS': 'detect_leaks=0',
       'UBSAN_OPTIONS': 'halt_on_error=1:print_stacktrace=1'}


class Shell:
    def __init__(self, width=80, env=None, cwd=None, prompt=b'sh> '):
        full = dict(ENV)
        full.update(env or {})
        self.prompt = prompt
        self.child = pexpect.spawn(SH, ['-i'], env=full, cwd=cwd, dimensions=(40, width),
                                   timeout=20)
        self.child.delaybeforesend = None
        self.child.expect_exact(b'\r\n' + prompt)
        self.seen = self.child.before

    def type(self, keys):
        """Types KEYS at the prompt; returns what the terminal showed up to
        the next prompt at the start of a row (redraws repeat the prompt
        after a carriage return alone)."""
        self.child.send(keys)
        self.child.expect_exact(b'\r\n' + self.prompt)
        out = self.child.before
        self.seen += out
        for mark in SANITIZER_MARKS:
            assert mark not in out, out
        return out

    def runs(self, keys):
        """The command's output lines: what follows the line feed that ends
        the command line (one row: these command lines do not wrap)."""
        return [line.decode('latin-1') for line in self.type(keys).split(b'\r\n')[1:]]

    def close(self):
        self.child.close(force=True)


@pytest.fixture
def shell():
    made = []

    def make(*args, **kw):
        made.append(Shell(*args, **kw))
        return made[-1]
    yield make
    for s in made:
        s.close()


ESC = '\x1b'
EDITING_CASES = [
    # keys                                       output lines
    ('echo abc\x02\x02X\r',                       ['aXbc']),
    ('echo abc' + ESC + '[D' + ESC + '[DX\r',     ['aXbc']),
    ('xecho abc\x01\x04\r',                       ['abc']),
    ('xecho abc\x01' + ESC + '[3~\r',             ['abc']),
    ('echo one two\x17three\r',                   ['one three']),
    ('echo gone\x15echo kept\r',                  ['kept']),
    ('echo cut here\x02\x02\x02\x02\x0b\r',       ['cut']),
    ('echo abc\x7f\x7fZ\r',                       ['aZ']),
    ('echo a' + ESC + '[2~' + ESC + '[5~b\r',     ['ab']),           # ignored keys
    ('echo ' + ESC + '[Zq\r',                     ['[Zq']),          # an unknown sequence
    ('echo one; echo two\r',                      ['one', 'two']),
]


def test_editing(shell):
    s = shell()
    for keys, lines in EDITING_CASES:
        assert s.runs(keys) == lines, repr(keys)


def test_prompts(shell):
    s = shell(env={'PS1': 'my prompt: '}, prompt=b'my prompt: ')
    assert s.runs('echo x\r') == ['x']
    if os.geteuid() == 0:
        env = {k: v for k, v in ENV.items() if k != 'PS1'}
        child = pexpect.spawn(SH, ['-i'], env=env, timeout=20)
        child.expect_exact(b'\r\n# ')          # the banner, then root's prompt
        child.close(force=True)


def test_wrapped_command_line(shell):
    s = shell(width=20)
    word = 'abcdefghijklmnopqrstuvwxyz'
    # "sh> " and 36 characters fill two rows: the cursor is on the third
    out = s.type('echo ' + word + ' 1234' + '\x01' + '\x06' * 8 + 'X\r')
    assert out.split(b'\r\n')[-1] == b'abcX' + word[3:].encode() + b' 1234'
    assert b'\r\x1b[2A\x1b[4C' in out            # home: up two rows and right


def test_history(shell):
    s = shell()
    assert s.runs('echo first\r') == ['first']
    assert s.runs('echo second\r') == ['second']
    assert s.runs('\x10\r') == ['second']
    assert s.runs('\x10\x10\r') == ['first']
    assert s.runs(ESC + '[A' + ESC + '[A\x0e\r') == ['first']
    # a recalled line can be edited before it runs
    assert s.runs('\x10\x7f\x7f\x7f\x7f\x7fSECOND\r') == ['SECOND']


@pytest.fixture
def fixture_tree(tmp_path):
    bin_dir = tmp_path / 'bin'
    bin_dir.mkdir()
    prog = bin_dir / 'hello_there'
    prog.write_text('#!/bin/sh\necho greetings "$@"\n')
    prog.chmod(0o755)
    (tmp_path / 'subdir').mkdir()
    (tmp_path / 'subdir_file').write_text('')
    (tmp_path / 'notes with space.txt').write_text('noted\n')
    return tmp_path


COMPLETION_CASES = [
    # keys                           output lines
    ('hello_th\t\r',                  ['greetings']),
    ('hello_th\tto\\ you\r',          ['greetings to you']),
    ('cat notes\t\r',                 ['noted']),
    ('cd subd\t\r',                   []),
]


def test_completion(shell, fixture_tree):
    s = shell(env={'PATH': '%s/bin:/usr/bin:/bin' % fixture_tree}, cwd=str(fixture_tree))
    # the first Tab takes the common part, the second lists the names
    out = s.type('echo subd\t\t\r')
    assert out.startswith(b'echo subd\x07\rsh> echo subdir\x1b[J\r\n'
                          b'subdir/      subdir_file\r\n\rsh> echo subdir\x1b[J')
    assert out.endswith(b'\r\nsubdir')
    for keys, lines in COMPLETION_CASES:
        assert s.runs(keys) == lines, repr(keys)
    # "cd subd" went to the directory, not to the file
    assert s.runs('pwd\r') == [str(fixture_tree / 'subdir')]


def test_ctrl_c_gives_a_fresh_prompt(shell):
    s = shell()
    out = s.type('echo never\x03')
    assert out == b'echo never'
    assert s.runs('echo after\r') == ['after']
    assert b'never\r\n' not in s.seen.replace(b'echo never\r\n', b'')


def test_ctrl_d_ends_the_shell_and_restores_the_terminal():
    child = pexpect.spawn('/bin/bash', ['-c', 'stty -g; PS1="sh> " %s -i; echo "<status $?>"; stty -g' % SH],
                          env=ENV, timeout=20)
    child.delaybeforesend = None
    child.expect(rb'([0-9a-f]+(?::[0-9a-f]+){8,})\r\n')
    before = child.match.group(1)
    child.expect_exact(b'sh> ')
    child.send('false\r')
    child.expect_exact(b'sh> ')
    child.send('\x04')
    child.expect(rb'<status (\d+)>\r\n([0-9a-f]+(?::[0-9a-f]+){8,})\r\n')
    assert child.match.group(1) == b'1'            # the status of the last command
    assert child.match.group(2) == before
    child.close(force=True)
