"""Jobs and traps: background jobs, wait, kill with job operands, trap
listings and actions, and job control on a pseudo-terminal."""
import time

import pexpect

from conftest import BASE_ENV, applet, target_signal
from shell_helpers import sh

CASES = [
    # script                                                            stdout
    ('/bin/sleep 0.1 & /bin/sleep 0.1 & wait; echo waited $?',                    'waited 0\n'),
    ('(exit 3) & wait $!; echo $?',                                     '3\n'),
    ('wait 99999; echo $?',                                             '127\n'),
    ('sleep 5 & kill %1; wait %1; echo $?',                             '143\n'),
    ('sleep 5 | sleep 5 & kill %1; wait; echo done',                    'done\n'),
    ("trap 'echo hi' INT; trap",                                        "trap -- 'echo hi' INT\n"),
    ("trap 'echo hi' INT; trap - INT; trap; trap '' TERM; trap",        "trap -- '' TERM\n"),
    ('trap "echo \\"it\'s\\"" 0; trap',                                   "trap -- 'echo \"it'\"'\"'s\"' EXIT\nit's\n"),
    ("trap 'echo x' exit; x=$(trap); echo \"[$x]\"",                    "[trap -- 'echo x' EXIT]\nx\n"),
    ("trap 'echo caught' TERM; kill -TERM $$; echo after",              'caught\nafter\n'),
    ("trap 'echo usr1' USR1; sleep 5 & (/bin/sleep 0.3; kill -USR1 $$) & wait %1; echo $?; kill %1",
     'usr1\n%d\n' % (128 + target_signal('USR1'))),      # wait's status: the target's number
    ("trap 'echo bye' EXIT; echo main",                                 'main\nbye\n'),
    ("trap 'echo bye; exit 3' EXIT; false",                             'bye\n'),
    ("(trap 'echo inner' EXIT; echo sub); echo outer",                  'sub\ninner\nouter\n'),
    ("trap 'echo t' USR1; (kill -USR1 $$); echo after",                 't\nafter\n'),
    ("trap '' INT; sh -c 'kill -INT $$; echo survived'",               'survived\n'),
]


def test_cases():
    for script, stdout in CASES:
        r = sh(script)
        assert (script, r.out, r.err) == (script, stdout, '')


def test_trap_errors():
    r = sh("trap 'echo' BOGUS")
    assert (r.err, r.rc) == ('sh: trap: line 1: BOGUS: bad trap\n', 2)
    r = sh('kill %3')
    assert (r.err, r.rc) == ('sh: kill: line 1: %3: no such job\n', 2)
    r = sh('wait abc')
    assert (r.err, r.rc) == ('sh: wait: line 1: Illegal number: abc\n', 2)
    r = sh('sleep 1 & fg')
    assert (r.err, r.rc) == ('sh: fg: line 1: job %% not created under job control\n', 2)


def test_job_control_on_a_terminal():
    env = dict(BASE_ENV, TERM='xterm', PS1='$ ', HOME='/tmp')
    p = pexpect.spawn(applet('sh'), ['-i'], env=env, timeout=10, encoding='latin-1')
    p.expect(r'\$ ')
    p.sendline('sleep 100 &')
    p.expect(r'\$ ')
    p.sendline('jobs')
    p.expect(r'\[1\]\+  Running {20}sleep 100\r\n')
    p.sendline('kill %1')
    p.expect(r'\$ ')
    time.sleep(0.3)
    p.sendline('echo next')
    # Changed jobs are reported before the next command is read.
    p.expect('next\r\n')
    p.expect(r'\[1\]\+  Terminated {17}sleep 100\r\n')
    p.sendline('sleep 100')
    time.sleep(0.5)
    p.sendcontrol('z')
    p.expect(r'\$ ')
    p.sendline('jobs')
    p.expect(r'\[1\]\+  Stopped')
    p.sendline('exit')
    p.expect('You have stopped jobs.')
    p.sendline('fg')
    p.expect('sleep 100\r\n')
    p.sendintr()
    p.expect(r'\$ ')
    p.sendline('exit')
    p.expect(pexpect.EOF)
