"""mkdir: plain, with parents, with an exact mode whatever the umask, errors."""
import os

import pytest

from conftest import UNPRIVILEGED, root_only
import file_tree

USAGE = 'Usage: mkdir [OPTIONS] DIRECTORY...'


def with_umask(mask):
    return ['/bin/bash', '-c', 'umask %s; exec "$0" "$@"' % mask]


CASES = [
    # umask, args, stderr, status, {path: mode} afterwards
    ('022', ['x'], '', 0, {'x': 0o755}),
    ('077', ['x', 'y'], '', 0, {'x': 0o700, 'y': 0o700}),
    ('022', ['-m', '700', 'x'], '', 0, {'x': 0o700}),
    ('777', ['-m', '755', 'x'], '', 0, {'x': 0o755}),
    ('000', ['-m', '1777', 'x'], '', 0, {'x': 0o1777}),
    ('022', ['-m', 'u=rwx,g=rx,o=', 'x'], '', 0, {'x': 0o750}),
    ('022', ['-m', 'go-w', 'x'], '', 0, {'x': 0o755}),
    ('027', ['-m', '=rx', 'x'], '', 0, {'x': 0o550}),
    ('022', ['-m', 'bogus', 'x'], "mkdir: invalid mode 'bogus'\n", 1, {'x': None}),
    ('022', ['-m', '8', 'x'], "mkdir: invalid mode '8'\n", 1, {'x': None}),
    ('022', ['-m', '17777', 'x'], "mkdir: invalid mode '17777'\n", 1, {'x': None}),
    ('022', ['-m'], USAGE, 1, {}),
    ('022', [], USAGE, 1, {}),
    ('022', ['-p'], USAGE, 1, {}),
    # parents: created writable and searchable by the owner; only the last
    # component gets the -m mode
    ('022', ['-p', 'a/b/c'], '', 0, {'a': 0o755, 'a/b': 0o755, 'a/b/c': 0o755}),
    ('277', ['-p', 'a/b'], '', 0, {'a': 0o700, 'a/b': 0o500}),
    ('022', ['-p', '-m', '700', 'a//b/'], '', 0, {'a': 0o755, 'a/b': 0o700}),
    ('022', ['-p', 'e/f'], '', 0, {'e': 0o711, 'e/f': 0o700}),
    ('022', ['-p', '-m', '700', 'e'], '', 0, {'e': 0o711}),
    ('022', ['-p', 'file/x'], "mkdir: cannot create directory 'file': File exists\n", 1,
     {'file/x': None}),
    ('022', ['a/b'], "mkdir: cannot create directory 'a/b': No such file or directory\n", 1,
     {'a': None}),
    ('022', ['e'], "mkdir: cannot create directory 'e': File exists\n", 1, {'e': 0o711}),
    ('022', ['e', 'x', 'file'], "mkdir: cannot create directory 'e': File exists\n"
     "mkdir: cannot create directory 'file': File exists\n", 1, {'x': 0o755}),
]


@pytest.mark.parametrize('mask,args,err,status,modes', CASES)
def test_mkdir(run, tmp_path, mask, args, err, status, modes):
    file_tree.build(tmp_path, {'e/f/': None, 'file': ''})
    os.chmod(tmp_path / 'e', 0o711)
    os.chmod(tmp_path / 'e' / 'f', 0o700)
    r = run('mkdir', *args, prefix=with_umask(mask))
    if err.startswith('Usage'):
        assert err in r.err
    else:
        assert r.err == err
    assert (r.out, r.rc) == ('', status)
    for path, mode in modes.items():
        if mode is None:
            assert not os.path.lexists(tmp_path / path)
        else:
            assert os.path.isdir(tmp_path / path)
            assert file_tree.mode_of(tmp_path / path) == mode, path


@root_only
def test_mkdir_permission_denied(run, world_tmp):
    os.mkdir(world_tmp / 'ro')
    os.chmod(world_tmp / 'ro', 0o555)
    r = run('mkdir', '-p', 'ro/x/y', cwd=world_tmp, prefix=UNPRIVILEGED)
    assert (r.rc, r.err) == (1, "mkdir: cannot create directory 'ro/x': Permission denied\n")
    # the mode cannot be set on a directory one does not own
    r = run('mkdir', '-m', '700', 'ro', cwd=world_tmp, prefix=UNPRIVILEGED)
    assert (r.rc, r.err) == (1, "mkdir: cannot create directory 'ro': File exists\n")


@root_only
@pytest.mark.parametrize('args', [[''], ['-p', ''], ['-p', '-m', '700', '']])
def test_empty_name_is_no_directory(tmp_path, args):
    from sandbox import run_in_jail
    jail = tmp_path / 'jail'
    jail.mkdir()
    r = run_in_jail(jail, 'mkdir', *args)
    assert (r.err, r.rc) == ("mkdir: cannot create directory '': No such file or directory\n", 1)
    assert os.stat(jail).st_mode & 0o777 == 0o755
