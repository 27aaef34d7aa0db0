#!/usr/bin/python3
"""bench/boot.py: the device's boot against the same boot on Debian's userland.

usage: bench/boot.py [-n RUNS] STATIC_BINARY

Two initramfs images boot the same kernel (tests/vm/fetch-kernel) on the
same emulated machine (qemu TCG, 256 MiB, an ext2 disk, a vfat card, an
uplink on qemu's closed user network), one after the other, RUNS times each:

- ours: `make image`'s image (image/make-image) of STATIC_BINARY;
- the peer: the same /etc (fstab, hostname, modules, profile, init.d/rcS)
  and the same modules, with the programs of Debian's packages installed on
  this machine (bash, coreutils, util-linux, mount, procps, net-tools,
  iputils-ping, wget, tar, gzip, grep, bsdextrautils, hostname, tftp-hpa,
  psmisc, bsdutils; every file outside /usr/share and /etc) and the shared
  libraries they load, plus kmod for insmod (Debian's package, downloaded
  into the guest cache as bench/kernel_tools.sh does, never installed).
  Debian has no init that can run there, so /init is a bash script in its
  place: rcS, then a login shell on the serial console.

Both profiles end with one added line that writes a marker to the kernel's
log, so the prompt's time is the kernel's own time stamp (printk.time=1):
seconds since the kernel started. After the prompt the bench asks the
guest's dmesg when the kernel started /init, which splits the time into
the kernel's part (the same for both) and the userland's.
"""
import argparse
import importlib.machinery
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, 'tests', 'vm'))
import vm_run  # noqa: E402

make_image = importlib.machinery.SourceFileLoader(
    'make_image', os.path.join(ROOT, 'image', 'make-image')).load_module()

PACKAGES = ('bash', 'coreutils', 'util-linux', 'mount', 'procps', 'net-tools', 'iputils-ping',
            'wget', 'tar', 'gzip', 'grep', 'bsdextrautils', 'hostname', 'tftp-hpa', 'psmisc',
            'bsdutils')
KMOD_LINKS = ('insmod', 'rmmod', 'lsmod', 'modprobe', 'modinfo', 'depmod')
PROMPT = 'gateway# '
MARKER = 'boot-bench: prompt'
PROFILE_MARK = "\n# boot benchmark: the prompt's time in the kernel's log\necho '<3>%s' > /dev/kmsg\n" \
    % MARKER
PEER_INIT = b"""#!/bin/bash
# In place of init: the start-up script, then a login shell on the serial
# console, with the environment init would give it.
export HOME=/ PATH=/sbin:/usr/sbin:/bin:/usr/bin SHELL=/bin/sh USER=root TERM=vt102
/etc/init.d/rcS
exec setsid -c /bin/bash -l <>/dev/ttyS0 >&0 2>&0
"""


def kmod_binary():
    """Debian's kmod, from the guest cache (downloaded there once, never installed)."""
    cache = subprocess.run([os.path.join(ROOT, 'tests', 'vm', 'fetch-kernel')], check=True,
                           capture_output=True, text=True).stdout.strip()
    kmod = os.path.join(cache, 'kmod', 'bin', 'kmod')
    if not os.path.exists(kmod):
        work = tempfile.mkdtemp(prefix='kmod.', dir=cache)
        try:
            os.chmod(work, 0o755)
            subprocess.run(['apt-get', '-qq', '-o', 'APT::Sandbox::User=root', 'download', 'kmod'],
                           cwd=work, check=True)
            deb = [n for n in os.listdir(work) if n.endswith('.deb')][0]
            subprocess.run(['dpkg-deb', '-x', os.path.join(work, deb), os.path.join(work, 'root')],
                           check=True)
            os.makedirs(os.path.dirname(kmod), exist_ok=True)
            shutil.copy(os.path.join(work, 'root', 'bin', 'kmod'), kmod)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return kmod


class HostFiles:
    """Copies host paths into an archive as they resolve on the host: every
    symbolic link met on the way (/bin -> usr/bin, ...) goes in as well."""

    def __init__(self, archive):
        self.archive, self.done = archive, set()

    def add(self, path, dest=None):
        if path in self.done:
            return
        self.done.add(path)
        parts = path.strip('/').split('/')
        at = ''
        for i, part in enumerate(parts):
            at += '/' + part
            if os.path.islink(at):
                target = os.readlink(at)
                self.archive.symlink(at, target)
                rest = '/'.join(parts[i + 1:])
                resolved = os.path.normpath(os.path.join(os.path.dirname(at), target))
                if rest or not os.path.isdir(resolved):
                    self.add(resolved + ('/' + rest if rest else ''))
                return
        if os.path.isfile(at):
            self.file(at, dest or at)

    def file(self, src, dest):
        with open(src, 'rb') as f:
            data = f.read()
        self.archive.file(dest, data, os.stat(src).st_mode & 0o7777)
        if data[:4] == b'\x7fELF':
            out = subprocess.run(['ldd', src], capture_output=True, text=True).stdout
            if 'not found' in out:
                raise vm_run.SetupError('%s: libraries not found:\n%s' % (src, out))
            for lib in re.findall(r'(/\S+) \(0x', out):
                self.add(lib)


def package_files(name):
    out = subprocess.run(['dpkg', '-L', name], check=True, capture_output=True, text=True).stdout
    for path in out.splitlines():
        if path.startswith(('/usr/share/', '/etc/')) or path in ('/.', ''):
            continue
        if os.path.islink(path) or os.path.isfile(path):
            yield path


def with_marker(archive):
    mode, data, rdev = archive.entries['/etc/profile']
    archive.entries['/etc/profile'] = (mode, data + PROFILE_MARK.encode(), rdev)


def our_image(binary):
    archive = make_image.build(binary)
    with_marker(archive)
    return archive


def peer_image(ours):
    archive = vm_run.Archive()
    files = HostFiles(archive)
    for d in ('/proc', '/sys', '/dev', '/tmp', '/mnt', '/media', '/root'):
        archive.directory(d)
    archive.node('/dev/console', 0o020000, 5, 1)
    for name in PACKAGES:
        for path in package_files(name):
            files.add(path)
    files.add('/usr/bin/bash')
    archive.symlink('/usr/bin/sh', 'bash')
    files.file(kmod_binary(), '/usr/bin/kmod')
    files.add('/usr/bin/kmod')
    for name in KMOD_LINKS:
        archive.symlink('/usr/sbin/' + name, '../bin/kmod')
    # The same configuration and modules as ours (/lib is usr/lib here).
    for path, entry in ours.entries.items():
        if path.startswith('/lib/modules/'):
            path = '/usr' + path
        elif not path.startswith('/etc/'):
            continue
        archive.directory(os.path.dirname(path))
        archive.entries[path] = entry
    archive.file('/init', PEER_INIT, 0o755)
    return archive


def write(archive, path):
    with open(path, 'wb') as f:
        archive.write(f)
    return os.path.getsize(path)


def module_bytes(archive):
    return sum(len(data) for path, (_, data, _) in archive.entries.items() if path.endswith('.ko'))


def one_boot(image, disks):
    """(seconds from kernel start to /init, to the prompt, qemu wall seconds to the prompt)"""
    c = vm_run.Console(image, append='printk.time=1', timeout=120, disks=disks, uplink=True)
    try:
        m = c.expect(r'\[ *(\d+\.\d+)\] %s$' % MARKER, 90)
        if not m:
            raise vm_run.SetupError('no prompt marker:\n' + c.text[-3000:])
        at_prompt = float(m.group(1))
        if not c.expect(PROMPT, 30):
            raise vm_run.SetupError('no prompt:\n' + c.text[-3000:])
        wall = time.monotonic() - c.start
        c.send("dmesg | grep 'Run /init'\r")
        m = c.expect(r'\[ *(\d+\.\d+)\] Run /init as init process', 30)
        if not m:
            raise vm_run.SetupError('no /init start in dmesg:\n' + c.text[-3000:])
        return float(m.group(1)), at_prompt, wall, c.text
    finally:
        c.close()


def main():
    ap = argparse.ArgumentParser(prog='bench/boot.py')
    ap.add_argument('-n', dest='runs', type=int, default=5)
    ap.add_argument('--log', help='write the last boot of each image here (prefix)')
    ap.add_argument('binary')
    opt = ap.parse_args()
    why = vm_run.unavailable()
    if why:
        sys.exit('bench/boot.py: no emulated machine: %s' % why)
    work = tempfile.mkdtemp(prefix='boot-bench.')
    try:
        ours = our_image(opt.binary)
        peer = peer_image(ours)
        images = {'varnelt': os.path.join(work, 'ours.cpio'),
                  'Debian': os.path.join(work, 'peer.cpio')}
        sizes = {'varnelt': (write(ours, images['varnelt']), module_bytes(ours)),
                 'Debian': (write(peer, images['Debian']), module_bytes(peer))}
        disk, card = os.path.join(work, 'disk.img'), os.path.join(work, 'card.img')
        subprocess.run(['mke2fs', '-q', '-t', 'ext2', '-F', disk, '4M'], check=True)
        subprocess.run(['mkfs.vfat', '-C', card, '4096'], check=True, capture_output=True)
        times = {name: [] for name in images}
        for _ in range(opt.runs):
            for name, image in images.items():      # side by side, taking turns
                times[name].append(one_boot(image, [disk, card]))
                if opt.log:
                    with open('%s.%s.log' % (opt.log, name), 'w') as f:
                        f.write(times[name][-1][3])
    except (OSError, subprocess.CalledProcessError, vm_run.SetupError) as e:
        sys.exit('bench/boot.py: %s' % e)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('qemu TCG, Debian kernel, 256 MiB, same disks and uplink; %d boots each, taking turns'
          % opt.runs)
    print('| image | initramfs bytes | of which modules | userland bytes |')
    print('|---|---|---|---|')
    for name, (total, modules) in sizes.items():
        print('| %s | %s | %s | %s |' % (name, format(total, ','), format(modules, ','),
                                         format(total - modules, ',')))
    print()
    print('Seconds by the kernel\'s clock (median, min-max of %d boots):' % opt.runs)
    print('| image | kernel start to /init (image unpacked) | /init to prompt | kernel start to prompt | '
          'qemu start to prompt (wall) |')
    print('|---|---|---|---|---|')

    def cell(values):
        return '%.2f (%.2f-%.2f)' % (statistics.median(values), min(values), max(values))
    for name, runs in times.items():
        print('| %s | %s | %s | %s | %s |' % (
            name, cell([r[0] for r in runs]), cell([r[1] - r[0] for r in runs]),
            cell([r[1] for r in runs]), cell([r[2] for r in runs])))
    ratio = statistics.median(r[1] for r in times['varnelt']) / \
        statistics.median(r[1] for r in times['Debian'])
    print()
    print('to the prompt: varnelt / Debian = %.2f; image: %.2f, userland alone: %.3f' % (
        ratio, sizes['varnelt'][0] / sizes['Debian'][0],
        (sizes['varnelt'][0] - sizes['varnelt'][1]) / (sizes['Debian'][0] - sizes['Debian'][1])))
    return 0


if __name__ == '__main__':
    sys.exit(main())
