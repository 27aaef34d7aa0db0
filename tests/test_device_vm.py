"""The whole device in an emulated machine: the image `make image` builds
(image/make-image: the static varnelt, its links, image/etc and the modules
it names, nothing else) boots Debian's kernel under qemu; rcS brings the
device up (an ext2 disk and a vfat card among its file systems), and a
person at the serial console works and powers it off. Its
uplink is qemu's user network closed to the world: the guest reaches only a
web server the test runs on the host side (tests/device_httpd.py). A
second machine boots without its disks: start-up fails, the console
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
        # The line editor echoes the line first, broken where it meets the
        # edge of the 80-column screen.
        at = 0
        for c in line:
            if said.startswith('\n', at) and c != '\n':
                at += 1
            assert said.startswith(c, at), repr(said)
            at += 1
        assert said.startswith('\n', at), repr(said)
        return said[at + 1:]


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


def fat_disk(tmp_path):
    """A vfat image, as a memory card would come, with one note on it."""
    image = str(tmp_path / 'card.img')
    subprocess.run(['mkfs.vfat', '-C', '-n', 'CARD', image, '4096'], check=True,
                   capture_output=True)
    note = tmp_path / 'card-note.txt'
    note.write_text('put on the card by the host\n')
    subprocess.run(['mcopy', '-i', image, str(note), '::/Card Note.txt'], check=True,
                   capture_output=True)
    return image


def fat_file(image, name, tmp_path):
    """The bytes of NAME on the vfat IMAGE, read on the host."""
    out = tmp_path / 'from-card'
    subprocess.run(['mcopy', '-n', '-i', image, '::/' + name, str(out)], check=True,
                   capture_output=True)
    return out.read_bytes()


def meminfo(text):
    """The KiB figures of a /proc/meminfo text (the first one it holds)."""
    figures = {}
    for key, value in re.findall(r'^(\w+): +(\d+) kB$', text, re.M):
        figures.setdefault(key, int(value))
    return figures


def between(value, before, after, key, slack):
    """Whether VALUE lies within the KEY figures read before and after, give or take SLACK KiB."""
    low, high = sorted((before[key], after[key]))
    return low - slack <= value <= high + slack


def check_free(you):
    """free against /proc/meminfo read just before and after it."""
    said = you.run('cat /proc/meminfo; echo ==; free; echo ==; cat /proc/meminfo')
    first, free, last = said.split('==\n')
    before, after = meminfo(first), meminfo(last)
    lines = free.splitlines()
    assert len(lines) == 4, free
    assert lines[0] == '%6s%13s%13s%13s%13s%13s' % ('', 'total', 'used', 'free', 'shared', 'buffers')
    rows = {}
    for line, head, n in zip(lines[1:], ('Mem:', 'Swap:', 'Total:'), (5, 3, 3)):
        words = line.split()
        assert words[0] == head and len(words) == n + 1, free
        rows[head] = [int(w) for w in words[1:]]
        assert line == ('%6s' + '%13d' * n) % (head, *rows[head]), free
    total, used, free_kib, shared, buffers = rows['Mem:']
    assert total == before['MemTotal'] == after['MemTotal'], (free, before)
    assert used == total - free_kib, free
    assert between(free_kib, before, after, 'MemFree', 1024), (free, before, after)
    assert between(shared, before, after, 'Shmem', 256), (free, before, after)
    assert between(buffers, before, after, 'Buffers', 256), (free, before, after)
    swap_total, swap_used, swap_free = rows['Swap:']
    assert (swap_total, swap_free) == (before['SwapTotal'], before['SwapFree']), free
    assert swap_used == swap_total - swap_free, free
    assert rows['Total:'] == [swap_total + total, swap_total + total - swap_free - free_kib,
                              swap_free + free_kib], free


TOP_ROW = re.compile(r'^([ \d]{4}\d)([ \d]{5}\d) (.{8}) (.{3})( {0,6}\d+m?)([ \d]{3}\d)%'
                     r'([ \d]{3}\d)% (.*)$')


def ps_pids(text):
    return {int(line.split()[0]) for line in text.splitlines()[1:]}


def check_top(you):
    """top -b -n 1 against /proc read in the same command line, and against ps
    run just before and after it."""
    said = you.run('cat /proc/meminfo /proc/1/status /proc/loadavg; echo ==; ps; echo ==; '
                   'top -b -n 1; echo ==; ps; echo ==; cat /proc/meminfo')
    first, ps_before, top, ps_after, last = said.split('==\n')
    before, after = meminfo(first), meminfo(last)
    init_vsz = int(re.search(r'^VmSize:\s+(\d+) kB$', first, re.M).group(1))
    loadavg = first.splitlines()[-1]
    assert '\x1b' not in top, repr(top)          # batch mode: plain text
    assert top.endswith('\n\n') and not top.endswith('\n\n\n'), repr(top[-200:])
    lines = top[:-1].splitlines()

    m = re.fullmatch(r'Mem: (\d+)K used, (\d+)K free, (\d+)K shrd, (\d+)K buff, (\d+)K cached',
                     lines[0])
    assert m, top
    used, free_kib, shared, buffers, cached = (int(g) for g in m.groups())
    assert used + free_kib == before['MemTotal'], (top, before)
    assert between(free_kib, before, after, 'MemFree', 1024), (top, before, after)
    assert 'MemShared' not in before and shared == 0, top       # a field of old kernels only
    assert between(buffers, before, after, 'Buffers', 256), (top, before, after)
    assert between(cached, before, after, 'Cached', 1024), (top, before, after)

    m = re.fullmatch(r'CPU:(....)% usr(....)% sys(....)% nic(....)% idle(....)% io(....)% irq'
                     r'(....)% sirq', lines[1])
    assert m, top
    shares = [int(g) for g in m.groups()]
    assert lines[1] == 'CPU:%4u%% usr%4u%% sys%4u%% nic%4u%% idle%4u%% io%4u%% irq%4u%% sirq' \
        % tuple(shares), top
    assert 100 - len(shares) <= sum(shares) <= 100, top    # each share is rounded down

    m = re.fullmatch(r'Load average: (\d+\.\d\d \d+\.\d\d \d+\.\d\d) \d+/\d+ (\d+)', lines[2])
    assert m and int(m.group(2)) > int(loadavg.split()[-1]), (top, loadavg)
    assert lines[3] == '  PID  PPID USER     STAT   VSZ %MEM %CPU COMMAND', top

    rows = {}
    last_cpu = 100
    for line in lines[4:]:
        m = TOP_ROW.match(line)
        assert m and len(line) <= 79, line
        pid, ppid, user, state, vsz, mem, cpu, command = m.groups()
        pid, ppid, mem, cpu = int(pid), int(ppid), int(mem), int(cpu)
        kib = int(vsz.strip()[:-1]) * 1024 if vsz.endswith('m') else int(vsz)
        assert line.startswith('%5u%6u %-8.8s %s%s%4u%%%4u%% ' % (
            pid, ppid, user, state, '%7d' % kib if kib <= 99999 else '%6dm' % (kib // 1024),
            mem, cpu)), line
        # %MEM is VSZ against MemTotal, rounded; rows come by CPU share, largest first.
        assert abs(mem - kib * 100 / before['MemTotal']) <= 0.5 + 1e-9, line
        assert cpu <= last_cpu, top
        last_cpu = cpu
        assert pid not in rows, top
        rows[pid] = (ppid, user.strip(), state.strip(), kib, command)
    # Every process that ran before and after top is in it, with nothing made up.
    assert ps_pids(ps_before) & ps_pids(ps_after) <= set(rows), (ps_before, top, ps_after)
    assert rows[1] == (0, '0', 'S', init_vsz, 'init  '), (rows[1], init_vsz)
    tops = [r for r in rows.values() if r[4] == 'top -b -n 1 ']
    assert len(tops) == 1 and tops[0][2] == 'R', top
    assert any(r[4] == 'watchdog -T 4 -t 1 /dev/watchdog ' and r[0] == 1 for r in rows.values()), top
    return init_vsz


def test_boot_work_and_power_off(tmp_path):
    card = fat_disk(tmp_path)
    console = machine(tmp_path, disks=[data_disk(tmp_path), card])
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
                                    ('/dev/vda', '/mnt', 'ext2'), ('/dev/vdb', '/media', 'vfat')):
            assert re.search(r'^%s %s %s rw,' % (device, point, kind), mounts, re.M), mounts
        modules = you.run('lsmod')
        for line in (r'dummy \d+ 0 - Live ', r'softdog \d+ [12] - Live ',
                     r'ext4 \d+ 1 - Live ', r'virtio_blk \d+ [12] - Live ',
                     # the card's file system, its code page and character set in use
                     r'vfat \d+ 1 - Live ', r'fat \d+ 1 vfat, Live ', r'nls_cp437 \d+ 1 - Live ',
                     r'nls_ascii \d+ 1 - Live '):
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
        # (its link-local IPv6 address may have come by now, or not yet)
        assert re.search(r'^eth0 .*\n +inet addr:10\.0\.2\.15  Bcast:10\.0\.2\.255  '
                         r'Mask:255\.255\.255\.0\n(?: +inet6 addr: .*\n)* +UP BROADCAST ',
                         links, re.M), links

        # A person at work.
        assert you.run('hostname') == 'gateway\n'
        listing = you.run('ls -l /bin/sh /sbin/init')
        assert re.search(r'^lrwxrwxrwx .* /bin/sh -> varnelt$', listing, re.M), listing
        assert re.search(r'^lrwxrwxrwx .* /sbin/init -> \.\./bin/varnelt$', listing, re.M), listing
        init_vsz = check_top(you)
        ps = you.run('ps')
        assert re.match(r' +PID USER +VSZ STAT COMMAND\n', ps), ps
        for line in (r' +1 0 +%d S +init' % init_vsz, r' +\d+ 0 +\d+ S +-/bin/sh',
                     r' +\d+ 0 +\d+ S +watchdog -T 4 -t 1 /dev/watchdog', r' +\d+ 0 +\d+ R +ps'):
            assert re.search('^' + line, ps, re.M), ps
        check_free(you)
        assert you.run('echo hello > /tmp/a; cp /tmp/a /tmp/b; rm /tmp/a; cat /tmp/b; ls /tmp') \
            == 'hello\nb\n'
        assert you.run('rm /tmp/b; ls /tmp; echo rc=$?') == 'rc=0\n'
        # The data disk, mounted from fstab.
        assert re.search(r'^-rw-r--r-- 0/0 +16 [-\d]+ [:\d]+ note\.txt$',
                         you.run('zcat /mnt/pack.tar.gz | tar -tv'), re.M)
        assert you.run('zcat /mnt/pack.tar.gz | tar -xO | grep note') == "the disk's note\n"
        assert you.run('cp /mnt/pack.tar.gz /mnt/copy.tar.gz; zcat /mnt/copy.tar.gz | tar -xO') \
            == "the disk's note\n"
        # The card: a file from the host read back, a write that outlives a remount
        # from fstab, a copy from the other disk that the host reads after power-off.
        assert you.run("cat '/media/Card Note.txt'") == 'put on the card by the host\n'
        assert you.run('echo written > /media/w.txt; cp /mnt/pack.tar.gz /media/Pack.tgz; '
                       'umount /media; grep -c /media /proc/mounts; mount /media; '
                       'grep -c /media /proc/mounts; cat /media/w.txt') == '0\n1\nwritten\n'
        assert re.search(r'^-rwxr-xr-x +1 +%d Pack\.tgz$' % os.path.getsize(
            tmp_path / 'disk' / 'pack.tar.gz'), you.run('ls -l /media'), re.M)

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
    # The shutdown's umount left the card whole.
    assert fat_file(card, 'w.txt', tmp_path) == b'written\n'
    assert fat_file(card, 'Pack.tgz', tmp_path) == (tmp_path / 'disk' / 'pack.tar.gz').read_bytes()


def test_failed_start_up_is_shown_and_reboot_boots_again(tmp_path):
    # No disks: mount -a fails, the rest of the device comes up.
    console = machine(tmp_path, reboot=True)
    try:
        assert console.expect(PROMPT, 90), console.text[-4000:]
        boot = console.text
        failure = 'rcS: FAILED: mount -a\n'
        for disk in ('/dev/vda on /mnt', '/dev/vdb on /media'):
            assert 'mount: mounting %s failed: No such file or directory\n' % disk in boot, boot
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
