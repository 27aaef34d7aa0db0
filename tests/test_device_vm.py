"""The whole device in an emulated machine: the image `make image` builds
(image/make-image: the static varnelt, its links and image/etc, nothing
else) boots Debian's kernel under qemu; rcS brings the device up, and a
person at the serial console logs in, works and powers it off. One boot, on
the static build only (the device's), so that a suite run pays for it once."""
import os
import re
import subprocess
import sys

import pytest

from conftest import BINDIR, SANITIZER_MARKS
from test_init_vm import is_static

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(HERE, 'vm'))
import vm_run  # noqa: E402

VARNELT = os.path.realpath(os.path.join(BINDIR, 'init'))
PROMPT = r'gateway# '


class Person:
    """Types a command line, waits for the next prompt, gives what came between."""

    def __init__(self, console):
        self.console = console

    def run(self, line, timeout=20):
        self.console.send(line + '\r')
        start = self.console.seen
        m = self.console.expect(PROMPT, timeout)
        assert m, 'no prompt after %r:\n%s' % (line, self.console.text[-3000:])
        said = self.console.text[start:m.start()]
        # The line editor echoes the line first.
        assert said.startswith(line + '\n'), repr(said)
        return said[len(line) + 1:]


def test_boot_work_and_power_off(tmp_path):
    if not is_static(VARNELT):
        pytest.skip('boots the static device build only (the suite runs it on that build)')
    why = vm_run.unavailable()
    if why:
        pytest.skip('no emulated machine: %s' % why)
    image = str(tmp_path / 'image.cpio')
    subprocess.run([os.path.join(ROOT, 'image', 'make-image'), '-m', 'dummy', VARNELT, image],
                   check=True, capture_output=True, timeout=60)
    console = vm_run.Console(image, timeout=150)
    try:
        assert console.expect(PROMPT, 90), console.text[-4000:]
        boot = console.text
        you = Person(console)

        # rcS ran through our shell: file systems, name, module, network, log.
        assert re.search(r'init started: Varnelt v\S+ \(', boot), boot
        assert re.search(r'^rcS: kernel \d+ log lines, first:\n<5>\[ *[\d.]+\] Linux version ',
                         boot, re.M), boot
        assert 'rcS: gateway is up' in boot, boot
        assert "starting pid" in boot and "tty '/dev/ttyS0': '-/bin/sh'" in boot, boot
        mounts = you.run('cat /proc/mounts')
        for point, kind in (('/proc', 'proc'), ('/sys', 'sysfs'), ('/dev', 'devtmpfs'),
                            ('/tmp', 'tmpfs')):
            assert re.search(r'^\S+ %s %s ' % (point, kind), mounts, re.M), mounts
        assert re.search(r'^dummy \d+ 0 - Live ', you.run('lsmod'), re.M)
        # numdummies=2 reached the module: two interfaces instead of one.
        links = you.run('ifconfig -a')
        assert re.search(r'^dummy0 +Link encap:Ethernet', links, re.M), links
        assert re.search(r'^dummy1 +Link encap:Ethernet', links, re.M), links
        assert re.search(r'^dummy0 .*\n +inet addr:192\.0\.2\.1  Bcast:192\.0\.2\.255  '
                         r'Mask:255\.255\.255\.0\n', links, re.M), links
        routes = you.run('route -n')
        for line in (r'0\.0\.0\.0 +192\.0\.2\.254 +0\.0\.0\.0 +UG +0 +0 +0 dummy0',
                     r'127\.0\.0\.0 +0\.0\.0\.0 +255\.0\.0\.0 +U +0 +0 +0 lo',
                     r'192\.0\.2\.0 +0\.0\.0\.0 +255\.255\.255\.0 +U +0 +0 +0 dummy0'):
            assert re.search('^' + line + '$', routes, re.M), routes
        ping = you.run('ping -c 1 127.0.0.1; echo rc=$?')
        assert '1 packets transmitted, 1 packets received, 0% packet loss' in ping, ping
        assert ping.endswith('rc=0\n'), ping

        # A person at work.
        assert you.run('hostname') == 'gateway\n'
        listing = you.run('ls -l /bin/sh /sbin/init')
        assert re.search(r'^lrwxrwxrwx .* /bin/sh -> varnelt$', listing, re.M), listing
        assert re.search(r'^lrwxrwxrwx .* /sbin/init -> \.\./bin/varnelt$', listing, re.M), listing
        ps = you.run('ps')
        assert re.match(r' +PID USER +VSZ STAT COMMAND\n', ps), ps
        assert re.search(r'^ +1 0 +\d+ S +init', ps, re.M), ps
        assert re.search(r'^ +\d+ 0 +\d+ S +-/bin/sh', ps, re.M), ps
        assert re.search(r'^ +\d+ 0 +\d+ R +ps', ps, re.M), ps
        top = you.run('top -b -n 1')
        assert re.match(r'Mem: \d+K used, \d+K free', top), top
        assert re.search(r'^ +1 +0 +0 +0 +S +\d+ ', top, re.M) or ' init' in top, top
        free = you.run('free')
        m = re.search(r'^ +Mem: +(\d+) +(\d+) +(\d+) ', free, re.M)
        assert m and 150000 < int(m.group(1)) < 262144, free
        assert you.run('echo hello > /tmp/a; cp /tmp/a /tmp/b; rm /tmp/a; cat /tmp/b; ls /tmp') \
            == 'hello\nb\n'
        assert you.run('rm /tmp/b; ls /tmp; echo rc=$?') == 'rc=0\n'

        # Job control on the console: a job in the background, one stopped by Ctrl-C.
        you.run('sleep 100 &')
        assert re.match(r'\[1\]\+ +Running +sleep 100\n$', you.run('jobs'))
        assert re.search(r'\[1\]\+ +Terminated +sleep 100', you.run('kill %1') + you.run('jobs'))
        console.send('sleep 50\r')
        assert console.expect(r'sleep 50\n', 10)
        assert not console.expect(PROMPT, 1)        # it runs in the foreground
        console.send('\x03')
        assert console.expect(PROMPT, 10), console.text[-2000:]
        assert you.run('echo rc=$?') == 'rc=130\n'

        console.send('poweroff\r')
        r = console.finish(60)
    finally:
        console.close()
    assert r.end == 'poweroff', r
    text = r.console
    for mark in SANITIZER_MARKS:
        assert mark.decode() not in text, r
    order = [text.index(s, text.index('# poweroff')) for s in (
        "'/bin/umount -a -r'", 'The system is going down NOW!', 'Sent SIGTERM to all processes',
        'Requesting system poweroff', 'reboot: Power down')]
    assert order == sorted(order), r
