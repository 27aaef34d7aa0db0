"""A test's network of its own: runs one scenario function as PID 1 of new
network, mount and PID namespaces, where only lo exists (brought up here)
and /etc/hosts names only the loopback addresses.

    result = in_netns(scenario, arg1, arg2)

calls scenario(arg1, arg2), a module-level function of a test module, in
a fresh python process inside the namespaces, and returns what it returns
(anything JSON can carry). The scenario starts its servers (net_servers.py,
or real ones as child processes) on loopback and runs the client applets;
when it returns, or the time-out kills the outer unshare, every process and
socket of the namespace goes with it, so nothing is left running and no
packet can leave the machine. A scenario that raises fails the test with
its traceback.
"""
import importlib.util
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = '/usr/bin/python3'
UNSHARE = ['/usr/bin/unshare', '--net', '--mount', '--pid', '--fork', '--kill-child',
           '--mount-proc']


def in_netns(function, *args, timeout=90):
    module = sys.modules[function.__module__]
    fd, result_path = tempfile.mkstemp(prefix='netlab.')
    os.close(fd)
    request = {'module': os.path.abspath(module.__file__), 'function': function.__name__,
               'args': list(args), 'result': result_path}
    try:
        proc = subprocess.run(UNSHARE + [PYTHON, os.path.join(HERE, 'netlab.py')],
                              input=json.dumps(request).encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
        assert proc.returncode == 0, 'scenario %s failed:\n%s' % (
            function.__name__, proc.stderr.decode('latin-1')[-6000:])
        with open(result_path) as f:
            return json.load(f)
    finally:
        os.unlink(result_path)


# Names of the loopback addresses, so that reverse lookups are answered
# from the file (the namespace has no name server: a C library that waits
# for one would spend seconds per address).
HOSTS = '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n'


def main():
    request = json.load(sys.stdin)
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    fd, hosts = tempfile.mkstemp(prefix='netlab-hosts.')
    os.write(fd, HOSTS.encode())
    os.close(fd)
    os.chmod(hosts, 0o644)
    subprocess.run(['mount', '--bind', hosts, '/etc/hosts'], check=True)
    os.unlink(hosts)
    sys.path.insert(0, HERE)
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


if __name__ == '__main__':
    main()
