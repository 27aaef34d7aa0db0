#!/usr/bin/python3
"""sandbox.py: run a command as root in fresh namespaces, so that tests of
mount, umount and hostname can never act on the machine.

usage: tests/sandbox.py [-e DIR] [-l N] [-d] [-H NAME] [--] CMD [ARG...]
  -e DIR   the files of DIR appear in /etc (an overlay; the rest of /etc stays)
  -l N     N private loop devices as /dev/loop/0 .. /dev/loop/N-1 (implies -d):
           fresh devices at random minors, detached and removed afterwards,
           also when CMD fails or the sandbox is killed by a signal it can catch
  -d       a private /dev (tmpfs with null, zero, full, random, urandom, tty,
           its own devpts and shm)
  -H NAME  host name inside (default: sandbox)

CMD runs as process 1 of new mount, UTS, IPC, network and PID namespaces with
a fresh /proc and only lo. CAP_SYSLOG, CAP_SYS_TIME and CAP_SYS_MODULE are
dropped from the bounding and inheritable sets, so klogctl, setting the clock
and loading modules fail with EPERM. The exit status is CMD's (128+N for a
signal N).
From Python: run_sandboxed(argv, loops=0, etc=None, dev=False, hostname=...)
returns the subprocess.CompletedProcess (stdout and stderr as bytes).
"""
import errno
import fcntl
import os
import random
import signal
import subprocess
import sys
import tempfile

LOOP_CTL_ADD, LOOP_CTL_REMOVE, LOOP_CLR_FD = 0x4C80, 0x4C81, 0x4C01
DROPPED = '-syslog,-sys_time,-sys_module'
HERE = os.path.abspath(__file__)


def loop_add():
    """A fresh loop device at a random high minor; returns the minor."""
    fd = os.open('/dev/loop-control', os.O_RDWR)
    try:
        for _ in range(16):
            minor = random.randrange(1000, 900000)
            try:
                fcntl.ioctl(fd, LOOP_CTL_ADD, minor)
                return minor
            except OSError as e:
                if e.errno != errno.EEXIST:
                    raise
        raise OSError(errno.EEXIST, 'no free loop minor found')
    finally:
        os.close(fd)


def loop_node(minor):
    """The host's node for the minor (made by devtmpfs, or by us)."""
    path = '/dev/loop%d' % minor
    if not os.path.exists(path):
        os.mknod(path, 0o600 | 0o60000, os.makedev(7, minor))
    return path


def loop_remove(minor):
    """Detach and remove; retried, because a just-unmounted device is busy a moment."""
    import time
    for _ in range(20):
        try:
            fd = os.open(loop_node(minor), os.O_RDONLY)
            try:
                fcntl.ioctl(fd, LOOP_CLR_FD, 0)
            except OSError:
                pass
            os.close(fd)
        except OSError:
            pass
        try:
            ctl = os.open('/dev/loop-control', os.O_RDWR)
            try:
                fcntl.ioctl(ctl, LOOP_CTL_REMOVE, minor)
                return
            finally:
                os.close(ctl)
        except OSError as e:
            if e.errno in (errno.ENODEV, errno.ENOENT, errno.ENXIO):
                return
        time.sleep(0.05)


def sh(*argv):
    subprocess.run(argv, check=True)


def inner(etc, minors, dev, name, scratch, argv):
    """Process 1 of the namespaces: set the world up, then become CMD."""
    sh('/usr/bin/mount', '-t', 'tmpfs', '-o', 'mode=700', 'sandbox', scratch)
    if etc:
        upper, work = scratch + '/etc-upper', scratch + '/etc-work'
        os.mkdir(upper)
        os.mkdir(work)
        sh('/usr/bin/cp', '-a', etc + '/.', upper + '/')
        sh('/usr/bin/mount', '-t', 'overlay', 'overlay', '-o',
           'lowerdir=/etc,upperdir=%s,workdir=%s' % (upper, work), '/etc')
    if dev:
        sh('/usr/bin/mount', '-t', 'tmpfs', '-o', 'mode=755,size=1m', 'sandbox-dev', '/dev')
        for node, minor in (('null', 3), ('zero', 5), ('full', 7), ('random', 8), ('urandom', 9)):
            os.mknod('/dev/' + node, 0o666 | 0o20000, os.makedev(1, minor))
            os.chmod('/dev/' + node, 0o666)
        os.mknod('/dev/tty', 0o666 | 0o20000, os.makedev(5, 0))
        os.chmod('/dev/tty', 0o666)
        os.mkdir('/dev/pts')
        os.mkdir('/dev/shm')
        sh('/usr/bin/mount', '-t', 'devpts', '-o', 'newinstance,ptmxmode=0666,mode=620', 'devpts', '/dev/pts')
        os.symlink('pts/ptmx', '/dev/ptmx')
        sh('/usr/bin/mount', '-t', 'tmpfs', '-o', 'mode=1777', 'shm', '/dev/shm')
        os.symlink('/proc/self/fd', '/dev/fd')
        for i, std in enumerate(('stdin', 'stdout', 'stderr')):
            os.symlink('/proc/self/fd/%d' % i, '/dev/' + std)
        if minors:
            os.mkdir('/dev/loop')
            for i, minor in enumerate(minors):
                os.mknod('/dev/loop/%d' % i, 0o660 | 0o60000, os.makedev(7, minor))
    sh('/usr/bin/hostname', name)
    sh('/usr/sbin/ip', 'link', 'set', 'lo', 'up')
    for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE):
        signal.signal(s, signal.SIG_DFL)
    os.execv('/usr/bin/setpriv', ['setpriv', '--bounding-set', DROPPED, '--inh-caps', DROPPED,
                                  '--'] + argv)


def run_sandboxed(argv, loops=0, etc=None, dev=False, hostname='sandbox', timeout=60,
                  env=None, input=None):
    minors = []
    scratch = tempfile.mkdtemp(prefix='sandbox.')
    try:
        for _ in range(loops):
            minors.append(loop_add())
        dev = dev or bool(loops)
        cmd = ['/usr/bin/unshare', '--mount', '--uts', '--ipc', '--net', '--pid', '--fork',
               '--kill-child', '--mount-proc', '--', '/usr/bin/python3', HERE, '--inner',
               os.path.abspath(etc) if etc else '', ','.join(map(str, minors)),
               '1' if dev else '0', hostname, scratch, '--'] + list(argv)
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            out, err = proc.communicate(input, timeout=timeout)
        except subprocess.TimeoutExpired:
            # unshare ignores SIGTERM while it waits: SIGKILL takes its child,
            # process 1, and with it the whole namespace.
            proc.kill()
            out, err = proc.communicate()
            err += b'\nsandbox: timed out after %ds\n' % timeout
        rc = proc.returncode
        return subprocess.CompletedProcess(argv, rc if rc >= 0 else 128 - rc, out, err)
    finally:
        for minor in minors:
            loop_remove(minor)
            path = '/dev/loop%d' % minor
            try:
                os.unlink(path)
            except OSError:
                pass
        try:
            os.rmdir(scratch)
        except OSError:
            pass


def main(args):
    if args and args[0] == '--inner':
        etc, minors, dev, name, scratch = args[1:6]
        rest = args[6:]
        if rest and rest[0] == '--':
            rest = rest[1:]
        inner(etc, [int(m) for m in minors.split(',') if m], dev == '1', name, scratch, rest)
        return 0
    etc, loops, dev, name = None, 0, False, 'sandbox'
    while args and args[0].startswith('-'):
        opt = args.pop(0)
        if opt == '--':
            break
        if opt == '-e':
            etc = args.pop(0)
        elif opt == '-l':
            loops = int(args.pop(0))
        elif opt == '-d':
            dev = True
        elif opt == '-H':
            name = args.pop(0)
        else:
            sys.stderr.write('sandbox.py: unknown option %s\n' % opt)
            return 2
    if not args:
        sys.stderr.write(__doc__)
        return 2
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, lambda n, f: (_ for _ in ()).throw(KeyboardInterrupt()))
    try:
        r = run_sandboxed(args, loops, etc, dev, name, timeout=3600)
    except KeyboardInterrupt:
        return 130
    sys.stdout.buffer.write(r.stdout)
    sys.stderr.buffer.write(r.stderr)
    return r.returncode


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
