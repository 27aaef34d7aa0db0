"""Variables and options: the fixed variables, export/readonly/unset,
local, positional parameters, set -o listings, $- and their messages."""
import os

import pytest

from conftest import BASE_ENV, applet
from shell_helpers import sh

CASES = [
    # script                                                     stdout
    ('echo "$IFS" | od -c | head -1',                             '0000000      \\t  \\n  \\n\n'),
    ('echo $PS2 $PS4 $OPTIND',                                    '> + 1\n'),
    ('unset PATH; echo "[${PATH-unset}]"; ls 2>/dev/null; echo $?', '[unset]\n127\n'),
    ('export A; export -p | grep "^export A$"; env | grep -q "^A=" || echo absent', 'export A\nabsent\n'),
    ('export B=1; env | grep "^B="',                              'B=1\n'),
    ("x=\"it's\"; set | grep '^x='",                              "x='it'\"'\"'s'\n"),
    ("x=; set | grep '^x='",                                      "x=''\n"),
    ("readonly R=1; readonly -p | grep ' R='",                    "readonly R='1'\n"),
    ('readonly R=1; unset R; echo $? $R',                         '1 1\n'),
    ('x=1; unset x; echo "[${x-gone}]"; unset nosuch; echo $?',   '[gone]\n0\n'),
    ('x=1; f() { local x=2; unset x; echo "[${x-}]"; }; f; echo $x', '[]\n1\n'),
    ('f() { local new=1; }; f; echo "[${new-unset}]"',            '[unset]\n'),
    ('local g=1; echo $g',                                        '1\n'),
    ('set -- a b; set --; echo $#',                               '0\n'),
    ('set -- a b; echo $# "$@"',                                  '2 a b\n'),
    ('set -- -x; echo $1',                                        '-x\n'),
    ('set -a; v=1; env | grep "^v="',                             'v=1\n'),
    ('set -f -u; case $- in *f*u*|*u*f*) echo both;; esac',       'both\n'),
    ('set -o errexit; set -o | grep errexit',                     'errexit         on\n'),
    ('set -o | head -1',                                          'errexit         off\n'),
    ('set +o | tail -1',                                          'set +o vi\n'),
    ('set -o vi; set -o | tail -1',                               'vi              off\n'),
    ('set -C; set +o | grep noclobber',                           'set -o noclobber\n'),
    ('OPTIND=5; echo $OPTIND',                                    '5\n'),
    ('echo $PPID | grep -c "^[0-9]*$"',                           '1\n'),
]


@pytest.mark.parametrize('script,stdout', CASES)
def test_variables(tmp_path, script, stdout):
    r = sh(script, cwd=tmp_path)
    assert (r.out, r.err, r.rc) == (stdout, '', 0)


def test_option_listing_has_every_option():
    r = sh('set -o')
    names = [line.split()[0] for line in r.out.splitlines()]
    assert names == ['errexit', 'noglob', 'ignoreeof', 'interactive', 'monitor', 'noexec',
                     'stdin', 'xtrace', 'verbose', 'noclobber', 'allexport', 'notify',
                     'nounset', 'vi']


ERRORS = [
    ('readonly r=1; r=2; echo no',  'sh: r: is read only\n',                2),
    ('export 1a=2',                 'sh: export: line 1: 1a: bad variable name\n', 2),
    ('set -Q',                      'sh: set: line 1: illegal option -Q\n', 2),
    ('OPTIND=x',                    'sh: Illegal number: x\n',              2),
    ('set -o nosuch; echo $?',      'sh: set: line 1: illegal option -o nosuch\n', 0),
    ('shift x',                     'sh: shift: line 1: Illegal number: x\n', 2),
    ('f() { local 1x; }; f',        'sh: local: line 1: 1x: bad variable name\n', 2),
]


@pytest.mark.parametrize('script,err,status', ERRORS)
def test_variable_errors(script, err, status):
    r = sh(script)
    assert (r.err, r.rc) == (err, status)
    if script.endswith('$?'):
        assert r.out == '1\n'


def test_illegal_command_line_option():
    r = sh('echo no', name='sh')
    import subprocess
    p = subprocess.run([applet('sh'), '-Q', '-c', 'echo no'], capture_output=True, env=BASE_ENV)
    assert (p.stdout, p.returncode) == (b'', 2)
    assert p.stderr.endswith(b'illegal option -Q\n')


def test_inherited_pwd_must_name_the_directory(tmp_path):
    import subprocess
    env = dict(BASE_ENV, PWD='/')
    p = subprocess.run([applet('sh'), '-c', 'echo $PWD'], capture_output=True, env=env, cwd=tmp_path)
    assert p.stdout.decode() == str(tmp_path) + '\n'
    link = tmp_path / 'link'
    os.symlink(tmp_path, link)
    env = dict(BASE_ENV, PWD=str(link))
    p = subprocess.run([applet('sh'), '-c', 'echo $PWD'], capture_output=True, env=env, cwd=link)
    assert p.stdout.decode() == str(link) + '\n'


def test_root_prompt_and_dollar_minus_for_stdin():
    r = sh('echo "$PS1"')
    assert r.out == ('# \n' if os.geteuid() == 0 else '$ \n')
    import subprocess
    p = subprocess.run([applet('sh'), '-s'], input=b'echo $-\n', capture_output=True, env=BASE_ENV)
    assert p.stdout == b's\n'
