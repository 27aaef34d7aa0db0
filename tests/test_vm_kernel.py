"""insmod, rmmod, lsmod, watchdog and dmesg on a real kernel: one qemu guest
(tests/vm/run) runs tests/vm/kernel_tools.sh; each test reads its case from
the console. The guest ends reset by softdog, as the last case wants."""
import os
import re
import sys

import pytest

from conftest import BINDIR, SANITIZER_MARKS

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, 'vm'))
import vm_run  # noqa: E402

APPLETS = ('insmod', 'rmmod', 'lsmod', 'watchdog', 'dmesg', 'killall', 'sleep', 'cat', 'cut',
           'grep', 'ls')
KERNEL_LINE = re.compile(r'^\[\s*\d+\.\d+\] ')


def boot_guest():
    why = vm_run.unavailable()
    if why:
        pytest.skip('no emulated machine: %s' % why)
    varnelt = os.path.realpath(os.path.join(BINDIR, 'insmod'))
    files = ['%s:/bin/varnelt' % varnelt, '/usr/bin/wc:/bin/wc', '/usr/bin/cmp:/bin/cmp',
             os.path.join(HERE, 'vm', 'kernel_tools.sh') + ':/test/kernel_tools.sh']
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
    ('insmod', "rc=0\ninsmod: can't insert '/lib/modules/watchdog.ko': File exists\nrc=17"),
    # The blank inside a value is kept in quotes: one parameter, not two.
    ('insmod-parameters', "rc=0\ndummy0\ndummy1\nunknown parameter 'foo'"),
    ('lsmod', 'rc=0\nsame\ndummy 0\nwatchdog 0'),
    ('rmmod', "rc=0\n0\nrmmod: can't unload 'dummy': module is not loaded\nrc=1\n"
              "rmmod: can't unload 'foo_bar': module is not loaded\nrc=1\nrc=0\nrc=0"),
    # Kernels since 3.13 never wait: with -w the answer is the same EAGAIN.
    ('watchdog-background', "rc=0\nalive\n"
                            "rmmod: can't unload 'softdog': Resource temporarily unavailable\nrc=1\n"
                            "rmmod: can't unload 'softdog': Resource temporarily unavailable\nrc=1\n"
                            "0\nrc=0"),
    ('watchdog-foreground', 'alive\nrc=0\nrc=0'),
    ('watchdog-short-timeout', 'watchdog: WDIOC_SETTIMEOUT: Invalid argument\nrc=0\nrc=0'),
    ('dmesg', 'rc=0\n1\n0\nbig\nrc=0\nbounded\nrc=0\nprinted\n0\nrc=0\n1\n'
              'dmesg: klogctl: Invalid argument\nrc=1'),
]


def test_kernel_tools_in_a_guest():
    # One boot for every case: each of them is a few lines of the console.
    boot, cases = boot_guest()
    assert {name: cases.get(name) for name, _ in CASES} == dict(CASES), boot
    # A watchdog killed by SIGKILL leaves the device armed: the guest is reset.
    assert 'not reset' not in cases.get('unfed', 'missing'), boot
    assert boot.end == 'reset' and boot.status == 125, boot
