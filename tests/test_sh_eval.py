"""Evaluation and the command loop: lists, pipelines, compound commands,
functions, errexit, xtrace, eval, `.`, exit and start-up."""
import os
import subprocess

import pytest

from conftest import BASE_ENV, applet
from shell_helpers import sh, sh_file

CASES = [
    # script                                                      stdout       status
    ('true && echo a || echo b; false && echo c || echo d',        'a\nd\n',    0),
    ('false | true; echo $?; true | false; echo $?',               '0\n1\n',    0),
    ('echo a | tr a b | tr b c',                                   'c\n',       0),
    ('(exit 4); echo $?',                                          '4\n',       0),
    ('(x=1); echo "[$x]"',                                         '[]\n',      0),
    ('x=1; { x=2; }; echo $x',                                     '2\n',       0),
    ('if false; then echo a; elif false; then echo b; else echo c; fi', 'c\n',  0),
    ('if false; then :; fi; echo $?',                              '0\n',       0),
    ('i=0; while [ $i != xxx ]; do i=${i#0}x; done; echo $i',      'xxx\n',     0),
    ('until true; do echo never; done; echo $?',                   '0\n',       0),
    ('for i in 1 2 3; do for j in a b; do break 2; done; echo $i; done; echo end', 'end\n', 0),
    ('for i in 1 2; do for j in a b; do continue 2; echo no; done; done; echo $i $j', '2 a\n', 0),
    ('for i in 1 2; do break 5; done; echo $i',                    '1\n',       0),
    ('for i in a; do :; done; echo $?; for i in; do false; done; echo $?', '0\n0\n', 0),
    ('f() { return 3; }; f; echo $?',                              '3\n',       0),
    ('f() { echo "$# $1 $2"; }; f a "b c"; echo "$#"',             '2 a b c\n0\n', 0),
    ('f() { set -- x y; echo $1; }; set -- a; f; echo $1',         'x\na\n',    0),
    ('x=1; f() { local x=2; echo $x; }; f; echo $x',               '2\n1\n',    0),
    ('f() { local -; set -x; }; f; case $- in *x*) echo on;; *) echo off;; esac', 'off\n', 0),
    ('f() { local y; y=3; }; f; echo "[${y-unset}]"',              '[unset]\n', 0),
    ('g() { :; }; VAR=1 g; echo $VAR',                             '1\n',       0),
    ('VAR=1 cd /tmp; echo "[$VAR]"',                               '[]\n',      0),
    ('VAR=1 export >/dev/null; echo $VAR',                                    '1\n',       0),
    ('VAR=1 sh -c "echo \\$VAR"; echo "[$VAR]"',                   '1\n[]\n',   0),
    ('x=$(false); echo $?; x=1; echo $?; >f; echo $?',             '1\n0\n0\n', 0),
    ('f() { echo $1; }; f() { echo new; }; f',                     'new\n',     0),
    ('f() { echo f; }; unset -f f; f 2>/dev/null; echo $?',        '127\n',     0),
    ('eval "echo a; echo b"; eval; echo $?',                       'a\nb\n0\n', 0),
    ('eval "x=1; exit 3"; echo no',                                '',          3),
    ('exit 7',                                                     '',          7),
    ('exit 256',                                                   '',          0),
    ('false; exit',                                                '',          1),
    ('set -e; false; echo no',                                     '',          1),
    ('set -e; false || true; if false; then :; fi; ! true; echo yes', 'yes\n',  0),
    ('set -e; (false); echo subshell-does-not-count',              'subshell-does-not-count\n', 0),
    ('set -e; f() { false; echo no; }; f; echo no',                '',          1),
    ('set -e; x=$(false); echo no',                                '',          1),
    ('case abc in a|b) echo 1;; *c) echo 2;; esac',                '2\n',       0),
    ('case "*" in \\*) echo star;; esac',                          'star\n',    0),
    ('x=a; case $x in "$x") echo same;; esac',                     'same\n',    0),
    ('case x in *) ;; esac; echo $?',                              '0\n',       0),
    ('nosuch 2>/dev/null; echo $?',                                '127\n',     0),
]


@pytest.mark.parametrize('script,stdout,status', CASES)
def test_evaluation(tmp_path, script, stdout, status):
    r = sh(script, cwd=tmp_path)
    assert (r.out, r.err, r.rc) == (stdout, '', status)


def test_xtrace_goes_to_the_shell_stderr():
    r = sh('set -x; x=1 echo a 2>/dev/null; PS4="> "; echo b')
    assert (r.out, r.rc) == ('a\nb\n', 0)
    assert r.err == '+ x=1 echo a\n+ PS4=> \n> echo b\n'


def test_dot_file_and_return(tmp_path):
    (tmp_path / 'lib').write_text('echo in $1; return 5; echo no\n')
    r = sh('. ./lib arg; echo st=$? $1', 'name', 'outer', cwd=tmp_path)
    assert (r.out, r.rc) == ('in arg\nst=5 outer\n', 0)
    r = sh('. nosuch-file', cwd=tmp_path)
    assert (r.out, r.err, r.rc) == ('', 'sh: .: line 1: nosuch-file: not found\n', 2)


def test_dot_searches_path(tmp_path):
    (tmp_path / 'bin').mkdir()
    (tmp_path / 'bin' / 'lib.sh').write_text('x=found\n')
    r = sh('PATH=$PWD/bin:$PATH; . lib.sh; echo $x', cwd=tmp_path)
    assert (r.out, r.rc) == ('found\n', 0)


def test_command_name_argument_is_dollar_zero():
    r = sh('echo $0 $1 $#; cd /nonexistent', 'myname', 'a')
    assert r.out == 'myname a 1\n'
    assert r.err == "sh: cd: line 1: can't cd to /nonexistent\n"


def test_script_file_arguments(tmp_path):
    r = sh_file('echo "$0" $# "$@"\n', tmp_path / 's', 'a', 'b c')
    assert r.out == '%s 2 a b c\n' % (tmp_path / 's')


def test_missing_command_string():
    r = subprocess.run([applet('sh'), '-c'], capture_output=True, env=BASE_ENV, executable=None)
    assert (r.stdout, r.returncode) == (b'', 2)
    assert r.stderr.endswith(b'-c requires an argument\n')


def test_missing_script_file(tmp_path):
    r = subprocess.run(['sh', str(tmp_path / 'none')], capture_output=True, env=BASE_ENV,
                       executable=applet('sh'))
    assert (r.stderr, r.returncode) == (b"sh: can't open '%s'\n" % str(tmp_path / 'none').encode(), 2)


def test_noexec_runs_nothing_even_with_c(tmp_path):
    r = subprocess.run([applet('sh'), '-n', '-c', 'echo no; touch made'], capture_output=True,
                       env=BASE_ENV, cwd=tmp_path)
    assert (r.stdout, r.returncode) == (b'', 0)
    assert not (tmp_path / 'made').exists()


@pytest.mark.parametrize('how', ['file', 'pipe'])
def test_commands_reading_stdin_see_the_rest_of_the_script(tmp_path, how):
    lines = b''.join(b'echo filler %d\n' % i for i in range(400))
    script = b'read line\nthe data line\necho got:$line\n' + lines + b'echo end\n'
    if how == 'file':
        (tmp_path / 's').write_bytes(script)
        with open(tmp_path / 's', 'rb') as f:
            r = subprocess.run([applet('sh')], stdin=f, capture_output=True, env=BASE_ENV)
    else:
        r = subprocess.run([applet('sh')], input=script, capture_output=True, env=BASE_ENV)
    expected = b'got:the data line\n' + b''.join(b'filler %d\n' % i for i in range(400))
    assert (r.stdout, r.stderr, r.returncode) == (expected + b'end\n', b'', 0)


@pytest.mark.parametrize('how', ['file', 'pipe'])
def test_cat_in_script_from_stdin_gets_only_the_rest(tmp_path, how):
    script = b'head -c 6 >&2\nABCDEFecho after\n'
    if how == 'file':
        (tmp_path / 's').write_bytes(script)
        with open(tmp_path / 's', 'rb') as f:
            r = subprocess.run([applet('sh')], stdin=f, capture_output=True, env=BASE_ENV)
    else:
        r = subprocess.run([applet('sh')], input=script, capture_output=True, env=BASE_ENV)
    assert (r.stdout, r.stderr, r.returncode) == (b'after\n', b'ABCDEF', 0)


def test_interrupt_kills_script_by_sigint(tmp_path):
    p = subprocess.Popen([applet('sh'), '-c', 'sleep 5; echo no'], stdout=subprocess.PIPE,
                         env=BASE_ENV, start_new_session=True)
    import time
    time.sleep(0.3)
    os.killpg(p.pid, 2)
    out, _ = p.communicate(timeout=10)
    assert (out, p.returncode) == (b'', -2)
