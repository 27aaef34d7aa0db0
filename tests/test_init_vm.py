"""init as the real process 1 of an emulated machine (tests/vm/run, Debian's
kernel under qemu): the static device binary boots to a shell prompt on the
serial console and powers the machine off; the built-in table boots and
halts it. Two boots, run on the static build only (the device's), so that a
suite run pays for them once."""
import os
import re
import sys

import pytest

from conftest import BINDIR, SANITIZER_MARKS

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, 'vm'))
import vm_run  # noqa: E402

APPLETS = ('init', 'sh', 'mount', 'umount', 'poweroff', 'halt', 'reboot', 'echo', 'cat', 'sleep')


def is_static(path):
    """An ELF file without a program interpreter."""
    with open(path, 'rb') as f:
        head = f.read(64)
        if head[:4] != b'\x7fELF' or head[4] != 2:
            return False
        order = '<' if head[5] == 1 else '>'
        import struct
        phoff, = struct.unpack_from(order + 'Q', head, 32)
        phentsize, phnum = struct.unpack_from(order + 'HH', head, 54)
        for i in range(phnum):
            f.seek(phoff + i * phentsize)
            kind, = struct.unpack(order + 'I', f.read(4))
            if kind == 3:       # PT_INTERP
                return False
    return True


VARNELT = os.path.realpath(os.path.join(BINDIR, 'init'))


def guest(files, timeout=90):
    if not is_static(VARNELT):
        pytest.skip('boots the static device build only (the suite runs it on that build)')
    why = vm_run.unavailable()
    if why:
        pytest.skip('no emulated machine: %s' % why)
    links = ['/sbin/init:/bin/varnelt'] + ['/bin/%s:varnelt' % a for a in APPLETS if a != 'init']
    return_files = ['%s:/bin/varnelt' % VARNELT] + ['%s:%s' % (src, dest) for dest, src in files]
    r = vm_run.boot(files=return_files, links=links, init='/sbin/init', timeout=timeout)
    for mark in SANITIZER_MARKS:
        assert mark.decode() not in r.console, r
    return r


def write(tmp_path, name, text):
    path = tmp_path / name.replace('/', '_')
    path.write_text(text)
    path.chmod(0o755)
    return str(path)


INITTAB = '''\
::sysinit:/etc/init.d/rcS
::once:/bin/echo once entry ran
::respawn:-/bin/sh
::once:/bin/poweroff -d 3
::shutdown:/bin/echo shutdown entry ran
'''
RCS = '''\
#!/bin/sh
mount -t proc proc /proc
echo "rcS: ppid $PPID, PATH $PATH, cmdline $(cat /proc/1/cmdline)"
'''
PROFILE = '''\
PS1='vm-prompt# '
'''


def test_boot_to_a_shell_prompt_and_power_off(tmp_path):
    r = guest([('/etc/inittab', write(tmp_path, 'inittab', INITTAB)),
               ('/etc/init.d/rcS', write(tmp_path, 'rcS', RCS)),
               ('/etc/profile', write(tmp_path, 'profile', PROFILE))])
    assert r.end == 'poweroff', r
    text = r.console
    assert re.search(r'init started: Varnelt v\S+ \(', text), r
    # rcS ran through the shell, as a child of init, with init's PATH.
    assert 'rcS: ppid 1, PATH /sbin:/usr/sbin:/bin:/usr/bin:/gw/bin, cmdline init' in text, r
    assert 'once entry ran' in text and 'vm-prompt# ' in text, r
    order = [text.index(s) for s in ('rcS: ppid', 'vm-prompt# ', 'shutdown entry ran',
                                     'The system is going down NOW!', 'Requesting system poweroff',
                                     'reboot: Power down')]
    assert order == sorted(order), r


RCS_HALT = '''\
#!/bin/sh
mount -t proc proc /proc
mount -t devtmpfs devtmpfs /dev
echo "rcS of the built-in table"
halt -d 2 &
'''


def test_built_in_table_boots_and_halts(tmp_path):
    r = guest([('/etc/init.d/rcS', write(tmp_path, 'rcS', RCS_HALT))])
    assert r.end == 'halt', r
    text = r.console
    assert 'rcS of the built-in table' in text, r
    # The console shell asks first; the virtual terminals are not there.
    assert 'Please press Enter to activate this console.' in text, r
    for n in (2, 3, 4):
        assert text.count("can't open /dev/vc/%d: No such file or directory" % n) == 1, r
    assert 'Requesting system halt' in text and 'reboot: System halted' in text, r
