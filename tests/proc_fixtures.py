"""Fixtures for the process tools: a made-up /proc, and a fresh PID namespace.

FakeProc builds a directory that stands in for /proc (process directories
with stat and cmdline text, stat, meminfo, loadavg) and runs an applet with it
bind-mounted over /proc in a private mount namespace, so every figure the
applet shows is known. Files can be FIFOs fed one text per open, for values
that must change between two reads (CPU counters, process ticks).

run_in_pid_namespace starts the "procs" role of tests/sandbox.py as PID 1 of
a new PID namespace with its own /proc: it starts the processes the test asks
for, runs the applets and reports their output, a snapshot of /proc and how
the started processes ended.
"""
import base64
import json
import os
import threading

from conftest import BASE_ENV, applet, check_sanitizers, run_applet
from sandbox import PID_KINDS, namespace_command, run_helper


# Mount the fake tree over /proc; the real one stays reachable as /proc/real
# (and /proc/self through it) for the sanitizer runtime.
FAKE_PROC_SCRIPT = ('/bin/mount --bind "$1" /proc && /bin/mount -t proc proc /proc/real'
                    ' && shift && exec "$@"')


def stat_line(pid, comm, state='S', ppid=1, pgid=None, sid=None, tty=0, utime=0,
              stime=0, nice=0, vsize=0, rss=0, start=100):
    """A /proc/PID/stat line; VSIZE in bytes, COMM as bytes or str."""
    if isinstance(comm, str):
        comm = comm.encode('latin-1')
    pgid = pid if pgid is None else pgid
    sid = pid if sid is None else sid
    fields = [state, ppid, pgid, sid, tty, -1, 4194560, 100, 0, 0, 0, utime, stime, 0, 0,
              20 + nice, nice, 1, 0, start, vsize, rss]
    tail = ' '.join(str(f) for f in fields) + ' 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0\n'
    return b'%d (%s) %s' % (pid, comm, tail.encode())


class FakeProc:
    def __init__(self, root):
        self.root = str(root)
        os.makedirs(os.path.join(self.root, 'real'), exist_ok=True)
        self.link('self', 'real/self')
        self.feeds = {}
        self.write('loadavg', b'0.25 0.50 0.75 1/4 123\n')
        self.write('meminfo', b'MemTotal:         200000 kB\nMemFree:           50000 kB\n'
                              b'MemAvailable:     120000 kB\nBuffers:            1000 kB\n'
                              b'Cached:             2000 kB\n')
        self.write('stat', b'cpu  0 0 0 0 0 0 0 0 0 0\n')

    def path(self, *parts):
        return os.path.join(self.root, *[str(p) for p in parts])

    def link(self, name, target):
        if not os.path.lexists(self.path(name)):
            os.symlink(target, self.path(name))

    def write(self, name, data):
        if isinstance(data, str):
            data = data.encode('latin-1')
        path = self.path(name)
        if os.path.exists(path) and not os.path.isfile(path):
            os.unlink(path)
        with open(path, 'wb') as f:
            f.write(data)

    def feed(self, name, texts):
        """Make NAME a FIFO that gives TEXTS, one per open, in order."""
        path = self.path(name)
        if os.path.lexists(path):
            os.unlink(path)
        os.mkfifo(path)
        self.feeds[path] = [t.encode('latin-1') if isinstance(t, str) else t for t in texts]

    def process(self, pid, stat=None, cmdline=b'', uid=0, gid=0, **fields):
        """A process directory; STAT is raw text, or made from FIELDS."""
        os.makedirs(self.path(pid), exist_ok=True)
        if isinstance(stat, list):
            self.feed('%d/stat' % pid, stat)
        elif stat is not False:
            if stat is None:
                stat = stat_line(pid, fields.pop('comm', 'proc%d' % pid), **fields)
            self.write('%d/stat' % pid, stat)
        if cmdline is not None:
            self.write('%d/cmdline' % pid, cmdline)
        os.chown(self.path(pid), uid, gid)

    def _serve(self, path, texts, stop):
        # Each text goes out through a FIFO of its own: once a reader has
        # opened this one, the next takes its name, so a reader coming after
        # waits for the next text. With one FIFO for all, a reader that stops
        # early (fgets) and closes before this writer has closed would let
        # the next reader in on this writer's end, to an empty read.
        for n, text in enumerate(texts):
            try:
                fd = os.open(path, os.O_WRONLY)
            except OSError:
                return
            if stop.is_set():
                os.close(fd)
                return
            if n + 1 < len(texts):
                spare = '%s.next' % path
                os.mkfifo(spare)
                os.rename(spare, path)
            try:
                os.write(fd, text)
            except OSError:
                pass
            os.close(fd)

    def run(self, name, *args, timeout=30):
        stop = threading.Event()
        threads = [threading.Thread(target=self._serve, args=(p, t, stop), daemon=True)
                   for p, t in self.feeds.items()]
        for t in threads:
            t.start()
        try:
            return run_applet(name, *args, cwd=self.root, timeout=timeout,
                              prefix=namespace_command(('mount',), fork=False, mount_proc=False) +
                              ['--', '/bin/sh', '-c', FAKE_PROC_SCRIPT, 'sh', self.root])
        finally:
            stop.set()
            for path in self.feeds:     # release writers still waiting for a reader
                try:
                    os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
                except OSError:
                    pass
            for t in threads:
                t.join(5)


class Namespace:
    """What the "procs" role reports: runs, /proc snapshot, fates of processes."""

    def __init__(self, report):
        self.pids = report['pids']
        self.helper_pid = report['helper']
        self.snapshot = {int(k): v for k, v in report['snapshot'].items()}
        self.runs = []
        for r in report['runs']:
            out = base64.b64decode(r['out'])
            err = base64.b64decode(r['err'])
            check_sanitizers(err)
            self.runs.append(Run(r['pid'], r['rc'], out, err))
        self.fates = report['fates']


class Run:
    def __init__(self, pid, rc, out, err):
        self.pid, self.rc, self.out_bytes, self.err_bytes = pid, rc, out, err
        self.out = out.decode('latin-1')
        self.err = err.decode('latin-1')

    def __repr__(self):
        return 'Run(pid=%r, rc=%r, out=%r, err=%r)' % (self.pid, self.rc, self.out[:3000], self.err)


def command(name):
    """An applet name becomes its link; other programs stay as they are."""
    return applet(name) if '/' not in name and os.path.exists(applet(name)) else name


def run_in_pid_namespace(procs, runs, settle=0.0, timeout=60):
    """PROCS: dicts for the "procs" role of sandbox.py; RUNS: lists [applet, args...]."""
    spec = {
        'procs': procs,
        'runs': [[command(r[0])] + [str(a) for a in r[1:]] for r in runs],
        'env': BASE_ENV,
        'settle': settle,
    }
    proc = run_helper(PID_KINDS, 'procs', spec, timeout)
    return Namespace(json.loads(proc.stdout))


def scaled5(kib):
    """The five-character size of ps: KiB up to 99999, then 1024 steps with a unit."""
    if kib < 100000:
        return '%5d' % kib
    tenths, k = kib * 10, 0
    while True:
        tenths //= 1024
        k += 1
        if tenths < 100000:
            break
    q, f = divmod(tenths, 10)
    unit = ' mgtpezy'[k]
    return '%2d.%d%s' % (q, f, unit) if q < 100 else '%4d%s' % (q, unit)


def parse_stat(text):
    """(comm, fields after the name) of a /proc/PID/stat text."""
    head, _, tail = text.rpartition(')')
    return head.partition('(')[2], tail.split()
