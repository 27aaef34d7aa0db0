"""mount and umount, only ever inside a private mount namespace (tests/sandbox.py)
with private loop devices; listings are compared with /proc/mounts read in the
same namespace, loop bindings with /sys/block/loopN/loop/backing_file."""
import os
import re
import shutil
import subprocess

import pytest

import errno

from conftest import BASE_ENV, BINDIR, check_sanitizers, errtext, root_only
from sandbox import run_sandboxed

pytestmark = [root_only, pytest.mark.skipif(not os.path.exists('/dev/loop-control'),
                                            reason='no loop driver')]
MKE2FS = shutil.which('mke2fs') or '/sbin/mke2fs'
UNPRIVILEGED = 'setpriv --reuid=65534 --regid=65534 --clear-groups'

# Shell helpers for the scripts: util-linux's mount for set-up (by full path,
# since PATH finds ours first), the loop device behind /dev/loop/N, and the
# backing file of a loop device as the kernel reports it.
PRELUDE = r'''
set -u
T=$PWD
hostmount() { /usr/bin/mount "$@"; }
minor() { stat -c %T "$1" | xargs -I{} printf '%d' 0x{}; }
backing() { cat /sys/block/loop$(minor "$1")/loop/backing_file 2>/dev/null || echo free; }
mounts() { grep -F " $T/" /proc/mounts | cut -d' ' -f1-3; }
# settled PID DIR: wait until the background sleep holds DIR busy.
settled() {
    until [ "$(readlink /proc/$1/exe)" = "$(readlink -f /bin/sleep)" ] && [ "$(readlink /proc/$1/cwd)" = "$T/$2" ]; do
        /bin/sleep 0.02
    done
}
'''


class Result:
    def __init__(self, proc):
        self.rc = proc.returncode
        self.out = proc.stdout.decode('latin-1')
        self.err = proc.stderr.decode('latin-1')

    def __repr__(self):
        return 'Result(rc=%r, out=%r, err=%r)' % (self.rc, self.out, self.err)


def sandboxed(tmp_path, script, loops=0, etc=None, hostname='sandbox'):
    env = dict(BASE_ENV)
    proc = run_sandboxed(['/bin/sh', '-c', 'cd "$0" && ' + PRELUDE + script, str(tmp_path)],
                         loops=loops, etc=etc, hostname=hostname, env=env, timeout=60)
    check_sanitizers(proc.stderr)
    return Result(proc)


def ext2(path, size='2M', label=None):
    args = [MKE2FS, '-q', '-t', 'ext2', '-F']
    if label:
        args += ['-L', label]
    subprocess.run(args + [str(path), size], check=True, capture_output=True)


def fstab(tmp_path, text):
    etc = tmp_path / 'etc'
    etc.mkdir(exist_ok=True)
    (etc / 'fstab').write_text(text.replace('$T', str(tmp_path)))
    return str(etc)


def decode(field):
    return re.sub(r'\\([0-7]{3})', lambda m: chr(int(m.group(1), 8)), field)


def test_listing_matches_proc_mounts(tmp_path):
    (tmp_path / 'a b').mkdir()
    r = sandboxed(tmp_path, r'''
        hostmount -t tmpfs -o size=64k,mode=711 'spa ce' "$T/a b"
        cat /proc/mounts; echo ===; mount; echo ===; mount -t tmpfs; echo ===; echo "rc=$?"
        umount "a b"; echo "rc=$?"; grep -c 'spa' /proc/mounts''')
    proc, listing, tmpfs, tail = r.out.split('===\n')
    want, want_tmpfs = [], []
    for line in proc.splitlines():
        dev, dir_, type_, opts = line.split()[:4]
        text = '%s on %s type %s (%s)' % (decode(dev), decode(dir_), type_, opts)
        want.append(text)
        if type_ == 'tmpfs':
            want_tmpfs.append(text)
    assert listing.splitlines() == want
    assert tmpfs.splitlines() == want_tmpfs
    assert 'spa ce on %s/a b type tmpfs (rw,relatime,size=64k,mode=711)' % tmp_path in want
    assert (tail, r.err) == ('rc=0\nrc=0\n0\n', '')


def test_two_operands_options_and_data(tmp_path):
    for d in ('m', 'n', 'src', 'b', 'w'):
        (tmp_path / d).mkdir()
    (tmp_path / 'src' / 'file').write_text('x')
    r = sandboxed(tmp_path, r'''
        mount -t tmpfs -o size=1m,NOSUID -o noexec,size=1m,mode=700 none "$T/m"; echo "rc=$?"
        mount -r -t tmpfs -o nodev --size=2m none "$T/n"; echo "rc=$?"
        mount -w -t tmpfs -o ro none "$T/w"; echo "rc=$?"
        mount --bind "$T/src" "$T/b"; echo "rc=$?"; cat "$T/b/file"; echo
        grep -F " $T/" /proc/mounts | cut -d' ' -f2-4''')
    assert r.err == ''
    assert r.out == ('rc=0\nrc=0\nrc=0\nrc=0\nx\n'
                     '{0}/m tmpfs rw,nosuid,noexec,relatime,size=1024k,mode=700\n'
                     '{0}/n tmpfs ro,nodev,relatime,size=2048k\n'
                     '{0}/w tmpfs rw,relatime\n'
                     '{0}/b ext4 rw,relatime'.format(tmp_path)) + r.out.split('rw,relatime', 3)[-1]
    assert r.rc == 0


def test_directory_source_without_type_is_bound(tmp_path):
    (tmp_path / 'src').mkdir()
    (tmp_path / 'src' / 'f').write_text('here\n')
    (tmp_path / 'dst').mkdir()
    r = sandboxed(tmp_path, 'mount "$T/src" "$T/dst" && cat "$T/dst/f"')
    assert (r.out, r.err, r.rc) == ('here\n', '', 0)


def test_loop_mount_probe_reuse_and_release(tmp_path):
    ext2(tmp_path / 'img')
    for d in ('m1', 'm2'):
        (tmp_path / d).mkdir()
    r = sandboxed(tmp_path, r'''
        mount img m1; echo "rc=$?"
        mount "$T/img" m2; echo "rc=$?"
        mounts; backing /dev/loop/0; backing /dev/loop/1
        umount -d /dev/loop/0; echo "rc=$?"
        mounts; backing /dev/loop/0''', loops=2)
    assert r.err == ''
    assert r.out == ('rc=0\nrc=0\n/dev/loop/0 {0}/m1 ext2\n/dev/loop/0 {0}/m2 ext2\n'
                     '{0}/img\nfree\nrc=0\nfree\n'.format(tmp_path))


def test_loop_identity_is_the_file_not_its_name(tmp_path):
    # A path of more than 64 characters: the recorded name is cut, so it
    # must not decide whether a bound device is this image.
    deep = tmp_path / ('d' * 40) / ('e' * 40)
    deep.mkdir(parents=True)
    ext2(deep / 'img')
    for d in ('m1', 'm2', 'm3'):
        (tmp_path / d).mkdir()
    r = sandboxed(tmp_path, r'''
        D=%s
        mount $D/img m1; echo "rc=$?"
        mount $D/img m2; echo "rc=$?"
        umount m2
        # Replaced under the same name: a different file, a different device.
        cp $D/img $D/new; mv $D/new $D/img
        mount $D/img m3; echo "rc=$?"
        mounts''' % deep, loops=3)
    assert r.err == ''
    assert r.out == ('rc=0\nrc=0\nrc=0\n/dev/loop/0 {0}/m1 ext2\n/dev/loop/1 {0}/m3 ext2\n'
                     .format(tmp_path))


def test_failed_mount_frees_only_its_own_loop_device(tmp_path):
    ext2(tmp_path / 'img')
    ext2(tmp_path / 'other')
    (tmp_path / 'm').mkdir()
    r = sandboxed(tmp_path, r'''
        mount img m
        mount -t ext2 img "$T/missing"; echo "rc=$?"
        # Freeing a mounted device only marks it to go at the unmount.
        umount m; backing /dev/loop/0
        mount -t xfs other "$T/missing"; echo "rc=$?"
        backing /dev/loop/1''', loops=2)
    assert r.out == 'rc=255\n%s/img\nrc=255\nfree\n' % tmp_path
    assert r.err == ('mount: mounting /dev/loop/0 on {0}/missing failed: No such file or directory\n'
                     'mount: mounting /dev/loop/1 on {0}/missing failed: No such file or directory\n'
                     .format(tmp_path))


def test_loop_search_stops_at_first_missing_device(tmp_path):
    ext2(tmp_path / 'a')
    ext2(tmp_path / 'b')
    for d in ('m', 'n'):
        (tmp_path / d).mkdir()
    r = sandboxed(tmp_path, 'mount a m; mount b n; echo "rc=$?"; mounts', loops=1)
    assert r.out == 'rc=2\n/dev/loop/0 %s/m ext2\n' % tmp_path
    assert r.err == 'mount: cannot setup loop device: No such file or directory\n'


def test_read_only_medium(tmp_path):
    (tmp_path / 'ro').mkdir()
    ext2(tmp_path / 'ro' / 'img')
    ext2(tmp_path / 'ro' / 'img2')
    for d in ('m', 'n'):
        (tmp_path / d).mkdir()
    r = sandboxed(tmp_path, r'''
        hostmount --bind ro ro; hostmount -o remount,bind,ro ro
        mount ro/img m; echo "rc=$?"
        mount -o loud -t ext2 ro/img2 n; echo "rc=$?"
        grep '^/dev/loop' /proc/mounts | cut -d' ' -f1,2,4 | cut -d, -f1''', loops=2)
    assert r.out == 'rc=0\nrc=0\n/dev/loop/0 {0}/m ro\n/dev/loop/1 {0}/n ro\n'.format(tmp_path)
    assert r.err == 'mount: /dev/loop/1 is write-protected, mounting read-only\n'


def test_type_probing_order_and_etc_filesystems(tmp_path):
    ext2(tmp_path / 'img')
    (tmp_path / 'm').mkdir()
    etc = tmp_path / 'etc'
    etc.mkdir()
    # xfs first refuses the image, ext2 takes it; "*" and comments are skipped.
    (etc / 'filesystems').write_text('# probed first\n  xfs\n*\nnodev\tproc\n\next2\n')
    r = sandboxed(tmp_path, 'mount img m; echo "rc=$?"; mounts', loops=1, etc=str(etc))
    assert (r.out, r.err) == ('rc=0\n/dev/loop/0 %s/m ext2\n' % tmp_path, '')


FSTAB = '''# device       dir          type   options
tmp1            $T/a          tmpfs  size=64k          0 0
$T/img          $T/b          ext2   defaults
tmp3            $T/c          tmpfs  noauto
tmp4            $T/d          tmpfs  sw
tmp5            $T/e          swap   defaults
tmp6            $T/f          tmpfs  _netdev,mode=700
tmp7            $T/sp\\040ace  tmpfs  mode=755
broken          $T/missing    tmpfs  defaults
'''


def fstab_dirs(tmp_path):
    for d in ('a', 'b', 'c', 'd', 'e', 'f', 'sp ace'):
        (tmp_path / d).mkdir()
    ext2(tmp_path / 'img')


def test_mount_all(tmp_path):
    fstab_dirs(tmp_path)
    etc = fstab(tmp_path, FSTAB)
    r = sandboxed(tmp_path, r'''
        mount -a; echo "rc=$?"; mounts
        mount -a; echo "rc=$?"
        # The second -a found the image mounted (EBUSY) on the device it had
        # bound before: that device must stay bound, also after an unmount.
        umount b; backing /dev/loop/0''', loops=1, etc=etc)
    assert r.out == ('rc=1\ntmp1 {0}/a tmpfs\n/dev/loop/0 {0}/b ext2\ntmp6 {0}/f tmpfs\n'
                     'tmp7 {0}/sp\\040ace tmpfs\nrc=1\n{0}/img\n').format(tmp_path)
    assert r.err == ('mount: mounting broken on {0}/missing failed: No such file or directory\n' * 2
                     ).format(tmp_path)


@pytest.mark.parametrize('args,mounted', [
    (['-t', 'tmpfs'], ['a', 'f', 'sp\\040ace']),
    (['-t', 'notmpfs'], ['b']),
    (['-t', 'ext2,auto'], ['b']),
    (['-O', '_netdev'], ['f']),
    (['-O', 'no_netdev', '-t', 'tmpfs'], ['a', 'sp\\040ace']),
    (['-t', 'tmpfs', '-o', 'shared'], ['a', 'f', 'sp\\040ace']),   # no mount point to act on
])
def test_mount_all_filters(tmp_path, args, mounted):
    fstab_dirs(tmp_path)
    etc = fstab(tmp_path, FSTAB.replace('broken', '#broken'))
    r = sandboxed(tmp_path, 'mount -a %s; echo "rc=$?"; mounts | cut -d" " -f2' % ' '.join(args),
                  loops=1, etc=etc)
    assert (r.out, r.err) == ('rc=0\n' + ''.join('%s/%s\n' % (tmp_path, m) for m in mounted), '')


def test_one_operand_through_fstab(tmp_path):
    for d in ('a', 'b', 'c'):
        (tmp_path / d).mkdir()
    etc = fstab(tmp_path, 'first $T/a tmpfs size=64k\nsecond $T/b tmpfs size=64k\n'
                          'dup $T/c tmpfs mode=700\ndup $T/c tmpfs mode=750\n')
    r = sandboxed(tmp_path, r'''
        mount "$T/a"; mount second; cd a && mount ../c -o nosuid; cd "$T"
        grep -F " $T/" /proc/mounts | cut -d' ' -f1,2,4
        mount "$T/zz"; echo "rc=$?"
        mount -o remount,ro "$T/b"; grep -F " $T/b " /proc/mounts | cut -d' ' -f4
        mount -o remount nothing; echo "rc=$?"
        rm /etc/fstab; mount "$T/a"; echo "rc=$?"''', etc=etc)
    assert r.out == ('first {0}/a rw,relatime,size=64k\nsecond {0}/b rw,relatime,size=64k\n'
                     'dup {0}/c rw,nosuid,relatime,mode=750\nrc=1\n'
                     'ro,relatime,size=64k\nrc=1\nrc=1\n').format(tmp_path)
    assert r.err == ('mount: can\'t find {0}/zz in /etc/fstab\n'
                     'mount: can\'t find nothing in /proc/mounts\n'
                     'mount: cannot read /etc/fstab: No such file or directory\n').format(tmp_path)


def test_bad_fstab_lines(tmp_path):
    for d in ('a', 'b'):
        (tmp_path / d).mkdir()
    long_dir = '/' + 'x' * 3000
    etc = fstab(tmp_path, 'tmp1 %s tmpfs defaults\nlonely\n\n   \n# c\ntmp2 $T/b tmpfs\n'
                'tmp3 $T/a tmpfs %s\n' % (long_dir, 'size=1m,' * 600))
    r = sandboxed(tmp_path, 'mount -a; echo "rc=$?"; mounts', etc=etc)
    assert r.out == 'rc=3\ntmp2 %s/b tmpfs\n' % tmp_path
    assert r.err == ('mount: /etc/fstab: line 1 too long or not text, ignored\n'
                     'mount: /etc/fstab: line 2 has no mount point, ignored\n'
                     'mount: /etc/fstab: line 7 too long or not text, ignored\n')


def test_long_data_is_refused_not_cut(tmp_path):
    (tmp_path / 'm').mkdir()
    r = sandboxed(tmp_path, 'mount -t tmpfs -o %s none m; echo "rc=$?"; mounts' % ('mode=700,' * 500))
    assert r.out == 'rc=255\n'
    assert r.err == 'mount: mounting none on m failed: options too long\n'


def test_propagation_change(tmp_path):
    (tmp_path / 'm').mkdir()
    r = sandboxed(tmp_path, r'''
        hostmount -t tmpfs none m; hostmount --make-shared m
        grep -F " $T/m " /proc/self/mountinfo | grep -c shared:
        mount --private m; echo "rc=$?"
        grep -F " $T/m " /proc/self/mountinfo | grep -c shared:
        mount -o slave "$T/nowhere"; echo "rc=$?"''')
    assert r.out == '1\nrc=0\n0\nrc=1\n'
    assert r.err == 'mount: %s/nowhere: No such file or directory\n' % tmp_path


def test_errors(tmp_path, world_tmp):
    (world_tmp / 'm').mkdir()
    ext2(world_tmp / 'img')
    os.chmod(world_tmp / 'img', 0o644)
    r = sandboxed(world_tmp, r'''
        mount a b c; echo "rc=$?"
        %(u)s mount -t tmpfs none m; echo "rc=$?"
        %(u)s mount img m; echo "rc=$?"
        hostmount -t tmpfs none m
        %(u)s umount m; echo "rc=$?"
        hostmount -t tmpfs none /proc; mount; echo "rc=$?"''' % {'u': UNPRIVILEGED}, loops=1)
    assert r.out == 'rc=1\nrc=1\nrc=13\nrc=1\nrc=1\n'
    # Without /proc the sanitizer runtime has its say too: its lines begin "==".
    err = [line for line in r.err.splitlines() if not line.startswith(('==', 'False positive',
                                                                        'For details'))]
    assert 'Usage: mount [flags] DEVICE NODE' in r.err
    assert err[-4:] == ['mount: permission denied. (are you root?)',
                        'mount: permission denied. (are you root?)',
                        'umount: can\'t umount %s/m: Operation not permitted' % world_tmp,
                        'mount: no /proc/mounts']


def test_umount_by_device_directory_and_retry_flags(tmp_path):
    ext2(tmp_path / 'img')
    for d in ('a', 'b', 'c', 'd'):
        (tmp_path / d).mkdir()
    r = sandboxed(tmp_path, r'''
        mount img a; mount img b; hostmount -t tmpfs t1 c; hostmount -t tmpfs t2 d
        umount /dev/loop/0; echo "rc=$?"; mounts; backing /dev/loop/0
        cd c; umount .; echo "rc=$?"; cd "$T"
        (cd d && exec /bin/sleep 5) & settled $! d
        umount d; echo "rc=$?"
        umount -l -f d; echo "rc=$?"; mounts
        umount "$T/c" nothing; echo "rc=$?"
        umount -f nothing; echo "rc=$?"
        umount; echo "rc=$?"
        kill $!''', loops=1)
    assert r.out == ('rc=0\nt1 {0}/c tmpfs\nt2 {0}/d tmpfs\n{0}/img\nrc=1\nrc=1\nrc=0\n'
                     't1 {0}/c tmpfs\nrc=1\nrc=1\nrc=1\n').format(tmp_path)
    err = r.err.split('\n', 4)
    busy = errtext(errno.EBUSY)
    assert err[:4] == ["umount: can't umount %s/c: %s" % (tmp_path, busy),
                       "umount: can't umount %s/d: %s" % (tmp_path, busy),
                       "umount: can't umount nothing: No such file or directory",
                       "umount: can't forcibly umount nothing: No such file or directory"]
    assert 'Usage: umount [flags] FILESYSTEM|DIRECTORY' in err[4]


def test_umount_read_only_fallback_and_loop_release(tmp_path):
    ext2(tmp_path / 'img')
    for d in ('a', 'b', 'c'):
        (tmp_path / d).mkdir()
    r = sandboxed(tmp_path, r'''
        mount img a; hostmount -t tmpfs t1 b
        (cd a && exec /bin/sleep 5) & settled $! a
        umount -r -d a; echo "rc=$?"; grep -F " $T/a " /proc/mounts | cut -d' ' -f4 | cut -d, -f1
        kill $!; wait
        umount -d a; echo "rc=$?"; backing /dev/loop/0
        # Busy and written to: the read-only remount is refused as well.
        (cd b && exec 3> f && exec /bin/sleep 5) & settled $! b
        umount -r b; echo "rc=$?"; kill $!; wait
        hostmount -t tmpfs t2 a; hostmount -t ramfs r1 c
        umount -t tmpfs; echo "rc=$?"; mounts''', loops=1)
    assert r.out == 'rc=0\nro\nrc=0\nfree\nrc=1\nrc=0\nt1 {0}/b tmpfs\nr1 {0}/c ramfs\n'.format(tmp_path)
    assert r.err == ('umount: /dev/loop/0 busy - remounted read-only\n'
                     "umount: can't remount t1 read-only\n")


def binary_with_libraries(path):
    """PATH (resolved) and the shared libraries it loads, for a private root."""
    path = os.path.realpath(path)
    out = subprocess.run(['ldd', path], capture_output=True, text=True).stdout
    return [path] + re.findall(r'(/\S+) \(0x', out)


def test_umount_all_in_a_root_of_our_own(tmp_path):
    # "umount -a" reaches "/" too, and the kernel answers umount("/") by
    # remounting the caller's root read-only: so this runs only after
    # pivot_root into a tmpfs that holds nothing but the test's files.
    # util-linux's mount puts /proc back afterwards: a sanitizer build cannot
    # start without it.
    files = (binary_with_libraries(os.path.join(BINDIR, 'mount')) + binary_with_libraries('/bin/sh')
             + binary_with_libraries('/usr/bin/mount'))
    varnelt = files[0]
    copy = ' '.join('"%s"' % f for f in files)
    links = ' '.join('ln -s %s "$R/bin/%s";' % (varnelt, a) for a in ('mount', 'umount', 'cat', 'sleep', 'mkdir'))
    r = sandboxed(tmp_path, r'''
        R=$T/root; mkdir "$R"; hostmount -t tmpfs newroot "$R"
        mkdir -p "$R/bin" "$R/proc" "$R/dev" "$R/old" "$R/m1" "$R/m2" "$R/m3"
        for f in %(copy)s; do mkdir -p "$R/$(dirname "$f")"; cp -L "$f" "$R/$f"; done
        cp -L /bin/sh "$R/bin/sh"; cp -L /usr/bin/mount "$R/bin/hostmount"; %(links)s
        cp -a /dev/null "$R/dev/"
        hostmount -t proc proc "$R/proc"
        cd "$R" && /usr/sbin/pivot_root . old || exit 99
        exec /bin/sh -c '
            [ -e /etc ] && exit 98       # still on the machine root: stop here
            cd / && umount -l /old || exit 97
            mount -t tmpfs t1 /m1; mount -t tmpfs t2 /m2
            mkdir /m2/in; mount -t tmpfs t3 /m2/in
            (cd /m1 && exec sleep 30) & sleep 1
            umount -a -r; echo "rc=$?"
            hostmount -t proc proc /proc; cat /proc/mounts
            kill $!'
        ''' % {'copy': copy, 'links': links})
    assert r.out == ('rc=0\nnewroot / tmpfs ro,relatime 0 0\n'
                     't1 /m1 tmpfs ro,relatime 0 0\nproc /proc proc rw,relatime 0 0\n')
    assert r.err == 'umount: t1 busy - remounted read-only\n'
