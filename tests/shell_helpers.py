"""Running scripts through the shell's `sh` link, and through the peers.

sh(script) runs `sh -c script` in a fresh folder; sh_file(script) writes the
script to a file and runs `sh FILE`, so that messages carry its name and line.
Peers (bash --posix, mksh) run the same text for the differential tables.
"""
import os
import shutil
import subprocess

from conftest import BASE_ENV, applet, check_sanitizers, Result

PEERS = {
    'bash': ['bash', '--posix', '-c'],
    'mksh': ['mksh', '-c'],
}


def _run(argv, input=b'', cwd=None, env=None, timeout=30, executable=None):
    if isinstance(input, str):
        input = input.encode('latin-1')
    full_env = dict(BASE_ENV)
    if env:
        full_env.update(env)
    proc = subprocess.run(argv, input=input, cwd=cwd, env=full_env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, executable=executable)
    check_sanitizers(proc.stderr or b'')
    return Result(proc)


def sh(script, *args, input=b'', cwd=None, env=None, timeout=30, name='sh'):
    """`sh -c SCRIPT ARGS...`; messages start with "sh"."""
    return _run(['sh', '-c', script] + [str(a) for a in args], input=input, cwd=cwd,
                env=env, timeout=timeout, executable=applet(name))


def sh_file(script, path, *args, input=b'', cwd=None, env=None, timeout=30):
    """Writes SCRIPT to PATH and runs `sh PATH ARGS...`."""
    with open(path, 'w', encoding='latin-1') as f:
        f.write(script)
    return _run(['sh', str(path)] + [str(a) for a in args], input=input, cwd=cwd, env=env,
                timeout=timeout, executable=applet('sh'))


def peer(name, script, input=b'', cwd=None, env=None):
    return _run(PEERS[name] + [script], input=input, cwd=cwd, env=env)


def have_peer(name):
    return shutil.which(PEERS[name][0]) is not None


def wait_for_foreground_job(child, timeout=10):
    """Waits until a process group other than the shell's (CHILD, a
    pexpect spawn) has the terminal: keys such as Ctrl-Z or Ctrl-C typed
    before that would reach the shell's line editor, not the job."""
    import os
    import time
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        group = os.tcgetpgrp(child.child_fd)
        if group != child.pid:
            return group
        time.sleep(0.02)
    raise AssertionError('no job took the terminal')


def wait_for_terminal_modes(child, timeout=10):
    """Waits until the line editor has given the terminal back (signal keys
    on again), so that a Ctrl-C typed next is the terminal's, not a key."""
    import termios
    import time
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if termios.tcgetattr(child.child_fd)[3] & termios.ISIG:
            return
        time.sleep(0.02)
    raise AssertionError('the terminal stayed in editing mode')


_arith = []


def has_arith():
    """Whether the shell was built with arithmetic expansion
    (-DVARNELT_SHELL_ARITH=ON); the default build refuses $((...))."""
    if not _arith:
        r = sh('echo $((6*7))')
        _arith.append(r.out == '42\n')
    return _arith[0]
