"""PID 1 of a test's own PID namespace (see proc_fixtures.run_in_pid_namespace).

Reads a JSON request on standard input: processes to start, applet command
lines to run one after the other, their environment. Starts the processes and
waits until each is in place, snapshots /proc, runs the commands, then reports
as JSON: the started pids, each run's pid, status and output (base64), the
snapshot, and for every started process whether it is still alive or which
signal or status ended it. Everything left dies with the namespace.

Process kinds:
  {"argv": [...], "uid": N, "session": true}   exec a program (waits for its cmdline)
  {"kind": "comm", "name": "..."}               a forked copy of this helper named NAME
  {"kind": "zombie", "name": "..."}             a child that ended and is never reaped
  {"kind": "churn"}                             a shell forking short-lived processes
"""
import base64
import ctypes
import json
import os
import signal
import subprocess
import sys
import time

PR_SET_NAME = 15
libc = ctypes.CDLL(None, use_errno=True)
keep = []       # Popen objects stay referenced, so nothing reaps them behind our back


def read(path):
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
    text = read('/proc/%d/stat' % pid)
    return text.rpartition(b')')[2].split()[0] if text else None


def settled(pid):
    """Asleep with the same size three times in a row: done starting up."""
    seen = []
    def check():
        text = read('/proc/%d/stat' % pid)
        fields = text.rpartition(b')')[2].split() if text else []
        seen.append((fields[0], fields[20]) if fields else None)
        return len(seen) >= 3 and seen[-1] == seen[-2] == seen[-3] and seen[-1][0] == b'S'
    wait_until(check)
    return pid


def start(p):
    kind = p.get('kind', 'exec')
    if kind == 'comm':
        return settled(fork_named(p['name'], True))
    if kind == 'zombie':
        pid = fork_named(p['name'], False)
        wait_until(lambda: state_of(pid) == b'Z')
        return pid
    if kind == 'churn':
        keep.append(subprocess.Popen(['/bin/sh', '-c', 'while :; do /bin/true; done'],
                                     stdin=subprocess.DEVNULL))
        return keep[-1].pid
    argv = p['argv']
    uid = p.get('uid')
    proc = subprocess.Popen(argv, executable=p.get('executable'), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=p.get('session', False),
                            user=uid, group=uid, extra_groups=[] if uid is not None else None)
    keep.append(proc)
    want = p.get('cmdline')
    want = want.encode('latin-1') if want is not None else b''.join(a.encode() + b'\0' for a in argv)
    wait_until(lambda: read('/proc/%d/cmdline' % proc.pid) == want)
    return settled(proc.pid)


def snapshot():
    result = {}
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            st = os.stat('/proc/' + name)
        except OSError:
            continue
        stat = read('/proc/%s/stat' % name)
        cmdline = read('/proc/%s/cmdline' % name)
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


def main():
    request = json.load(sys.stdin)
    pids = [start(p) for p in request['procs']]
    if request.get('settle'):
        time.sleep(request['settle'])
    shot = snapshot()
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


if __name__ == '__main__':
    main()
