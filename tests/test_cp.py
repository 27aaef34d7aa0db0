"""cp: files, trees, links, special files, attributes, prompts, exact copies
and the same-file and recursion guards."""
import errno
import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import stat

import pytest

from conftest import UNPRIVILEGED, applet, errtext, root_only
from file_tree import make_tree
from sandbox import run_in_jail

VALGRIND = shutil.which('valgrind')


@pytest.fixture(autouse=True)
def remove_tree_afterwards(tmp_path):
    """A copy that runs away (a tree copied into itself) leaves a tree deeper
    than pytest's own clean-up can remove later; rm copes with any depth."""
    yield
    subprocess.run(['rm', '-rf', '--', str(tmp_path)], check=False)


def run_over_fifo(run, *args):
    """cp of a tree holding a fifo: a cp that opens the fifo instead of
    re-creating it would block; fail in seconds instead of waiting."""
    try:
        return run('cp', *args, timeout=20)
    except subprocess.TimeoutExpired:
        pytest.fail('cp %s blocked: was the fifo opened?' % ' '.join(args))


def snapshot(base):
    """Everything under BASE: files with content, links with text, dirs."""
    found = {}
    for root, dirs, files in os.walk(str(base)):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, str(base))
            if os.path.islink(path):
                found[rel] = ('->', os.readlink(path))
            elif os.path.isdir(path):
                found[rel] = None
            elif not stat.S_ISREG(os.lstat(path).st_mode):
                found[rel] = ('special', stat.S_IFMT(os.lstat(path).st_mode))
            else:
                with open(path, 'rb') as f:
                    found[rel] = f.read().decode('latin-1')
    return found


TREE = {'d/f': 'one\n', 'd/sub/g': 'two\n', 'd/sub/empty/': None, 'd/ln': ('->', 'f')}

# setup, args, expected stderr, status, entries the result must contain
CP_CASES = [
    ({'a': 'A\n'}, ['a', 'b'], '', 0, {'a': 'A\n', 'b': 'A\n'}),
    ({'a': 'A\n'}, ['-v', 'a', 'b'], '', 0, {'b': 'A\n'}),
    ({'a': 'A\n', 'b': 'old contents\n'}, ['a', 'b'], '', 0, {'b': 'A\n'}),
    ({'a': 'A\n', 'd/': None}, ['a', 'd'], '', 0, {'d/a': 'A\n'}),
    ({'a': 'A\n', 'd/': None}, ['a', 'd/'], '', 0, {'d/a': 'A\n'}),
    ({'a': 'A\n', 'b': 'B\n', 'd/': None}, ['a', 'b', 'd'], '', 0,
     {'d/a': 'A\n', 'd/b': 'B\n'}),
    ({'a': 'A\n'}, ['a', 'a'], "cp: 'a' and 'a' are the same file\n", 1, {'a': 'A\n'}),
    # b is a link to a: opening b would truncate a before it is read
    ({'a': 'A\n', 'b': ('->', 'a')}, ['a', 'b'], "cp: 'a' and 'b' are the same file\n", 1,
     {'a': 'A\n', 'b': ('->', 'a')}),
    ({'a': 'A\n', 'b': ('->', 'a')}, ['-f', 'a', 'b'], "cp: 'a' and 'b' are the same file\n",
     1, {'a': 'A\n'}),
    ({'a': 'A\n', 'd/a': ('->', '../a')}, ['a', 'd'],
     "cp: 'a' and 'd/a' are the same file\n", 1, {'a': 'A\n'}),
    # with -d the link itself is the source; replacing b by it loses b
    ({'b': 'B\n', 'l': ('->', 'b')}, ['-df', 'l', 'b'], "cp: 'l' and 'b' are the same file\n",
     1, {'b': 'B\n'}),
    ({'b': 'B\n', 'l': ('->', 'b')}, ['-d', 'l', 'b'], "cp: cannot create 'b': File exists\n",
     1, {'b': 'B\n'}),
    ({'b': 'B\n', 'l': ('->', 'b')}, ['-dlf', 'l', 'b'], "cp: 'l' and 'b' are the same file\n",
     1, {'b': 'B\n'}),
    ({}, ['missing', 'x'], "cp: cannot stat 'missing': No such file or directory\n", 1, {}),
    ({'a': 'A\n', 'b': 'B\n', 'c': 'C\n'}, ['a', 'b', 'c'],
     "cp: cannot stat 'c/a': Not a directory\ncp: cannot stat 'c/b': Not a directory\n",
     1, {'c': 'C\n'}),
    ({'a': 'A\n', 'd/': None}, ['a', 'missing', 'd'],
     "cp: cannot stat 'missing': No such file or directory\n", 1, {'d/a': 'A\n'}),
    # directories
    (TREE, ['d', 'x'], "cp: omitting directory 'd'\n", 1, {}),
    (TREE, ['-R', 'd', 'x'], '', 0,
     {'x/f': 'one\n', 'x/sub/g': 'two\n', 'x/sub/empty': None, 'x/ln': ('->', 'f')}),
    (dict(TREE, **{'x/': None}), ['-r', 'd', 'x'], '', 0,
     {'x/d/f': 'one\n', 'x/d/sub/g': 'two\n', 'x/d/ln': ('->', 'f')}),
    (dict(TREE, **{'x/': None}), ['-R', 'd/', 'x'], '', 0, {'x/d/sub/g': 'two\n'}),
    (dict(TREE, **{'x': 'file\n'}), ['-R', 'd', 'x'], "cp: cannot stat 'x/d': Not a directory\n",
     1, {'x': 'file\n'}),
    (dict(TREE, **{'x/d': 'file\n'}), ['-R', 'd', 'x'], "cp: target 'x/d' is not a directory\n",
     1, {'x/d': 'file\n'}),
    (TREE, ['-RL', 'd', 'x'], '', 0, {'x/ln': 'one\n'}),
    (TREE, ['-RH', 'd', 'x'], '', 0, {'x/ln': 'one\n'}),
    (TREE, ['-a', 'd', 'x'], '', 0, {'x/ln': ('->', 'f'), 'x/sub/g': 'two\n'}),
    (dict(TREE, **{'x/': None}), ['-R', 'd/f', 'd/sub', 'x'], '', 0,
     {'x/f': 'one\n', 'x/sub/g': 'two\n'}),
    # a copy of a directory into itself stops at the copy
    ({'d/f': 'F\n'}, ['-R', 'd', 'd/sub'],
     "cp: recursion detected, omitting directory 'd/sub'\n", 1,
     {'d/sub/f': 'F\n', 'd/f': 'F\n'}),
    ({'d/f': 'F\n'}, ['-R', 'd', 'd'],
     "cp: recursion detected, omitting directory 'd/d'\n", 1, {'d/d/f': 'F\n'}),
    # a link back up the tree, followed with -L or -H, is not descended again
    ({'d/f': 'F\n', 'd/s/up': ('->', '..')}, ['-RL', 'd', 'x'],
     "cp: recursion detected, omitting directory 'd/s/up'\n", 1, {'x/f': 'F\n', 'x/s': None}),
    ({'d/f': 'F\n', 'd/s/up': ('->', '..')}, ['-RH', 'd', 'x'],
     "cp: recursion detected, omitting directory 'd/s/up'\n", 1, {'x/f': 'F\n'}),
    ({'d/f': 'F\n', 'd/s/up': ('->', '..')}, ['-R', 'd', 'x'], '', 0, {'x/s/up': ('->', '..')}),
    # two links to one directory that is not an ancestor: both are copied
    ({'d/t/f': 'F\n', 'd/l1': ('->', 't'), 'd/l2': ('->', 't')}, ['-RL', 'd', 'x'], '', 0,
     {'x/l1/f': 'F\n', 'x/l2/f': 'F\n', 'x/t/f': 'F\n'}),
    # symbolic links: followed by default, kept with -d, -P, -R
    ({'a': 'A\n', 'l': ('->', 'a')}, ['l', 'x'], '', 0, {'x': 'A\n'}),
    ({'a': 'A\n', 'l': ('->', 'a')}, ['-d', 'l', 'x'], '', 0, {'x': ('->', 'a')}),
    ({'a': 'A\n', 'l': ('->', 'a')}, ['-P', 'l', 'x'], '', 0, {'x': ('->', 'a')}),
    ({'a': 'A\n', 'l': ('->', 'a')}, ['-R', 'l', 'x'], '', 0, {'x': ('->', 'a')}),
    ({'a': 'A\n', 'l': ('->', 'a')}, ['-RL', 'l', 'x'], '', 0, {'x': 'A\n'}),
    ({'l': ('->', 'nowhere')}, ['-d', 'l', 'x'], '', 0, {'x': ('->', 'nowhere')}),
    ({'l': ('->', 'nowhere')}, ['l', 'x'], "cp: cannot stat 'l': No such file or directory\n",
     1, {}),
    ({'a': 'A\n', 'l': ('->', 'a'), 'x': 'X\n'}, ['-R', 'l', 'x'],
     "cp: cannot create 'x': File exists\n", 1, {'x': 'X\n'}),
    ({'a': 'A\n', 'l': ('->', 'a'), 'x': 'X\n'}, ['-Rf', 'l', 'x'], '', 0, {'x': ('->', 'a')}),
    # -s and -l make links instead of copies
    ({'a': 'A\n'}, ['-s', 'a', 'b'], '', 0, {'b': ('->', 'a')}),
    ({'a': 'A\n', 'b': 'B\n'}, ['-s', 'a', 'b'], "cp: cannot create 'b': File exists\n", 1,
     {'b': 'B\n'}),
    ({'a': 'A\n', 'b': 'B\n'}, ['-sf', 'a', 'b'], '', 0, {'b': ('->', 'a')}),
    ({}, ['-s', 'missing', 'b'], '', 0, {'b': ('->', 'missing')}),
    ({'a': 'A\n', 'b': 'B\n'}, ['-l', 'a', 'b'], "cp: cannot create 'b': File exists\n", 1,
     {'b': 'B\n'}),
    ({'a': 'A\n', 'b': 'B\n'}, ['-lf', 'a', 'b'], '', 0, {'b': 'A\n'}),
    (TREE, ['-Rl', 'd', 'x'], '', 0, {'x/f': 'one\n', 'x/sub/g': 'two\n'}),
    ({'a': 'A\n'}, ['-l', 'a', 'missing/b'],
     "cp: cannot create 'missing/b': No such file or directory\n", 1, {}),
    # a link inside the destination tree is replaced, never written through
    ({'d/f': 'new\n', 'x/f': ('->', '../outside'), 'outside': 'keep\n'}, ['-R', 'd/.', 'x'],
     "cp: cannot create 'x/./f': %s\n" % errtext(errno.ELOOP), 1,
     {'outside': 'keep\n'}),
    ({'d/f': 'new\n', 'x/f': ('->', '../outside'), 'outside': 'keep\n'}, ['-Rf', 'd/.', 'x'],
     '', 0, {'outside': 'keep\n', 'x/f': 'new\n'}),
    ({'d/f': 'new\n', 'x/f/': None}, ['-R', 'd/.', 'x'],
     "cp: cannot create 'x/./f': Is a directory\n", 1, {'x/f': None}),
]


@pytest.mark.parametrize('setup,args,err,rc,expect', CP_CASES)
def test_cp_cases(run, tmp_path, setup, args, err, rc, expect):
    make_tree(tmp_path, setup)
    r = run('cp', *args)
    assert (r.err, r.rc, r.out) == (err, rc, '')
    found = snapshot(tmp_path)
    for name, what in expect.items():
        assert found.get(name, 'MISSING') == what, name


@pytest.mark.parametrize('args', [['a'], [], ['-ls', 'a', 'b'], ['-z', 'a', 'b']])
def test_cp_usage_errors(run, tmp_path, args):
    make_tree(tmp_path, {'a': 'A\n'})
    r = run('cp', *args)
    assert r.rc == 1 and 'Usage: cp' in r.err
    assert not (tmp_path / 'b').exists()


def test_cp_hard_link_source_is_same_file(run, tmp_path):
    make_tree(tmp_path, {'a': 'A\n'})
    os.link(tmp_path / 'a', tmp_path / 'b')
    r = run('cp', 'a', 'b')
    assert (r.err, r.rc) == ("cp: 'a' and 'b' are the same file\n", 1)
    r = run('cp', '-l', 'a', 'c')
    assert r.rc == 0 and os.stat(tmp_path / 'c').st_ino == os.stat(tmp_path / 'a').st_ino


def test_cp_tree_copy_is_exact(run, tmp_path):
    make_tree(tmp_path, {'src/a/b/c/deep': 'deep\n', 'src/empty': '', 'src/e/': None,
                         'src/rel': ('->', 'a/b'), 'src/abs': ('->', '/nonexistent/x'),
                         'src/a/dot.hidden': '.\n'})
    os.mkfifo(tmp_path / 'src' / 'fifo')
    server = socket.socket(socket.AF_UNIX)
    server.bind(str(tmp_path / 'src' / 'sock'))
    server.close()
    with open(tmp_path / 'src' / 'bin', 'wb') as f:
        f.write(bytes(range(256)) * 300)
    os.chmod(tmp_path / 'src' / 'bin', 0o750)
    r = run_over_fifo(run, '-R', 'src', 'dst')
    assert (r.err, r.rc) == ('', 0)
    assert snapshot(tmp_path / 'src') == snapshot(tmp_path / 'dst')
    assert stat.S_ISFIFO(os.lstat(tmp_path / 'dst' / 'fifo').st_mode)
    assert stat.S_ISSOCK(os.lstat(tmp_path / 'dst' / 'sock').st_mode)
    assert (tmp_path / 'dst' / 'bin').read_bytes() == (tmp_path / 'src' / 'bin').read_bytes()
    assert os.stat(tmp_path / 'dst' / 'bin').st_mode & 0o777 == 0o750


def file_digest(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def data_extents(path):
    """The (start, end) data ranges of a file; the rest are holes."""
    extents, position = [], 0
    with open(path, 'rb') as f:
        fd = f.fileno()
        while True:
            try:
                start = os.lseek(fd, position, os.SEEK_DATA)
            except OSError:
                return extents
            position = os.lseek(fd, start, os.SEEK_HOLE)
            extents.append((start, position))


def same_sparse_content(a, b):
    """Same size, same data ranges with the same bytes (holes read as zeros)."""
    if os.stat(a).st_size != os.stat(b).st_size or data_extents(a) != data_extents(b):
        return False
    with open(a, 'rb') as fa, open(b, 'rb') as fb:
        for start, end in data_extents(a):
            fa.seek(start)
            fb.seek(start)
            if fa.read(end - start) != fb.read(end - start):
                return False
    return True


def test_cp_large_and_sparse_files_are_exact(run, tmp_path):
    big = tmp_path / 'big'
    with open(big, 'wb') as f:
        for i in range(24):                     # 24 MiB, not a multiple of any buffer
            f.write(hashlib.sha256(str(i).encode()).digest() * 32768)
        f.write(b'tail')
    r = run('cp', 'big', 'big.copy')
    assert (r.err, r.rc) == ('', 0)
    assert file_digest(tmp_path / 'big.copy') == file_digest(big)
    assert os.stat(tmp_path / 'big.copy').st_size == os.stat(big).st_size

    sparse = tmp_path / 'sparse'
    with open(sparse, 'wb') as f:
        f.write(b'head')
        f.seek(64 << 20)
        f.write(b'middle' * 1000)
        f.seek(5 << 30)                         # past 4 GiB
        f.write(b'far')
        f.truncate(6 << 30)                     # and a hole at the end
    holes_only = tmp_path / 'holes'
    with open(holes_only, 'wb') as f:
        f.truncate(5 << 20)
    for name in ('sparse', 'holes'):
        r = run('cp', name, name + '.copy')
        assert (r.err, r.rc) == ('', 0)
        assert same_sparse_content(tmp_path / name, tmp_path / (name + '.copy')), name
    with open(tmp_path / 'sparse.copy', 'rb') as f:
        f.seek((5 << 30) - 2)
        assert f.read(6) == b'\0\0far\0'
    assert os.stat(tmp_path / 'sparse.copy').st_blocks <= os.stat(sparse).st_blocks
    assert os.stat(tmp_path / 'holes.copy').st_blocks == 0


def test_cp_overwrite_truncates_longer_file(run, tmp_path):
    (tmp_path / 'a').write_bytes(b'short')
    (tmp_path / 'b').write_bytes(b'x' * 100000)
    os.chmod(tmp_path / 'b', 0o600)
    r = run('cp', 'a', 'b')
    assert (r.err, r.rc) == ('', 0)
    assert (tmp_path / 'b').read_bytes() == b'short'
    assert os.stat(tmp_path / 'b').st_mode & 0o777 == 0o600     # an existing file keeps its mode


def test_cp_pseudo_file_with_zero_size(run, tmp_path):
    # /proc files say size 0 but have content: it must all arrive
    r = run('cp', '/proc/self/mounts', 'm')
    assert (r.err, r.rc) == ('', 0)
    assert len((tmp_path / 'm').read_bytes()) > 0


def test_cp_device_without_recursion_is_read(run, tmp_path):
    r = run('cp', '/dev/null', 'n')
    assert (r.err, r.rc) == ('', 0)
    assert stat.S_ISREG(os.stat(tmp_path / 'n').st_mode) and os.stat(tmp_path / 'n').st_size == 0


@root_only
def test_cp_recursive_recreates_devices(run, tmp_path):
    os.mkdir(tmp_path / 'd')
    os.mknod(tmp_path / 'd' / 'null', 0o620 | stat.S_IFCHR, os.makedev(1, 3))
    r = run('cp', '-R', 'd', 'x')
    assert (r.err, r.rc) == ('', 0)
    st = os.lstat(tmp_path / 'x' / 'null')
    assert stat.S_ISCHR(st.st_mode) and st.st_rdev == os.makedev(1, 3)


def test_cp_preserve_times_and_modes(run, tmp_path):
    make_tree(tmp_path, {'d/f': 'F\n', 'd/sub/g': 'G\n'})
    os.chmod(tmp_path / 'd' / 'f', 0o4751)
    os.chmod(tmp_path / 'd' / 'sub', 0o705)
    for rel in ('d/f', 'd/sub/g', 'd/sub', 'd'):
        os.utime(tmp_path / rel, ns=(1_000_000_123_456_789, 1_100_000_987_654_321))
    before = {rel: os.stat(tmp_path / 'd' / rel) for rel in ('f', 'sub/g', 'sub', '')}
    r = run('cp', '-a', 'd', 'x')
    assert (r.err, r.rc) == ('', 0)
    for rel, src in before.items():
        dst = os.stat(tmp_path / 'x' / rel)
        assert (dst.st_mtime_ns, dst.st_atime_ns) == (src.st_mtime_ns, src.st_atime_ns), rel
        assert stat.S_IMODE(dst.st_mode) == stat.S_IMODE(src.st_mode), rel
    # without -p the umask applies and times are new
    r = run('cp', '-R', 'd', 'y')
    assert r.rc == 0
    assert stat.S_IMODE(os.stat(tmp_path / 'y' / 'sub').st_mode) == 0o705
    assert os.stat(tmp_path / 'y' / 'f').st_mtime_ns != os.stat(tmp_path / 'd' / 'f').st_mtime_ns


@root_only
def test_cp_preserve_ownership_as_root(run, tmp_path):
    make_tree(tmp_path, {'d/f': 'F\n', 'd/l': ('->', 'f')})
    for rel in ('d', 'd/f'):
        os.chown(tmp_path / rel, 1234, 5678)
    os.chmod(tmp_path / 'd' / 'f', 0o6755)          # after chown, which clears it
    os.lchown(tmp_path / 'd' / 'l', 4321, 8765)
    r = run('cp', '-a', 'd', 'x')
    assert (r.err, r.rc) == ('', 0)
    for rel, ids in (('', (1234, 5678)), ('f', (1234, 5678)), ('l', (4321, 8765))):
        st = os.lstat(tmp_path / 'x' / rel)
        assert (st.st_uid, st.st_gid) == ids, rel
    assert stat.S_IMODE(os.stat(tmp_path / 'x' / 'f').st_mode) == 0o6755


def test_cp_preserve_other_users_file_as_unprivileged(run, world_tmp):
    make_tree(world_tmp, {'a': 'A\n'})
    os.chmod(world_tmp / 'a', 0o4755)
    os.utime(world_tmp / 'a', (1_000_000_000, 1_000_000_000))
    r = run('cp', '-p', 'a', 'b', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert r.err == "cp: cannot preserve ownership of 'b': Operation not permitted\n"
    assert r.rc == 0
    st = os.stat(world_tmp / 'b')
    assert st.st_mtime == 1_000_000_000 and st.st_uid == 65534
    assert stat.S_IMODE(st.st_mode) == 0o755


# prompt input, expected stderr, status, resulting b
PROMPT_CASES = [
    ('y\n', "cp: overwrite 'b'? ", 0, 'A\n'),
    ('  yes please\n', "cp: overwrite 'b'? ", 0, 'A\n'),
    ('n\n', "cp: overwrite 'b'? ", 0, 'B\n'),
    ('', "cp: overwrite 'b'? ", 0, 'B\n'),
    ('\n', "cp: overwrite 'b'? ", 0, 'B\n'),
]


@pytest.mark.parametrize('answer,err,rc,result', PROMPT_CASES)
def test_cp_interactive_on_unwritable_destination(run, world_tmp, answer, err, rc, result):
    make_tree(world_tmp, {'a': 'A\n', 'b': 'B\n'})
    for name in ('a', 'b'):
        os.chown(world_tmp / name, 65534, 65534)
    os.chmod(world_tmp / 'b', 0o444)
    r = run('cp', '-i', 'a', 'b', input=answer, cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert (r.err, r.rc) == (err, rc)
    assert (world_tmp / 'b').read_text() == result


def test_cp_interactive_writable_destination_is_not_asked(run, tmp_path):
    make_tree(tmp_path, {'a': 'A\n', 'b': 'B\n'})
    r = run('cp', '-i', 'a', 'b', input='n\n')
    assert (r.err, r.rc) == ('', 0)
    assert (tmp_path / 'b').read_text() == 'A\n'


@pytest.mark.parametrize('args,err,rc,result', [
    (['a', 'b'], "cp: cannot create 'b': Permission denied\n", 1, 'B\n'),
    (['-f', 'a', 'b'], '', 0, 'A\n'),
])
def test_cp_force_on_unwritable_destination(run, world_tmp, args, err, rc, result):
    make_tree(world_tmp, {'a': 'A\n', 'b': 'B\n'})
    os.chown(world_tmp / 'b', 65534, 65534)
    os.chmod(world_tmp / 'b', 0o444)
    r = run('cp', *args, cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert (r.err, r.rc) == (err, rc)
    assert (world_tmp / 'b').read_text() == result


def test_cp_permission_denied_paths(run, world_tmp):
    make_tree(world_tmp, {'secret': 'S\n', 'closed/': None, 'a': 'A\n',
                          'locked/f': 'F\n', 'locked/g': 'G\n'})
    os.chmod(world_tmp / 'secret', 0o600)
    os.chmod(world_tmp / 'closed', 0o555)
    os.chmod(world_tmp / 'locked', 0o311)
    r = run('cp', 'secret', 'x', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert (r.err, r.rc) == ("cp: can't open 'secret': Permission denied\n", 1)
    r = run('cp', 'a', 'closed', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert (r.err, r.rc) == ("cp: cannot create 'closed/a': Permission denied\n", 1)
    r = run('cp', '-R', 'a', 'closed', 'out', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert (r.err, r.rc) == ("cp: cannot create 'out/a': No such file or directory\n"
                             "cp: cannot create directory 'out/closed': No such file or directory\n",
                             1)
    # an unreadable directory fails the copy, and the rest still goes on
    r = run('cp', '-R', 'locked', 'a', 'copy', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert r.rc == 1
    os.mkdir(world_tmp / 'into')
    os.chmod(world_tmp / 'into', 0o777)
    r = run('cp', '-R', 'locked', 'a', 'into', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert r.rc == 1
    assert (world_tmp / 'into' / 'a').read_text() == 'A\n'
    assert os.listdir(world_tmp / 'into' / 'locked') == []


@pytest.mark.skipif(not os.path.isdir('/dev/shm'), reason='needs a second file system')
def test_cp_across_file_systems(run, tmp_path):
    # Across file systems the kernel may refuse to copy ranges: read and write
    big, sparse = tmp_path / 'big', tmp_path / 'sparse'
    big.write_bytes(os.urandom(3 << 20) + b'end')
    with open(sparse, 'wb') as f:
        f.write(b'start')
        f.seek(32 << 20)
        f.write(b'x' * 70000)
        f.truncate(48 << 20)
    target = tempfile.mkdtemp(dir='/dev/shm')
    try:
        r = run('cp', 'big', 'sparse', target)
        assert (r.err, r.rc) == ('', 0)
        with open(os.path.join(target, 'big'), 'rb') as f:
            assert f.read() == big.read_bytes()
        assert same_sparse_content(sparse, os.path.join(target, 'sparse'))
        r = run('cp', os.path.join(target, 'sparse'), 'back')
        assert same_sparse_content(sparse, tmp_path / 'back')
    finally:
        shutil.rmtree(target)


@pytest.mark.parametrize('args,dir_mode,file_mode', [
    (['-R'], 0o750, 0o640),
    (['-Rp'], 0o777, 0o666),
])
def test_cp_umask_applies_to_new_files_and_directories(run, tmp_path, args, dir_mode, file_mode):
    make_tree(tmp_path, {'d/sub/f': 'F\n'})
    for rel, mode in (('d', 0o777), ('d/sub', 0o777), ('d/sub/f', 0o666)):
        os.chmod(tmp_path / rel, mode)
    with_umask = ['/bin/sh', '-c', 'umask 027; exec "$@"', 'sh']
    r = run('cp', *args, 'd', 'x', prefix=with_umask)
    assert (r.err, r.rc) == ('', 0)
    for rel, mode in (('x', dir_mode), ('x/sub', dir_mode), ('x/sub/f', file_mode)):
        assert stat.S_IMODE(os.stat(tmp_path / rel).st_mode) == mode, rel


# a failed read or write is a failed copy
@pytest.mark.parametrize('args,err', [
    (['a', '/dev/full'], 'cp: write error: No space left on device\n'),
    (['/proc/self/mem', 'x'], 'cp: read error: %s\n' % errtext(errno.EIO)),
])
def test_cp_io_errors_fail(run, tmp_path, args, err):
    make_tree(tmp_path, {'a': 'A' * 100000})
    r = run('cp', *args)
    assert (r.err, r.rc) == (err, 1)


# a destination that is always asked about: links and re-created files
@pytest.mark.parametrize('args,answer,err,result', [
    (['-Ri', 'l', 'x'], 'y\n', "cp: overwrite 'x'? ", ('->', 'a')),
    (['-Ri', 'l', 'x'], 'n\n', "cp: overwrite 'x'? ", 'X\n'),
    (['-Ri', 'l', 'x'], '', "cp: overwrite 'x'? ", 'X\n'),
    (['-si', 'a', 'x'], 'y\n', "cp: overwrite 'x'? ", ('->', 'a')),
    (['-li', 'a', 'x'], 'no\n', "cp: overwrite 'x'? ", 'X\n'),
    (['-lf', 'a', 'x'], '', '', 'A\n'),
])
def test_cp_interactive_replacements(run, tmp_path, args, answer, err, result):
    make_tree(tmp_path, {'a': 'A\n', 'l': ('->', 'a'), 'x': 'X\n'})
    r = run('cp', *args, input=answer)
    assert (r.err, r.rc) == (err, 0)
    assert snapshot(tmp_path)['x'] == result


def test_cp_recursive_goes_on_after_unreadable_file(run, world_tmp):
    make_tree(world_tmp, {'d/secret': 'S\n', 'd/open': 'O\n'})
    os.chmod(world_tmp / 'd' / 'secret', 0o600)
    os.chmod(world_tmp / 'd', 0o755)
    r = run('cp', '-R', 'd', 'x', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert (r.err, r.rc) == ("cp: can't open 'd/secret': Permission denied\n", 1)
    assert (world_tmp / 'x' / 'open').read_text() == 'O\n'


def test_cp_deep_tree(run, tmp_path):
    # far deeper than the descriptors cp may open
    deep = os.path.join(str(tmp_path), 'deep', *(['d'] * 200))
    os.makedirs(deep)
    with open(os.path.join(deep, 'leaf'), 'w') as f:
        f.write('leaf\n')
    few_descriptors = ['/bin/sh', '-c', 'ulimit -n 16; exec "$@"', 'sh']
    r = run('cp', '-R', 'deep', 'copy', prefix=few_descriptors)
    assert (r.err, r.rc) == ('', 0)
    with open(os.path.join(str(tmp_path), 'copy', *(['d'] * 200), 'leaf')) as f:
        assert f.read() == 'leaf\n'


def test_cp_archive_matches_system_cp(run, tmp_path):
    # The system's cp -a as the reference for modes, times, links and contents
    make_tree(tmp_path, {'src/a/b': 'B\n', 'src/x': 'X' * 5000, 'src/e/': None,
                         'src/l': ('->', 'a/b'), 'src/a/dl': ('->', '../missing')})
    os.chmod(tmp_path / 'src' / 'x', 0o640)
    os.chmod(tmp_path / 'src' / 'e', 0o710)
    os.mkfifo(tmp_path / 'src' / 'a' / 'p', 0o604)
    for i, rel in enumerate(['src/a/b', 'src/x', 'src/e', 'src/a', 'src']):
        os.utime(tmp_path / rel, (1_200_000_000 + i, 1_300_000_000 + i))
    r = run_over_fifo(run, '-a', 'src', 'ours')
    assert (r.err, r.rc) == ('', 0)
    subprocess.run(['/bin/cp', '-a', 'src', 'theirs'], cwd=str(tmp_path), check=True)

    def attributes(base):
        found = {}
        for root, dirs, files in os.walk(str(base)):
            for name in dirs + files + ['.']:
                path = os.path.normpath(os.path.join(root, name))
                st = os.lstat(path)
                # access times move as the first copy reads the source
                times = None if stat.S_ISLNK(st.st_mode) else st.st_mtime_ns
                found[os.path.relpath(path, str(base))] = (st.st_mode, st.st_uid, st.st_gid,
                                                           st.st_size, times)
        return found
    assert snapshot(tmp_path / 'ours') == snapshot(tmp_path / 'theirs')
    assert attributes(tmp_path / 'ours') == attributes(tmp_path / 'theirs')


def sanitizer_build():
    with open(applet('cp'), 'rb') as f:
        return b'__asan_init' in f.read()


@pytest.mark.skipif(not VALGRIND, reason='needs valgrind')
def test_cp_reads_no_uninitialised_memory(run, tmp_path):
    # Entries of a directory the copy has just made are not looked up in the
    # destination: nothing may then be compared with an unread status.
    if sanitizer_build():
        pytest.skip('valgrind cannot run a sanitizer build')
    make_tree(tmp_path, {'d/f': 'F\n', 'd/s/g': 'G\n', 'd/s/self': ('->', '.'),
                         'd/up': ('->', '.')})
    memcheck = [VALGRIND, '-q', '--error-exitcode=99']
    r = run('cp', '-R', 'd', 'x', prefix=memcheck)
    assert (r.err, r.rc) == ('', 0)
    r = run('cp', '-RL', 'd', 'y', prefix=memcheck)
    assert (sorted(r.err.splitlines()), r.rc) == (
        ["cp: recursion detected, omitting directory 'd/s/self'",
         "cp: recursion detected, omitting directory 'd/up'"], 1)
    assert (tmp_path / 'y' / 's' / 'g').read_text() == 'G\n'


EMPTY_TARGET_CASES = [
    ['work/a', 'work/b', ''],
    ['-R', 'work/dir', ''],
    ['work/a', ''],
    ['-R', 'work/dir', 'work/a', ''],
]


@root_only
@pytest.mark.parametrize('args', EMPTY_TARGET_CASES)
def test_cp_empty_destination_is_no_directory(tmp_path, args):
    # "" joined with a source's name made "/a": cp wrote to the root directory.
    # Run with a folder of the test's own as root, so that a fault shows there.
    jail = tmp_path / 'jail'
    make_tree(jail, {'work/a': 'A\n', 'work/b': 'B\n', 'work/dir/f': 'F\n'})
    r = run_in_jail(jail, 'cp', *args)
    assert (r.err, r.rc) == ("cp: cannot stat '': No such file or directory\n", 1)
    assert sorted(os.listdir(jail)) == ['bin', 'build', 'lib', 'lib64', 'proc', 'sbin', 'usr',
                                        'work']
