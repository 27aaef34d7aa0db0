#!/usr/bin/python3
"""init_probe.py: a program for init to run inside its namespace. It records
how it was started and what it saw, then does what its words say.

usage: PROBE NAME [WORD...]          (as /etc/p in the tests' tables)
       any other name: records under its own name, with its arguments

Each record is one JSON line appended to $PROBE_LOG: name, event ("start",
"end", "TERM", ...), pid, ppid, sid, argv, environment, whether standard
input is non-blocking, the blocked and ignored signal masks, the terminal and
its local flags, and a monotonic time stamp.

Words, done in order (no '=' in them: init would hand such a command to
the shell):
  exit:N         end now with status N
  sleep:S        sleep S seconds
  wait:NAME:N[:EVENT]  wait until NAME has N records of EVENT (default
                 "start"; at most 20 s)
  signal:SIG     send SIG (a name such as HUP) to process 1
  copy:SRC:DST   copy a file (a new /etc/inittab)
  write:PATH:TEXT  write TEXT to PATH
  remove:PATH    remove a file
  run:PATH       run PATH with the words after it as arguments, record its
                 status, and stop reading words
  exec:PATH      the same, but replace this process
  orphan:S       leave a grandchild that records itself after S seconds and
                 ends (init, its new parent, must reap it)
  zombies        record the zombie processes of the namespace
  readline       read one line from standard input and record it
  hold           stay until a signal ends it; SIGTERM is recorded first
  end            record "end"
"""
import json
import os
import signal
import subprocess
import sys
import termios
import time

LOG = os.environ.get('PROBE_LOG', '/dev/null')


def status_masks():
    masks = {}
    try:
        with open('/proc/self/status') as f:
            for line in f:
                key, _, value = line.partition(':')
                if key in ('SigBlk', 'SigIgn'):
                    masks[key] = int(value.strip(), 16)
    except OSError:
        pass
    return masks


def record(name, event, **extra):
    entry = {'name': name, 'event': event, 'pid': os.getpid(), 'ppid': os.getppid(),
             'sid': os.getsid(0), 't': time.monotonic()}
    entry.update(extra)
    if event == 'start':
        entry['argv'] = sys.argv
        entry['env'] = dict(os.environ)
        entry.update(status_masks())
        try:
            entry['nonblock'] = not os.get_blocking(0)
        except OSError:
            entry['nonblock'] = None
        try:
            entry['tty'] = os.ttyname(0)
            entry['termios'] = termios.tcgetattr(0)[:4]
        except OSError:
            entry['tty'] = None
        with open('/proc/self/stat') as f:
            entry['tty_nr'] = int(f.read().rpartition(')')[2].split()[4])
        try:
            with open('/proc/1/cmdline', 'rb') as f:
                entry['init_cmdline'] = f.read().decode('latin-1')
        except OSError:
            pass
    line = (json.dumps(entry) + '\n').encode()
    fd = os.open(LOG, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    os.write(fd, line)
    os.close(fd)


def read_log():
    try:
        with open(LOG) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def zombies():
    found = []
    for pid in os.listdir('/proc'):
        if pid.isdigit():
            try:
                with open('/proc/%s/stat' % pid) as f:
                    if f.read().rpartition(')')[2].split()[0] == 'Z':
                        found.append(int(pid))
            except OSError:
                pass
    return found


def main():
    base = os.path.basename(sys.argv[0])
    if base == 'p' and len(sys.argv) > 1:
        name, words = sys.argv[1], sys.argv[2:]
    else:
        name, words = base, []
    record(name, 'start')
    i = 0
    while i < len(words):
        word = words[i]
        key, _, value = word.partition(':')
        i += 1
        if key == 'exit':
            sys.exit(int(value))
        elif key == 'sleep':
            time.sleep(float(value))
        elif key == 'wait':
            who, _, count = value.partition(':')
            count, _, event = count.partition(':')
            end = time.monotonic() + 20
            while sum(1 for r in read_log()
                      if r['name'] == who and r['event'] == (event or 'start')) < int(count or 1):
                if time.monotonic() > end:
                    record(name, 'timeout', waiting=value)
                    break
                time.sleep(0.05)
        elif key == 'signal':
            os.kill(1, getattr(signal, 'SIG' + value))
        elif key == 'copy':
            src, _, dst = value.partition(':')
            with open(src, 'rb') as f:
                data = f.read()
            with open(dst, 'wb') as f:
                f.write(data)
        elif key == 'remove':
            os.unlink(value)
        elif key == 'write':
            path, _, text = value.rpartition(':')
            with open(path, 'w') as f:
                f.write(text)
        elif key in ('run', 'exec'):
            argv = [value] + words[i:]
            record(name, key, command=argv)
            if key == 'exec':
                os.execv(value, argv)
            rc = subprocess.run(argv).returncode
            record(name, 'ran', status=rc)
            break
        elif key == 'orphan':
            if os.fork() == 0:
                if os.fork() == 0:
                    time.sleep(float(value))
                    record(name, 'orphan')
                    os._exit(0)
                os._exit(0)
            os.wait()
        elif key == 'zombies':
            record(name, 'zombies', zombies=zombies())
        elif key == 'readline':
            record(name, 'read', line=sys.stdin.readline())
        elif key == 'hold':
            signal.signal(signal.SIGTERM, lambda n, f: (record(name, 'TERM'), os._exit(0)))
            while True:
                signal.pause()
        elif key == 'end':
            record(name, 'end')


if __name__ == '__main__':
    main()
