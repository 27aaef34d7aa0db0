"""Run an applet with a throw-away directory as its root directory.

For tests of faults that write to "/": the applet runs chrooted in a private
mount namespace (unshare) holding only a read-only /usr, /proc and the build
folder, so whatever it writes to "/" lands in the test's own folder. The
mounts vanish with the namespace. Needs root.
"""
import os
import subprocess

from conftest import BASE_ENV, BINDIR, REAL_BINDIR, RUNNER_DIR, Result, check_sanitizers

SCRIPT = r'''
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
    directory the jail's root."""
    build = os.path.dirname(REAL_BINDIR)
    if RUNNER_DIR:      # the emulator's launchers for a build folder at /build
        program = '/build/runner/jail/bin/' + name
    else:
        program = '/build/' + os.path.basename(BINDIR) + '/' + name
    argv = [program] + [str(a) for a in args]
    # The system's tools set the jail up, not the applets of the same names.
    env = dict(BASE_ENV, PATH='/usr/sbin:/usr/bin:/sbin:/bin')
    proc = subprocess.run(['/usr/bin/unshare', '--mount', '--fork', '/bin/sh', '-c', SCRIPT, 'jail',
                           str(jail), build] + argv, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    check_sanitizers(proc.stderr or b'')
    return Result(proc)
