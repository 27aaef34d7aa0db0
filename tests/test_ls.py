"""ls: records and their columns, layouts for terminals and pipes, the
column width rule, dot-file rules, operand grouping and exit statuses."""
import os
import pty
import select
import stat
import subprocess

import pytest

from conftest import BASE_ENV, UNPRIVILEGED, applet, check_sanitizers, root_only
from file_tree import make_tree


def run_on_terminal(cwd, *args):
    """Run ls with standard output on a pseudo-terminal; (status, output)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(str(cwd))
        os.execve(applet('ls'), ['ls'] + list(args), dict(BASE_ENV))
    out = b''
    while True:
        ready, _, _ = select.select([fd], [], [], 10)
        if not ready:
            break
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        out += data
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    check_sanitizers(out)
    return os.waitstatus_to_exitcode(status), out.decode('latin-1').replace('\r\n', '\n')


def listing_order(path):
    """Entry names in the order ls prints them: reverse readdir order."""
    return list(reversed(os.listdir(str(path))))


def make_files(base, names, mode=0o644):
    for name in names:
        path = os.path.join(str(base), name)
        with open(path, 'w') as f:
            f.write('x' * len(name))
        os.chmod(path, mode)


# files (name -> content), args, stdout, stderr, status
LS_CASES = [
    ({'a': 'hello'}, ['-l', 'a'], '-rw-r--r--    1         5 a\n', '', 0),
    ({'a': 'hello'}, ['-ln', 'a'], '-rw-r--r--    1 0        0               5 a\n', '', 0),
    ({'a': 'hello'}, ['-lgn', 'a'], '-rw-r--r--    1 0               5 a\n', '', 0),
    ({'a': 'hello'}, ['-lg', 'a'], '-rw-r--r--    1         5 a\n', '', 0),
    ({'a': 'hello'}, ['-n', 'a'], 'a\n', '', 0),
    # -1 beats -l whatever the order: one per line, but no owner column
    ({'a': 'hello'}, ['-ln1', 'a'], '-rw-r--r--    1         5 a\n', '', 0),
    ({'a': 'hello'}, ['-1nl', 'a'], '-rw-r--r--    1         5 a\n', '', 0),
    ({'a': 'hello'}, ['-Cl', 'a'], '-rw-r--r--    1         5 a\n', '', 0),
    ({'a': 'hello'}, ['-1', 'a'], 'a\n', '', 0),
    ({'a': 'hello'}, ['a'], 'a\n', '', 0),
    ({'a"b': ''}, ['-Q', 'a"b'], '"a\\"b"\n', '', 0),
    ({'a"b': ''}, ['-Q'], '"a\\"b"\n', '', 0),
    ({'a"b': ''}, ['a"b'], 'a"b\n', '', 0),
    ({'a': 'hello', 'l': ('->', 'a')}, ['-l', 'l'], 'lrwxrwxrwx    1         1 l -> a\n', '', 0),
    ({'l': ('->', 'dan"gling')}, ['-lQ', 'l'],
     'lrwxrwxrwx    1         9 "l" -> "dan\\"gling"\n', '', 0),
    ({'l': ('->', 'nowhere')}, ['l'], 'l\n', '', 0),
    ({'l': ('->', 'nowhere')}, ['-C', 'l'], '', 'ls: l: No such file or directory\n', 1),
    ({}, ['missing'], '', 'ls: missing: No such file or directory\n', 1),
    ({'a': ''}, ['missing', 'a'], 'a\n', 'ls: missing: No such file or directory\n', 1),
    ({'d/x': ''}, ['-d', 'd'], 'd\n', '', 0),
    ({'d/x': ''}, ['-ld', 'd'], 'drwxr-xr-x    2      4096 d\n', '', 0),
    ({'d/x': ''}, ['d'], 'x\n', '', 0),
    ({'a': '', 'd/x': ''}, ['d', 'a'], 'a\n\nd:\nx\n', '', 0),
    ({'d/x': '', 'e/y': ''}, ['d', 'e'], 'e:\ny\n\nd:\nx\n', '', 0),
    ({'d/': None, 'e/y': ''}, ['d', 'e'], 'e:\ny\n\nd:\n', '', 0),
    ({'a': '', 'b': ''}, ['a', 'b'], 'b\na\n', '', 0),
    ({'d/.h': '', 'd/v': ''}, ['d'], 'v\n', '', 0),
    ({'d/.h': ''}, ['-A', 'd'], '.h\n', '', 0),
    ({'d/.h': ''}, ['-ax', 'd'], None, '', 0),     # -x leaves -a alone
    ({}, ['-z'], '', None, 1),
    ({'a': ''}, ['-k', '-s', 'a'], '   0 a\n', '', 0),
]


def make(base, files):
    make_tree(base, files)
    for name, what in files.items():
        if isinstance(what, str):
            os.chmod(os.path.join(str(base), name), 0o644)
    for root, dirs, _ in os.walk(str(base)):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)


@pytest.mark.parametrize('files,args,out,err,rc', LS_CASES)
def test_ls_cases(run, tmp_path, files, args, out, err, rc):
    make(tmp_path, files)
    r = run('ls', *args)
    if out is None:
        # order follows readdir: compare as sets where it is not fixed
        expected = {'.', '..', '.h'}
        assert set(r.out.split()) == expected
    else:
        assert r.out == out
    if err is None:
        assert 'Usage: ls' in r.err
    else:
        assert r.err == err
    assert r.rc == rc


def test_ls_directory_order_and_dot_rules(run, tmp_path):
    make_files(tmp_path, ['b', 'a', '.hidden', 'c'])
    order = listing_order(tmp_path)
    r = run('ls')
    assert (r.out, r.rc) == (''.join(n + '\n' for n in order if n != '.hidden'), 0)
    r = run('ls', '-A')
    assert r.out == ''.join(n + '\n' for n in order)
    r = run('ls', '-a')
    names = r.out.split('\n')[:-1]
    assert sorted(names) == sorted(order + ['.', '..'])
    assert [n for n in names if n not in ('.', '..')] == order


def test_ls_long_records(run, tmp_path):
    make_files(tmp_path, ['f'])
    os.chmod(tmp_path / 'f', 0o4751)
    os.link(tmp_path / 'f', tmp_path / 'g')
    os.mkfifo(tmp_path / 'p', 0o600)
    os.chmod(tmp_path / 'p', 0o1600)
    os.mkdir(tmp_path / 'd')
    os.chmod(tmp_path / 'd', 0o2775)
    with open(tmp_path / 'big', 'wb') as f:
        f.truncate(12345678901)
    os.chmod(tmp_path / 'big', 0o600)
    r = run('ls', '-l', 'f', 'p', 'd', 'big', '/dev/null')
    assert r.rc == 0
    assert r.out == ('crw-rw-rw-    1    1,   3 /dev/null\n'
                     '-rw-------    1 12345678901 big\n'
                     'prw------T    1         0 p\n'
                     '-rwsr-x--x    2         1 f\n'
                     '\n'
                     'd:\n')
    st = os.stat(tmp_path / 'f')
    r = run('ls', '-lisn', 'f')
    assert r.out == '%7d %4d -rwsr-x--x    2 0        0               1 f\n' % (
        st.st_ino, st.st_blocks // 2)
    r = run('ls', '-is', 'big', 'f')
    assert r.out == '%7d %4d f\n%7d %4d big\n' % (
        st.st_ino, st.st_blocks // 2, os.stat(tmp_path / 'big').st_ino, 0)


def test_ls_numeric_ids(run, tmp_path):
    make_files(tmp_path, ['f'])
    os.chown(tmp_path / 'f', 1234567, 89)
    r = run('ls', '-ln', 'f')
    assert r.out == '-rw-r--r--    1 1234567  89              1 f\n'
    r = run('ls', '-lgn', 'f')
    assert r.out == '-rw-r--r--    1 1234567         1 f\n'


def test_ls_link_to_directory(run, tmp_path):
    make(tmp_path, {'d/inside': '', 'l': ('->', 'd')})
    # on a terminal the link is followed and the directory listed
    rc, out = run_on_terminal(tmp_path, 'l')
    assert (rc, out) == (0, 'inside\n')
    # one per line (a pipe) or long: the link itself
    assert run('ls', 'l').out == 'l\n'
    assert run('ls', '-l', 'l').out == 'lrwxrwxrwx    1         1 l -> d\n'
    assert run('ls', '-C', 'l').out == 'inside\n'
    assert run('ls', '-s', 'l').out == '   0 l\n'


def ten_character_names(base, count):
    names = ['n%08dx' % i for i in range(count)]
    make_files(base, names)
    return listing_order(base)


def columns_text(order, columns, across):
    rows = (len(order) + columns - 1) // columns
    lines = []
    for row in range(rows):
        cells = []
        for column in range(columns):
            index = row * columns + column if across else row + column * rows
            if index < len(order):
                cells.append(order[index])
        lines.append(''.join(c.ljust(12) for c in cells[:-1]) + cells[-1])
    return ''.join(line + '\n' for line in lines)


@pytest.mark.parametrize('args,across', [([], False), (['-x'], True), (['-C'], False),
                                         (['-Cx'], True)])
def test_ls_columns_on_terminal(tmp_path, args, across):
    order = ten_character_names(tmp_path, 30)
    rc, out = run_on_terminal(tmp_path, *args)
    assert rc == 0
    assert out == columns_text(order, 6, across)       # 80 / 12 = 6 columns, 5 rows


def test_ls_columns_width_rule(run, tmp_path):
    order = ten_character_names(tmp_path, 8)
    # 6 columns give 2 rows; filled down, only 4 columns are used
    assert run('ls', '-C').out == columns_text(order, 6, False)
    assert run('ls', '-C').out.count('\n') == 2
    assert run('ls', '-C', '-x').out == columns_text(order, 6, True)
    # -i widens each column by 8, -s by 5: 80 / 25 = 3 columns
    r = run('ls', '-Cis')
    lines = r.out.split('\n')[:-1]
    assert len(lines) == 3
    first = ['%7d %4d %s' % (os.stat(tmp_path / n).st_ino, os.stat(tmp_path / n).st_blocks // 2, n)
             for n in (order[0], order[3], order[6])]
    assert lines[0] == ''.join(cell.ljust(25) for cell in first[:-1]) + first[-1]
    # -Q: the quotes and backslashes take columns too, so names stay apart
    sub = tmp_path / 'quoted'
    sub.mkdir()
    make_files(sub, ['a', 'b"'])
    shown = ['"%s"' % n.replace('"', '\\"') for n in listing_order(sub)]
    assert run('ls', '-CQ', str(sub)).out == ''.join(c.ljust(7) for c in shown[:-1]) + shown[-1] + '\n'
    # a name of 39 characters still gives two columns, 40 one
    for length, columns in ((38, 2), (39, 1)):
        sub = tmp_path / ('w%d' % length)
        sub.mkdir()
        make_files(sub, ['a' * length, 'b'])
        lines = run('ls', '-C', str(sub)).out.split('\n')[:-1]
        assert len(lines) == 2 // columns, length


def test_ls_terminal_and_pipe_defaults(run, tmp_path):
    order = ten_character_names(tmp_path, 3)
    rc, out = run_on_terminal(tmp_path)
    assert (rc, out) == (0, '  '.join(order) + '\n')
    assert run('ls').out == ''.join(n + '\n' for n in order)


def test_ls_large_directory(run, tmp_path):
    names = ['file%05d' % i for i in range(3000)]
    for n in names:
        open(tmp_path / n, 'w').close()
    order = listing_order(tmp_path)
    assert run('ls').out == ''.join(n + '\n' for n in order)
    r = run('ls', '-l')
    assert r.out == ''.join('-rw-r--r--    1         0 %s\n' % n for n in order)


def test_ls_unreadable_directories(run, world_tmp):
    make(world_tmp, {'closed/x': '', 'blind/y': '', 'open/z': ''})
    os.chmod(world_tmp / 'closed', 0o311)      # search but no read
    os.chmod(world_tmp / 'blind', 0o644)       # read but no search
    r = run('ls', 'closed', 'open', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert (r.out, r.err, r.rc) == ("open:\nz\n\nclosed:\n",
                                    "ls: can't open 'closed': Permission denied\n", 1)
    r = run('ls', 'blind', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert (r.out, r.err, r.rc) == ('', 'ls: blind/y: Permission denied\n', 1)
    r = run('ls', '-l', 'blind', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert (r.out, r.err, r.rc) == ('', 'ls: blind/y: Permission denied\n', 1)
    r = run('ls', '-d', 'closed', 'blind/y', cwd=str(world_tmp), prefix=UNPRIVILEGED)
    assert (r.out, r.err, r.rc) == ('closed\n', 'ls: blind/y: Permission denied\n', 1)


@root_only
def test_ls_device_numbers(run, tmp_path):
    os.mknod(tmp_path / 'blk', 0o640 | stat.S_IFBLK, os.makedev(259, 17))
    os.mknod(tmp_path / 'chr', 0o600 | stat.S_IFCHR, os.makedev(4, 1234))
    r = run('ls', '-l', 'blk', 'chr')
    assert (r.out, r.rc) == ('crw-------    1    4, 1234 chr\n'
                             'brw-r-----    1  259,  17 blk\n', 0)


def test_ls_unwritable_output_fails(tmp_path):
    make_files(tmp_path, ['n%04d' % i for i in range(2000)])
    with open('/dev/full', 'wb') as full:
        proc = subprocess.run([applet('ls'), '-l', str(tmp_path)], stdout=full,
                              stderr=subprocess.PIPE, env=dict(BASE_ENV))
    check_sanitizers(proc.stderr)
    assert (proc.stderr, proc.returncode) == (b'ls: standard output: No space left on device\n', 1)
