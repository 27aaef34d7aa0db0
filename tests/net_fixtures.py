"""Network tests run only inside namespaces of their own (sandbox.py, role
"runs"): a network with lo and the veths a test adds, documentation
addresses only, a private mount table, and a PID namespace that takes every
process along when it ends. Nothing reaches the machine's network."""
import base64
import json
import os

from conftest import BASE_ENV, BINDIR, SANITIZER_MARKS, applet
from sandbox import IN_PEER, NET_KINDS, PEER, run_helper  # noqa: F401 (PEER: for the tests)

HERE = os.path.dirname(os.path.abspath(__file__))
UNPRIVILEGED = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']
# PEER (from sandbox.py) is a set-up script for a second host behind a veth
# pair: v0 here (192.0.2.1, 2001:db8::1), v1 in a peer namespace (192.0.2.2,
# 2001:db8::2). `in_peer CMD` runs CMD over there.


class Result:
    def __init__(self, run):
        self.rc = run['rc']
        self.out_bytes = base64.b64decode(run['out'])
        self.err_bytes = base64.b64decode(run['err'])
        self.out = self.out_bytes.decode('latin-1')
        self.err = self.err_bytes.decode('latin-1')

    def __repr__(self):
        return 'Result(rc=%r, out=%r, err=%r)' % (self.rc, self.out[:3000], self.err[:2000])


def A(name, *args, **kw):
    """A run of applet NAME through its link."""
    return dict(kw, argv=[applet(name)] + [str(a) for a in args])


def SH(script, **kw):
    """A run of a bash script: the system's tools on PATH, ours as "$V/NAME",
    and `in_peer`."""
    return dict(kw, sh=IN_PEER + script)


def run_in_netns(runs, setup='', hosts=None, hosts_mode=0o644, proc_net=None, timeout=90):
    """RUNS: A(...) and SH(...) items, run in order; returns their Results."""
    env = dict(BASE_ENV)
    env['V'] = BINDIR
    env['PATH'] = '/usr/sbin:/usr/bin:/sbin:/bin'
    request = {'env': env, 'setup': setup, 'hosts': hosts, 'hosts_mode': hosts_mode, 'proc_net': proc_net, 'runs': runs}
    proc = run_helper(NET_KINDS, 'runs', request, timeout)
    results = [Result(r) for r in json.loads(proc.stdout)['runs']]
    for r in results:
        for mark in SANITIZER_MARKS:
            assert mark not in r.err_bytes, 'sanitizer report:\n' + r.err
    return results
