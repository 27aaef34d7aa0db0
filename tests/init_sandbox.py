#!/usr/bin/python3
"""init_sandbox.py: run a command (init, or a stand-in for it) as process 1 of
fresh namespaces, so that init, halt, poweroff and reboot never act on the
machine.

usage: tests/init_sandbox.py [-e DIR] [-b SRC:DEST]... [--] CMD [ARG...]
  -e DIR       the files of DIR appear in /etc (an overlay: the rest of /etc
               stays); a name listed in DIR/.remove (one a line) disappears
  -b SRC:DEST  bind SRC over the existing DEST inside (after the masking below)

Inside: own mount, UTS, IPC, network and PID namespaces; CMD is process 1 and
sees only its own processes; the network has only lo. reboot(2) and kill(-1)
then act on the namespace alone: a reboot ends process 1 with SIGHUP
(restart) or SIGINT (halt, power-off), so the exit status is 129 or 130.
Two more guards, because init runs what its table and PATH name:
  - the machine's own power tools (reboot, halt, poweroff, shutdown, telinit,
    init and the service manager's control program they link to) are bound
    over with /bin/false, so no PATH search can reach the real machine's
    service manager; a test binds varnelt's applets over them where needed;
  - CAP_SYS_ADMIN (with CAP_SYSLOG, CAP_SYS_TIME, CAP_SYS_MODULE) is dropped
    before CMD starts, so a stray "umount -a -r" cannot remount a file
    system read-only for the whole machine.
The exit status is CMD's (128+N for a signal N).

From Python: Sandbox(argv, etc=..., binds=..., env=..., stdin=...) starts it
in the background; .wait(timeout) returns (status, stdout, stderr) and takes
the whole namespace down when the time is up. strace_log=PATH records the
reboot(2) and sync(2) calls of everything inside; cgroup=DIR starts it in
that control group (a pids limit makes fork fail inside).
"""
import os
import signal
import subprocess
import sys
import tempfile

HERE = os.path.abspath(__file__)
DROPPED = '-sys_admin,-syslog,-sys_time,-sys_module'
POWER_TOOLS = ('reboot', 'halt', 'poweroff', 'shutdown', 'telinit', 'init', 'systemctl')
TOOL_DIRS = ('/sbin', '/usr/sbin', '/bin', '/usr/bin')


def sh(*argv):
    subprocess.run(argv, check=True)


def bind(source, target):
    sh('/usr/bin/mount', '--bind', source, target)


def inner(etc, binds, scratch, argv):
    """Process 1 of the namespaces: set the world up, then become CMD."""
    sh('/usr/bin/mount', '--make-rprivate', '/')
    sh('/usr/bin/mount', '-t', 'tmpfs', '-o', 'mode=700', 'sandbox', scratch)
    if etc:
        upper, work = scratch + '/etc-upper', scratch + '/etc-work'
        os.mkdir(upper)
        os.mkdir(work)
        sh('/usr/bin/cp', '-a', etc + '/.', upper + '/')
        removals = os.path.join(upper, '.remove')
        if os.path.exists(removals):
            with open(removals) as f:
                names = [n.strip() for n in f if n.strip()]
            os.unlink(removals)
            for name in names:
                # A 0/0 character device is overlayfs's mark for "deleted".
                os.mknod(os.path.join(upper, name), 0o600 | 0o20000, os.makedev(0, 0))
        sh('/usr/bin/mount', '-t', 'overlay', 'overlay', '-o',
           'lowerdir=/etc,upperdir=%s,workdir=%s' % (upper, work), '/etc')
    masked = set()
    for d in TOOL_DIRS:
        for name in POWER_TOOLS:
            path = os.path.join(d, name)
            if os.path.lexists(path) and os.path.exists(path):
                real = os.path.realpath(path)
                if real not in masked and os.path.isfile(real):
                    masked.add(real)
                    bind('/bin/false', real)
    for source, target in binds:
        bind(source, target)
    sh('/usr/bin/hostname', 'sandbox')
    sh('/usr/sbin/ip', 'link', 'set', 'lo', 'up')
    for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)
    os.execv('/usr/bin/setpriv', ['setpriv', '--bounding-set', DROPPED, '--inh-caps', DROPPED,
                                  '--'] + argv)


class Sandbox:
    def __init__(self, argv, etc=None, binds=(), env=None, stdin=None, strace_log=None,
                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, cgroup=None):
        self.scratch = tempfile.mkdtemp(prefix='sandbox.')
        cmd = ['/usr/bin/unshare', '--mount', '--uts', '--ipc', '--net', '--pid', '--fork',
               '--kill-child', '--mount-proc', '--', '/usr/bin/python3', HERE, '--inner',
               os.path.abspath(etc) if etc else '',
               '\n'.join('%s:%s' % (os.path.abspath(s), t) for s, t in binds),
               self.scratch, '--'] + [str(a) for a in argv]
        if strace_log:
            cmd = ['/usr/bin/strace', '-f', '-qq', '-e', 'trace=reboot,sync', '-e', 'signal=none',
                   '-o', strace_log] + cmd
        def enter_cgroup():
            # Everything the sandbox starts counts against the group's limits.
            with open(os.path.join(cgroup, 'cgroup.procs'), 'w') as f:
                f.write(str(os.getpid()))
        self.proc = subprocess.Popen(cmd, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                     stdout=stdout, stderr=stderr, env=env, start_new_session=True,
                                     preexec_fn=enter_cgroup if cgroup else None)

    def kill(self):
        # unshare ignores SIGTERM while it waits: SIGKILL takes its child,
        # process 1, and with it the whole namespace (strace too, if any).
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def wait(self, timeout):
        """(status, stdout bytes, stderr bytes); status 'timeout' when killed."""
        timed_out = False
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            self.kill()
            out, err = self.proc.communicate()
        self.close()
        rc = self.proc.returncode
        if timed_out:
            return 'timeout', out or b'', err or b''
        return (rc if rc >= 0 else 128 - rc), out or b'', err or b''

    def close(self):
        if self.proc.poll() is None:
            self.kill()
            self.proc.wait()
        try:
            os.rmdir(self.scratch)
        except OSError:
            pass


def main(args):
    if args and args[0] == '--inner':
        etc, binds, scratch = args[1:4]
        rest = args[4:]
        if rest and rest[0] == '--':
            rest = rest[1:]
        pairs = [b.rsplit(':', 1) for b in binds.split('\n') if b]
        inner(etc, pairs, scratch, rest)
        return 0
    etc, binds = None, []
    while args and args[0].startswith('-'):
        opt = args.pop(0)
        if opt == '--':
            break
        if opt == '-e':
            etc = args.pop(0)
        elif opt == '-b':
            binds.append(tuple(args.pop(0).rsplit(':', 1)))
        else:
            sys.stderr.write('init_sandbox.py: unknown option %s\n' % opt)
            return 2
    if not args:
        sys.stderr.write(__doc__)
        return 2
    box = Sandbox(args, etc, binds, stdout=None, stderr=None)
    try:
        status, _, _ = box.wait(3600)
    except KeyboardInterrupt:
        box.close()
        return 130
    return 124 if status == 'timeout' else status


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
