"""rm: files, trees, the "." and ".." refusal, prompts, forced removal, errors."""
import os
import pty
import subprocess

import pytest

from conftest import UNPRIVILEGED, applet, check_sanitizers, BASE_ENV, root_only
import file_tree

USAGE = 'Usage: rm [OPTIONS] FILE...'

TREE = {
    'f': 'file\n',
    'd/': None,
    'd/x': 'x\n',
    'd/sub/y': 'y\n',
    'd/sub/deeper/z': 'z\n',
    'd/link': ('link', '../f'),
    'd/dangling': ('link', 'nowhere'),
    'd/pipe': ('fifo',),
    'empty/': None,
    'outside/keep': 'keep\n',
    'tree/escape': ('link', '../outside'),
    'tree/sub/escape2': ('link', '../../outside/'),
    'tolink': ('link', 'outside'),
}


def without(*names):
    """TREE less the named entries and everything below them."""
    return {k: v for k, v in TREE.items()
            if not any(k == n or k.startswith(n.rstrip('/') + '/') for n in names)}


CASES = [
    # args, input, stderr, status, tree left (None: as built)
    ([], '', USAGE, 1, None),
    (['-f'], '', '', 0, None),
    (['-v'], '', USAGE, 1, None),
    (['f'], '', '', 0, without('f')),
    (['missing'], '', "rm: cannot remove 'missing': No such file or directory\n", 1, None),
    (['-f', 'missing'], '', '', 0, None),
    (['-f', 'missing', 'f'], '', '', 0, without('f')),
    (['missing/x'], '', "rm: cannot remove 'missing/x': No such file or directory\n", 1, None),
    (['f/x'], '', "rm: cannot stat 'f/x': Not a directory\n", 1, None),
    ([''], '', "rm: cannot remove '': No such file or directory\n", 1, None),
    (['d'], '', 'rm: d: is a directory\n', 1, None),
    (['d/'], '', 'rm: d: is a directory\n', 1, None),
    (['empty'], '', 'rm: empty: is a directory\n', 1, None),
    (['-r', 'd/'], '', '', 0, without('d/')),
    (['-R', 'd', 'empty'], '', '', 0, without('d/', 'empty/')),
    (['-rf', 'd', 'missing', 'f'], '', '', 0, without('d/', 'f')),
    # "." and ".." are refused, whatever leads to them; the rest goes on
    (['-r', '.'], '', "rm: cannot remove '.' or '..'\n", 1, None),
    (['-r', './'], '', "rm: cannot remove '.' or '..'\n", 1, None),
    (['-rf', 'd/..'], '', "rm: cannot remove '.' or '..'\n", 1, None),
    (['-rf', 'd/sub/.//', 'f'], '', "rm: cannot remove '.' or '..'\n", 1, without('f')),
    # symbolic links are removed, never followed out of the tree
    (['tolink'], '', '', 0, without('tolink')),
    (['-r', 'tolink/'], '', '', 0, without('tolink')),
    (['-r', 'tree'], '', '', 0, without('tree/')),
    (['d/dangling', 'd/pipe'], '', '', 0, without('d/dangling', 'd/pipe')),
    # prompts read standard input; no answer is "no"
    (['-i', 'f'], '', "rm: remove 'f'? ", 0, None),
    (['-i', 'f'], 'y\n', "rm: remove 'f'? ", 0, without('f')),
    (['-i', 'f'], '  Yes\n', "rm: remove 'f'? ", 0, without('f')),
    (['-i', 'f', 'd/x'], 'n\ny\n', "rm: remove 'f'? rm: remove 'd/x'? ", 0, without('d/x')),
    (['-i', '-f', 'f'], '', '', 0, without('f')),
    (['-f', '-i', 'f'], '', "rm: remove 'f'? ", 0, None),
    (['-i', 'd'], 'y\n', 'rm: d: is a directory\n', 1, None),
    (['-ri', 'd'], '', "rm: descend into directory 'd'? ", 0, None),
    (['-ri', 'd/sub'], 'y\ny\ny\ny\ny\ny\n',
     "rm: descend into directory 'd/sub'? rm: remove 'd/sub/y'? "
     "rm: descend into directory 'd/sub/deeper'? rm: remove 'd/sub/deeper/z'? "
     "rm: remove directory 'd/sub/deeper'? rm: remove directory 'd/sub'? ",
     0, without('d/sub/')),
    (['-ri', 'd/sub/deeper'], 'y\nn\ny\n',
     "rm: descend into directory 'd/sub/deeper'? rm: remove 'd/sub/deeper/z'? "
     "rm: remove directory 'd/sub/deeper'? "
     "rm: cannot remove 'd/sub/deeper': Directory not empty\n", 1, None),
    (['-ri', 'd/sub/deeper'], 'y\ny\nn\n',
     "rm: descend into directory 'd/sub/deeper'? rm: remove 'd/sub/deeper/z'? "
     "rm: remove directory 'd/sub/deeper'? ",
     0, dict(without('d/sub/deeper/'), **{'d/sub/deeper/': None})),
]


@pytest.mark.parametrize('args,stdin,err,status,left', CASES)
def test_rm(run, tmp_path, args, stdin, err, status, left):
    file_tree.build(tmp_path, TREE)
    before = file_tree.snapshot(tmp_path)
    r = run('rm', *args, input=stdin)
    if err.startswith('Usage'):
        assert err in r.err
    else:
        assert r.err == err
    assert r.out == ''
    assert r.rc == status
    if left is None:
        assert file_tree.snapshot(tmp_path) == before
    else:
        ref = tmp_path.parent / (tmp_path.name + '-expected')
        ref.mkdir()
        file_tree.build(ref, left)
        assert file_tree.snapshot(tmp_path) == file_tree.snapshot(ref)


def test_rm_big_tree(run, tmp_path):
    # wide and deep: many entries per directory, a long chain of directories
    for i in range(40):
        d = tmp_path / 'top' / ('d%02d' % i)
        d.mkdir(parents=True)
        for j in range(50):
            (d / ('f%03d' % j)).write_text('x')
    deep = tmp_path / 'top'
    for i in range(200):
        deep = deep / 'level'
    os.makedirs(deep)
    (deep / 'bottom').write_text('b')
    r = run('rm', '-r', 'top')
    assert (r.rc, r.err) == (0, '')
    assert os.listdir(tmp_path) == []


def test_rm_tree_longer_than_path_limit(run, tmp_path):
    # 30 levels of 200-byte names: no full path of the bottom fits PATH_MAX
    name = 'n' * 200
    fd = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    os.mkdir('top', dir_fd=fd)
    fds = [fd, os.open('top', os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)]
    for _ in range(30):
        os.mkdir(name, dir_fd=fds[-1])
        os.close(os.open('f', os.O_CREAT | os.O_WRONLY, dir_fd=fds[-1]))
        fds.append(os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fds[-1]))
    for d in fds:
        os.close(d)
    r = run('rm', '-r', 'top')
    assert (r.rc, r.err) == (0, '')
    assert os.listdir(tmp_path) == []


def run_on_terminal(args, answer, cwd, prefix=()):
    """Run rm with a terminal as standard input that holds ANSWER."""
    master, slave = pty.openpty()
    try:
        os.write(master, answer.encode())
        proc = subprocess.run(list(prefix) + [applet('rm')] + args, stdin=slave,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=cwd, env=BASE_ENV, timeout=30)
    finally:
        os.close(slave)
        os.close(master)
    check_sanitizers(proc.stderr)
    return proc.returncode, proc.stderr.decode()


PROTECTED_CASES = [
    # args, answer on the terminal, stderr, status, names left
    (['ro'], 'n\n', "rm: remove 'ro'? ", 0, {'ro', 'rw', 'rolink', 'rodir'}),
    (['ro'], 'y\n', "rm: remove 'ro'? ", 0, {'rw', 'rolink', 'rodir'}),
    (['-f', 'ro'], '', '', 0, {'rw', 'rolink', 'rodir'}),
    (['rw', 'rolink'], '', '', 0, {'ro', 'rodir'}),
    (['-r', 'rodir'], 'n\n', "rm: descend into directory 'rodir'? ", 0,
     {'ro', 'rw', 'rolink', 'rodir'}),
]


@root_only
@pytest.mark.parametrize('args,answer,err,status,left', PROTECTED_CASES)
def test_rm_write_protected_on_terminal(world_tmp, args, answer, err, status, left):
    """Write-protected files are asked about only when input is a terminal."""
    (world_tmp / 'ro').write_text('r')
    (world_tmp / 'rw').write_text('w')
    os.symlink('ro', world_tmp / 'rolink')
    os.mkdir(world_tmp / 'rodir')
    file_tree.give_to_nobody(world_tmp)
    os.chmod(world_tmp / 'ro', 0o444)
    os.chmod(world_tmp / 'rodir', 0o555)
    os.chmod(world_tmp, 0o777)
    rc, stderr = run_on_terminal(args, answer, world_tmp, UNPRIVILEGED)
    assert (stderr, rc) == (err, status)
    assert set(os.listdir(world_tmp)) == left


@root_only
def test_rm_write_protected_without_terminal(run, world_tmp):
    (world_tmp / 'ro').write_text('r')
    file_tree.give_to_nobody(world_tmp)
    os.chmod(world_tmp / 'ro', 0o444)
    r = run('rm', 'ro', cwd=world_tmp, prefix=UNPRIVILEGED)
    assert (r.rc, r.err) == (0, '')
    assert os.listdir(world_tmp) == []


@root_only
def test_rm_permission_denied(run, world_tmp):
    file_tree.build(world_tmp, {'d/a/x': 'x', 'd/b/y': 'y', 'n/z': 'z', 'n/w': 'w'})
    file_tree.give_to_nobody(world_tmp)
    os.chmod(world_tmp / 'd' / 'a', 0o555)      # entries cannot be unlinked
    os.chmod(world_tmp / 'n', 0o644)            # readable, not searchable
    r = run('rm', '-r', 'd', 'n', cwd=world_tmp, prefix=UNPRIVILEGED)
    assert r.rc == 1
    assert r.err == (
        "rm: cannot remove 'd/a/x': Permission denied\n"
        "rm: cannot remove 'd/a': Directory not empty\n"
        "rm: cannot remove 'd': Directory not empty\n"
        + ''.join("rm: cannot stat 'n/%s': Permission denied\n" % name
                  for name in os.listdir(world_tmp / 'n'))
        + "rm: cannot remove 'n': Directory not empty\n")
    assert sorted(os.listdir(world_tmp / 'd')) == ['a']
    # the same refusal without -r is a plain unlink failure
    r = run('rm', 'd/a/x', cwd=world_tmp, prefix=UNPRIVILEGED)
    assert (r.rc, r.err) == (1, "rm: cannot remove 'd/a/x': Permission denied\n")


@root_only
def test_rm_tree_on_terminal_asks_only_for_protected(world_tmp):
    file_tree.build(world_tmp, {'t/a': 'a', 't/c/ro': 'r', 't/c/d': 'd', 't/c/l': ('link', 'ro')})
    file_tree.give_to_nobody(world_tmp)
    os.chmod(world_tmp, 0o777)
    os.chmod(world_tmp / 't' / 'c' / 'ro', 0o444)
    rc, stderr = run_on_terminal(['-r', 't'], 'n\n', world_tmp, UNPRIVILEGED)
    assert stderr == ("rm: remove 't/c/ro'? rm: cannot remove 't/c': Directory not empty\n"
                      "rm: cannot remove 't': Directory not empty\n")
    assert rc == 1
    assert file_tree.snapshot(world_tmp) == {'t/': None, 't/c/': None, 't/c/ro': 'r'}


ROOT_SPELLINGS = ['/', '//', '/.', '/./', '/..', 'sub/..', 'rootlink/', 'rootlink/.', '/sub/../']


@root_only
@pytest.mark.parametrize('flags', [['-rf'], ['-r'], []])
def test_rm_refuses_the_root_directory(tmp_path, flags):
    # Run with a folder of the test's own as root, so that a fault shows there.
    from sandbox import run_in_jail
    jail = tmp_path / 'jail'
    file_tree.build(jail, {'sub/keep': 'k\n', 'gone': 'g\n', 'rootlink': ('link', '/'),
                           'rootlink2': ('link', '/')})
    r = run_in_jail(jail, 'rm', *flags, *ROOT_SPELLINGS, 'gone', 'rootlink2')
    assert r.err == ''.join("rm: cannot remove '%s': it is the root directory\n" % p
                            for p in ROOT_SPELLINGS)
    assert (r.out, r.rc) == ('', 1)
    # the other operands go on; a link to the root is only a link
    assert sorted(os.listdir(jail)) == ['bin', 'build', 'lib', 'lib64', 'proc', 'rootlink', 'sbin',
                                        'sub', 'usr']
    assert (jail / 'sub' / 'keep').read_text() == 'k\n'
