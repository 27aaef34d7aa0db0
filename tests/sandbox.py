#!/usr/bin/python3
"""sandbox.py: the tests' one way into namespaces of their own, so that
mount, umount, hostname, ifconfig, route, reboot, init and their kin can never
act on the machine.

usage: tests/sandbox.py [-e DIR] [-l N] [-d] [-H NAME] [-b SRC:DEST]... [--init]
                        [--] CMD [ARG...]
  -e DIR       the files of DIR appear in /etc (an overlay; the rest of /etc
               stays); a name listed in DIR/.remove (one a line) disappears
  -l N         N private loop devices as /dev/loop/0 .. /dev/loop/N-1 (implies
               -d): fresh devices at random minors, detached and removed
               afterwards, also when CMD fails or the sandbox is killed by a
               signal it can catch
  -d           a private /dev (tmpfs with null, zero, full, random, urandom,
               tty, its own devpts and shm)
  -H NAME      host name inside (default: sandbox)
  -b SRC:DEST  bind SRC over the existing DEST inside
  --init       CAP_SYS_ADMIN dropped too, for init (below)

CMD runs as process 1 of new mount, UTS, IPC, network and PID namespaces with
a fresh /proc and only lo; it sees only its own processes, so reboot(2) and
kill(-1) act on the namespace alone (a reboot ends process 1 with SIGHUP for
a restart, SIGINT for halt and power-off: status 129 or 130). CAP_SYSLOG,
CAP_SYS_TIME and CAP_SYS_MODULE are dropped from the bounding and inheritable
sets, so klogctl, setting the clock and loading modules fail with EPERM.
The machine's own power tools (reboot, halt, poweroff, shutdown, telinit,
init and the service manager's control program they link to) are bound over
with /bin/false, so no PATH search can reach the real machine's service
manager (its socket is a file, reachable from any network); a test binds
varnelt's applets over them where needed. For init, which runs what its table
names, CAP_SYS_ADMIN goes too (--init), so a stray "umount -a -r" cannot
remount a file system read-only for the whole machine.
The exit status is CMD's (128+N for a signal N).

From Python:
  Sandbox(argv, ...)             starts CMD so in the background; .wait(t)
  run_sandboxed(argv, ...)       runs it to the end: a CompletedProcess
  run_helper(kinds, role, req)   runs one of this file's process-1 programs
                                 (below) with a JSON request
  in_netns(function, *args)      a scenario function of a test module in a
                                 network of its own
  run_in_jail(jail, name, ...)   an applet with a throw-away root directory
  namespace_command(kinds)       the unshare command line for other uses
Process-1 programs (run_helper roles):
  runs      scripted runs in a network of their own (net_fixtures.py)
  scenario  a scenario function in a network of its own (in_netns)
  procs     started processes and applet runs in a PID namespace
            (proc_fixtures.run_in_pid_namespace)
Every namespace's processes, interfaces, routes and mounts end with it.
"""
import base64
import ctypes
import errno
import fcntl
import importlib.util
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.abspath(__file__)
TESTS = os.path.dirname(HERE)
PYTHON = '/usr/bin/python3'
UNSHARE = '/usr/bin/unshare'


# -- Command lines into namespaces --------------------------------------------

def namespace_command(kinds, fork=True, mount_proc=True):
    """The unshare command line for new namespaces of KINDS ('mount', 'uts',
    'ipc', 'net', 'pid'). With a PID namespace the command is its process 1
    and dies with unshare (--kill-child), taking the namespace along; a
    fresh /proc comes with a private mount table."""
    argv = [UNSHARE] + ['--' + kind for kind in kinds]
    if 'mount' in kinds or mount_proc:
        argv += ['--propagation', 'private']
    if fork:
        argv.append('--fork')
    if 'pid' in kinds:
        argv.append('--kill-child')
    if mount_proc:
        argv.append('--mount-proc')
    return argv


# Everything Sandbox isolates; the process-1 programs need less.
SANDBOX_KINDS = ('mount', 'uts', 'ipc', 'net', 'pid')
NET_KINDS = ('net', 'mount', 'pid')
PID_KINDS = ('pid',)

DROPPED = ('syslog', 'sys_time', 'sys_module')
DROPPED_FOR_INIT = ('sys_admin',) + DROPPED
POWER_TOOLS = ('reboot', 'halt', 'poweroff', 'shutdown', 'telinit', 'init', 'systemctl')
TOOL_DIRS = ('/sbin', '/usr/sbin', '/bin', '/usr/bin')
# Reset in process 1 and so in all it starts: a test started from a
# non-interactive shell's background job inherits SIGINT and SIGQUIT ignored.
RESET_SIGNALS = (signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGTERM, signal.SIGHUP)


# -- Loop devices -------------------------------------------------------------

LOOP_CTL_ADD, LOOP_CTL_REMOVE, LOOP_CLR_FD = 0x4C80, 0x4C81, 0x4C01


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
                break
            finally:
                os.close(ctl)
        except OSError as e:
            if e.errno in (errno.ENODEV, errno.ENOENT, errno.ENXIO):
                break
        time.sleep(0.05)
    try:
        os.unlink('/dev/loop%d' % minor)
    except OSError:
        pass


# -- Set-up steps, run as process 1 inside ------------------------------------

def sh(*argv):
    subprocess.run(argv, check=True)


def bind(source, target):
    sh('/usr/bin/mount', '--bind', source, target)


def bind_text(text, target, mode=0o644):
    """TEXT in place of the file TARGET, in this mount namespace only."""
    fd, path = tempfile.mkstemp(prefix='sandbox-file.')
    os.write(fd, text.encode())
    os.close(fd)
    os.chmod(path, mode)
    bind(path, target)
    os.unlink(path)


def lo_up():
    sh('/usr/sbin/ip', 'link', 'set', 'lo', 'up')


def ip_commands(*commands):
    """Each text an ip(8) command line: veths, addresses, routes."""
    for command in commands:
        sh('/usr/sbin/ip', *command.split())


def overlay_etc(etc, scratch):
    """The files of ETC over /etc; names in ETC/.remove disappear."""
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


def private_dev(minors):
    """A /dev of our own; the loop devices MINORS as /dev/loop/0, 1, ..."""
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


def mask_power_tools():
    """/bin/false over the machine's own power tools and service manager."""
    masked = set()
    for d in TOOL_DIRS:
        for name in POWER_TOOLS:
            path = os.path.join(d, name)
            if os.path.lexists(path) and os.path.exists(path):
                real = os.path.realpath(path)
                if real not in masked and os.path.isfile(real):
                    masked.add(real)
                    bind('/bin/false', real)


def fake_proc_net(files, where='/mnt', others=True, encoding=None):
    """/proc becomes a tree of links to the real one whose net/NAME files
    hold FILES' texts instead (kernel text the tests cannot make the kernel
    write), or are missing where the text is None; the other net files are
    links to the real ones, or missing without OTHERS. The trees are made
    in WHERE."""
    real, fake = where + '/proc-real', where + '/proc-fake'
    for d in (real, fake):
        os.makedirs(d, exist_ok=True)
    sh('mount', '-t', 'proc', 'proc', real)
    sh('mount', '-t', 'tmpfs', 'fake', fake)
    for name in os.listdir(real):
        if name != 'net':
            os.symlink(os.path.join(real, name), os.path.join(fake, name))
    os.mkdir(fake + '/net')
    for name in os.listdir(real + '/self/net') if others else files:
        path = os.path.join(fake, 'net', name)
        if name in files and files[name] is None:
            continue                # the file is missing
        if name in files:
            with open(path, 'w', encoding=encoding) as f:
                f.write(files[name])
        else:
            os.symlink(os.path.join(real, 'self/net', name), path)
    bind(fake, '/proc')


def reset_signals(signals=RESET_SIGNALS):
    for s in signals:
        signal.signal(s, signal.SIG_DFL)


def exec_without(caps, argv):
    """Become ARGV with CAPS gone from the bounding and inheritable sets."""
    dropped = ','.join('-' + c for c in caps)
    os.execv('/usr/bin/setpriv', ['setpriv', '--bounding-set', dropped, '--inh-caps', dropped,
                                  '--'] + argv)


# A second host behind a veth pair (a bash set-up script): v0 here
# (192.0.2.1, 2001:db8::1), v1 in a peer namespace (192.0.2.2, 2001:db8::2)
# whose sleeping process 1 dies with the PID namespace; `in_peer CMD` runs
# CMD over there.
PEER = r'''
mount -t tmpfs nettest /mnt
unshare --net sleep 1000 >/dev/null 2>&1 </dev/null &
echo $! > /mnt/peer
until [ "$(readlink /proc/$(cat /mnt/peer)/ns/net)" != "$(readlink /proc/self/ns/net)" ]; do
    sleep 0.01
done
ip link add v0 type veth peer name v1 netns /proc/$(cat /mnt/peer)/ns/net
ip addr add 192.0.2.1/24 dev v0
ip -6 addr add 2001:db8::1/64 dev v0 nodad
ip link set v0 up
nsenter --net=/proc/$(cat /mnt/peer)/ns/net sh -c '
    ip link set lo up
    ip addr add 192.0.2.2/24 dev v1
    ip -6 addr add 2001:db8::2/64 dev v1 nodad
    ip link set v1 up'
'''
IN_PEER = 'in_peer() { nsenter --net=/proc/$(cat /mnt/peer)/ns/net "$@"; }\n'


# -- Sandbox: CMD as process 1 ------------------------------------------------

def sandbox_inner(config, argv):
    """Process 1 of the namespaces: set the world up, then become CMD."""
    scratch = config['scratch']
    sh('/usr/bin/mount', '--make-rprivate', '/')
    sh('/usr/bin/mount', '-t', 'tmpfs', '-o', 'mode=700', 'sandbox', scratch)
    if config['etc']:
        overlay_etc(config['etc'], scratch)
    if config['dev']:
        private_dev(config['minors'])
    mask_power_tools()
    for source, target in config['binds']:
        bind(source, target)
    sh('/usr/bin/hostname', config['hostname'])
    lo_up()
    reset_signals()
    exec_without(DROPPED_FOR_INIT if config['init'] else DROPPED, argv)


class Sandbox:
    """CMD as process 1 of new namespaces (see the top of this file), in the
    background. LOOPS, ETC, DEV, HOSTNAME, BINDS and INIT are the options
    -l, -e, -d, -H, -b and --init; STRACE_LOG records the reboot(2) and
    sync(2) calls of everything inside; CGROUP starts it in that control
    group (a pids limit makes fork fail inside). NEW_SESSION puts it in a
    session of its own, so that kill() takes strace along too."""

    def __init__(self, argv, etc=None, binds=(), env=None, stdin=None, strace_log=None,
                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, cgroup=None, loops=0,
                 dev=False, hostname='sandbox', init=True, new_session=True):
        self.scratch = tempfile.mkdtemp(prefix='sandbox.')
        self.minors = []
        self.new_session = new_session
        self.proc = None
        try:
            for _ in range(loops):
                self.minors.append(loop_add())
            config = {'etc': os.path.abspath(etc) if etc else '', 'minors': self.minors,
                      'dev': bool(dev or loops), 'hostname': hostname, 'scratch': self.scratch,
                      'init': bool(init),
                      'binds': [(os.path.abspath(s), t) for s, t in binds]}
            cmd = namespace_command(SANDBOX_KINDS) + [
                '--', PYTHON, HERE, '--inner', json.dumps(config), '--'] + [str(a) for a in argv]
            if strace_log:
                cmd = ['/usr/bin/strace', '-f', '-qq', '-e', 'trace=reboot,sync', '-e',
                       'signal=none', '-o', strace_log] + cmd
            def enter_cgroup():
                # Everything the sandbox starts counts against the group's limits.
                with open(os.path.join(cgroup, 'cgroup.procs'), 'w') as f:
                    f.write(str(os.getpid()))
            self.proc = subprocess.Popen(
                cmd, stdin=stdin if stdin is not None else subprocess.DEVNULL, stdout=stdout,
                stderr=stderr, env=env, start_new_session=new_session,
                preexec_fn=enter_cgroup if cgroup else None)
        except BaseException:
            self.close()
            raise

    def kill(self):
        # unshare ignores SIGTERM while it waits: SIGKILL takes its child,
        # process 1, and with it the whole namespace.
        try:
            if self.new_session:
                os.killpg(self.proc.pid, signal.SIGKILL)
            else:
                self.proc.kill()
        except ProcessLookupError:
            pass

    def wait(self, timeout, input=None):
        """(status, stdout bytes, stderr bytes); status 'timeout' when killed."""
        timed_out = False
        try:
            out, err = self.proc.communicate(input, timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            self.kill()
            out, err = self.proc.communicate()
        finally:
            self.close()
        rc = self.proc.returncode
        if timed_out:
            return 'timeout', out or b'', err or b''
        return (rc if rc >= 0 else 128 - rc), out or b'', err or b''

    def close(self):
        """Ends the namespace if it still runs; releases the loop devices."""
        if self.proc is not None and self.proc.poll() is None:
            self.kill()
            self.proc.wait()
        for minor in self.minors:
            loop_remove(minor)
        self.minors = []
        try:
            os.rmdir(self.scratch)
        except OSError:
            pass


def run_sandboxed(argv, loops=0, etc=None, dev=False, hostname='sandbox', timeout=60,
                  env=None, input=None):
    """ARGV in a sandbox without the init guards, to the end: a
    CompletedProcess (stdout and stderr as bytes; 128+N for a signal N)."""
    box = Sandbox(argv, etc=etc, env=env, loops=loops, dev=dev, hostname=hostname, init=False,
                  new_session=False, stdin=subprocess.PIPE if input is not None else None)
    status, out, err = box.wait(timeout, input)
    if status == 'timeout':
        err += b'\nsandbox: timed out after %ds\n' % timeout
        status = 128 - box.proc.returncode if box.proc.returncode < 0 else box.proc.returncode
    return subprocess.CompletedProcess(argv, status, out, err)


# -- Process-1 programs with a JSON request -----------------------------------

def run_helper(kinds, role, request, timeout, what=None):
    """Runs ROLE of this file as process 1 of new namespaces of KINDS with
    REQUEST on its standard input; returns the CompletedProcess, whose
    stdout is the role's JSON answer."""
    proc = subprocess.run(namespace_command(kinds) + ['--', PYTHON, HERE, '--pid1', role],
                          input=json.dumps(request).encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    assert proc.returncode == 0, '%s%s' % (what + ':\n' if what else '',
                                           proc.stderr.decode('latin-1')[-6000:])
    return proc


def pid1_runs(request):
    """Scripted runs in a network of their own. REQUEST: "env"; "hosts" (a
    text bound over /etc/hosts, with "hosts_mode"); "setup", run with bash -e
    once lo is up (veths, addresses, a PEER); "proc_net" (see fake_proc_net);
    "runs", each {"argv": [...]} or {"sh": "script"} with optional "signal":
    [seconds, number] (sent to it after that long), "timeout" and "input".
    Answers each run's status and output (base64)."""
    env = request['env']
    if request.get('hosts') is not None:
        bind_text(request['hosts'], '/etc/hosts', request.get('hosts_mode', 0o644))
    # /sys/class/net of this network namespace, not the machine's.
    sh('mount', '-t', 'sysfs', 'sysfs', '/sys')
    lo_up()
    setup = subprocess.run(['/bin/bash', '-e', '-c', request.get('setup', '')], env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
    if setup.returncode:
        sys.stderr.write('setup failed: %s\n' % setup.stderr.decode('latin-1'))
        sys.exit(3)
    if request.get('proc_net'):
        fake_proc_net(request['proc_net'])
    runs = []
    for run in request['runs']:
        argv = run['argv'] if 'argv' in run else ['/bin/bash', '-c', run['sh']]
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        timeout = run.get('timeout', 30)
        if 'signal' in run:
            delay, number = run['signal']
            try:
                out, err = proc.communicate(run.get('input', '').encode(), timeout=delay)
            except subprocess.TimeoutExpired:
                proc.send_signal(number)
                out, err = proc.communicate(timeout=timeout)
        else:
            try:
                out, err = proc.communicate(run.get('input', '').encode(), timeout=timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, err = proc.communicate()
                err += b'\n[sandbox: timed out]\n'
        runs.append({'rc': proc.returncode, 'out': base64.b64encode(out).decode(),
                     'err': base64.b64encode(err).decode()})
    json.dump({'runs': runs}, sys.stdout)
    sys.stdout.flush()


# Names of the loopback addresses, so that reverse lookups are answered
# from the file (the namespace has no name server: a C library that waits
# for one would spend seconds per address).
LOOPBACK_HOSTS = '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n'


def in_netns(function, *args, timeout=90):
    """Calls FUNCTION(*ARGS), a module-level function of a test module, in a
    fresh python process as process 1 of new network, mount and PID
    namespaces, where only lo exists (up) and /etc/hosts names only the
    loopback addresses; returns what it returns (anything JSON can carry).
    The scenario starts its servers (net_servers.py, or real ones as child
    processes) on loopback and runs the client applets; when it returns, or
    the time-out kills the outer unshare, every process and socket of the
    namespace goes with it. A scenario that raises fails the test with its
    traceback."""
    module = sys.modules[function.__module__]
    fd, result_path = tempfile.mkstemp(prefix='netlab.')
    os.close(fd)
    request = {'module': os.path.abspath(module.__file__), 'function': function.__name__,
               'args': list(args), 'result': result_path}
    try:
        run_helper(NET_KINDS, 'scenario', request, timeout, 'scenario %s failed' % function.__name__)
        with open(result_path) as f:
            return json.load(f)
    finally:
        os.unlink(result_path)


def pid1_scenario(request):
    lo_up()
    bind_text(LOOPBACK_HOSTS, '/etc/hosts')
    sys.path.insert(0, TESTS)
    spec = importlib.util.spec_from_file_location('scenario_module', request['module'])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    result = getattr(module, request['function'])(*request['args'])
    with open(request['result'], 'w') as f:
        json.dump(result, f)
    sys.stdout.flush()
    # Server threads may still wait on their sockets: the namespace ends
    # them all with this process.
    os._exit(0)


# Process kinds of the "procs" role:
#   {"argv": [...], "uid": N, "session": true}   exec a program (waits for its cmdline)
#   {"kind": "comm", "name": "..."}               a forked copy of this helper named NAME
#   {"kind": "zombie", "name": "..."}             a child that ended and is never reaped
#   {"kind": "churn"}                             a shell forking short-lived processes
PR_SET_NAME = 15
started = []    # Popen objects stay referenced, so nothing reaps them behind our back


def read_bytes(path):
    try:
        with open(path, 'rb') as f:
            return f.read()
    except OSError:
        return None


def wait_until(check, timeout=10.0):
    end = time.monotonic() + timeout
    while not check():
        if time.monotonic() > end:
            raise SystemExit('helper: a process did not get ready')
        time.sleep(0.01)


def fork_named(name, stay):
    libc = ctypes.CDLL(None, use_errno=True)
    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(ready_r)
        libc.prctl(PR_SET_NAME, ctypes.c_char_p(name.encode('latin-1')), 0, 0, 0)
        os.write(ready_w, b'x')
        if stay:
            while True:
                signal.pause()
        os._exit(0)
    os.close(ready_w)
    os.read(ready_r, 1)
    os.close(ready_r)
    return pid


def state_of(pid):
    text = read_bytes('/proc/%d/stat' % pid)
    return text.rpartition(b')')[2].split()[0] if text else None


def settled(pid):
    """Asleep with the same size three times in a row: done starting up."""
    seen = []
    def check():
        text = read_bytes('/proc/%d/stat' % pid)
        fields = text.rpartition(b')')[2].split() if text else []
        seen.append((fields[0], fields[20]) if fields else None)
        return len(seen) >= 3 and seen[-1] == seen[-2] == seen[-3] and seen[-1][0] == b'S'
    wait_until(check)
    return pid


def start_process(p):
    kind = p.get('kind', 'exec')
    if kind == 'comm':
        return settled(fork_named(p['name'], True))
    if kind == 'zombie':
        pid = fork_named(p['name'], False)
        wait_until(lambda: state_of(pid) == b'Z')
        return pid
    if kind == 'churn':
        started.append(subprocess.Popen(['/bin/sh', '-c', 'while :; do /bin/true; done'],
                                        stdin=subprocess.DEVNULL))
        return started[-1].pid
    argv = p['argv']
    uid = p.get('uid')
    proc = subprocess.Popen(argv, executable=p.get('executable'), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=p.get('session', False),
                            user=uid, group=uid, extra_groups=[] if uid is not None else None)
    started.append(proc)
    want = p.get('cmdline')
    want = want.encode('latin-1') if want is not None else b''.join(a.encode() + b'\0' for a in argv)
    wait_until(lambda: read_bytes('/proc/%d/cmdline' % proc.pid) == want)
    return settled(proc.pid)


def proc_snapshot():
    result = {}
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            st = os.stat('/proc/' + name)
        except OSError:
            continue
        stat = read_bytes('/proc/%s/stat' % name)
        cmdline = read_bytes('/proc/%s/cmdline' % name)
        if stat is None:
            continue
        result[name] = {'stat': stat.decode('latin-1'), 'cmdline': (cmdline or b'').decode('latin-1'),
                        'uid': st.st_uid}
    return result


def fate(pid, timeout):
    end = time.monotonic() + timeout
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            if os.WIFSIGNALED(status):
                return {'signal': os.WTERMSIG(status)}
            return {'exit': os.WEXITSTATUS(status)}
        if time.monotonic() > end:
            return {'alive': True}
        time.sleep(0.01)


def pid1_procs(request):
    """Starts REQUEST's "procs" and waits until each is in place, snapshots
    /proc, runs the applet command lines of "runs" one after the other, then
    answers the started pids, each run's pid, status and output (base64), the
    snapshot, and for every started process whether it is still alive or
    which signal or status ended it."""
    pids = [start_process(p) for p in request['procs']]
    if request.get('settle'):
        time.sleep(request['settle'])
    shot = proc_snapshot()
    runs = []
    for argv in request['runs']:
        proc = subprocess.Popen(argv, env=request['env'], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate(timeout=60)
        runs.append({'pid': proc.pid, 'rc': proc.returncode,
                     'out': base64.b64encode(out).decode(), 'err': base64.b64encode(err).decode()})
    # A signalled process ends soon after the run; the others must still be there.
    fates = [fate(pid, p.get('wait', 0.0)) for pid, p in zip(pids, request['procs'])]
    json.dump({'pids': pids, 'helper': os.getpid(), 'snapshot': shot, 'runs': runs,
               'fates': fates}, sys.stdout)
    sys.stdout.flush()


# Each role with the signals it sets back to their defaults first: the runs
# of "runs" must be able to get SIGINT (ping's statistics); the processes of
# "procs" are forked copies of the helper and keep Python's dispositions.
PID1_ROLES = {'runs': (pid1_runs, (signal.SIGINT,)), 'scenario': (pid1_scenario, ()),
              'procs': (pid1_procs, ())}


# -- A throw-away root directory ----------------------------------------------

# The applet runs chrooted in a private mount namespace holding only a
# read-only /usr, /proc and the build folder, so whatever it writes to "/"
# lands in the test's own folder.
JAIL_SCRIPT = r'''
set -e
jail=$1; build=$2; shift 2
mount --make-rprivate /
mkdir -p "$jail/usr" "$jail/proc" "$jail/build"
mount --bind /usr "$jail/usr"
mount -o remount,bind,ro "$jail/usr"
mount -t proc proc "$jail/proc"
mount --bind "$build" "$jail/build"
for d in bin lib lib64 sbin; do [ -e "$jail/$d" ] || ln -s "usr/$d" "$jail/$d"; done
exec chroot "$jail" "$@"
'''


def run_in_jail(jail, name, *args, timeout=30):
    """Run applet NAME with ARGS, its root directory JAIL and its working
    directory the jail's root (for faults that write to "/"); a conftest
    Result. Needs root."""
    from conftest import BASE_ENV, BINDIR, REAL_BINDIR, RUNNER_DIR, Result, check_sanitizers
    build = os.path.dirname(REAL_BINDIR)
    if RUNNER_DIR:      # the emulator's launchers for a build folder at /build
        program = '/build/runner/jail/bin/' + name
    else:
        program = '/build/' + os.path.basename(BINDIR) + '/' + name
    argv = [program] + [str(a) for a in args]
    # The system's tools set the jail up, not the applets of the same names.
    env = dict(BASE_ENV, PATH='/usr/sbin:/usr/bin:/sbin:/bin')
    proc = subprocess.run(namespace_command(('mount',), mount_proc=False) +
                          ['--', '/bin/sh', '-c', JAIL_SCRIPT, 'jail', str(jail), build] + argv,
                          env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    check_sanitizers(proc.stderr or b'')
    return Result(proc)


# -- Command line -------------------------------------------------------------

def main(args):
    if args and args[0] == '--inner':
        rest = args[2:]
        if rest and rest[0] == '--':
            rest = rest[1:]
        sandbox_inner(json.loads(args[1]), rest)
        return 0
    if args and args[0] == '--pid1':
        role, signals = PID1_ROLES[args[1]]
        reset_signals(signals)
        role(json.load(sys.stdin))
        return 0
    options = {'etc': None, 'loops': 0, 'dev': False, 'hostname': 'sandbox', 'binds': [],
               'init': False}
    while args and args[0].startswith('-'):
        opt = args.pop(0)
        if opt == '--':
            break
        if opt == '-e':
            options['etc'] = args.pop(0)
        elif opt == '-l':
            options['loops'] = int(args.pop(0))
        elif opt == '-d':
            options['dev'] = True
        elif opt == '-H':
            options['hostname'] = args.pop(0)
        elif opt == '-b':
            options['binds'].append(tuple(args.pop(0).rsplit(':', 1)))
        elif opt == '--init':
            options['init'] = True
        else:
            sys.stderr.write('sandbox.py: unknown option %s\n' % opt)
            return 2
    if not args:
        sys.stderr.write(__doc__)
        return 2
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, lambda n, f: (_ for _ in ()).throw(KeyboardInterrupt()))
    box = Sandbox(args, stdout=None, stderr=None, new_session=False, **options)
    try:
        status, _, _ = box.wait(3600)
    except KeyboardInterrupt:
        box.close()
        return 130
    return 124 if status == 'timeout' else status


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
