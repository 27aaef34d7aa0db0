"""tar: archives made by the system's GNU tar (ustar and gnu formats),
checked file by file; listings; raw headers for the error paths and for
the extraction safety rules."""
import io
import os
import stat
import subprocess
import tarfile
import time

import pytest

from conftest import UNPRIVILEGED, applet, root_only

MTIME = 1234567890


def octal(value, width):
    return b'%0*o\0' % (width - 1, value)


def header(name, type=b'0', size=0, linkname=b'', mode=0o644, mtime=MTIME, uid=1000,
           gid=100, prefix=b'', magic=b'ustar\x0000', chksum=None, size_field=None,
           devmajor=b'', devminor=b''):
    if isinstance(name, str):
        name = name.encode()
    if isinstance(linkname, str):
        linkname = linkname.encode()
    h = bytearray(512)
    h[0:len(name[:100])] = name[:100]
    h[100:108] = octal(mode, 8)
    h[108:116] = octal(uid, 8)
    h[116:124] = octal(gid, 8)
    h[124:136] = size_field if size_field is not None else octal(size, 12)
    h[136:148] = octal(mtime, 12)
    h[156:157] = type
    h[157:157 + len(linkname)] = linkname
    h[257:257 + len(magic)] = magic
    h[329:329 + len(devmajor)] = devmajor
    h[337:337 + len(devminor)] = devminor
    h[345:345 + len(prefix)] = prefix
    h[148:156] = b' ' * 8
    if chksum is None:
        h[148:156] = b'%06o\0 ' % sum(h)
    else:
        h[148:156] = chksum
    return bytes(h)


def member(name, data=b'', **kw):
    kw.setdefault('size', len(data))
    pad = (-len(data)) % 512
    return header(name, **kw) + data + bytes(pad)


END = bytes(1024)


@pytest.fixture
def tree(tmp_path):
    """A source tree with every member type tar handles."""
    src = tmp_path / 'src'
    top = src / 'top'
    deep = top / ('d' * 60) / ('e' * 60)
    deep.mkdir(parents=True)
    (top / 'empty').mkdir()
    (top / 'file.txt').write_bytes(b'hello\n')
    (top / 'exec').write_bytes(b'#!/bin/sh\n')
    os.chmod(top / 'exec', 0o751)
    (top / 'big').write_bytes(os.urandom(70000))
    (deep / ('long' * 30)).write_bytes(b'long name\n')     # GNU long name
    (deep / ('f' * 90)).write_bytes(b'prefix\n')          # ustar prefix field
    os.symlink('file.txt', top / 'link')
    os.symlink('x' * 150, top / 'longlink')              # long link target
    os.link(top / 'file.txt', top / 'hard')
    os.mkfifo(top / 'fifo')
    os.chmod(top / 'file.txt', 0o640)
    if os.geteuid() == 0:
        os.mknod(top / 'chr', 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        os.mknod(top / 'blk', 0o600 | stat.S_IFBLK, os.makedev(7, 200))
        os.chown(top / 'file.txt', 1234, 567)
    for root, dirs, files in os.walk(src, topdown=False):
        for n in dirs + files:
            os.utime(os.path.join(root, n), (MTIME, MTIME), follow_symlinks=False)
    return src


def make_archive(src, path, fmt, names=('top',)):
    subprocess.run(['tar', '--format=' + fmt, '-cf', str(path), '-C', str(src)] + list(names),
                   check=True, capture_output=True)


def describe(root):
    """Everything extraction must restore, path by path."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            rel = os.path.relpath(p, root)
            entry = [stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid]
            if stat.S_ISREG(st.st_mode):
                entry += [open(p, 'rb').read(), st.st_nlink, int(st.st_mtime)]
            elif stat.S_ISLNK(st.st_mode):
                entry.append(os.readlink(p))
            elif stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
                entry += [st.st_rdev, int(st.st_mtime)]
            elif stat.S_ISFIFO(st.st_mode):
                entry.append(int(st.st_mtime))
            out[rel] = entry
    return out


@pytest.mark.parametrize('fmt', ['ustar', 'gnu'])
def test_round_trip_against_gnu_tar(run, tree, tmp_path, fmt):
    if fmt == 'ustar':
        # ustar holds neither the 150-byte link target nor the 120-byte name.
        os.unlink(tree / 'top' / 'longlink')
        os.unlink(tree / 'top' / ('d' * 60) / ('e' * 60) / ('long' * 30))
    make_archive(tree, tmp_path / 'a.tar', fmt)
    (tmp_path / 'out').mkdir()
    r = run('tar', '-xf', 'a.tar', '-C', 'out')
    assert (r.rc, r.out, r.err) == (0, '', '')
    assert describe(tmp_path / 'out') == describe(tree)
    # The listing names what GNU tar names, in the same order.
    r = run('tar', 'tf', 'a.tar')
    gnu = subprocess.run(['tar', '-tf', str(tmp_path / 'a.tar')], capture_output=True).stdout
    assert (r.rc, r.out_bytes) == (0, gnu)


def expected_long_lines(path):
    lines = []
    for m in tarfile.open(path):
        t = time.gmtime(m.mtime)
        name = m.name + ('/' if m.isdir() else '')
        mode = stat.filemode(m.mode | {tarfile.DIRTYPE: stat.S_IFDIR, tarfile.SYMTYPE: stat.S_IFLNK,
                                       tarfile.FIFOTYPE: stat.S_IFIFO, tarfile.CHRTYPE: stat.S_IFCHR,
                                       tarfile.BLKTYPE: stat.S_IFBLK}.get(m.type, stat.S_IFREG))
        line = '%s %d/%d %9d %04d-%02d-%02d %02d:%02d:%02d %s' % (
            mode, m.uid, m.gid, m.size, t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min,
            t.tm_sec, name)
        if m.linkname:
            line += ' -> ' + m.linkname
        lines.append(line + '\n')
    return ''.join(lines)


@pytest.mark.parametrize('args,verbose', [
    (['-tvf', 'a.tar'], True),
    (['-t', '-v', '-f', 'a.tar'], True),
    (['-tf', 'a.tar'], False),
    (['tf', '-', ], False),
])
def test_listing_layouts(run, tree, tmp_path, args, verbose):
    make_archive(tree, tmp_path / 'a.tar', 'gnu')
    data = (tmp_path / 'a.tar').read_bytes()
    r = run('tar', *args, input=data)
    assert (r.rc, r.err) == (0, '')
    if verbose:
        assert r.out == expected_long_lines(tmp_path / 'a.tar')
    else:
        assert r.out == ''.join(m.name + ('/' if m.isdir() else '') + '\n'
                                for m in tarfile.open(tmp_path / 'a.tar'))


def test_extract_verbosity_and_stdin(run, tmp_path):
    arc = member('d/', type=b'5', mode=0o755) + member('d/f', b'abc') + END
    r = run('tar', '-xv', input=arc)
    assert (r.rc, r.out, r.err) == (0, 'd/\nd/f\n', '')
    r = run('tar', '-xvvf', '-', input=arc)
    assert r.out == ('drwxr-xr-x 1000/100         0 2009-02-13 23:31:30 d/\n'
                     '-rw-r--r-- 1000/100         3 2009-02-13 23:31:30 d/f\n')
    assert (tmp_path / 'd' / 'f').read_bytes() == b'abc'
    assert os.stat(tmp_path / 'd' / 'f').st_mtime == MTIME


def test_local_time_in_long_listing(run):
    arc = member('f', b'x') + END
    r = run('tar', '-tvv', input=arc, env={'TZ': 'EST5'})
    assert r.out == '-rw-r--r-- 1000/100         1 2009-02-13 18:31:30 f\n'


@pytest.mark.parametrize('args', [['-t', '-x'], ['-f', 'a.tar'], ['-tq'], []])
def test_usage_errors(run, args):
    r = run('tar', *args)
    assert r.rc == 1
    assert 'Usage: tar -[xtvO] [-f TARFILE] [-C DIR] [FILE(s)]...' in r.err


BAD_ARCHIVES = [
    # archive bytes, message
    (member('f', b'x'), 'short read'),
    (member('f', b'x') + bytes(512), 'short read'),
    (member('f', b'x')[:700], 'short read'),
    (header('f', magic=b'tar\0\0\0'), 'invalid tar magic'),
    (header('f', chksum=b'0000001\0'), 'invalid tar header checksum'),
    (header('f', chksum=b'zz\0\0\0\0\0\0'), "invalid number 'zz'"),
    (header('f', chksum=b' 12345\0 '), "invalid number ' 12345'"),
    (header('f', size_field=b'12x\0' + bytes(8)), 'corrupted octal value in tar header'),
    (header('f', type=b'Z'), 'unknown typeflag: 0x5a'),
    (header('../x'), "name with '..' encountered: '../x'"),
    (header('a/../../x'), "name with '..' encountered: 'a/../../x'"),
    (header('..', type=b'5'), "name with '..' encountered: '..'"),
    (header('./..', type=b'5'), "name with '..' encountered: './..'"),
]


@pytest.mark.parametrize('data,message', BAD_ARCHIVES)
@pytest.mark.parametrize('mode', ['-tf', '-xf'])
def test_bad_archives(run, tmp_path, data, message, mode):
    r = run('tar', mode, '-', input=data)
    assert (r.rc, r.err) == (1, 'tar: %s\n' % message)
    assert os.listdir(tmp_path) == [] or mode == '-xf'


def test_members_before_an_error_stay(run, tmp_path):
    r = run('tar', '-xf', '-', input=member('kept', b'1') + header('bad', type=b'Z'))
    assert (r.rc, r.err) == (1, 'tar: unknown typeflag: 0x5a\n')
    assert (tmp_path / 'kept').read_bytes() == b'1'


def test_zero_block_between_members_and_trailing_blanks(run):
    arc = member('a', b'1') + bytes(512) + member('b', b'2') + END + bytes(2048)
    r = run('tar', '-tf', '-', input=arc)
    assert (r.rc, r.out, r.err) == (0, 'a\nb\n', '')


def test_extended_headers_skipped(run, tmp_path):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT) as t:
        info = tarfile.TarInfo('n' * 120)      # needs an 'x' header
        info.size = 3
        t.addfile(info, io.BytesIO(b'abc'))
    arc = member('g', b'comment=1\n', type=b'g') + buf.getvalue()
    r = run('tar', '-xvf', '-', input=arc)
    assert r.rc == 0
    assert r.err == "tar: warning: skipping header 'g'\ntar: warning: skipping header 'x'\n"
    # The pax name is not used: the member keeps its ustar name field.
    assert r.out == 'n' * 100 + '\n'
    assert (tmp_path / ('n' * 100)).read_bytes() == b'abc'


def test_gnu_long_name_and_link(run, tmp_path):
    long_name = 'dir/' + 'n' * 200
    arc = (member('././@LongLink', long_name.encode() + b'\0', type=b'L')
           + member('short', b'data')
           + member('././@LongLink', b'/t' * 80 + b'\0', type=b'K')
           + member('sym', type=b'2', linkname='ignored', mode=0o777) + END)
    r = run('tar', '-tvf', '-', input=arc)
    assert r.out.splitlines() == [
        '-rw-r--r-- 1000/100         4 2009-02-13 23:31:30 ' + long_name,
        'lrwxrwxrwx 1000/100         0 2009-02-13 23:31:30 sym -> ' + '/t' * 80]
    r = run('tar', '-xf', '-', input=arc)
    assert (r.rc, r.err) == (0, '')
    assert (tmp_path / long_name).read_bytes() == b'data'
    assert os.readlink(tmp_path / 'sym') == '/t' * 80


def test_ustar_prefix_joins_name(run):
    arc = member('name', b'', prefix=b'some/prefix') + END
    r = run('tar', '-tf', '-', input=arc)
    assert r.out == 'some/prefix/name\n'


def test_size_modulo_4gib(run):
    # 4 GiB + 2 in base-256 form, then 4 GiB + 3 in octal: both are taken
    # modulo 2^32, so the data that follows is 2 and 3 bytes.
    base256 = b'\x80' + bytes(6) + b'\x01' + b'\x00\x00\x00\x02'
    arc = (member('a', b'xy', size_field=base256) + member('b', b'xyz', size_field=octal(2**32 + 3, 12))
           + END)
    r = run('tar', '-tvf', '-', input=arc)
    assert (r.rc, r.err) == (0, '')
    assert [line.split()[2] for line in r.out.splitlines()] == ['2', '3']


def test_copy_to_stdout(run, tmp_path):
    arc = member('a', b'first\n') + member('d', type=b'5') + member('b', b'second\n') + END
    r = run('tar', '-xOf', '-', input=arc)
    assert (r.rc, r.out, r.err) == (0, 'first\nsecond\n', '')
    assert os.listdir(tmp_path) == []
    r = run('tar', '-xOf', '-', 'b', input=arc)
    assert r.out == 'second\n'


OPERAND_CASES = [
    # operands, extracted names, error
    (['dir'], ['dir', 'dir/a.txt', 'dir/sub', 'dir/sub/b.txt'], ''),
    (['dir/'], ['dir', 'dir/a.txt', 'dir/sub', 'dir/sub/b.txt'], ''),
    (['dir/sub'], ['dir', 'dir/sub', 'dir/sub/b.txt'], ''),
    (['*.txt'], ['top.txt'], ''),
    (['dir/*.txt'], ['dir', 'dir/a.txt'], ''),
    (['top.txt', 'nothing'], ['top.txt'], 'tar: nothing: not found in archive\n'),
    # One member can be what several operands name; each is found.
    (['dir', 'dir/sub/b.txt', 'd*/a.txt', 'dir'],
     ['dir', 'dir/a.txt', 'dir/sub', 'dir/sub/b.txt'], ''),
    (['top\\.txt', 'dir/s?b'], ['dir', 'dir/sub', 'dir/sub/b.txt', 'top.txt'], ''),
    (['dir/a.txt/x'], [], 'tar: dir/a.txt/x: not found in archive\n'),
]


@pytest.mark.parametrize('operands,names,error', OPERAND_CASES)
def test_operands_select_members(run, tmp_path, operands, names, error):
    arc = (member('dir/', type=b'5', mode=0o755) + member('dir/a.txt', b'a')
           + member('dir/sub/', type=b'5', mode=0o755) + member('dir/sub/b.txt', b'b')
           + member('top.txt', b't') + END)
    r = run('tar', '-xf', '-', *operands, input=arc)
    assert (r.rc, r.err) == ((1 if error else 0), error)
    found = sorted(os.path.relpath(os.path.join(d, n), tmp_path)
                   for d, dirs, files in os.walk(tmp_path) for n in dirs + files)
    assert found == names


def test_replace_keep_and_directory_in_the_way(run, tmp_path):
    arc = member('f', b'new') + END
    (tmp_path / 'f').write_bytes(b'old')
    r = run('tar', '-xf', '-', input=arc)
    assert (r.rc, r.err, (tmp_path / 'f').read_bytes()) == (0, '', b'new')
    r = run('tar', '-xkf', '-', input=member('f', b'other') + END)
    assert (r.rc, r.err) == (1, "tar: can't open 'f': File exists\n")
    assert (tmp_path / 'f').read_bytes() == b'new'
    (tmp_path / 'd').mkdir()
    r = run('tar', '-xf', '-', input=member('d', b'x') + END)
    assert (r.rc, r.err) == (1, 'tar: cannot remove old file d: Is a directory\n')
    # A symbolic link over an existing file replaces it.
    r = run('tar', '-xf', '-', input=member('f', type=b'2', linkname='target') + END)
    assert os.readlink(tmp_path / 'f') == 'target'


def test_permissions_root_and_user(run, world_tmp):
    arc = member('f', b'x', mode=0o4777) + member('d', type=b'5', mode=0o775) + END
    r = run('tar', '-xf', '-', cwd=str(world_tmp), input=arc)
    assert r.rc == 0
    if os.geteuid() == 0:
        assert stat.S_IMODE(os.stat(world_tmp / 'f').st_mode) == 0o4777
        assert stat.S_IMODE(os.stat(world_tmp / 'd').st_mode) == 0o775
    user_dir = world_tmp / 'user'
    user_dir.mkdir()
    os.chmod(user_dir, 0o777)
    r = run('tar', '-xf', '-', cwd=str(user_dir), input=arc, prefix=UNPRIVILEGED + [
        '/bin/sh', '-c', 'umask 027; exec "$0" "$@"'])
    assert (r.rc, r.err) == (0, '')
    assert stat.S_IMODE(os.stat(user_dir / 'f').st_mode) == 0o750
    assert stat.S_IMODE(os.stat(user_dir / 'd').st_mode) == 0o750
    assert os.stat(user_dir / 'f').st_uid == 65534


@root_only
def test_user_extracts_into_unreadable_directory(run, world_tmp):
    # Write and search permission are all that creating entries needs.
    arc = member('d/', type=b'5', mode=0o333) + member('d/f', b'data') + member('d/s/g', b'x') + END
    r = run('tar', '-xvf', '-', cwd=str(world_tmp), input=arc, prefix=UNPRIVILEGED)
    assert (r.rc, r.out, r.err) == (0, 'd/\nd/f\nd/s/g\n', '')
    os.chmod(world_tmp / 'd', 0o755)
    assert (world_tmp / 'd' / 's' / 'g').read_bytes() == b'x'


def tree_with_dir_times(root):
    out = describe(root)
    for dirpath, dirs, files in os.walk(root):
        for n in dirs:
            out[os.path.relpath(os.path.join(dirpath, n), root)].append(
                int(os.lstat(os.path.join(dirpath, n)).st_mtime))
    return out


READ_ONLY_ARCHIVE = (member('ro/', type=b'5', mode=0o555) + member('ro/f', b'data')
                     + member('ro/sub/', type=b'5', mode=0o500) + member('ro/sub/g', b'x')
                     + member('late/x/f', b'y') + member('late/x/', type=b'5', mode=0o555)
                     + member('open/', type=b'5', mode=0o775) + member('open/h', b'z') + END)


@pytest.mark.parametrize('who', ['root', 'user'])
def test_read_only_directories_filled_then_closed(run, world_tmp, who):
    # As GNU tar does: a directory gets its mode and time after its contents.
    prefix = UNPRIVILEGED if who == 'user' else []
    if who == 'user' and os.geteuid() != 0:
        pytest.skip('needs root to become another user')
    prefix = prefix + ['/bin/sh', '-c', 'umask 022; exec "$0" "$@"']
    results = []
    for tool in ('gnu', 'ours'):
        target = world_tmp / tool
        target.mkdir()
        os.chmod(target, 0o777)
        if tool == 'gnu':
            subprocess.run(prefix + ['tar', '-xf', '-'], input=READ_ONLY_ARCHIVE, cwd=str(target),
                           check=True, capture_output=True)
        else:
            r = run('tar', '-xf', '-', cwd=str(target), input=READ_ONLY_ARCHIVE, prefix=prefix)
            assert (r.rc, r.err) == (0, '')
        results.append(tree_with_dir_times(target))
        for dirpath, dirs, files in os.walk(target):
            for n in dirs:
                os.chmod(os.path.join(dirpath, n), 0o755)
    # 'late' has no member of its own: its time is the moment of extraction,
    # which differs between the two runs.
    for r in results:
        r['late'].pop()
    assert results[1] == results[0]
    assert results[1]['ro'][1] == 0o555 and results[1]['ro'][-1] == MTIME


def test_directory_modes_set_after_a_fatal_error(run, tmp_path):
    arc = member('ro/', type=b'5', mode=0o555) + member('ro/f', b'data') + header('bad', type=b'Z')
    r = run('tar', '-xf', '-', input=arc)
    assert (r.rc, r.err) == (1, 'tar: unknown typeflag: 0x5a\n')
    st = os.stat(tmp_path / 'ro')
    assert (stat.S_IMODE(st.st_mode), st.st_mtime) == (0o555, MTIME)
    os.chmod(tmp_path / 'ro', 0o755)


def test_open_and_chdir_failures(run):
    r = run('tar', '-tf', 'missing.tar')
    assert (r.rc, r.err) == (1, "tar: can't open 'missing.tar': No such file or directory\n")
    r = run('tar', '-xf', '-', '-C', 'nowhere', input=END)
    assert (r.rc, r.err) == (1, 'tar: chdir(nowhere): No such file or directory\n')
    # An empty directory is no directory, not the root.
    r = run('tar', '-xf', '-', '-C', '', input=member('f', b'x') + END)
    assert (r.rc, r.err) == (1, 'tar: chdir(): No such file or directory\n')


# Safety: nothing outside the target directory is created, changed or removed.

def outside_setup(tmp_path):
    outside = tmp_path / 'outside'
    outside.mkdir()
    (outside / 'passwd').write_bytes(b'root\n')
    os.chmod(outside / 'passwd', 0o644)
    os.chmod(outside, 0o755)
    target = tmp_path / 'target'
    target.mkdir()
    return outside, target


SAFETY_CASES = [
    # members (given the outside folder), message ('' when the run succeeds)
    (lambda out: [member('d', type=b'2', linkname=out), member('d/passwd', b'owned\n')],
     "tar: name through symbolic link: 'd/passwd'\n"),
    (lambda out: [member('d', type=b'2', linkname=out), member('d/new', b'x')],
     "tar: name through symbolic link: 'd/new'\n"),
    (lambda out: [member('d', type=b'2', linkname=out), member('d/sub/', type=b'5')],
     "tar: name through symbolic link: 'd/sub'\n"),
    (lambda out: [member('d', type=b'2', linkname=out), member('d/l', type=b'2', linkname='/x')],
     "tar: name through symbolic link: 'd/l'\n"),
    (lambda out: [member('d', type=b'2', linkname=out),
                  member('h', type=b'1', linkname='d/passwd', mode=0o777)],
     "tar: link target through symbolic link: 'd/passwd'\n"),
    (lambda out: [member('h', type=b'1', linkname='../outside/passwd', mode=0o777)],
     "tar: link target with '..' encountered: '../outside/passwd'\n"),
    # A directory member over a symbolic link: mkdir fails silently, and the
    # mode and time steps must not follow the link.
    (lambda out: [member('d', type=b'2', linkname=out), member('d', type=b'5', mode=0o777)], ''),
    (lambda out: [member('d', type=b'2', linkname=out + '/passwd'),
                  member('d', type=b'6', mode=0o777)], ''),
    # A file member replaces a link of its name instead of writing through it.
    (lambda out: [member('f', type=b'2', linkname=out + '/passwd'),
                  member('f', b'owned\n', mode=0o777)], ''),
]


@pytest.mark.parametrize('members,message', SAFETY_CASES)
def test_nothing_written_outside(run, tmp_path, members, message):
    outside, target = outside_setup(tmp_path)
    arc = b''.join(members(str(outside))) + END
    before = describe(outside)
    mode_before = os.stat(outside).st_mode
    r = run('tar', '-xf', '-', cwd=str(target), input=arc)
    assert (r.rc, r.err) == ((1 if message else 0), message)
    assert describe(outside) == before
    assert os.stat(outside).st_mode == mode_before


def gnu_extract(arc, target, *options):
    subprocess.run(['tar', *options, '-xf', '-', '-C', str(target)], input=arc, check=True,
                   capture_output=True)


OLD_LINK_CASES = [
    # members, GNU tar options that do the same
    ([member('var/run/x', b'x\n'), member('h', type=b'1', linkname='var/run/x')], []),
    # A directory member standing on the link keeps it, mode and all.
    ([member('var/', type=b'5', mode=0o700), member('var/y', b'y')],
     ['--keep-directory-symlink']),
]


@pytest.mark.parametrize('members,gnu_options', OLD_LINK_CASES)
def test_link_that_was_there_before_is_followed(run, tmp_path, members, gnu_options):
    # A device's /var -> /tmp/var: extraction goes through it as GNU tar does.
    arc = b''.join(members) + END
    results = []
    for who in ('gnu', 'ours'):
        base = tmp_path / who
        (base / 'target').mkdir(parents=True)
        (base / 'elsewhere').mkdir()
        os.symlink('../elsewhere', base / 'target' / 'var')
        if who == 'gnu':
            gnu_extract(arc, base / 'target', *gnu_options)
        else:
            r = run('tar', '-xf', '-', cwd=str(base / 'target'), input=arc)
            assert (r.rc, r.err) == (0, '')
        results.append(describe(base))
    assert results[0] == results[1]
    assert os.path.islink(tmp_path / 'ours' / 'target' / 'var')


def test_chain_through_a_link_the_archive_made(run, tmp_path):
    # An old link var -> tmp/var is followed, but tmp/var is the archive's
    # own link to the outside: the walk along var's text refuses it.
    outside, target = outside_setup(tmp_path)
    (target / 'tmp').mkdir()
    os.symlink('tmp/var', target / 'var')
    arc = (member('tmp/var', type=b'2', linkname=str(outside)) + member('var/passwd', b'owned\n')
           + END)
    before = describe(outside)
    r = run('tar', '-xf', '-', cwd=str(target), input=arc)
    assert (r.rc, r.err) == (1, "tar: name through symbolic link: 'var/passwd'\n")
    assert describe(outside) == before


SELF_LINK_CASES = [
    # members, file there before, message
    ([member('f', b'data'), member('f', type=b'1', linkname='f')], None,
     "tar: 'f' and 'f' are the same file\n"),
    ([member('f', type=b'1', linkname='f')], b'data', "tar: 'f' and 'f' are the same file\n"),
    ([member('f', type=b'1', linkname='./f')], b'data', "tar: './f' and 'f' are the same file\n"),
    ([member('d/f', b'data'), member('d/f', type=b'1', linkname='d//f')], None,
     "tar: 'd//f' and 'd/f' are the same file\n"),
    # Through an old link back into the same folder.
    ([member('d/f', b'data'), member('d/f', type=b'1', linkname='back/d/f')], None,
     "tar: 'back/d/f' and 'd/f' are the same file\n"),
]


@pytest.mark.parametrize('members,existing,message', SELF_LINK_CASES)
def test_hard_link_to_itself_refused(run, tmp_path, members, existing, message):
    if existing is not None:
        (tmp_path / 'f').write_bytes(existing)
    os.symlink('.', tmp_path / 'back')
    arc = b''.join(members) + member('after', b'a') + END
    r = run('tar', '-xf', '-', input=arc)
    # Refused before anything is removed; the members after it still come.
    assert (r.rc, r.err) == (1, message)
    assert (tmp_path / 'after').read_bytes() == b'a'
    name = [n for n in ('f', 'd/f') if (tmp_path / n).exists()]
    assert [(tmp_path / n).read_bytes() for n in name] == [b'data']


def test_hard_link_over_another_name_of_its_target(run, tmp_path):
    # h and f are one file already: h is replaced by a link to f, nothing lost.
    (tmp_path / 'f').write_bytes(b'data')
    os.link(tmp_path / 'f', tmp_path / 'h')
    r = run('tar', '-xf', '-', input=member('h', type=b'1', linkname='f') + END)
    assert (r.rc, r.err) == (0, '')
    assert os.path.samefile(tmp_path / 'f', tmp_path / 'h')
    assert (tmp_path / 'h').read_bytes() == b'data'


@pytest.mark.parametrize('args', [['-tf', '-'], ['-tvf', '-'], ['-xvf', '-']])
def test_listing_that_cannot_be_written(run, args):
    r = run('tar', *args, input=member('f', b'x') + END,
            prefix=['/bin/sh', '-c', 'exec "$0" "$@" >/dev/full'])
    assert (r.rc, r.err) == (1, 'tar: standard output: No space left on device\n')


def test_leading_slash_removed_once(run, tmp_path):
    outside, target = outside_setup(tmp_path)
    abs_name = str(outside / 'passwd')
    arc = (member(abs_name, b'inside\n') + member('/abs/two', b'2')
           + member('h', type=b'1', linkname=abs_name) + END)
    r = run('tar', '-xf', '-', cwd=str(target), input=arc)
    assert (r.rc, r.err) == (0, "tar: removing leading '/' from member names\n")
    assert (outside / 'passwd').read_bytes() == b'root\n'
    rel = abs_name.lstrip('/')
    assert (target / rel).read_bytes() == b'inside\n'
    assert (target / 'abs' / 'two').read_bytes() == b'2'
    assert os.path.samefile(target / 'h', target / rel)
    # Listing shows the names as stored.
    r = run('tar', '-tf', '-', input=arc)
    assert (r.rc, r.out.splitlines()[0], r.err) == (0, abs_name, '')


def test_hard_link_to_symlink_does_not_touch_its_target(run, tmp_path):
    outside, target = outside_setup(tmp_path)
    arc = (member('s', type=b'2', linkname=str(outside / 'passwd'))
           + member('h', type=b'1', linkname='s', mode=0o777, mtime=5) + END)
    r = run('tar', '-xf', '-', cwd=str(target), input=arc)
    assert (r.rc, r.err) == (0, '')
    assert os.path.islink(target / 'h')
    st = os.stat(outside / 'passwd')
    assert (stat.S_IMODE(st.st_mode), st.st_mtime != 5) == (0o644, True)


@root_only
def test_devices_and_ownership(run, tree, tmp_path):
    make_archive(tree, tmp_path / 'a.tar', 'ustar', names=['top/chr', 'top/blk', 'top/file.txt'])
    r = run('tar', '-xf', 'a.tar')
    assert (r.rc, r.err) == (0, '')
    st = os.lstat(tmp_path / 'top' / 'blk')
    assert stat.S_ISBLK(st.st_mode) and os.major(st.st_rdev) == 7 and os.minor(st.st_rdev) == 200
    st = os.stat(tmp_path / 'top' / 'file.txt')
    assert (st.st_uid, st.st_gid) == (1234, 567)


@root_only
def test_owner_set_inside_setgid_folder(run, tmp_path):
    # New files take a setgid folder's group; the member's own group wins.
    os.makedirs(tmp_path / 'sg' / 'sub')
    for d in ('sg', 'sg/sub'):
        os.chown(tmp_path / d, 0, 50)
        os.chmod(tmp_path / d, 0o2775)
    arc = member('sub/f', b'x', uid=0, gid=0) + member('g', b'y', uid=0, gid=0) + END
    r = run('tar', '-xf', '-', '-C', 'sg', input=arc)
    assert (r.rc, r.err) == (0, '')
    assert os.stat(tmp_path / 'sg' / 'sub' / 'f').st_gid == 0
    assert os.stat(tmp_path / 'sg' / 'g').st_gid == 0


def test_refused_hard_link_removes_nothing(run, tmp_path):
    (tmp_path / 'h').write_bytes(b'keep')
    r = run('tar', '-xf', '-', input=member('h', type=b'1', linkname='a/../../x') + END)
    assert (r.rc, r.err) == (1, "tar: link target with '..' encountered: 'a/../../x'\n")
    assert (tmp_path / 'h').read_bytes() == b'keep'
