"""mknod: FIFOs and device nodes, exact -m modes, number ranges, usage errors."""
import os
import stat

import pytest

from conftest import UNPRIVILEGED, root_only

USAGE = 'Usage: mknod [OPTIONS] NAME TYPE MAJOR MINOR'


def with_umask(mask):
    return ['/bin/bash', '-c', 'umask %s; exec "$0" "$@"' % mask]


CASES = [
    # umask, args, stderr, status, (file type, mode, major, minor) of 'n' or None
    ('022', ['n', 'p'], '', 0, (stat.S_IFIFO, 0o644, 0, 0)),
    ('000', ['n', 'pipe'], '', 0, (stat.S_IFIFO, 0o666, 0, 0)),
    ('077', ['-m', '640', 'n', 'p'], '', 0, (stat.S_IFIFO, 0o640, 0, 0)),
    ('022', ['-m', 'u=rw,go=', 'n', 'p'], '', 0, (stat.S_IFIFO, 0o600, 0, 0)),
    ('022', ['-m', 'a+w', 'n', 'p'], '', 0, (stat.S_IFIFO, 0o666, 0, 0)),
    ('022', ['-m', 'bogus', 'n', 'p'], "mknod: invalid mode 'bogus'\n", 1, None),
    ('022', ['-m', '0778', 'n', 'p'], "mknod: invalid mode '0778'\n", 1, None),
    ('022', ['exists', 'p'], 'mknod: exists: File exists\n', 1, None),
    ('022', ['missing/n', 'p'], 'mknod: missing/n: No such file or directory\n', 1, None),
    # the numbers and their ranges
    ('022', ['n', 'c', '4096', '1'], 'mknod: number 4096 is not in 0..4095 range\n', 1, None),
    ('022', ['n', 'b', '1', '1048576'],
     'mknod: number 1048576 is not in 0..1048575 range\n', 1, None),
    ('022', ['n', 'c', 'x', '1'], "mknod: invalid number 'x'\n", 1, None),
    ('022', ['n', 'c', '1', ''], "mknod: invalid number ''\n", 1, None),
    # operand counts and types
    ('022', [], USAGE, 1, None),
    ('022', ['n'], USAGE, 1, None),
    ('022', ['n', 'c', '1'], USAGE, 1, None),
    ('022', ['n', 'c', '1', '2', '3'], USAGE, 1, None),
    ('022', ['n', 'p', '1', '2'], USAGE, 1, None),
    ('022', ['n', 'x', '1', '2'], USAGE, 1, None),
    ('022', ['n', '', '1', '2'], USAGE, 1, None),
]


@pytest.mark.parametrize('mask,args,err,status,node', CASES)
def test_mknod(run, tmp_path, mask, args, err, status, node):
    (tmp_path / 'exists').write_text('')
    r = run('mknod', *args, prefix=with_umask(mask))
    if err.startswith('Usage'):
        assert err in r.err
    else:
        assert r.err == err
    assert (r.out, r.rc) == ('', status)
    if node is None:
        assert not os.path.lexists(tmp_path / 'n')
    else:
        st = os.lstat(tmp_path / 'n')
        assert (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode),
                os.major(st.st_rdev), os.minor(st.st_rdev)) == node


DEVICE_CASES = [
    (['n', 'c', '1', '3'], stat.S_IFCHR, 0o644, 1, 3),
    (['n', 'u', '1', '5'], stat.S_IFCHR, 0o644, 1, 5),
    (['-m', '600', 'n', 'b', '7', '0'], stat.S_IFBLK, 0o600, 7, 0),
    (['n', 'c', '4095', '1048575'], stat.S_IFCHR, 0o644, 4095, 1048575),
    (['n', 'block', '0', '0'], stat.S_IFBLK, 0o644, 0, 0),
]


@root_only
@pytest.mark.parametrize('args,kind,mode,major,minor', DEVICE_CASES)
def test_mknod_devices(run, tmp_path, args, kind, mode, major, minor):
    r = run('mknod', *args, prefix=with_umask('022'))
    assert (r.rc, r.err) == (0, '')
    st = os.lstat(tmp_path / 'n')
    assert (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode),
            os.major(st.st_rdev), os.minor(st.st_rdev)) == (kind, mode, major, minor)


@root_only
def test_mknod_device_needs_privilege(run, world_tmp):
    r = run('mknod', 'n', 'c', '1', '3', cwd=world_tmp, prefix=UNPRIVILEGED)
    assert (r.rc, r.err) == (1, 'mknod: n: Operation not permitted\n')
    assert not os.path.lexists(world_tmp / 'n')
