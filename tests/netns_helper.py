"""PID 1 of a test's own network, mount and PID namespaces (see net_fixtures.py).

Reads a JSON request on standard input, then:
  - with "hosts", bind-mounts that text over /etc/hosts (private mount table);
  - brings lo up and runs "setup" with bash -e (veths, addresses, a peer
    namespace: `unshare --net sleep 1000 &` dies with this PID namespace);
  - runs each of "runs" in turn and reports its status and output (base64).
With "proc_net" (name: text), /proc is replaced by a tree of links to the
real one whose net/NAME files hold those texts instead (kernel text the
tests cannot make the kernel write), or are missing where the text is null.
A run is {"argv": [...]} or {"sh": "script"}, with optional "signal":
[seconds, number] (sent to it after that long), "timeout" and "input".
Interfaces, routes and processes all vanish with the namespaces.
"""
import base64
import json
import os
import signal
import subprocess
import sys
import tempfile


def fake_proc_net(files):
    real, fake = '/mnt/proc-real', '/mnt/proc-fake'
    for d in (real, fake):
        os.makedirs(d, exist_ok=True)
    subprocess.run(['mount', '-t', 'proc', 'proc', real], check=True)
    subprocess.run(['mount', '-t', 'tmpfs', 'fake', fake], check=True)
    for name in os.listdir(real):
        if name != 'net':
            os.symlink(os.path.join(real, name), os.path.join(fake, name))
    os.mkdir(fake + '/net')
    for name in os.listdir(real + '/self/net'):
        path = os.path.join(fake, 'net', name)
        if name in files and files[name] is None:
            continue                # the file is missing
        if name in files:
            with open(path, 'w') as f:
                f.write(files[name])
        else:
            os.symlink(os.path.join(real, 'self/net', name), path)
    subprocess.run(['mount', '--bind', fake, '/proc'], check=True)


def main():
    request = json.load(sys.stdin)
    env = request['env']
    if request.get('hosts') is not None:
        fd, path = tempfile.mkstemp()
        os.write(fd, request['hosts'].encode())
        os.close(fd)
        os.chmod(path, request.get('hosts_mode', 0o644))
        subprocess.run(['mount', '--bind', path, '/etc/hosts'], check=True)
    # /sys/class/net of this network namespace, not the machine's.
    subprocess.run(['mount', '-t', 'sysfs', 'sysfs', '/sys'], check=True)
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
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
                err += b'\n[netns_helper: timed out]\n'
        runs.append({'rc': proc.returncode, 'out': base64.b64encode(out).decode(),
                     'err': base64.b64encode(err).decode()})
    json.dump({'runs': runs}, sys.stdout)
    sys.stdout.flush()


if __name__ == '__main__':
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    main()
