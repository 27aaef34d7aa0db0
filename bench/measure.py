"""bench/measure.py: the timing and memory figures of the Python benchmarks
(bench/lib.sh is the same for the shell ones). The scripts run their Python
with PYTHONPATH=bench.

    timed(argv, ...)               wall seconds of one run
    best(argv, rounds, ...)        the best of ROUNDS runs
    best_all(commands, rounds, ...), median_all(...)
                                   the best or the median of each command,
                                   every round running them all in turn, so
                                   that load changes and drift in the disk
                                   and page cache fall on all alike
    peak_kib(argv, cwd=None)       peak resident size in KiB (GNU time's %M)

The keywords of timed (also taken by the others): BEFORE and AFTER,
functions run before and after the run, outside the timing; STDOUT, a path
to write the output to (opened before the clock starts), None to keep this
process's, default /dev/null; STDERR, None to keep this process's, default
/dev/null; SHELL, ARGV is a shell command; CHECK, a failed run ends the
benchmark (default True); CWD.
"""
import statistics
import subprocess
import tempfile
import time


def timed(argv, before=None, after=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
          shell=False, check=True, cwd=None):
    if before:
        before()
    sink = open(stdout, 'wb') if isinstance(stdout, str) else None
    try:
        start = time.perf_counter()
        subprocess.run(argv, stdout=sink or stdout, stderr=stderr, shell=shell, check=check,
                       cwd=cwd)
        elapsed = time.perf_counter() - start
    finally:
        if sink:
            sink.close()
    if after:
        after()
    return elapsed


def best(argv, rounds, **kw):
    return min(timed(argv, **kw) for _ in range(rounds))


def in_turn(commands, rounds, **kw):
    """Each command's times, the commands taking turns in every round."""
    times = [[] for _ in commands]
    for _ in range(rounds):
        for i, argv in enumerate(commands):
            times[i].append(timed(argv, **kw))
    return times


def best_all(commands, rounds, **kw):
    return [min(t) for t in in_turn(commands, rounds, **kw)]


def median_all(commands, rounds, **kw):
    return [statistics.median(t) for t in in_turn(commands, rounds, **kw)]


def peak_kib(argv, cwd=None):
    """Through GNU time: a child forked from this Python process would count
    Python's own pages until its exec."""
    with tempfile.NamedTemporaryFile(prefix='bench-rss.') as out:
        subprocess.run(['/usr/bin/time', '-f', '%M', '-o', out.name] + list(argv), cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(out.read().split()[-1])
