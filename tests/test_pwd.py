"""pwd: the physical current directory, and its failures."""
import os
import subprocess

from conftest import BASE_ENV, applet, check_sanitizers


def test_plain_and_through_symlink(run, tmp_path):
    real = tmp_path / 'a' / 'b c'
    real.mkdir(parents=True)
    os.symlink(real, tmp_path / 'link')
    r = run('pwd', cwd=str(real))
    assert (r.out, r.err, r.rc) == (str(real) + '\n', '', 0)
    # The directory the kernel knows, not the name it was entered by.
    r = run('pwd', 'ignored', cwd=str(tmp_path / 'link'), env={'PWD': str(tmp_path / 'link')})
    assert (r.out, r.err, r.rc) == (str(real) + '\n', '', 0)


def test_path_longer_than_path_max(run, tmp_path):
    # Built relative to a descriptor: chdir cannot take a path this long.
    path = str(tmp_path)
    saved = os.getcwd()
    fd = os.open(path, os.O_RDONLY)
    try:
        for _ in range(25):        # 25 * 201 bytes: past the 4096 of PATH_MAX
            os.mkdir('d' * 200, dir_fd=fd)
            nfd = os.open('d' * 200, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
            path += '/' + 'd' * 200
        os.fchdir(fd)
        r = run('pwd', cwd=None)   # None: inherit the directory entered here
    finally:
        os.chdir(saved)
        os.close(fd)
    assert (r.out, r.err, r.rc) == (path + '\n', '', 0)


def test_removed_directory(run, tmp_path):
    (tmp_path / 'gone').mkdir()
    # The shell enters the folder, removes it, then becomes pwd inside it.
    r = run('pwd', prefix=['/bin/sh', '-c', 'cd gone && rmdir ../gone && exec "$0"'])
    assert (r.out, r.err, r.rc) == ('', 'pwd: getcwd: No such file or directory\n', 1)


def test_write_failure(tmp_path):
    with open('/dev/full', 'w') as full:
        p = subprocess.run([applet('pwd')], cwd=str(tmp_path), stdout=full,
                           stderr=subprocess.PIPE, env=BASE_ENV)
    check_sanitizers(p.stderr)
    assert (p.stderr, p.returncode) == (b'', 255)
