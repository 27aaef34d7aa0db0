"""test, [ and [[: operators, precedence, files, numbers and syntax errors."""
import os
import pty
import socket
import subprocess

import pytest

from conftest import BASE_ENV, UNPRIVILEGED, applet, check_sanitizers, root_only

EXPRESSIONS = [
    # args                                   rc  stderr
    ([],                                     1, ''),
    ([''],                                   1, ''),
    (['x'],                                  0, ''),
    (['-n'],                                 0, ''),
    (['-f'],                                 0, ''),
    (['!'],                                  0, ''),
    (['!', ''],                              0, ''),
    (['!', '!', 'x'],                        0, ''),
    (['-n', ''],                             1, ''),
    (['-z', ''],                             0, ''),
    (['-n', '='],                            0, ''),
    (['a', '=', 'a'],                        0, ''),
    (['a', '==', 'b'],                       1, ''),
    (['a', '!=', 'b'],                       0, ''),
    (['a', '<', 'b'],                        0, ''),
    (['b', '<', 'a'],                        1, ''),
    (['10', '-gt', '9'],                     0, ''),
    (['10', '>', '9'],                       1, ''),
    (['-1', '-lt', '0'],                     0, ''),
    (['5', '-eq', '5'],                      0, ''),
    (['5', '-ne', '5'],                      1, ''),
    (['5', '-ge', '6'],                      1, ''),
    (['5', '-le', '5'],                      0, ''),
    ([' 7 ', '-eq', '7'],                    0, ''),
    (['', '-eq', '0'],                       0, ''),
    (['4294967296', '-gt', '4294967295'],    0, ''),
    (['a', '=', 'a', '-a', 'b', '!=', 'c'],  0, ''),
    (['!', 'a', '=', 'b'],                   0, ''),
    (['', '-o', 'x'],                        0, ''),
    (['x', '-a', ''],                        1, ''),
    # -a binds tighter than -o
    (['x', '-o', 'x', '-a', ''],             0, ''),
    (['(', 'x', '-o', 'x', ')', '-a', ''],   1, ''),
    (['!', '(', 'a', '=', 'a', ')'],         1, ''),
    # errors: status 2 and one message
    (['1', '-eq', 'x'],                      2, 'test: x: bad number\n'),
    (['1x', '-lt', '2'],                     2, 'test: 1x: bad number\n'),
    (['99999999999999999999', '-gt', '1'],   2, 'test: 99999999999999999999: out of range\n'),
    (['-t', 'x'],                            2, 'test: x: bad number\n'),
    (['a', 'b'],                             2, 'test: b: unknown operand\n'),
    (['a', '=', 'a', 'b'],                   2, 'test: b: unknown operand\n'),
    (['a', '='],                             2, 'test: =: argument expected\n'),
    (['x', '-a'],                            2, 'test: argument expected\n'),
    (['x', '-o'],                            2, 'test: argument expected\n'),
    (['('],                                  2, 'test: argument expected\n'),
    (['(', 'x'],                             2, 'test: closing paren expected\n'),
    (['(', 'x', 'y'],                        2, 'test: closing paren expected\n'),
    (['x', '-a', '1', '-eq', 'y', '-o', 'z', '-lt', 'q'], 2, 'test: y: bad number\n'),
]


@pytest.mark.parametrize('args,rc,stderr', EXPRESSIONS)
def test_expressions(run, args, rc, stderr):
    r = run('test', *args)
    assert (r.out, r.err, r.rc) == ('', stderr, rc)


BRACKETS = [
    # name  args                         rc  stderr
    ('[',   ['1', '-lt', '2', ']'],      0, ''),
    ('[',   [']'],                       1, ''),
    ('[',   ['1', '-lt', '2'],           2, '[: missing ]\n'),
    ('[',   [],                          2, '[: missing ]\n'),
    ('[',   ['x', ']]'],                 2, '[: missing ]\n'),
    ('[',   ['a', '=', 'b', ']'],        1, ''),
    ('[',   [']', '=', ']', ']'],        0, ''),
    ('[[',  ['x', ']]'],                 0, ''),
    ('[[',  ['x', ']'],                  2, '[[: missing ]]\n'),
    ('[[',  ['1', '-eq', 'z', ']]'],     2, '[[: z: bad number\n'),
    ('test', ['x', ']'],                 2, 'test: ]: unknown operand\n'),
]


@pytest.mark.parametrize('name,args,rc,stderr', BRACKETS)
def test_brackets(run, name, args, rc, stderr):
    r = run(name, *args)
    assert (r.out, r.err, r.rc) == ('', stderr, rc)


@pytest.fixture
def tree(tmp_path):
    t = tmp_path
    (t / 'file').write_text('data')
    (t / 'empty').write_text('')
    (t / 'dir').mkdir()
    os.symlink('file', t / 'link')
    os.symlink('nowhere', t / 'dangling')
    os.mkfifo(t / 'fifo')
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(t / 'sock'))
    sock.close()
    for name, mode in [('suid', 0o4755), ('sgid', 0o2755), ('exec', 0o755), ('noexec', 0o644),
                       ('others_read', 0o604), ('owner_read', 0o400), ('group_read', 0o040)]:
        (t / name).write_text('x')
        os.chmod(t / name, mode)
    (t / 'sticky').mkdir()
    os.chmod(t / 'sticky', 0o1777)
    os.link(t / 'file', t / 'hardlink')
    os.utime(t / 'empty', (1000, 1000))
    os.utime(t / 'file', (2000, 2000))
    os.utime(t / 'noexec', (2000, 2000.5))
    return t


FILE_TESTS = [
    # args                               rc
    (['-e', 'file'], 0), (['-e', 'missing'], 1), (['-e', 'dangling'], 1),
    (['-f', 'file'], 0), (['-f', 'dir'], 1), (['-f', 'link'], 0), (['-f', 'missing'], 1),
    (['-d', 'dir'], 0), (['-d', 'file'], 1),
    (['-c', '/dev/null'], 0), (['-c', 'file'], 1), (['-b', '/dev/null'], 1),
    (['-p', 'fifo'], 0), (['-p', 'file'], 1),
    (['-S', 'sock'], 0), (['-S', 'file'], 1),
    (['-h', 'link'], 0), (['-L', 'dangling'], 0), (['-h', 'file'], 1), (['-L', 'missing'], 1),
    (['-u', 'suid'], 0), (['-u', 'sgid'], 1), (['-g', 'sgid'], 0), (['-g', 'suid'], 1),
    (['-k', 'sticky'], 0), (['-k', 'dir'], 1),
    (['-s', 'file'], 0), (['-s', 'empty'], 1), (['-s', 'missing'], 1),
    (['-O', 'file'], 0), (['-G', 'file'], 0),
    (['file', '-nt', 'empty'], 0), (['empty', '-nt', 'file'], 1), (['empty', '-ot', 'file'], 0),
    (['noexec', '-nt', 'file'], 0), (['file', '-ot', 'noexec'], 0),
    (['file', '-nt', 'missing'], 1), (['missing', '-ot', 'file'], 1),
    (['file', '-ef', 'hardlink'], 0), (['file', '-ef', 'link'], 0), (['file', '-ef', 'empty'], 1),
    (['!', '-e', 'missing', '-a', '-d', 'dir'], 0),
]


@pytest.mark.parametrize('args,rc', FILE_TESTS)
def test_files(run, tree, args, rc):
    r = run('test', *args, cwd=str(tree))
    assert (r.out, r.err, r.rc) == ('', '', rc)


@root_only
@pytest.mark.parametrize('args,rc', [
    (['-r', 'owner_read'], 0), (['-w', 'owner_read'], 0), (['-w', 'missing'], 1),
    (['-x', 'exec'], 0), (['-x', 'noexec'], 1), (['-x', 'dir'], 0), (['-x', 'group_read'], 1),
])
def test_access_as_root(run, tree, args, rc):
    assert run('test', *args, cwd=str(tree)).rc == rc


@root_only
@pytest.mark.parametrize('setup,args,rc', [
    # (owner, group) of the file; 65534 is the unprivileged user and group
    ((0, 0),         ['-r', 'others_read'], 0),
    ((0, 0),         ['-w', 'others_read'], 1),
    ((0, 0),         ['-r', 'owner_read'],  1),
    ((65534, 0),     ['-r', 'owner_read'],  0),
    ((65534, 0),     ['-w', 'owner_read'],  1),
    ((65534, 0),     ['-r', 'group_read'],  1),  # the owner's bits decide
    ((0, 65534),     ['-r', 'group_read'],  0),
    ((0, 0),         ['-r', 'group_read'],  1),
    ((0, 0),         ['-x', 'exec'],        0),
    ((65534, 65534), ['-O', 'others_read'], 0),
    ((65534, 65534), ['-G', 'others_read'], 0),
    ((0, 0),         ['-O', 'others_read'], 1),
])
def test_access_as_user(run, tree, world_tmp, setup, args, rc):
    # The unprivileged user needs a way in: world_tmp opens the folders above
    # the temporary ones; the tree itself is made by root.
    os.chmod(tree, 0o755)
    os.chown(tree / args[1], *setup)
    r = run('test', *args, cwd=str(tree), prefix=UNPRIVILEGED)
    assert (r.err, r.rc) == ('', rc)


@root_only
def test_supplementary_group_counts(run, tree, world_tmp):
    os.chmod(tree, 0o755)
    os.chown(tree / 'group_read', 0, 4242)
    prefix = ['setpriv', '--reuid=65534', '--regid=65534', '--groups=4242']
    assert run('test', '-r', 'group_read', cwd=str(tree), prefix=prefix).rc == 0
    assert run('test', '-r', 'group_read', cwd=str(tree), prefix=UNPRIVILEGED).rc == 1


def test_terminal(tmp_path):
    master, slave = pty.openpty()
    try:
        for args, rc in [(['-t', '0'], 0), (['-t', ' 0 '], 0), (['-t', '1'], 1),
                         (['-t', '99'], 1), (['-t', '-1'], 1), (['-t', ''], 0)]:
            p = subprocess.run([applet('test'), *args], stdin=slave, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=BASE_ENV, cwd=str(tmp_path))
            check_sanitizers(p.stderr)
            assert (args, p.returncode, p.stderr) == (args, rc, b'')
    finally:
        os.close(master)
        os.close(slave)


# Scripts can build expressions of any depth: no stack overflow, right result.
N = 60000


@pytest.mark.parametrize('args,rc', [
    (['('] * N + ['x'] + [')'] * N, 0),
    (['('] * N + [''] + [')'] * N, 1),
    (['!'] * N + ['x'], 0),
    (['!'] * (N + 1) + ['x'], 1),
    (['!'] * N, 1),
    (['x', '-o'] * N + [''], 0),
    ([''] + ['-a', 'x'] * N, 1),
    (['('] * N + ['x'], 2),
])
def test_deep_expressions(run, args, rc):
    r = run('test', *args)
    assert r.rc == rc
    assert r.err == ('test: closing paren expected\n' if rc == 2 else '')
