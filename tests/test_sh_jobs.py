"""Jobs and traps: background jobs, wait, kill with job operands, trap
listings and actions, and job control on a pseudo-terminal."""
import re
import time

import pexpect

from conftest import BASE_ENV, TIMEOUT_SCALE, applet, target_signal
from shell_helpers import sh, wait_for_foreground_job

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
    # the listing reads back
    ("trap -- 'echo \"a b\"' INT; trap -- '' TERM; x=$(trap); trap - INT TERM; eval \"$x\"; trap",
     "trap -- 'echo \"a b\"' INT\ntrap -- '' TERM\n"),
    ("trap 'echo t' USR1; trap --; trap -- USR1; trap",                "trap -- 'echo t' USR1\n"),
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


def spawn_interactive(timeout=10):
    env = dict(BASE_ENV, TERM='xterm', PS1='$ ', HOME='/tmp')
    return pexpect.spawn(applet('sh'), ['-i'], env=env, timeout=timeout * TIMEOUT_SCALE,
                         encoding='latin-1')


TERMINATED = r'\[1\]\+  Terminated {17}sleep 100\r\n\$ '


def test_job_control_on_a_terminal():
    p = spawn_interactive()
    p.expect(r'\$ ')
    p.sendline('sleep 100 &')
    p.expect(r'\$ ')
    p.sendline('jobs')
    p.expect(r'\[1\]\+  Running {20}sleep 100\r\n')
    p.sendline('kill %1')
    # Changed jobs are reported before the next prompt: the one after kill
    # if the job is gone by then, else one after a later command.
    for _ in range(50):
        if p.expect([TERMINATED, r'\$ ']) == 0:
            break
        time.sleep(0.1)
        p.sendline('echo next')
        p.expect('next\r\n')
    else:
        raise AssertionError('no report of the killed job')
    p.sendline('jobs')
    p.expect(r'\$ ')
    assert 'sleep' not in p.before          # listed once, then forgotten
    p.sendline('sleep 100')
    wait_for_foreground_job(p)
    p.sendcontrol('z')
    p.expect(r'\$ ')
    p.sendline('jobs')
    p.expect(r'\[1\]\+  Stopped')
    p.expect(r'\$ ')
    p.sendline('exit')
    p.expect('You have stopped jobs.')
    p.expect(r'\$ ')
    p.sendline('fg')
    p.expect('sleep 100\r\n')
    wait_for_foreground_job(p)
    p.sendintr()
    p.expect(r'\$ ')
    p.sendline('exit')
    p.expect(pexpect.EOF)


def at_column_33(line, text):
    return line.index(text) == 33 and line[:33].endswith(' ')


def test_long_listing_and_notify():
    p = spawn_interactive()
    p.expect(r'\$ ')
    p.sendline('sleep 100 | sleep 101 | cat & sleep 102 & jobs -l; jobs -p')
    p.expect(r'\$ ')
    lines = p.before.split('\r\n')[1:-1]
    assert len(lines) == 6, p.before
    first, second = lines[4], lines[5]
    assert re.fullmatch(r'\[1\]-  %s Running +sleep 100' % first, lines[0]), lines
    assert at_column_33(lines[0], 'sleep 100')
    # further processes of a job: own pid under the first, "| " at 33
    for line, command in zip(lines[1:3], ['sleep 101', 'cat']):
        assert re.fullmatch(r' {6}(\d+) +\| ' + command, line), lines
        assert at_column_33(line, '| ' + command)
    assert int(re.match(r' *(\d+)', lines[1]).group(1)) > int(first)
    assert re.fullmatch(r'\[2\]\+  %s Running +sleep 102' % second, lines[3]), lines
    assert at_column_33(lines[3], 'sleep 102')
    p.sendline('kill %1 %2')
    p.expect(r'\$ ')

    # notify is taken and listed, but reports still wait for a prompt
    p.sendline('set -o notify; set -o | grep notify; set +o | grep notify')
    p.expect(r'notify +on\r\nset -o notify\r\n')
    p.expect(r'\$ ')
    p.sendline('jobs >/dev/null; /bin/sleep 0.2 &')
    p.expect(r'\$ ')
    assert p.expect([r'Done', pexpect.TIMEOUT], timeout=1.5 * TIMEOUT_SCALE) == 1
    p.sendline('')
    p.expect(r'\[\d\]\+  Done {23}/bin/sleep 0.2\r\n\$ ')
    p.sendline('exit')
    p.expect(pexpect.EOF)


def test_background_interactive_shell_waits_for_the_terminal():
    p = spawn_interactive()
    p.expect(r'\$ ')
    p.sendline("PS1='inner% ' sh -i & echo started")
    p.expect('started\r\n')
    p.expect(r'\$ ')
    # it stops itself with SIGTTIN until it has the terminal
    for _ in range(50):
        p.sendline('jobs')
        p.expect(r'\$ ')
        if 'Stopped (tty input)' in p.before:
            break
        time.sleep(0.1)
    else:
        raise AssertionError(p.before)
    assert re.search(r'\[1\]\+  Stopped \(tty input\) +PS1=', p.before)
    p.sendline('fg')
    p.expect('inner% ')
    p.sendline('echo inside $$')
    p.expect(r'inside (\d+)\r\ninner% ')
    assert int(p.match.group(1)) != p.pid
    p.sendline('exit 3')
    p.expect(r'\$ ')
    p.sendline('echo back $?')
    p.expect('back 3\r\n')
    p.sendline('exit')
    p.expect(pexpect.EOF)
