"""Shell lexer and parser: tokens, keywords, quoting, here-documents and
the fixed syntax-error texts (status 2)."""
import pytest

from shell_helpers import has_arith, sh, sh_file

CASES = [
    # script                                   stdout                status
    ('echo a; echo b',                          'a\nb\n',             0),
    ('echo a #comment\necho b',                 'a\nb\n',             0),
    ('echo a\\\nb',                             'ab\n',               0),
    ("echo 'a  b' \"c  d\" e\\ f",              'a  b c  d e f\n',    0),
    ('echo "a\\$b\\`c\\\\d\\e"',                'a$b`c\\d\\e\n',      0),
    ("echo $'a\\tb\\x41\\101\\'q\\z'",          "a\tbAA'q\\z\n",      0),
    ('set -- 1 2 3 4 5 6 7 8 9 10; echo $10',   '10\n',               0),
    ('echo 1234567890>x; cat x',                '1234567890\n',       0),
    ('a=1 b=2 env | grep -c "^[ab]="',          '2\n',                0),
    ('f() ( echo x ); f',                       'x\n',                0),
    ('[[ -n x && -n y ]] && echo ok',           'ok\n',               0),
    ('[[ -z x || -n y ]] && echo ok',           'ok\n',               0),
    ('echo if then fi',                         'if then fi\n',       0),
    ('"if" 2>/dev/null; echo $?',               '127\n',              0),
    ('{ echo a; echo b; } | wc -l',             '2\n',                0),
    ('case x in (x) echo paren;; esac',         'paren\n',            0),
    ('case x in y) ;; x) echo last; esac',      'last\n',             0),
    ('for i do echo $i; done',                  '',                   0),
    ('for i in a b; do echo $i; done',          'a\nb\n',             0),
    ('echo a &> f; cat f',                      'a\n',                0),
    ('! true; echo $?',                         '1\n',                0),
    ('echo `echo \\`echo nested\\``',           'nested\n',           0),
    ('echo "$(echo "in quotes")"',              'in quotes\n',        0),
    ('x=$(case a in a) echo yes;; esac); echo $x', 'yes\n',           0),
]


@pytest.mark.parametrize('script,stdout,status', CASES)
def test_parse_and_run(tmp_path, script, stdout, status):
    r = sh(script, cwd=tmp_path)
    assert (r.out, r.err, r.rc) == (stdout, '', status)


ERRORS = [
    ('if then',                     'syntax error: unexpected "then"'),
    ('if true; fi',                 'syntax error: unexpected "fi" (expecting "then")'),
    ('echo a |',                    'syntax error: unexpected end of file'),
    ('while true; do',              'syntax error: unexpected end of file (expecting "done")'),
    ('( echo a',                    'syntax error: unexpected end of file (expecting ")")'),
    ('case x in a) echo',           'syntax error: unexpected end of file (expecting ";;")'),
    ('echo )',                      'syntax error: unexpected ")"'),
    ('for 1 in a; do :; done',      'syntax error: bad for loop variable'),
    ('for "i" in a; do :; done',    'syntax error: bad for loop variable'),
    ('1a() { :; }',                 'syntax error: bad function name'),
    ('export() { :; }',             'syntax error: bad function name'),
    ('echo "abc',                   'syntax error: unterminated quoted string'),
    ("echo 'abc",                   'syntax error: unterminated quoted string'),
    ('echo ${x',                    "syntax error: missing '}'"),
    ('echo ${x-abc',                "syntax error: missing '}'"),
    ('echo ${x!y}',                 'syntax error: bad substitution'),
    ('echo ${%}',                   'syntax error: bad substitution'),
    ('echo `echo a',                'syntax error: EOF in backquote substitution'),
    ('cat <<$x\nabc\n$x',           'syntax error: illegal eof marker for << redirection'),
    ('cat <<' + 'E' * 80 + '\n',    'syntax error: illegal eof marker for << redirection'),
    ('echo a >',                    'syntax error: unexpected end of file'),
    ('echo a > ;',                  'syntax error: unexpected ";"'),
    ('echo >&""',                   'syntax error: bad fd number'),
]


@pytest.mark.parametrize('script,message', ERRORS)
def test_syntax_errors(script, message):
    r = sh(script)
    assert (r.out, r.err, r.rc) == ('', 'sh: ' + message + '\n', 2)


# The build option -DVARNELT_SHELL_ARITH=ON replaces the refusal
# (tests/test_sh_arith.py covers that build).
@pytest.mark.skipif(has_arith(), reason='built with arithmetic expansion')
@pytest.mark.parametrize('script', ['echo $((1+2))', 'echo $(( echo x ) )', 'echo "$((1))"'])
def test_arithmetic_refused(script):
    r = sh(script)
    assert (r.out, r.err, r.rc) == ('', 'sh: syntax error: you disabled math support for '
                                        '$((arith)) syntax\n', 2)


def test_error_line_number_in_script(tmp_path):
    r = sh_file('echo one\n\nif then\necho never\n', tmp_path / 's')
    assert (r.out, r.rc) == ('one\n', 2)
    assert r.err == 'sh: %s: line 3: syntax error: unexpected "then"\n' % (tmp_path / 's')


def test_line_numbers_count_continuations_and_quotes(tmp_path):
    script = 'echo a \\\nb\necho "x\ny"\ncd /nonexistent-dir\n'
    r = sh_file(script, tmp_path / 's')
    assert r.out == 'a b\nx\ny\n'
    assert r.err == 'sh: cd: line 5: can\'t cd to /nonexistent-dir\n'


HEREDOCS = [
    ('cat <<E\na $x\nE',                         'a 1\n'),
    ("cat <<'E'\na $x\nE",                       'a $x\n'),
    ('cat <<"E"\na $x `x`\nE',                   'a $x `x`\n'),
    ('cat <<\\E\na $x\nE',                       'a $x\n'),
    ('cat <<E\n"q" \'s\' \\$x \\\\ \\a\nE',      '"q" \'s\' $x \\ \\a\n'),
    ('cat <<E\nE \nE',                           'E \n'),
    ('cat <<-E\n\t\tin\n\tE',                    'in\n'),
    ('cat <<E\nno end',                          'no end\n'),
    ('cat <<A; cat <<B\na\nA\nb\nB',             'a\nb\n'),
    ('cat <<E | tr a b\naaa\nE',                 'bbb\n'),
    ('cat <<E\n$(echo sub) ${x}\nE',             'sub 1\n'),
    ('cat <<E\nline\\\ncontinued\nE',            'linecontinued\n'),
]


@pytest.mark.parametrize('script,stdout', HEREDOCS)
def test_heredocs(script, stdout):
    r = sh('x=1\n' + script)
    assert (r.out, r.err, r.rc) == (stdout, '', 0)


@pytest.mark.parametrize('quote', ['', "'"])
def test_big_heredoc_arrives_complete(quote):
    body = ''.join('line %05d $HOME\n' % i for i in range(3000))
    r = sh('cat <<%sEND%s\n%sEND\n' % (quote, quote, body), env={'HOME': '/h'})
    expected = body if quote else body.replace('$HOME', '/h')
    assert (r.out, r.err, r.rc) == (expected, '', 0)


def test_nul_bytes_in_script_are_dropped(tmp_path):
    path = tmp_path / 's'
    path.write_bytes(b'echo a\0b\n')
    r = sh_file(path.read_text(encoding='latin-1'), path)
    assert (r.out, r.rc) == ('ab\n', 0)


@pytest.mark.parametrize('text', [
    '(' * 100000 + 'echo x' + ')' * 100000,
    'if true; then ' * 100000,
    'echo ' + '${x-' * 50000,
    '$(' * 50000,
    'f() { f; }; f',
])
def test_deep_nesting_is_an_error_not_a_crash(tmp_path, text):
    r = sh_file(text + '\n', tmp_path / 's')
    assert r.rc == 2
    assert 'recursion too deep' in r.err or 'syntax error' in r.err


def test_long_word(tmp_path):
    r = sh_file('x=' + 'a' * 1000000 + '; echo ${#x}\n', tmp_path / 's')
    assert (r.out, r.rc) == ('1000000\n', 0)
