"""Shared fixtures: run applets through their links to the built binary.

VARNELT_BINDIR names the folder of applet links (default: build/bin), so the
same tests run against the plain and the sanitizer builds.
"""
import os
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINDIR = os.path.abspath(os.environ.get('VARNELT_BINDIR', os.path.join(ROOT, 'build', 'bin')))
SANITIZER_MARKS = (b'ERROR: AddressSanitizer', b'runtime error:', b'ERROR: LeakSanitizer')

BASE_ENV = {
    'PATH': BINDIR + ':/usr/sbin:/usr/bin:/sbin:/bin',
    'LC_ALL': 'C',
    'TZ': 'UTC',
    'HOME': '/root',
    'ASAN_OPTIONS': 'detect_leaks=0:exitcode=86',
    'UBSAN_OPTIONS': 'halt_on_error=1:print_stacktrace=1:exitcode=87',
}


def applet(name):
    """Path of the link that runs applet NAME."""
    return os.path.join(BINDIR, name)


class Result:
    def __init__(self, proc):
        self.rc = proc.returncode
        self.out_bytes = proc.stdout or b''
        self.err_bytes = proc.stderr or b''
        self.out = self.out_bytes.decode('latin-1')
        self.err = self.err_bytes.decode('latin-1')

    def __repr__(self):
        return 'Result(rc=%r, out=%r, err=%r)' % (self.rc, self.out[:2000], self.err[:2000])


def check_sanitizers(err):
    for mark in SANITIZER_MARKS:
        assert mark not in err, 'sanitizer report:\n' + err.decode('latin-1')


def run_applet(name, *args, input=b'', cwd=None, env=None, timeout=60, argv0=None, prefix=()):
    """Run applet NAME with ARGS; INPUT is bytes or str for standard input.

    PREFIX is a command put in front (for example setpriv to drop root).
    Returns a Result with rc, out, err (text) and out_bytes, err_bytes.
    """
    if isinstance(input, str):
        input = input.encode('latin-1')
    full_env = dict(BASE_ENV)
    if env:
        full_env.update(env)
    path = applet(name)
    argv = [argv0 if argv0 is not None else path] + [str(a) for a in args]
    proc = subprocess.run(list(prefix) + argv, input=input, cwd=cwd, env=full_env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                          executable=None if not argv0 or prefix else path)
    check_sanitizers(proc.stderr or b'')
    return Result(proc)


@pytest.fixture
def run(tmp_path):
    """run(name, *args, input=..., env=..., cwd=...) in a fresh temporary folder."""
    def runner(name, *args, **kw):
        kw.setdefault('cwd', str(tmp_path))
        return run_applet(name, *args, **kw)
    return runner


UNPRIVILEGED = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']


@pytest.fixture
def world_tmp(tmp_path_factory):
    """A temporary folder that an unprivileged user can enter and write."""
    path = tmp_path_factory.mktemp('shared')
    os.chmod(path, 0o1777)
    parent = path
    while str(parent) not in ('/', '/tmp'):
        parent = parent.parent
        st = os.stat(parent)
        os.chmod(parent, st.st_mode | 0o111)
    return path


root_only = pytest.mark.skipif(os.geteuid() != 0, reason='needs root')
