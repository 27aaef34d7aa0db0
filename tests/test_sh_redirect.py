"""Redirections with save and restore, noclobber, the command search with
its hash table and %builtin, exec, 126/127 and the /bin/sh fallback."""
import os
import shutil
import subprocess

import pytest

from conftest import BASE_ENV, applet, root_only
from shell_helpers import sh

CASES = [
    # script                                                      stdout             status
    ('echo a >f; echo b >>f; cat f; cat <f',                      'a\nb\na\nb\n',    0),
    ('echo a 2>f >&2; cat f',                                     'a\n',             0),
    ('{ echo out; echo err >&2; } >f 2>&1; cat f',                'out\nerr\n',      0),
    ('{ echo out; echo err >&2; } 2>&1 >/dev/null',               'err\n',           0),
    ('echo x >&f; cat f',                                         'x\n',             0),
    ('{ echo o; echo e >&2; } &>f; cat f',                        'o\ne\n',          0),
    ('exec 3>f; echo via3 >&3; exec 3>&-; cat f',                 'via3\n',          0),
    ('exec 4>&1 >f; echo hidden; exec >&4; cat f',                'hidden\n',       0),
    ('echo a <>f; cat f',                                         'a\n',             0),
    ('set -C; echo a >f; echo b 2>/dev/null >f; echo $?; echo c >|f; cat f; echo d >/dev/null; echo $?',
     '1\nc\n0\n',                                                                    0),
    ('echo x >&-; echo $?',                                       '1\n',             0),
    ('cat <<E >f\nheredoc\nE\ncat f',                             'heredoc\n',       0),
    ('read_fd() { cat <&3; }; echo in3 >f; read_fd 3<f',          'in3\n',           0),
    ('echo a > "f g"; cat f\\ g',                                 'a\n',             0),
    ('x=out; echo a >$x.txt; cat out.txt',                        'a\n',             0),
    ('{ echo a; } >f; echo after; cat f',                         'after\na\n',      0),
    ('for i in 1 2; do echo $i; done >f; cat f',                  '1\n2\n',          0),
    ('f() { echo func; } ; f >f; cat f',                          'func\n',          0),
    (': >f; test -f f && echo created',                           'created\n',       0),
    ('>f; echo $?',                                               '0\n',             0),
]


@pytest.mark.parametrize('script,stdout,status', CASES)
def test_redirections(tmp_path, script, stdout, status):
    r = sh(script, cwd=tmp_path)
    assert (r.out, r.err, r.rc) == (stdout, '', status)


ERRORS = [
    ('cat <nosuch',           "sh: can't open nosuch: no such file\n",              1),
    ('echo a >no/dir/f',      "sh: can't create no/dir/f: nonexistent directory\n", 1),
    ('cat <&5',               'sh: 5: Bad file descriptor\n',                       1),
    ('echo a 2>&file',        'sh: redir error\n',                                  2),
    ('set -C; >f; >f',        "sh: can't create f: File exists\n",                  1),
    ('exec <nosuch; echo no', "sh: can't open nosuch: no such file\n",              2),
]


@pytest.mark.parametrize('script,err,status', ERRORS)
def test_redirection_errors(tmp_path, script, err, status):
    r = sh(script, cwd=tmp_path)
    assert (r.out, r.err, r.rc) == ('', err, status)


def make_program(path, text='#!/bin/sh\necho prog\n', mode=0o755):
    path.write_text(text)
    os.chmod(path, mode)


def test_search_status_codes(tmp_path):
    (tmp_path / 'a').mkdir()
    (tmp_path / 'b').mkdir()
    (tmp_path / 'a' / 'cmd').mkdir()
    make_program(tmp_path / 'b' / 'noexec', mode=0o644)
    script = ('PATH=$PWD/a:$PWD/b; cmd; echo $?; noexec; echo $?; nosuch; echo $?; '
              './a/cmd; echo $?')
    r = sh(script, cwd=tmp_path)
    assert r.out == '127\n126\n127\n126\n'
    assert r.err == ('sh: cmd: Permission denied\nsh: noexec: Permission denied\n'
                     'sh: nosuch: not found\nsh: ./a/cmd: Permission denied\n')


def test_later_path_entry_wins_over_directory(tmp_path):
    (tmp_path / 'a').mkdir()
    (tmp_path / 'b').mkdir()
    (tmp_path / 'a' / 'cmd').mkdir()
    make_program(tmp_path / 'b' / 'cmd')
    r = sh('PATH=$PWD/a:$PWD/b; cmd', cwd=tmp_path)
    assert (r.out, r.rc) == ('prog\n', 0)


def test_hash_and_type(tmp_path):
    (tmp_path / 'bin').mkdir()
    make_program(tmp_path / 'bin' / 'tool')
    r = sh('PATH=$PWD/bin:/usr/bin:/bin; type tool; tool >/dev/null; type tool; hash; '
           'hash -r; hash; type if cd export nosuch; echo $?', cwd=tmp_path)
    bin_ = str(tmp_path / 'bin')
    assert r.out == ('tool is %s/tool\ntool is a tracked alias for %s/tool\n%s/tool\n'
                     'if is a shell keyword\ncd is a shell builtin\n'
                     'export is a special shell builtin\nnosuch: not found\n127\n'
                     % (bin_, bin_, bin_))


def test_path_builtin_marker(tmp_path):
    (tmp_path / 'bin').mkdir()
    make_program(tmp_path / 'bin' / 'pwd', '#!/bin/sh\necho program-pwd\n')
    r = sh('PATH=$PWD/bin:%builtin; pwd; PATH=%builtin:$PWD/bin; pwd >/dev/null && echo builtin; '
           'PATH=$PWD/bin:%builtin; echo still', cwd=tmp_path)
    assert r.out == 'program-pwd\nbuiltin\nstill\n'


def test_path_change_rehashes(tmp_path):
    for d in ('a', 'b'):
        (tmp_path / d).mkdir()
        make_program(tmp_path / d / 'tool', '#!/bin/sh\necho %s\n' % d)
    r = sh('PATH=$PWD/a; tool; PATH=$PWD/b; tool; PATH=$PWD/a:$PWD/b; tool', cwd=tmp_path)
    assert r.out == 'a\nb\na\n'


def test_exec_replaces_the_shell(tmp_path):
    r = sh('exec echo replaced; echo never')
    assert (r.out, r.rc) == ('replaced\n', 0)
    r = sh('exec nosuch-program; echo never')
    assert (r.out, r.err, r.rc) == ('', 'sh: exec: line 1: nosuch-program: not found\n', 127)


def test_script_without_interpreter_line_runs_through_bin_sh(tmp_path):
    """Needs the private mount namespace: our shell is bound over /bin/sh."""
    if os.geteuid() != 0 or not shutil.which('unshare'):
        pytest.skip('needs root and unshare')
    script = tmp_path / 'plain'
    script.write_text('echo "plain script $1 ${0##*/}"\n')
    os.chmod(script, 0o755)
    target = os.path.realpath(applet('sh'))
    inner = '/usr/bin/mount --bind %s /bin/sh && exec %s -c "%s arg"' % (target, applet('sh'), script)
    r = subprocess.run(['unshare', '-m', '--propagation', 'private', 'sh', '-c', inner],
                       capture_output=True, env=BASE_ENV, timeout=30,
                       executable=shutil.which('unshare'))
    assert (r.stdout, r.returncode) == (b'plain script arg plain\n', 0), r.stderr
