"""chroot: a tiny root tree with a static helper program of the test's own."""
import os
import shutil
import subprocess

import pytest

from conftest import UNPRIVILEGED, root_only

pytestmark = root_only

HELPER = r'''
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char **argv)
{
    char cwd[256];
    printf("argv:");
    for (int i = 0; i < argc; i++)
        printf(" %s", argv[i]);
    printf("\ncwd: %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    printf("marker: %s\n", access("/marker", F_OK) ? "outside" : "inside");
    return argc > 1 && !strcmp(argv[1], "fail") ? 7 : 0;
}
'''


@pytest.fixture(scope='module')
def new_root(tmp_path_factory):
    gcc = shutil.which('gcc')
    if not gcc:
        pytest.skip('no gcc')
    top = tmp_path_factory.mktemp('chroot')
    (top / 'helper.c').write_text(HELPER)
    root = top / 'root'
    (root / 'bin').mkdir(parents=True)
    subprocess.run([gcc, '-static', '-O1', '-o', str(root / 'bin' / 'helper'),
                    str(top / 'helper.c')], check=True)
    os.link(root / 'bin' / 'helper', root / 'bin' / 'sh')
    (root / 'bin' / 'plain').write_text('not a program\n')
    (root / 'marker').write_text('')
    return str(root)


CASES = [
    # args after the root, env, stdout, status
    (['/bin/helper', 'a', 'b c'], {}, 'argv: /bin/helper a b c\ncwd: /\nmarker: inside\n', 0),
    (['helper', '-l'], {}, 'argv: helper -l\ncwd: /\nmarker: inside\n', 0),
    (['/bin/helper', 'fail'], {}, 'argv: /bin/helper fail\ncwd: /\nmarker: inside\n', 7),
    ([], {}, 'argv: /bin/sh -i\ncwd: /\nmarker: inside\n', 0),
    ([], {'SHELL': '/bin/helper'}, 'argv: /bin/helper -i\ncwd: /\nmarker: inside\n', 0),
]


@pytest.mark.parametrize('args,env,out,rc', CASES)
def test_runs_inside(run, new_root, args, env, out, rc):
    r = run('chroot', new_root, *args, env=env)
    assert (r.out, r.err, r.rc) == (out, '', rc)


ERRORS = [
    # operands ({root} is the tree), stderr, unprivileged
    (['{root}', '/bin/nope'], "chroot: can't execute '/bin/nope': No such file or directory\n", False),
    (['{root}', 'nope'], "chroot: can't execute 'nope': No such file or directory\n", False),
    (['{root}', '/bin/plain'], "chroot: can't execute '/bin/plain': Permission denied\n", False),
    (['{root}/missing', '/bin/helper'],
     "chroot: can't change root directory to {root}/missing: No such file or directory\n", False),
    (['{root}/marker'], "chroot: can't change root directory to {root}/marker: Not a directory\n", False),
    (['/', '/bin/true'], "chroot: can't change root directory to /: Operation not permitted\n", True),
]


@pytest.mark.parametrize('args,err,unprivileged', ERRORS)
def test_errors(run, new_root, args, err, unprivileged):
    r = run('chroot', *[a.format(root=new_root) for a in args],
            prefix=UNPRIVILEGED if unprivileged else ())
    assert (r.out, r.err, r.rc) == ('', err.format(root=new_root), 1)


def test_usage(run):
    r = run('chroot')
    assert r.rc == 1 and r.out == ''
    assert 'Usage: chroot NEWROOT [PROG [ARGS]]' in r.err
