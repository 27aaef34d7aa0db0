"""Boot varnelt's init as process 1 of a sandbox (sandbox.py) with a
table the test writes, and collect what happened.

The table's commands are mostly the probe (init_probe.py, as /etc/p) and
varnelt's applets (as /etc/b/NAME): /etc is an overlay made from the test's
own etc folder, which keeps the command fields short. The probes log to
PROBE_LOG; the console is one pipe (init's descriptors 0, 1 and 2, as the
kernel gives one console device for all three), read until every process of
the namespace has closed it.
"""
import json
import os
import select
import shutil
import time

from conftest import BINDIR, applet, check_sanitizers
from sandbox import Sandbox

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, 'init_probe.py')
SANITIZER_ENV = {
    'ASAN_OPTIONS': 'detect_leaks=0:exitcode=86',
    'UBSAN_OPTIONS': 'halt_on_error=1:print_stacktrace=1:exitcode=87',
}


def shell_ready():
    """Our sh, when it has landed; the placeholder says it is not there yet."""
    import subprocess
    r = subprocess.run([applet('sh'), '-c', 'echo ok'], capture_output=True, timeout=10)
    return r.stdout == b'ok\n'


SHELL_MISSING = 'varnelt sh is still the placeholder ("applet not available yet")'


class Boot:
    def __init__(self, status, console, records, strace):
        self.status = status
        self.console_bytes = console
        self.console = console.decode('latin-1')
        # Log lines begin with a carriage return, for consoles left mid-line
        # (by a prompt, for one).
        self.lines = [l for l in self.console.replace('\r', '\n').split('\n') if l]
        self.records = records
        self.strace = strace

    def of(self, name, event='start'):
        return [r for r in self.records if r['name'] == name and r['event'] == event]

    def events(self):
        return [(r['name'], r['event']) for r in self.records]

    def __repr__(self):
        return 'Boot(status=%r, console=%r, events=%r)' % (self.status, self.console[-4000:],
                                                          self.events())


def prepare(tmp_path, inittab, files=None):
    etc = tmp_path / 'etc'
    etc.mkdir(exist_ok=True)
    shutil.copy(PROBE, etc / 'p')
    os.chmod(etc / 'p', 0o755)
    if not (etc / 'b').exists():
        (etc / 'b').symlink_to(BINDIR)
    if inittab is not None:
        (etc / 'inittab').write_bytes(inittab.encode('latin-1') if isinstance(inittab, str) else inittab)
    for name, data in (files or {}).items():
        path = etc / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(data, str):
            data = data.encode('latin-1')
        path.write_bytes(data)
        path.chmod(0o755)
    return etc


def boot(tmp_path, inittab, args=(), files=None, binds=(), timeout=40, strace=False, env=None,
         program=None, cgroup=None):
    """Run init until its namespace ends (or TIMEOUT); returns a Boot."""
    etc = prepare(tmp_path, inittab, files)
    log = tmp_path / 'log'
    full_env = {'PATH': '/usr/bin:/bin', 'PROBE_LOG': str(log), 'LC_ALL': 'C'}
    full_env.update(SANITIZER_ENV)
    full_env.update(env or {})
    strace_log = str(tmp_path / 'strace') if strace else None
    r, w = os.pipe()
    # init runs commands with shell characters through /bin/sh: ours, never
    # the machine's.
    binds = [(applet('sh'), '/bin/sh')] + list(binds)
    box = Sandbox([program or applet('init')] + list(args), etc=str(etc), binds=binds,
                  env=full_env, stdin=w, stdout=w, stderr=w, strace_log=strace_log,
                  cgroup=cgroup)
    os.close(w)
    out = bytearray()
    deadline = time.monotonic() + timeout
    timed_out = False
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                box.kill()
                timed_out = True
                break
            ready, _, _ = select.select([r], [], [], min(left, 1.0))
            if ready:
                chunk = os.read(r, 65536)
                if not chunk:
                    break
                out += chunk
    finally:
        os.close(r)
        # The console may close before the end (init moved to CONSOLE=).
        status, _, _ = box.wait(max(1.0, deadline - time.monotonic()))
    if timed_out:
        status = 'timeout'
    check_sanitizers(bytes(out))
    records = []
    if log.exists():
        records = [json.loads(line) for line in log.read_text().splitlines() if line.strip()]
    trace = None
    if strace:
        trace = (tmp_path / 'strace').read_text() if (tmp_path / 'strace').exists() else ''
    return Boot(status, bytes(out), records, trace)


FAKE_INIT = os.path.join(HERE, 'fake_init.py')


def under_fake_init(runs, strace_log=None, timeout=60):
    """Run RUNS (dicts for fake_init.py) with a stand-in process 1.

    Returns (status, results or None, stderr); results is None when a
    command ended process 1 with the reboot call."""
    env = {'PATH': '/usr/bin:/bin', 'LC_ALL': 'C'}
    env.update(SANITIZER_ENV)
    for run in runs:
        run.setdefault('env', env)
    box = Sandbox(['/usr/bin/python3', FAKE_INIT, json.dumps(runs)], env=env,
                  strace_log=strace_log)
    status, out, err = box.wait(timeout)
    for r in json.loads(out) if out.strip() else []:
        check_sanitizers(r['err'].encode('latin-1'))
    return status, json.loads(out) if out.strip() else None, err.decode('latin-1')
