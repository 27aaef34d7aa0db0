"""The module tools, dmesg and watchdog where the kernel refuses them: in a
namespace without CAP_SYSLOG and CAP_SYS_MODULE on a host kernel without
module support. What they do on a real kernel is tested in tests/vm/."""
import os

import pytest

import errno

from conftest import BASE_ENV, check_sanitizers, errtext, root_only, target_errno
from sandbox import run_sandboxed

pytestmark = [root_only, pytest.mark.skipif(os.path.exists('/proc/modules'),
                                            reason='this kernel has modules: see tests/vm')]


def sandboxed(tmp_path, command):
    proc = run_sandboxed(['/bin/sh', '-c', 'cd "$0" && ' + command, str(tmp_path)],
                         env=dict(BASE_ENV), timeout=60)
    check_sanitizers(proc.stderr)
    return proc.stdout.decode(), proc.stderr.decode(), proc.returncode


@pytest.mark.parametrize('command,out,err,rc', [
    ('insmod notmod a=1', '', "insmod: can't insert 'notmod': kernel does not support requested operation\n", target_errno(errno.ENOSYS)),
    ('insmod missing.ko', '', "insmod: can't insert 'missing.ko': No such file or directory\n", 254),
    ('insmod', '', None, 1),
    ("insmod notmod 'a=\"x y\"'", '', "insmod: can't insert 'notmod': bad parameter 'a=\"x y\"'\n", 1),
    ('insmod /', '', "insmod: read error from '/': %s\ninsmod: can't insert '/': %s\n"
     % (errtext(errno.EISDIR), errtext(errno.EISDIR)), 256 - errno.EISDIR),
    ('truncate -s 3G big; insmod big', '', "insmod: read error from 'big': %s\n"
     "insmod: can't insert 'big': %s\n" % (errtext(errno.EFBIG), errtext(errno.EFBIG)), 256 - errno.EFBIG),
    ('rmmod ./x/foo-bar.ko', '', "rmmod: can't unload 'foo_bar': kernel does not support requested operation\n", 1),
    ('rmmod -a', '', 'rmmod: rmmod: %s\n' % errtext(errno.ENOSYS), 1),
    ('rmmod', '', None, 1),
    ('rmmod %s' % ('m' * 80), '', "rmmod: can't unload '%s': %s\n" % ('m' * 80, errtext(errno.ENAMETOOLONG)), 1),
    ('lsmod', '\n', "lsmod: can't open '/proc/modules': No such file or directory\n", 1),
    ('dmesg', '', 'dmesg: klogctl: Operation not permitted\n', 1),
    ('dmesg -c', '', 'dmesg: klogctl: Operation not permitted\n', 1),
    ('dmesg -s 100', '', 'dmesg: klogctl: Operation not permitted\n', 1),
    ('dmesg -n 3', '', 'dmesg: klogctl: Operation not permitted\n', 1),
    ('dmesg -n x', '', "dmesg: invalid number 'x'\n", 1),
    ('dmesg extra', '', 'dmesg: klogctl: Operation not permitted\n', 1),
])
def test_refused(tmp_path, command, out, err, rc):
    (tmp_path / 'notmod').write_text('not a module\n')
    got = sandboxed(tmp_path, command)
    if err is None:
        assert (got[0], got[2]) == (out, rc) and 'Usage: ' + command.split()[0] in got[1]
    else:
        assert got == (out, err, rc)


@pytest.mark.parametrize('command,err', [
    # Bad numbers and a missing device are reported before the feeder
    # leaves for the background, so the caller sees them.
    ('watchdog -T 1x /dev/null', "watchdog: invalid number '1x'\n"),
    ('watchdog -t -5 /dev/null', "watchdog: invalid number '-5'\n"),
    ('watchdog -T 4294968 /dev/null', None),
    ('watchdog ./missing', "watchdog: can't open './missing': No such file or directory\n"),
    ('watchdog', None),
    ('watchdog a b', None),
])
def test_watchdog_fails_in_the_foreground(tmp_path, command, err):
    out, got, rc = sandboxed(tmp_path, command)
    assert (out, rc) == ('', 1)
    if err is None:
        assert got.startswith('watchdog: ') or 'Usage: watchdog' in got
    else:
        assert got == err
