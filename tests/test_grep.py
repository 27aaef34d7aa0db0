"""grep: selection, output formats, pattern sources, recursion and statuses."""
import os
import re
import subprocess

import pytest

from conftest import UNPRIVILEGED, root_only

FILES = {
    'a': 'one\ntwo\nthree\nfour two\n',
    'b': 'alpha\ntwo\n',
    'c': 'x two two\ntwo\ntwo\n',
    'tail': 'first\nlast two',          # no line feed at the end
    'empty': '',
    'pats': 'thr\nalp\n',
    'nopats': '',
}


@pytest.fixture
def files(tmp_path):
    for name, text in FILES.items():
        (tmp_path / name).write_text(text)
    return tmp_path


CASES = [
    # args                           stdin        stdout                                   status
    (['two', 'a'],                   '',          'two\nfour two\n',                       0),
    (['two', 'a', 'b'],              '',          'a:two\na:four two\nb:two\n',            0),
    (['-h', 'two', 'a', 'b'],        '',          'two\nfour two\ntwo\n',                  0),
    (['-H', 'two', 'a'],             '',          'a:two\na:four two\n',                   0),
    (['-h', '-H', 'two', 'a'],       '',          'a:two\na:four two\n',                   0),
    (['-H', '-h', 'two', 'a'],       '',          'two\nfour two\n',                       0),
    (['-n', 'two', 'a'],             '',          '2:two\n4:four two\n',                   0),
    (['-nH', 'o', 'b'],              '',          'b:2:two\n',                             0),
    (['-v', 'two', 'a'],             '',          'one\nthree\n',                          0),
    (['-vn', 't', 'a'],              '',          '1:one\n',                               0),
    (['-c', 'two', 'a', 'b', 'empty'], '',        'a:2\nb:1\nempty:0\n',                   0),
    (['-cv', 'two', 'a'],            '',          '2\n',                                   0),
    (['-cn', 'two', 'a'],            '',          '2\n',                                   0),
    (['-c', '-m', '2', 'two', 'c'],  '',          '2\n',                                   0),
    (['-m', '1', 'two', 'a', 'c'],   '',          'a:two\nc:x two two\n',                  0),
    (['-m', '1', '-v', 'two', 'a'],  '',          'one\n',                                 0),
    # -m 0 reads nothing: no line is selected.
    (['-m', '0', 'two', 'a'],        '',          '',                                      1),
    (['-c', '-m', '0', 'two', 'a'],  '',          '0\n',                                   1),
    (['-l', 'two', 'a', 'b', 'empty'], '',        'a\nb\n',                                0),
    (['-L', 'two', 'a', 'b', 'empty'], '',        'empty\n',                               0),
    (['-L', 'zzz', 'a'],             '',          'a\n',                                   1),
    (['-ln', 'two', 'a'],            '',          'a\n',                                   0),
    (['-q', 'two', 'a'],             '',          '',                                      0),
    (['-q', 'zzz', 'a'],             '',          '',                                      1),
    (['-qc', 'zzz', 'a'],            '',          '',                                      1),
    (['-qL', 'zzz', 'a'],            '',          '',                                      1),
    (['two', 'empty'],               '',          '',                                      1),
    (['-F', 't.o', 'a'],             '',          '',                                      1),
    (['t.o', 'a'],                   '',          'two\nfour two\n',                       0),
    (['-F', '-i', 'TWO', 'a'],       '',          '',                                      1),
    (['-i', 'TWO', 'a'],             '',          'two\nfour two\n',                       0),
    (['-F', 'two', 'a'],             '',          'two\nfour two\n',                       0),
    # -o: every match on its own line; -F prints the pattern once per line.
    (['-o', 'two', 'c'],             '',          'two\ntwo\ntwo\ntwo\n',                  0),
    (['-on', 'tw.', 'c'],            '',          '1:two\n1:two\n2:two\n3:two\n',          0),
    (['-oF', 'two', 'c'],            '',          'two\ntwo\ntwo\n',                       0),
    (['-o', '^t', 'c'],              '',          't\nt\n',                                0),
    (['-o', 'x*', 'c'],              '',          'x\n',                                   0),
    (['-o', 'w*', 'a'],              '',          'w\nw\n',                                0),
    (['-o', '', 'a'],                '',          '',                                      0),
    # -o -v: only the prefixes of the selected lines.
    (['-ovn', 'two', 'a'],           '',          '1:\n3:\n',                              0),
    (['-ovF', 'two', 'a'],           '',          '',                                      0),
    (['-c', '-o', 'two', 'c'],       '',          '3\n',                                   0),
    # Pattern sources: -e in order, -f lines, the first operand otherwise.
    (['-e', 'one', '-e', 'alp', 'a', 'b'], '',    'a:one\nb:alpha\n',                      0),
    (['-e', 'one', 'a'],             '',          'one\n',                                 0),
    (['-f', 'pats', 'a', 'b'],       '',          'a:three\nb:alpha\n',                    0),
    (['-f', 'pats', '-e', 'one', 'a'], '',        'one\nthree\n',                          0),
    (['-f', '-', 'a'],               'one\nfour\n', 'one\nfour two\n',                     0),
    (['-f', 'nopats', 'a'],          '',          '',                                      1),
    (['-v', '-f', 'nopats', 'a'],    '',          'one\ntwo\nthree\nfour two\n',           0),
    (['-e', '', 'b'],                '',          'alpha\ntwo\n',                          0),
    # Standard input, and "-" among the operands.
    (['two'],                        'two\nx\n',  'two\n',                                 0),
    (['-H', 'two'],                  'two\n',     '(standard input):two\n',                0),
    (['two', '-', 'b'],              'two\n',     '(standard input):two\nb:two\n',         0),
    (['-c', 'x', '-'],               'x\nx\n',    '2\n',                                   0),
    (['-L', 'x'],                    'y\n',       '(standard input)\n',                    1),
    # A last line without a line feed gets one.
    (['two', 'tail'],                '',          'last two\n',                            0),
    (['-v', 'two', 'tail'],          '',          'first\n',                               0),
    (['-c', '', 'tail'],             '',          '2\n',                                   0),
]


@pytest.mark.parametrize('args,stdin,out,status', CASES)
def test_grep(files, run, args, stdin, out, status):
    r = run('grep', *args, input=stdin)
    assert (r.out, r.err, r.rc) == (out, '', status)


ERRORS = [
    # args                              stdout         message                                           status
    (['two', 'nofile', 'b'],            'b:two\n',     'grep: nofile: No such file or directory\n',      2),
    (['-s', 'two', 'nofile', 'b'],      'b:two\n',     '',                                               2),
    (['zzz', 'nofile', 'b'],            '',            'grep: nofile: No such file or directory\n',      2),
    (['-q', 'two', 'nofile', 'b'],      '',            'grep: nofile: No such file or directory\n',      0),
    (['-f', 'nofile', 'a'],             '',            'grep: nofile: No such file or directory\n',      2),
    # The reason after the pattern is the C library's own text (REGERROR).
    (['a\\(', 'a'],                     '',            "grep: bad regex 'a\\(': REGERROR\n",             2),
    (['-e', 'one', '-e', 'x\\{', 'a'],  'one\n',          "grep: bad regex 'x\\{': REGERROR\n",             2),
    (['-m', 'x', 'two', 'a'],           '',            "grep: invalid number 'x'\n",                     2),
    (['-k', 'a'],                       None,          None,                                             2),
    ([],                                None,          None,                                             2),
    (['-e'],                            None,          None,                                             2),
    (['two', '.'],                      '',            'grep: .: Is a directory\n',                      2),
]


def regerror_as_placeholder(err):
    """The bad-regex line with the C library's reason (one line of text, not
    empty) replaced by REGERROR; any other text unchanged."""
    return re.sub(r"^(grep: bad regex '.*': )[^\n]+\n$", r'\1REGERROR\n', err, flags=re.S)


@pytest.mark.parametrize('args,out,err,status', ERRORS)
def test_grep_errors(files, run, args, out, err, status):
    r = run('grep', *args)
    assert r.rc == status
    if out is None:
        assert 'Usage: grep' in r.err and r.out == ''
    else:
        assert (r.out, regerror_as_placeholder(r.err)) == (out, err)


# Patterns are compiled when first used: a bad one that no line reaches is
# never compiled, and neither is any pattern for an empty input.
@pytest.mark.parametrize('args,status', [
    (['-e', 'two', '-e', 'x\\(', 'c'], 0),
    (['a\\(', 'empty'], 1),
    (['-e', 'o', '-e', 'x\\(', 'empty'], 1),
])
def test_grep_lazy_compile(files, run, args, status):
    r = run('grep', *args)
    assert (r.err, r.rc) == ('', status)


def test_grep_bad_regex_after_matches_in_a_file(files, run):
    # The second pattern is reached on the first line that lacks an 'e'.
    r = run('grep', '-e', 'e', '-e', 'x\\(', 'a')
    assert (r.out, regerror_as_placeholder(r.err), r.rc) == \
        ('one\n', "grep: bad regex 'x\\(': REGERROR\n", 2)


# Basic regular expressions against the system's grep: the literal
# pre-filter must give the same lines as a plain regexec on every line.
DIFF_TEXT = ''.join(line + '\n' for line in [
    'abc', 'abbbc', 'ac', 'xyz', 'two words here', 'colour color colr', 'a.b a-b',
    '1[2 1x2', '*star', 'star*', 'the then other', 'ttw twt', 'aa aaa', '12345',
    'foo four fur', 'tabs\there', '', 'a]b', 'zen ka zen kazen', 'x$y', '^up', 'end$',
    'ab' * 40, 'mixed CASE Case', 'ttwt tw tt',
])
DIFF_PATTERNS = [
    'abc', 'ab*c', 'b\\+c', 'colou\\?r', 'a\\.b', '1\\[2', '*star', 'star\\*', '\\<the\\>',
    'a\\{2\\}', 'a\\{3,\\}', '[0-9]\\+', '[]a]b', '[^a-z ]', '\\(t\\)w\\1', '\\(tw\\)*t',
    'ka.*zen', 'ab\\|xy', 'x$y', '\\^up', 'end\\$', '^$', 'o$', '^t', 'e.*e', 'case',
    '[[:digit:]][[:digit:]]', 'CAse', 'AB*C', 'fo\\{0,1\\}u', 'z\\(en\\)\\{2\\}', 'abab', '\\(ab\\)\\{40\\}',
    # -o goes on mid-line: a word start there is not the start of the text.
    '\\<t', '\\bt', '\\Bt', 't\\>', 'w\\b', '\\<[a-z_0-9]', 'e\\>\\|\\<t',
]
DIFF_OPTIONS = [[], ['-v'], ['-c'], ['-n'], ['-o'], ['-i'], ['-vc'], ['-on']]


@pytest.mark.parametrize('pattern', DIFF_PATTERNS)
def test_grep_against_system(tmp_path, run, pattern):
    (tmp_path / 'text').write_text(DIFF_TEXT)
    for options in DIFF_OPTIONS:
        args = options + ['-e', pattern, 'text']
        ours = run('grep', *args)
        theirs = subprocess.run(['/usr/bin/grep'] + args, cwd=tmp_path, capture_output=True,
                                env={'LC_ALL': 'C', 'PATH': '/usr/bin:/bin'})
        assert (ours.out_bytes, ours.rc) == (theirs.stdout, theirs.returncode), args


def test_grep_literal_search_when_the_text_changes(tmp_path, run):
    # The search picks its first byte from the start of the file; here that
    # byte ('R', absent at first) fills the rest, and lines that match in
    # some case lie on both sides of the change and across read blocks.
    import random
    rng = random.Random(3)
    head = ''.join('line %d of quiet text\n' % i for i in range(2000))
    body = []
    for i in range(60000):
        if i % 997 == 0:
            body.append(rng.choice(['ERROR', 'error', 'ErRoR', 'xERRORx']) + ' %d\n' % i)
        else:
            body.append('RRR' + 'R' * (i % 50) + 'ORR ERRO RROR\n')
    (tmp_path / 'log').write_text(head + 'ERROR early\n' + ''.join(body))
    for options in [['-F'], ['-c'], ['-n'], ['-ci'], ['-i'], ['-vc'], ['-c', '-e', 'E.ROR']]:
        args = options + (['ERROR'] if '-e' not in options else []) + ['log']
        ours = run('grep', *args)
        theirs = subprocess.run(['/usr/bin/grep'] + args, cwd=tmp_path, capture_output=True,
                                env={'LC_ALL': 'C', 'PATH': '/usr/bin:/bin'})
        assert (ours.out_bytes, ours.rc) == (theirs.stdout, theirs.returncode), args


def test_grep_long_lines(tmp_path, run):
    # Lines far longer than the read buffer, found by the literal search and
    # by the line-by-line one (two patterns).
    big = 'x' * (3 << 20)
    (tmp_path / 'long').write_text(big + 'needle\nshort\n' + big + '\nneedle at end')
    r = run('grep', '-c', 'needle', 'long')
    assert (r.out, r.rc) == ('2\n', 0)
    r = run('grep', '-n', '-e', 'needle', '-e', 'zzz', 'long')
    assert r.out == '1:' + big + 'needle\n4:needle at end\n'
    r = run('grep', '-vc', 'needle', 'long')
    assert r.out == '2\n'
    r = run('grep', '-o', 'x*needle', 'long')
    assert r.out == big + 'needle\nneedle\n'


def test_grep_binary_bytes(tmp_path, run):
    (tmp_path / 'bin').write_bytes(b'\x00\x01key\xff\n\x00\x00\nkey\x00tail\n')
    r = run('grep', '-F', 'key', 'bin')
    assert r.out_bytes == b'\x00\x01key\xff\nkey\x00tail\n'
    r = run('grep', '-cF', 'tail', 'bin')
    assert r.out == '1\n'
    # Text after a NUL byte is out of a regular expression's reach.
    r = run('grep', '-c', 'ta.l', 'bin')
    assert (r.out, r.rc) == ('0\n', 1)


def make_tree(root):
    (root / 'd' / 'sub').mkdir(parents=True)
    (root / 'd' / 'top').write_text('hit top\n')
    (root / 'd' / 'sub' / 'deep').write_text('miss\nhit deep\n')
    os.symlink('..', root / 'd' / 'sub' / 'loop')          # a loop through a link
    os.symlink('top', root / 'd' / 'link')                  # a link to a file is read
    os.symlink('missing', root / 'd' / 'dangling')
    os.mkfifo(root / 'd' / 'fifo')                          # never opened: it could block


def test_grep_recursive(tmp_path, run):
    make_tree(tmp_path)
    r = run('grep', '-r', 'hit', 'd')
    assert sorted(r.out.splitlines()) == ['d/link:hit top', 'd/sub/deep:hit deep', 'd/top:hit top']
    assert r.err == 'grep: d/dangling: No such file or directory\n'
    assert r.rc == 2
    r = run('grep', '-rsh', 'hit', 'd')
    assert (sorted(r.out.splitlines()), r.err, r.rc) == (['hit deep', 'hit top', 'hit top'], '', 2)
    os.unlink(tmp_path / 'd' / 'dangling')
    r = run('grep', '-rc', 'hit', 'd/sub')
    assert (r.out, r.rc) == ('d/sub/deep:1\n', 0)
    r = run('grep', '-rl', 'deep', 'd', 'd/top')
    assert (r.out, r.rc) == ('d/sub/deep\n', 0)
    # A link to a directory named as the operand is searched.
    os.symlink('d/sub', tmp_path / 'sublink')
    r = run('grep', '-r', 'hit', 'sublink')
    assert (r.out, r.rc) == ('sublink/deep:hit deep\n', 0)
    # Without -r a directory operand cannot be read.
    r = run('grep', 'hit', 'd', 'd/top')
    assert (r.out, r.err, r.rc) == ('d/top:hit top\n', 'grep: d: Is a directory\n', 2)


@root_only
def test_grep_unreadable(world_tmp, run):
    (world_tmp / 'secret').write_text('hit\n')
    os.chmod(world_tmp / 'secret', 0)
    (world_tmp / 'open').write_text('hit\n')
    os.chmod(world_tmp / 'open', 0o644)
    tree = world_tmp / 'tree'
    (tree / 'closed').mkdir(parents=True)
    (tree / 'ok').write_text('hit\n')
    os.chmod(tree / 'closed', 0)
    r = run('grep', 'hit', 'secret', 'open', prefix=UNPRIVILEGED, cwd=str(world_tmp))
    assert (r.out, r.err, r.rc) == ('open:hit\n', 'grep: secret: Permission denied\n', 2)
    r = run('grep', '-r', 'hit', 'tree', prefix=UNPRIVILEGED, cwd=str(world_tmp))
    assert (r.out, r.err, r.rc) == ('tree/ok:hit\n', 'grep: tree/closed: Permission denied\n', 2)
    r = run('grep', '-rq', 'hit', 'tree', prefix=UNPRIVILEGED, cwd=str(world_tmp))
    assert r.rc == 0


# A write error on standard output is an error, also when a long run of
# lines leaves in one piece past the stream's buffer.
@pytest.mark.parametrize('args', [['-v', 'zzz', 'nums'], ['-n', '1', 'nums'], ['-c', '1', 'nums']])
def test_grep_write_error(tmp_path, run, args):
    (tmp_path / 'nums').write_text(''.join('%d\n' % i for i in range(100000)))
    r = run('grep', *args, prefix=['/bin/sh', '-c', 'exec "$0" "$@" >/dev/full'])
    assert (r.err, r.rc) == ('grep: standard output: No space left on device\n', 2)
