#!/usr/bin/python3
"""fake_init.py: a stand-in process 1 for the tests of halt, poweroff, reboot
and of init started as another process. It records the signals it gets, runs
the commands given as JSON in argv[1] one after the other and prints, as JSON,
each one's status, output and the signals that arrived while it ran.

A command is {"argv": [...], "timeout": S}: one still running after S seconds
is reported alive and killed (init outside process 1 sleeps for 30 days).
If a command makes the reboot call, this process ends there (the kernel ends
a namespace's process 1 that way) and prints nothing more.
"""
import json
import os
import signal
import subprocess
import sys
import time

got = []
for s in (signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2, signal.SIGTERM):
    signal.signal(s, lambda n, f: got.append(n))

results = []
for run in json.loads(sys.argv[1]):
    start = time.monotonic()
    proc = subprocess.Popen(run['argv'], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=run.get('env'))
    alive = False
    try:
        out, err = proc.communicate(timeout=run.get('timeout', 20))
    except subprocess.TimeoutExpired:
        alive = True
        os.set_blocking(proc.stderr.fileno(), False)
        err = proc.stderr.read() or b''
        proc.kill()
        out, more = proc.communicate()
        err += more or b''
    elapsed = time.monotonic() - start
    time.sleep(0.1)     # a signal sent at the very end gets here too
    results.append({'rc': proc.returncode, 'alive': alive, 'out': out.decode('latin-1'),
                    'err': err.decode('latin-1'), 'signals': got[:], 'elapsed': elapsed})
    del got[:]
print(json.dumps(results), flush=True)
