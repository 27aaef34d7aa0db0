"""Builtins: the table and help, cd/pwd, read, getopts, umask, ulimit,
times, export/readonly listings, type/hash errors; messages and statuses."""
import os
import subprocess

import pytest

from conftest import BASE_ENV, applet
from shell_helpers import sh

HELP = ('Built-in commands:\n------------------\n'
        '\t. : [ [[ bg break cd chdir continue echo eval exec exit export\n'
        '\tfalse fg getopts hash help jobs kill local printf pwd read readonly\n'
        '\treturn set shift source test times trap true type ulimit umask\n'
        '\tunset wait\n\n')

CASES = [
    # script                                                         stdout
    ('help',                                                          HELP),
    ('cd /tmp; pwd; cd /; cd -; echo $OLDPWD',                        '/tmp\n/tmp\n/\n'),
    ('unset HOME; cd; pwd',                                           None),
    ('HOME=/tmp; cd; pwd; echo $PWD',                                 '/tmp\n/tmp\n'),
    ('cd /usr/../tmp/./; pwd',                                        '/tmp\n'),
    ('cd //; pwd; cd ///; pwd',                                       '//\n/\n'),
    ('mkdir -p a/b; x=$(CDPATH=:$PWD/a cd b); echo ${x##*/}; CDPATH=:$PWD/a cd b >/dev/null; echo ${PWD##*/}', 'b\nb\n'),
    ('echo "a b c" | { read x y; echo "[$x][$y]"; }',                 '[a][b c]\n'),
    ('printf "a:b:c\\n" | { IFS=: read a b; echo "$a|$b"; }',          'a|b:c\n'),
    ('printf " x  \\n" | { read v; echo "[$v]"; }',                    '[x]\n'),
    ('printf "a\\\\ b c\\n" | { read x y; echo "[$x][$y]"; }',         '[a b][c]\n'),
    ('printf "a\\\\ b\\n" | { read -r x y; echo "[$x][$y]"; }',        '[a\\][b]\n'),
    ("read x <<'E'\none\\\ntwo\nE\necho \"$x\"",                        'onetwo\n'),
    ('printf "x\\n" | { read; echo "$REPLY"; }',                       'x\n'),
    ('printf "a b\\n" | { read x y z; echo "[$x][$y][$z]"; }',         '[a][b][]\n'),
    ('printf "last" | { read x; echo "$? $x"; }',                      '1 last\n'),
    ('echo x y z | read a b; echo "[$a]"',                            '[]\n'),
    ('read x <&-; echo $?',                                           None),
    ('printf "1\\n2\\n3\\n" >f; { read a; read b; } <f; echo $a$b; exec 3<f; read -u 3 c; echo $c', '12\n1\n'),
    ('umask 022; umask -S; umask',                                    'u=rwx,g=rx,o=rx\n0022\n'),
    ('umask 077; umask g+rx; umask; umask o=r; umask -S',              '0027\nu=rwx,g=rx,o=r\n'),
    ('umask 027; sh -c umask',                                        '0027\n'),
    ('ulimit -a | wc -l',                                             '11\n'),
    ('ulimit -n 64; ulimit -n; sh -c "ulimit -n"',                     '64\n64\n'),
    ('ulimit -S -n 32; ulimit -n; ulimit -H -n 64; ulimit -H -n',      '32\n64\n'),
    ('times | wc -l',                                                 '2\n'),
    ('getopts ab: o -a -b x; echo $o; getopts ab: o -a -b x; echo $o $OPTARG; getopts ab: o -a -b x; echo $? $o',
     'a\nb x\n1 ?\n'),
    ('while getopts xy o -xy -x; do echo $o $OPTIND; done',            'x 2\ny 2\nx 3\n'),
    ('getopts :a: o -b; echo "$o $OPTARG"; OPTIND=1; getopts :a: o -a; echo "$o $OPTARG"',
     '? b\n: a\n'),
    ('set -- -a -- -b; while getopts ab o; do echo $o; done; echo $OPTIND', 'a\n3\n'),
    ('export X=1 Y; export -p | grep " [XY]"',                        "export X='1'\nexport Y\n"),
    ('readonly Q="a b"; readonly -p | grep Q',                        "readonly Q='a b'\n"),
    ('type true getopts', 'true is a shell builtin\ngetopts is a shell builtin\n'),
    ('echo x >/dev/full; echo $?; f() { return 300; }; f; echo $?',   '255\n44\n'),
    ('{ echo x >&10; } >f 2>/dev/null; echo $?; cat f',              '1\n'),
]


@pytest.mark.parametrize('script,stdout', CASES)
def test_builtins(tmp_path, script, stdout):
    r = sh(script, cwd=tmp_path, env={'HOME': '/root'})
    if stdout is None:
        return
    assert (r.out, r.err, r.rc) == (stdout, '', 0)


def test_cd_home_unset_stays(tmp_path):
    env = dict(BASE_ENV)
    env.pop('HOME')
    p = subprocess.run([applet('sh'), '-c', 'unset HOME; cd; pwd'], capture_output=True,
                       env=env, cwd=tmp_path)
    assert p.stdout.decode() == str(tmp_path) + '\n'


def test_cd_logical_and_physical(tmp_path):
    os.makedirs(tmp_path / 'real' / 'sub')
    os.symlink(tmp_path / 'real' / 'sub', tmp_path / 'link')
    r = sh('cd link; pwd; cd ..; pwd; cd link; cd -P ..; pwd; cd ../link; pwd -P', cwd=tmp_path)
    t = str(tmp_path)
    assert r.out == '%s/link\n%s\n%s/real\n%s/real/sub\n' % (t, t, t, t)


ERRORS = [
    ('cd /nonexistent',         "sh: cd: line 1: can't cd to /nonexistent\n",        2),
    ('cd -Q',                   'sh: cd: line 1: illegal option -Q\n',               2),
    ('read -u x v',             'sh: read: line 1: invalid file descriptor\n',      2),
    ('read 1x',                 'sh: read: line 1: 1x: bad variable name\n',         2),
    ('read -p',                 'sh: read: line 1: no arg for -p option\n',          2),
    ('umask 9',                 'sh: umask: line 1: Illegal number: 9\n',            2),
    ('umask u+q',               'sh: umask: line 1: illegal mode: u+q\n',            2),
    ('ulimit -n 1 2',           'sh: ulimit: line 1: too many arguments\n',          2),
    ('ulimit -a 3',             'sh: ulimit: line 1: too many arguments\n',          2),
    ('ulimit -n x',             'sh: ulimit: line 1: bad number\n',                  2),
    ('getopts a',               'sh: getopts: line 1: usage: getopts optstring var [arg]\n', 2),
    ('getopts a o -x',          'Illegal option -x\n',                               0),
    ('getopts a: o -a',         'No arg for -a option\n',                            0),
    ('break x',                 'sh: break: line 1: Illegal number: x\n',            2),
    ('exit x',                  'sh: exit: line 1: Illegal number: x\n',             2),
    ('return x',                'sh: return: line 1: Illegal number: x\n',           2),
    ('f() { return x; }; f',    'sh: return: line 1: Illegal number: x\n',           2),
]


@pytest.mark.parametrize('script,err,status', ERRORS)
def test_builtin_errors(script, err, status):
    r = sh(script)
    assert (r.err, r.rc) == (err, status)


def test_regular_builtin_error_does_not_end_the_shell():
    r = sh('cd /nonexistent; echo still $?; umask 9; echo still $?; export 1x; echo never')
    assert r.out == 'still 2\nstill 2\n'
    assert r.rc == 2
