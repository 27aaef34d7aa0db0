"""The whole device in an emulated machine: the image `make image` builds
(image/make-image: the static varnelt, its links, image/etc and the modules
it names, nothing else) boots Debian's kernel under qemu; rcS brings the
device up, and a person at the serial console works and powers it off. Its
uplink is qemu's user network closed to the world: the guest reaches only a
web server the test runs on the host side (tests/device_httpd.py). A
second machine boots without its data disk: start-up fails, the console
shows why, and a reboot boots it again. On the static build only (the
device's), so that a suite run pays for the boots once."""
import os
import re
import shutil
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
SHUTDOWN = ("'/bin/umount -a -r'", 'The system is going down NOW!', 'Sent SIGTERM to all processes')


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


def machine(tmp_path, disks=(), reboot=False):
    """A guest booted from the image; its web server serves tmp_path/www."""
    if not is_static(VARNELT):
        pytest.skip('boots the static device build only (the suite runs it on that build)')
    why = vm_run.unavailable()
    if why:
        pytest.skip('no emulated machine: %s' % why)
    image = str(tmp_path / 'image.cpio')
    subprocess.run([os.path.join(ROOT, 'image', 'make-image'), VARNELT, image],
                   check=True, capture_output=True, timeout=60)
    www = tmp_path / 'www'
    www.mkdir()
    server = '%s %s %s' % (os.path.join(HERE, 'device_httpd.py'), www, tmp_path / 'www.log')
    assert ',' not in server
    return vm_run.Console(image, timeout=150, disks=disks, reboot=reboot,
                          forward=['tcp:10.0.2.100:80-cmd:' + server])


def in_order(text, *lines):
    """Whether TEXT has the LINES one after the other."""
    at = 0
    for line in lines:
        at = text.find(line, at)
        if at < 0:
            return False
        at += len(line)
    return True


def data_disk(tmp_path):
    """An ext2 image holding a compressed archive of one note."""
    files = tmp_path / 'disk'
    (files / 'd').mkdir(parents=True)
    (files / 'd' / 'note.txt').write_text("the disk's note\n")
    subprocess.run(['tar', '-C', str(files / 'd'), '-czf', str(files / 'pack.tar.gz'), 'note.txt'],
                   check=True)
    (files / 'd' / 'note.txt').unlink()
    (files / 'd').rmdir()
    image = str(tmp_path / 'disk.img')
    subprocess.run(['mke2fs', '-q', '-t', 'ext2', '-F', '-d', str(files), image, '4M'],
                   check=True, capture_output=True)
    return image


def test_boot_work_and_power_off(tmp_path):
    console = machine(tmp_path, disks=[data_disk(tmp_path)])
    shutil.copy(tmp_path / 'disk' / 'pack.tar.gz', tmp_path / 'www')
    try:
        assert console.expect(PROMPT, 90), console.text[-4000:]
        boot = console.text
        you = Person(console)

        # rcS ran through our shell: modules, file systems, name, watchdog,
        # network, the kernel's log.
        assert re.search(r'init started: Varnelt v\S+ \(', boot), boot
        assert re.search(r'^rcS: kernel \d+ log lines, first:\n<5>\[ *[\d.]+\] Linux version ',
                         boot, re.M), boot
        assert 'rcS: gateway is up\n' in boot and 'FAILED' not in boot, boot
        assert "tty '/dev/ttyS0': '-/bin/sh'" in boot, boot
        mounts = you.run('cat /proc/mounts')
        for device, point, kind in (('proc', '/proc', 'proc'), ('sysfs', '/sys', 'sysfs'),
                                    ('devtmpfs', '/dev', 'devtmpfs'), ('tmpfs', '/tmp', 'tmpfs'),
                                    ('/dev/vda', '/mnt', 'ext2')):
            assert re.search(r'^%s %s %s rw,' % (device, point, kind), mounts, re.M), mounts
        modules = you.run('lsmod')
        for line in (r'dummy \d+ 0 - Live ', r'softdog \d+ [12] - Live ',
                     r'ext4 \d+ 1 - Live ', r'virtio_blk \d+ 1 - Live '):
            assert re.search('^' + line, modules, re.M), modules
        # numdummies=2 reached the module: two interfaces instead of one.
        links = you.run('ifconfig -a')
        assert re.search(r'^dummy1 +Link encap:Ethernet', links, re.M), links
        assert re.search(r'^dummy0 .*\n +inet addr:192\.0\.2\.1  Bcast:192\.0\.2\.255  '
                         r'Mask:255\.255\.255\.0\n', links, re.M), links
        assert re.search(r'^lo +Link encap:Local Loopback  \n +inet addr:127\.0\.0\.1  '
                         r'Mask:255\.0\.0\.0\n', links, re.M), links
        routes = you.run('route -n')
        for line in (r'0\.0\.0\.0 +10\.0\.2\.2 +0\.0\.0\.0 +UG +0 +0 +0 eth0',
                     r'10\.0\.2\.0 +0\.0\.0\.0 +255\.255\.255\.0 +U +0 +0 +0 eth0',
                     r'127\.0\.0\.0 +0\.0\.0\.0 +255\.0\.0\.0 +U +0 +0 +0 lo',
                     r'192\.0\.2\.0 +0\.0\.0\.0 +255\.255\.255\.0 +U +0 +0 +0 dummy0'):
            assert re.search('^' + line + '$', routes, re.M), routes
        for host in ('127.0.0.1', '10.0.2.2'):      # the host side of the uplink
            ping = you.run('ping -c 1 %s; echo rc=$?' % host)
            assert '1 packets transmitted, 1 packets received, 0% packet loss' in ping, ping
            assert ping.endswith('rc=0\n'), ping
        assert re.search(r'^eth0 .*\n +inet addr:10\.0\.2\.15  Bcast:10\.0\.2\.255  '
                         r'Mask:255\.255\.255\.0\n +UP BROADCAST ', links, re.M), links

        # A person at work.
        assert you.run('hostname') == 'gateway\n'
        listing = you.run('ls -l /bin/sh /sbin/init')
        assert re.search(r'^lrwxrwxrwx .* /bin/sh -> varnelt$', listing, re.M), listing
        assert re.search(r'^lrwxrwxrwx .* /sbin/init -> \.\./bin/varnelt$', listing, re.M), listing
        ps = you.run('ps')
        assert re.match(r' +PID USER +VSZ STAT COMMAND\n', ps), ps
        for line in (r' +1 0 +\d+ S +init', r' +\d+ 0 +\d+ S +-/bin/sh',
                     r' +\d+ 0 +\d+ S +watchdog -T 4 -t 1 /dev/watchdog', r' +\d+ 0 +\d+ R +ps'):
            assert re.search('^' + line, ps, re.M), ps
        top = you.run('top -b -n 1')
        assert re.match(r'Mem: \d+K used, \d+K free', top), top
        assert re.search(r'^ +PID +PPID +USER +STAT', top, re.M) and 'watchdog' in top, top
        free = you.run('free')
        m = re.search(r'^ +Mem: +(\d+) +(\d+) +(\d+) ', free, re.M)
        assert m and 150000 < int(m.group(1)) < 262144, free
        assert you.run('echo hello > /tmp/a; cp /tmp/a /tmp/b; rm /tmp/a; cat /tmp/b; ls /tmp') \
            == 'hello\nb\n'
        assert you.run('rm /tmp/b; ls /tmp; echo rc=$?') == 'rc=0\n'
        # The data disk, mounted from fstab.
        assert re.search(r'^-rw-r--r-- 0/0 +16 [-\d]+ [:\d]+ note\.txt$',
                         you.run('zcat /mnt/pack.tar.gz | tar -tv'), re.M)
        assert you.run('zcat /mnt/pack.tar.gz | tar -xO | grep note') == "the disk's note\n"
        assert you.run('cp /mnt/pack.tar.gz /mnt/copy.tar.gz; zcat /mnt/copy.tar.gz | tar -xO') \
            == "the disk's note\n"

        # A file fetched from the host side, checked on the device.
        assert you.run('wget -q -O /tmp/pack.tgz http://10.0.2.100/pack.tar.gz; echo rc=$?') \
            == 'rc=0\n'
        assert you.run('zcat /tmp/pack.tgz | tar -xO note.txt | grep -c disk') == '1\n'
        assert you.run('wget -q -O /tmp/x http://10.0.2.100/nothing; echo rc=$?') \
            == 'wget: server returned error: HTTP/1.1 404 Not Found\nrc=1\n'
        assert (tmp_path / 'www.log').read_text() == \
            'GET /pack.tar.gz HTTP/1.1\nGET /nothing HTTP/1.1\n'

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
    # The watchdog was fed all along and disarmed at the end: no reset.
    assert r.end == 'poweroff', r
    text = r.console
    for mark in SANITIZER_MARKS:
        assert mark.decode() not in text, r
    assert 'softdog: Initiating system reboot' not in text, r
    assert in_order(text[text.index('# poweroff'):], *SHUTDOWN, 'Requesting system poweroff',
                    'reboot: Power down'), r


def test_failed_start_up_is_shown_and_reboot_boots_again(tmp_path):
    # No data disk: mount -a fails, the rest of the device comes up.
    console = machine(tmp_path, reboot=True)
    try:
        assert console.expect(PROMPT, 90), console.text[-4000:]
        boot = console.text
        failure = 'rcS: FAILED: mount -a\n'
        assert 'mount: mounting /dev/vda on /mnt failed: No such file or directory\n' in boot, boot
        assert 'rcS: gateway is up, with failures:\n' + failure in boot, boot
        # The login shell shows it to whoever logs in.
        assert in_order(boot, 'built-in shell (ash)', 'Start-up failed:\n' + failure + PROMPT), boot
        you = Person(console)
        assert re.search(r'^tmpfs /tmp tmpfs ', you.run('cat /proc/mounts'), re.M)
        assert 'watchdog -T 4' in you.run('ps')
        assert you.run('cat /tmp/rcS.failed') == failure
        console.send('reboot\r')
        assert console.expect(r'reboot: Restarting system', 60), console.text[-3000:]
        assert console.expect(r'init started: Varnelt', 90), console.text[-3000:]
        assert console.expect('Start-up failed:\n' + failure + PROMPT, 60), console.text[-3000:]
        assert Person(console).run('hostname') == 'gateway\n'
        console.send('poweroff\r')
        r = console.finish(60)
    finally:
        console.close()
    assert r.end == 'poweroff', r
    text = r.console
    assert text.count('init started: Varnelt') == 2, r
    assert 'softdog: Initiating system reboot' not in text, r
    assert in_order(text, *SHUTDOWN, 'Requesting system reboot', 'reboot: Restarting system',
                    'init started', 'reboot: Power down'), r
