"""Shared fixtures: run applets through their links to the built binary.

VARNELT_BINDIR names the folder of applet links (default: build/bin), so the
same tests run against the plain, sanitizer, musl and MIPS builds.

Running the binary of another machine
-------------------------------------
VARNELT_RUNNER names an emulator that runs the binary, as tests/run-all does
for the MIPS build: VARNELT_RUNNER=qemu-mips-static. The emulator is given
the name to start under with -0, so that the applet is still chosen by name.
The host cannot start the binary by itself (no binfmt handler is assumed), so
conftest makes a runner tree in the build folder, RUNNER_DIR: for each program
of the build folder (varnelt, platform_facts, test drivers) a small host
program of the same name (tests/runner_launcher.c) that execs
`qemu-mips-static -0 ARGV0 THE_PROGRAM ARGS...` with the argv[0] it was
given, and a bin/ of links to the varnelt one, one per applet. BINDIR,
applet() and PATH then name that tree, so every way a test starts an applet
or a driver goes through the emulator unchanged: run_applet (argv0= too),
subprocess or pexpect with applet(NAME) or os.path.dirname(BINDIR)/DRIVER, a
shell finding an applet on PATH, a link a test makes to the binary beside
BINDIR, an applet that runs another applet.

Facts of the target
-------------------
Error texts, signal numbers, widths and byte order belong to the target, not
to the machine running the tests: the build makes tests/probe/platform_facts
with the binary's tool chain, and conftest runs it (through the emulator) once.
Use errtext(errno.EIO) for the text of a system error, target_errno(errno.EIO)
for its number, target_signal('USR1')
(and target_signal_name(16)) for a signal number the applet prints or
reads, TARGET['width long'] and
TARGET['byte_order'] ('big' or 'little') for the rest. A signal that reaches a process of the
host is the host's number as ever (the emulator translates).

What the emulator cannot do
---------------------------
QEMU_USER_SKIPS below is the one list of tests skipped when VARNELT_RUNNER
is set, each with its reason. Add to it only what the emulator cannot give
(ptrace, set-user-ID start, some ioctls, namespaces from the guest); a
difference in behaviour is a fault to mend in the code.
"""
import errno
import os
import re
import shutil
import signal
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REAL_BINDIR = os.path.abspath(os.environ.get('VARNELT_BINDIR', os.path.join(ROOT, 'build', 'bin')))
REAL_BINARY = os.path.join(os.path.dirname(REAL_BINDIR), 'varnelt')
RUNNER = os.environ.get('VARNELT_RUNNER', '').split()

# Node id (file::test, or with its parameters in brackets; "*" matches any
# text) -> why the emulator cannot run it. Applied only under VARNELT_RUNNER.
QEMU_USER_SKIPS = {
    'tests/test_dispatch.py::test_set_user_id_copy_drops_to_real_ids':
        'the emulator does not start a set-user-ID binary as its owner',
    'tests/test_ping.py::test_unprivileged':
        'the emulator does not start a set-user-ID binary as its owner',
    # (The tests of written kernel tables run everywhere, in the target's order.)
    'tests/test_netstat.py::test_numeric_tables':
        "the host kernel writes /proc/net addresses in the host's byte order",
    'tests/test_netstat.py::test_selection':
        "the host kernel writes /proc/net addresses in the host's byte order",
    'tests/test_netstat.py::test_names':
        "the host kernel writes /proc/net addresses in the host's byte order",
    'tests/test_netstat.py::test_program_column':
        "the host kernel writes /proc/net addresses in the host's byte order",
    'tests/test_dd.py::test_dd[*/proc/self/mem*':
        "/proc/self/mem is the emulator's memory, readable where the guest's is not",
    'tests/test_free.py::test_totals':
        "sysinfo's counts are cut to the 32-bit guest's fields (a 32-bit kernel "
        'scales mem_unit instead)',
    'tests/test_mknod.py::test_mknod_devices[*-4095-1048575]':
        'the emulator sign-extends a device number with bit 31 set',
    'tests/test_ps.py::test_namespace_processes':
        "the emulator fakes the guest's own /proc/self/stat (zero sizes and states)",
    'tests/test_ps.py::test_vanishing_processes':
        "the emulator fakes the guest's own /proc/self/stat (zero sizes and states)",
    'tests/test_mount.py::test_errors':
        'the emulator cannot start once a test has covered /proc',
    'tests/test_mount.py::test_umount_all_in_a_root_of_our_own':
        'the private root gets the host programs only, not the emulator and the guest binary',
    'tests/test_vm_kernel.py::test_kernel_tools_in_a_guest':
        'the guest machine runs x86-64 programs; the emulator is not in it',
    'tests/test_init.py::test_start_up_order_environment_and_power_off':
        "/proc/PID/cmdline seen from outside is the emulator's command line",
    'tests/test_init.py::test_runlevel_argument_and_hidden_arguments':
        "/proc/PID/cmdline seen from outside is the emulator's command line",
    'tests/test_init.py::test_failed_forks_are_reported_and_retried':
        'the emulator needs a thread of its own, which the process limit refuses',
    'tests/test_watchdog.py::*':
        'the emulator answers the watchdog requests with ENOSYS, never passing them on',
    # qemu-user converts some network requests for the IPv4 or the wrong
    # structure: the guest's data never reaches the kernel as sent.
    'tests/test_ifconfig.py::test_listing_layout': 'SIOCGIFTXQLEN converted as a short',
    'tests/test_ifconfig.py::test_point_to_point_and_unspec_hardware':
        'SIOCGIFTXQLEN converted as a short',
    'tests/test_ifconfig.py::test_statistics_versions': 'SIOCGIFTXQLEN converted as a short',
    'tests/test_ifconfig.py::test_proc_net_dev_names_unknown_interface':
        'SIOCGIFTXQLEN converted as a short',
    'tests/test_ifconfig.py::test_changes[* qlen 8]': 'SIOCSIFTXQLEN converted as a short',
    'tests/test_ifconfig.py::test_changes[*ip -6*': 'in6_ifreq converted as an ifreq',
    'tests/test_ifconfig.py::test_address_removal_and_aliases': 'in6_ifreq converted as an ifreq',
    'tests/test_route.py::test_changes[*ip -6*': 'in6_rtmsg converted as an rtentry',
    'tests/test_route.py::test_errors[*SIOCDELRT: No such process*':   # the IPv6 case
        'in6_rtmsg converted as an rtentry',
    'tests/test_route.py::test_ipv4_listing_bad_kernel_text':
        "the emulator rewrites the guest's /proc/net/route for its byte order",
    'tests/test_ping.py::test_source_and_interface':
        'the emulator refuses the 16-byte IP_MULTICAST_IF option the kernel takes',
    # Not the emulator but the reference: the system's hexdump reads words in
    # the host's byte order; test_hexdump_byte_order covers the target's.
    'tests/test_hexdump.py::test_hexdump_against_system[default]': 'host byte order',
    'tests/test_hexdump.py::test_hexdump_against_system[-d]': 'host byte order',
    'tests/test_hexdump.py::test_hexdump_against_system[-o]': 'host byte order',
    'tests/test_hexdump.py::test_hexdump_against_system[-x*': 'host byte order',
    'tests/test_hexdump.py::test_hexdump_against_system[-v]': 'host byte order',
    'tests/test_hexdump.py::test_hexdump_against_system[*/4 *': 'host byte order',
}


def target_programs():
    """The programs of the build folder beside the links (the binary, the
    probe, test drivers): every executable file there."""
    build = os.path.dirname(REAL_BINDIR)
    return sorted(n for n in os.listdir(build)
                  if os.path.isfile(os.path.join(build, n)) and os.access(os.path.join(build, n), os.X_OK))


def make_runner_tree():
    """The emulator's stand-ins: see the module's description."""
    if RUNNER[0].startswith('/'):
        emulator = RUNNER[0]
    else:
        emulator = shutil.which(RUNNER[0])
        assert emulator, 'VARNELT_RUNNER: %s not found' % RUNNER[0]
    assert len(RUNNER) <= 2, 'VARNELT_RUNNER: an emulator and at most one argument'
    build = os.path.dirname(REAL_BINDIR)
    root = os.path.join(build, 'runner')
    defines = ['-DEMULATOR="%s"' % emulator]
    if len(RUNNER) > 1:
        defines.append('-DEXTRA="%s"' % RUNNER[1])
    source = os.path.join(ROOT, 'tests', 'runner_launcher.c')
    programs = target_programs()
    stamp = '\n'.join(defines + [str(os.path.getmtime(source))] + programs +
                      sorted(os.listdir(REAL_BINDIR)))
    try:
        with open(os.path.join(root, 'stamp')) as f:
            if f.read() == stamp:
                return root
    except OSError:
        pass
    # Built aside and renamed into place: xdist workers may race here.
    work = '%s.%d' % (root, os.getpid())
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, 'bin'))
    os.makedirs(os.path.join(work, 'jail', 'bin'))
    for program in programs:
        subprocess.run(['gcc', '-O2', '-o', os.path.join(work, program),
                        '-DBINARY="%s"' % os.path.join(build, program)] + defines + [source],
                       check=True)
    # The binary once more for sandbox.run_in_jail, where the build folder is /build.
    subprocess.run(['gcc', '-O2', '-o', os.path.join(work, 'jail', 'varnelt'),
                    '-DBINARY="/build/varnelt"'] + defines + [source], check=True)
    for name in os.listdir(REAL_BINDIR):
        os.symlink('../varnelt', os.path.join(work, 'bin', name))
        os.symlink('../varnelt', os.path.join(work, 'jail', 'bin', name))
    with open(os.path.join(work, 'stamp'), 'w') as f:
        f.write(stamp)
    old = '%s.old.%d' % (root, os.getpid())
    try:
        os.rename(root, old)
    except OSError:
        pass
    try:
        os.rename(work, root)
    except OSError:
        shutil.rmtree(work, ignore_errors=True)     # another worker was first
    shutil.rmtree(old, ignore_errors=True)
    return root


RUNNER_DIR = make_runner_tree() if RUNNER else None
# Every start under the emulator costs tens of milliseconds more: waits that
# cover many starts (an interactive shell's commands) scale by this.
TIMEOUT_SCALE = 3 if RUNNER else 1
BINDIR = os.path.join(RUNNER_DIR, 'bin') if RUNNER else REAL_BINDIR


def read_platform_facts():
    probe = os.path.join(os.path.dirname(BINDIR), 'platform_facts')
    facts = {}
    if os.path.exists(probe):
        out = subprocess.run([probe], stdout=subprocess.PIPE, check=True,
                             timeout=60).stdout.decode('latin-1')
        for line in out.splitlines():
            kind, rest = line.split(' ', 1)
            if kind == 'errno':             # errno NAME NUMBER TEXT
                name, number, text = rest.split(' ', 2)
                facts['errno ' + name] = text
                facts['errno number ' + name] = number
            elif kind in ('signal', 'width'):
                key, value = rest.split(' ', 1)
                facts['%s %s' % (kind, key)] = value
            else:
                facts[kind] = rest
        return facts
    assert not RUNNER, 'no %s: the build makes it' % probe
    # A tree built before the probe existed: the host is the target.
    import sys
    facts['byte_order'] = sys.byteorder
    for number, name in errno.errorcode.items():
        facts['errno ' + name] = os.strerror(number)
        facts['errno number ' + name] = str(number)
    for s in signal.Signals:
        if not s.name.startswith('SIGRT'):
            facts['signal ' + s.name[3:]] = str(int(s))
    return facts


TARGET = read_platform_facts()


def error_name(code):
    """The name of the host's error number CODE that the probe reports."""
    names = [errno.errorcode[code]] + sorted(n for n in dir(errno)
                                             if n.startswith('E') and getattr(errno, n) == code)
    for name in names:
        if 'errno ' + name in TARGET:
            return name
    raise KeyError('the probe knows no name of error %d (%s)' % (code, ', '.join(names)))


def errtext(code):
    """The target C library's text for the error the host numbers CODE
    (errno.ELOOP): the numbers differ between architectures, the names not."""
    return TARGET['errno ' + error_name(code)]


def target_errno(code):
    """The target's number for the error the host numbers CODE (an exit
    status that is an error number)."""
    return int(TARGET['errno number ' + error_name(code)])


def target_signal(name):
    """The target's number of the signal NAME ('USR1' or 'SIGUSR1')."""
    name = name[3:] if name.startswith('SIG') else name
    return int(TARGET['signal ' + name])


def target_signal_name(number):
    """The name the target gives signal NUMBER, as the applets print it
    (SIGIO is "POLL"), or the number as text when it has none."""
    for key, value in TARGET.items():
        if key.startswith('signal ') and int(value) == number:
            return 'POLL' if key == 'signal IO' else key[len('signal '):]
    return str(number)


def pytest_collection_modifyitems(config, items):
    if not RUNNER:
        return
    # "*" is the only wildcard: node ids are full of brackets.
    patterns = [(re.compile('.*'.join(map(re.escape, p.split('*'))) + r'(\[.*)?$'), reason)
                for p, reason in QEMU_USER_SKIPS.items()]
    for item in items:
        for pattern, reason in patterns:
            if pattern.match(item.nodeid):
                item.add_marker(pytest.mark.skip(reason='under %s: %s' % (RUNNER[0], reason)))
                break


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
