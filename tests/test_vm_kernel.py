"""insmod, rmmod, lsmod, watchdog and dmesg on a real kernel: one qemu guest
(tests/vm/run) runs tests/vm/kernel_tools.sh; each test reads its case from
the console. The guest ends reset by softdog, as the last case wants."""
import os
import re
import struct
import sys
import tempfile

import pytest

from conftest import BINDIR, SANITIZER_MARKS

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, 'vm'))
import vm_run  # noqa: E402

APPLETS = ('insmod', 'rmmod', 'lsmod', 'watchdog', 'dmesg', 'killall', 'sleep', 'cat', 'cut',
           'grep', 'ls', 'mknod')
KERNEL_LINE = re.compile(r'^\[\s*\d+\.\d+\] ')


def unsigned(image):
    """IMAGE without its appended signature: a signature that does not match
    is refused even where signatures are not required, a missing one is not."""
    marker = b'~Module signature appended~\n'
    if not image.endswith(marker):
        return image
    # The signature, then a 12-byte record ending in its big-endian length.
    end = len(image) - len(marker)
    signature_length, = struct.unpack_from('>I', image, end - 4)
    return image[:end - 12 - signature_length]


def with_symbol_version(image, symbol):
    """IMAGE (an x86-64 module) with the recorded version of SYMBOL changed."""
    shoff, = struct.unpack_from('<Q', image, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from('<HHH', image, 0x3a)
    def section(i):
        name, _, _, _, offset, size = struct.unpack_from('<IIQQQQ', image, shoff + i * shentsize)
        return name, offset, size
    _, names, _ = section(shstrndx)
    for i in range(shnum):
        name, offset, size = section(i)
        if image[names + name:names + name + 11] == b'__versions\0':
            # Entries of 64 bytes: an 8-byte version, then the name.
            for entry in range(offset, offset + size, 64):
                if image[entry + 8:entry + 64].split(b'\0')[0] == symbol:
                    patched = bytearray(image)
                    patched[entry:entry + 4] = bytes(b ^ 0xff for b in image[entry:entry + 4])
                    return unsigned(bytes(patched))
    raise AssertionError('no version of %s in the module' % symbol)


def boot_guest(work):
    why = vm_run.unavailable()
    if why:
        pytest.skip('no emulated machine: %s' % why)
    varnelt = os.path.realpath(os.path.join(BINDIR, 'insmod'))
    dummy = vm_run.ModuleTree(vm_run.kernel_and_modules()[1]).image('dummy')
    bad = []
    for name, symbol in (('layout', b'module_layout'), ('symbol', b'ether_setup')):
        path = os.path.join(work, 'dummy-%s.ko' % name)
        with open(path, 'wb') as f:
            f.write(with_symbol_version(dummy, symbol))
        bad.append('%s:/test/dummy-%s.ko' % (path, name))
    files = ['%s:/bin/varnelt' % varnelt, '/usr/bin/wc:/bin/wc', '/usr/bin/cmp:/bin/cmp',
             '/usr/bin/setpriv:/bin/setpriv',
             os.path.join(HERE, 'vm', 'kernel_tools.sh') + ':/test/kernel_tools.sh'] + bad
    links = ['/bin/%s:varnelt' % a for a in APPLETS]
    r = vm_run.boot(['/test/kernel_tools.sh'], files=files, links=links,
                    modules=['softdog', 'dummy'], timeout=240, memory=512)
    for mark in SANITIZER_MARKS:
        assert mark.decode() not in r.console, r
    cases, name = {}, None
    for line in r.console.splitlines():
        if line.startswith('== '):
            name = line[3:].strip()
            cases[name] = []
        elif name and not KERNEL_LINE.match(line):
            cases[name].append(line)
    return r, {k: '\n'.join(v).strip('\n') for k, v in cases.items()}


CASES = [
    ('lsmod-empty', 'rc=0\nsame'),
    ('insmod-missing-symbols',
     "insmod: can't insert '/lib/modules/softdog.ko': unknown symbol in module, or unknown parameter\nrc=2"),
    ('insmod-not-a-module', "insmod: can't insert '/tmp/junk': invalid module format\nrc=8"),
    ('insmod-missing-file', "insmod: can't insert '/tmp/nothing.ko': No such file or directory\nrc=254"),
    # A changed symbol version: the kernel's answers on current kernels.
    ('insmod-bad-version',
     "insmod: can't insert '/test/dummy-layout.ko': invalid module format\nrc=8\n"
     "insmod: can't insert '/test/dummy-symbol.ko': Invalid argument\nrc=22\n"
     "disagrees about version of symbol module_layout\n"
     "disagrees about version of symbol ether_setup\n0"),
    ('insmod-open-refused', "insmod: can't insert '/dev/port': no such module\nrc=255"),
    ('insmod', "rc=0\ninsmod: can't insert '/lib/modules/watchdog.ko': File exists\nrc=17"),
    # The blank inside a value is kept in quotes: one parameter, not two.
    ('insmod-parameters', "rc=0\ndummy0\ndummy1\nunknown parameter 'foo'"),
    ('lsmod', 'rc=0\nsame\ndummy 0\nwatchdog 0'),
    ('rmmod', "rc=0\n0\nrmmod: can't unload 'dummy': module is not loaded\nrc=1\n"
              "rmmod: can't unload 'foo_bar': module is not loaded\nrc=1\nrc=0\nrc=0\nrc=0"),
    # Kernels since 3.13 never wait: with -w the answer is the same EAGAIN.
    ('watchdog-background', "rc=0\nalive\n4\n"
                            "rmmod: can't unload 'softdog': Resource temporarily unavailable\nrc=1\n"
                            "rmmod: can't unload 'softdog': Resource temporarily unavailable\nrc=1\n"
                            "rmmod: can't unload 'watchdog': Resource temporarily unavailable\nrc=1\n"
                            "1\n0\nrc=0"),
    ('watchdog-foreground', '10\nrc=0\nalive\nrc=0\nrc=0'),
    ('watchdog-short-timeout', 'watchdog: WDIOC_SETTIMEOUT: Invalid argument\nrc=0\nrc=0'),
    # Read record by record through /dev/kmsg, the bytes of the one-request
    # read: the whole log, the newest 16384 bytes, a record the kernel cuts
    # (its last lines dropped), and a log without times.
    ('dmesg', '1\nrc=0\n1\n0\n1\nbig\nrc=0\nsame\n0\n'
              'rc=0\nbounded\nsame\n'
              'same\n0\n'
              'same\n<12>untimed\n'
              'rc=0\n1\ndmesg: klogctl: Invalid argument\nrc=1'),
    ('modules-disabled', "rc=0\ninsmod: can't insert '/lib/modules/dummy.ko': Operation not permitted\n"
                         "rc=1\nrmmod: can't unload 'softdog': Operation not permitted\nrc=1"),
]


def test_kernel_tools_in_a_guest():
    # One boot for every case: each of them is a few lines of the console.
    with tempfile.TemporaryDirectory() as work:
        boot, cases = boot_guest(work)
    assert {name: cases.get(name) for name, _ in CASES} == dict(CASES), boot
    # A watchdog killed by SIGKILL leaves the device armed: the guest is reset.
    assert 'not reset' not in cases.get('unfed', 'missing'), boot
    assert boot.end == 'reset' and boot.status == 125, boot
