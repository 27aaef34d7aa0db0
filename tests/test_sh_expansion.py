"""Word expansion: tilde, parameters and their operators, command
substitution, field splitting, pathname expansion, quote removal."""
import os

import pytest

from shell_helpers import sh

CASES = [
    # script                                                  stdout
    ('set --; for i in "$@"; do echo x; done; for i in "$*"; do echo "[$i]"; done', '[]\n'),
    ('set -- a "b c"; for i in "$@"; do echo "[$i]"; done',    '[a]\n[b c]\n'),
    ('set -- a "b c"; for i in $@; do echo "[$i]"; done',      '[a]\n[b]\n[c]\n'),
    ('set -- a "b c"; IFS=-; echo "$*"',                       'a-b c\n'),
    ('set -- a b; IFS=; echo "$*"',                            'ab\n'),
    ('set -- "" ""; for i in "$@"; do echo "[$i]"; done',      '[]\n[]\n'),
    ('set -- a b; for i in "x$@y"; do echo "[$i]"; done',      '[xa]\n[by]\n'),
    ('IFS=:; x=a::b; set -- $x; echo $#',                      '3\n'),
    ("IFS=' :'; x='a : b'; set -- $x; echo $# $1 $2",          '2 a b\n'),
    ("x='  a  b  '; set -- $x; echo $#",                       '2\n'),
    ("x=''; set -- $x; echo $#",                               '0\n'),
    ("x=''; set -- \"$x\"; echo $#",                           '1\n'),
    ("x='a*'; case ab in $x) echo glob;; esac",                'glob\n'),
    ("x='a*'; case ab in \"$x\") echo no;; *) echo quoted;; esac", 'quoted\n'),
    ('x=$(printf "a\\n\\n\\n"); echo "[$x]"',                  '[a]\n'),
    ('x=$(printf "a\\000b"); echo "$x"',                       'ab\n'),
    ('x=$(exit 3); echo $?',                                   '3\n'),
    ('echo ~nonexistentuser',                                  '~nonexistentuser\n'),
    ('HOME=; echo ~',                                          '~\n'),
    ('HOME=/h; echo ~ ~/x "~" \\~ a~',                         '/h /h/x ~ ~ a~\n'),
    ("HOME='/a b'; printf '%s\\n' ~",                          '/a b\n'),
    ('HOME=/h; x=~/a:~/b; echo $x',                            '/h/a:/h/b\n'),
    ('HOME=/h; export y=~/a:~/b; echo $y',                     '/h/a:/h/b\n'),
    ('v=abcabc; echo ${v#*b} ${v##*b} ${v%b*} ${v%%b*}',       'cabc c abca a\n'),
    ('v=abc; echo ${v#x} ${v%"c"} ${v#"a"*}',                  'abc ab bc\n'),
    ('v=aXbXc; echo ${v/X/-} ${v//X/-} ${v/X} ${v//[ab]/_}',   'a-bXc a-b-c abXc _X_Xc\n'),
    ('v=hello; echo ${v:1:3} ${v:10} ${v:2}',                  'ell llo\n'),
    ('echo ${#x} ${#HOME}',                                    '0 5\n'),
    ('x=; echo ${x-a} ${x:-b} ${y-c} ${x+d} ${x:+e} ${y+f}',   'b c d\n'),
    ('echo ${x=set} $x; echo ${y:=new} $y',                    'set set\nnew new\n'),
    ('x="a b"; echo ${y-$x} "${y-$x}"; set -- ${y-a b}; echo $#', 'a b a b\n2\n'),
    ('set -- ${y-"a b"}; echo $#',                             '1\n'),
    ('echo "${x-"a b"}"',                                      'a b\n'),
    ('echo \\$x \'$x\' "\\$x"',                                '$x $x $x\n'),
    ('a=1 b=$a; echo $b',                                      '1\n'),
    ('echo $$ | grep -c "^[0-9][0-9]*$"',                      '1\n'),
    ('echo $! x',                                              'x\n'),
    ('set -- a b c; shift; echo $# $1',                        '2 b\n'),
    ('echo "$(echo a; echo b)"',                               'a\nb\n'),
    ('echo `echo a\\\\b`',                                     'ab\n'),
]


@pytest.mark.parametrize('script,stdout', CASES)
def test_expansion(tmp_path, script, stdout):
    r = sh(script, cwd=tmp_path, env={'HOME': '/root'})
    assert (r.out, r.err, r.rc) == (stdout, '', 0)


ERRORS = [
    ('echo ${x?oops}',            'sh: x: oops\n'),
    ('echo ${x?}',                'sh: x: parameter not set\n'),
    ('x=; echo ${x:?}',           'sh: x: parameter not set or null\n'),
    ('set -u; echo $zz',          'sh: zz: parameter not set\n'),
    ('set -u; echo ${#zz}',       'sh: zz: parameter not set\n'),
    ('v=abc; echo ${v:1:x}',      'sh: Illegal number: x\n'),
    ('readonly r=1; echo ${r=2}', ''),
    ('echo ${1=x}',               'sh: 1: bad variable name\n'),
]


@pytest.mark.parametrize('script,err', ERRORS)
def test_expansion_errors(script, err):
    r = sh(script)
    if script.startswith('readonly'):
        assert (r.out, r.rc) == ('1\n', 0)
    else:
        assert (r.out, r.err, r.rc) == ('', err, 2)


def test_set_u_with_no_parameters_allows_at():
    r = sh('set -u; echo "[$@]" "[$*]"')
    assert (r.out, r.rc) == ('[] []\n', 0)


def test_pathname_expansion(tmp_path):
    for name in ['b', 'a', 'c.txt', '.hidden', 'sub/x', 'sub/y', 'A']:
        p = tmp_path / name
        p.parent.mkdir(exist_ok=True)
        p.write_text('')
    script = ('echo *; echo .*; echo s*/*; echo *.txt; echo [ab]; echo [!ab]*; '
              'echo \\*; echo "*"; echo none*; set -f; echo *')
    r = sh(script, cwd=tmp_path)
    assert r.out.split('\n') == [
        'A a b c.txt sub', '. .. .hidden', 'sub/x sub/y', 'c.txt', 'a b', 'A c.txt sub',
        '*', '*', 'none*', '*', '']
    assert r.rc == 0


def test_empty_directory_glob_stays(tmp_path):
    r = sh('echo *', cwd=tmp_path)
    assert r.out == '*\n'


def test_glob_with_long_paths(tmp_path):
    deep = tmp_path
    for i in range(40):
        deep = deep / ('d' * 60)
    os.makedirs(deep)
    (deep / 'file').write_text('')
    pattern = '/'.join(['d*'] * 40) + '/f*'
    r = sh('set -- ' + pattern + '; echo $#', cwd=tmp_path)
    assert (r.out, r.rc) == ('1\n', 0)
