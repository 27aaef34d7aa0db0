"""The dispatcher: applet names, the listing, usage texts, unknown names."""
import os
import re
import shutil
import subprocess

import pytest

from conftest import BINDIR, BASE_ENV, ROOT, UNPRIVILEGED, applet, run_applet

VARNELT = os.path.join(os.path.dirname(BINDIR), 'varnelt')
ROW = re.compile(r'APPLET\("((?:[^"\\]|\\.)*)",\s*\w+,\s*\w+,\s*"((?:[^"\\]|\\.)*)"\)')


def table():
    rows = []
    for line in open(os.path.join(ROOT, 'framework', 'applets.def')):
        m = ROW.match(line)
        if m:
            usage = m.group(2).encode().decode('unicode_escape')
            rows.append((m.group(1), usage))
    return rows


def varnelt(*args):
    return subprocess.run([VARNELT] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=BASE_ENV, timeout=30)


BANNER = re.compile(rb'^Varnelt v\S+ \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+\) multi-call binary\n')
HEADER = (b'\nUsage: varnelt [function] [arguments]...\n   or: function [arguments]...\n\n'
          b'\tVarnelt is a multi-call binary that combines many common Unix\n'
          b'\tutilities into a single executable.  Most people will create a\n'
          b'\tlink to varnelt for each function they wish to use and Varnelt\n'
          b'\twill act like whatever it was invoked as!\n\nCurrently defined functions:\n')


@pytest.mark.parametrize('args', [[], ['--help']])
def test_listing(args):
    r = varnelt(*args)
    assert r.returncode == 0 and r.stderr == b''
    m = BANNER.match(r.stdout)
    assert m
    rest = r.stdout[m.end():]
    assert rest.startswith(HEADER)
    body = rest[len(HEADER):]
    assert body.endswith(b'\n\n')
    lines = body[:-2].decode().split('\n')
    names = []
    for line in lines:
        assert line.startswith('\t')
        # The tab counts as six columns; no line of names reaches column 79.
        assert 6 + len(line) - 1 <= 79
        names += line[1:].rstrip(',').split(', ')
    assert names == [n for n, _ in table()]
    assert lines[0].startswith('\t[, [[, ash, cat')
    # Each line is filled as far as the column rule allows.
    expected, col = '', 0
    for name in names:
        if col < 79 - (len(name) + 2):
            expected += ', ' if col else '\t'
            col = col or 6
        else:
            expected += ',\n\t'
            col = 6
        expected += name
        col += len(name) + 2
    assert body.decode() == expected + '\n\n'


@pytest.mark.parametrize('name,usage', [r for r in table() if r[0] != 'test'])
def test_usage_text(name, usage):
    r = run_applet(name, '--help')
    assert r.rc == 1 and r.out == ''
    m = BANNER.match(r.err_bytes)
    assert m
    rest = r.err[m.end():]
    if usage == '\b':
        assert rest == '\nNo help available.\n\n'
    else:
        assert rest == '\nUsage: %s %s\n\n' % (name, usage)


def test_help_among_other_arguments_goes_to_the_option_parser():
    # Only a lone --help is the dispatcher's; here getopt complains (under the
    # applet's name) and the usage text follows.
    r = run_applet('cat', '--help', 'x')
    first, rest = r.err.split('\n', 1)
    assert r.rc == 1 and r.out == ''
    assert first.startswith('cat: ') and 'Usage' not in first
    assert rest.endswith('\nUsage: cat [-u] [FILE]...\n\n')


def test_test_evaluates_help_instead():
    r = run_applet('test', '--help')
    assert 'Usage:' not in r.err
    assert r.rc == 0


@pytest.mark.parametrize('args,expect', [
    (['--help', 'cat'], 'Usage: cat [-u] [FILE]...'),
    (['cat', '--help'], 'Usage: cat [-u] [FILE]...'),
    (['varnelt', 'cat', '--help'], 'Usage: cat [-u] [FILE]...'),
    (['/bin/dd', '--help'], 'Usage: dd [if=FILE] [of=FILE] [ibs=N] [obs=N] [bs=N] [count=N] [skip=N]\n'
                            '\t[seek=N] [conv=notrunc|noerror|sync|fsync]'),
    (['--help', '['], 'Usage: [ EXPRESSION ]'),
])
def test_own_name_forms(args, expect):
    r = varnelt(*args)
    assert r.returncode == 1 and r.stdout == b''
    assert expect in r.stderr.decode()


@pytest.mark.parametrize('args,message', [
    (['nosuch'], b'nosuch: applet not found\n'),
    (['/x/nosuch', 'a'], b'nosuch: applet not found\n'),
    (['--help', 'nosuch'], b'nosuch: applet not found\n'),
    (['/'], b'/: applet not found\n'),
    (['dir/'], b': applet not found\n'),
])
def test_unknown_names(args, message):
    r = varnelt(*args)
    assert (r.returncode, r.stdout, r.stderr) == (1, b'', message)


@pytest.mark.parametrize('argv0', ['-cat', '/usr/bin/cat', 'x/y/cat'])
def test_name_from_argv0(argv0):
    r = run_applet('cat', '--help', argv0=argv0)
    assert r.rc == 1 and 'Usage: cat [-u]' in r.err


def test_unknown_program_name(tmp_path):
    link = tmp_path / 'frobnicate'
    os.symlink(VARNELT, link)
    r = subprocess.run([str(link)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=BASE_ENV)
    assert (r.returncode, r.stderr) == (1, b'frobnicate: applet not found\n')


def test_program_name_prefix_dispatches(tmp_path):
    # Any name that begins with the program's own name acts as the program.
    link = tmp_path / 'varnelt-1.0'
    os.symlink(VARNELT, link)
    r = subprocess.run([str(link), 'cat', '--help'], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=BASE_ENV)
    assert r.returncode == 1 and b'Usage: cat' in r.stderr


def test_listing_write_order_with_stderr_redirected(tmp_path):
    # The listing goes to standard output even when standard error is elsewhere.
    with open(tmp_path / 'err', 'wb') as err:
        r = subprocess.run([VARNELT], stdout=subprocess.PIPE, stderr=err, env=BASE_ENV)
    assert r.returncode == 0 and b'Currently defined functions:' in r.stdout
    assert (tmp_path / 'err').read_bytes() == b''


@pytest.mark.skipif(os.geteuid() != 0, reason='needs root to make a set-user-ID copy')
def test_set_user_id_copy_drops_to_real_ids(world_tmp):
    # An applet started set-user-ID root by another user runs as that user:
    # what mkdir creates belongs to the real user and group.
    copy = world_tmp / 'varnelt'
    shutil.copy(VARNELT, copy)
    os.chown(copy, 0, 0)
    os.chmod(copy, 0o6755)
    os.symlink('varnelt', world_tmp / 'mkdir')
    r = subprocess.run(UNPRIVILEGED + [str(world_tmp / 'mkdir'), str(world_tmp / 'made')],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=BASE_ENV)
    assert r.returncode == 0, r.stderr
    st = os.stat(world_tmp / 'made')
    assert (st.st_uid, st.st_gid) == (65534, 65534)
