"""The interactive shell on a pseudo-terminal: banner, prompts, errors that
return to the prompt, Ctrl-C, the line editor's call site, end of input."""
import os
import signal
import time

import pexpect
import pytest

from conftest import BASE_ENV, TIMEOUT_SCALE, applet
from shell_helpers import wait_for_foreground_job, wait_for_terminal_modes


def spawn(*args, env=None):
    full = dict(BASE_ENV, TERM='xterm', PS1='$ ', HOME='/tmp')
    if env:
        full.update(env)
    return pexpect.spawn(applet('sh'), list(args), env=full, timeout=10 * TIMEOUT_SCALE,
                         encoding='latin-1')


def test_prompt_errors_and_exit_status():
    p = spawn('-i')
    p.expect("built-in shell \\(ash\\)\r\nEnter 'help' for a list of built-in commands.")
    p.expect(r'\$ ')
    p.sendline('echo hi there')
    p.expect('hi there\r\n')
    p.sendline('cd /nonexistent')
    # At the prompt the message has no line number.
    p.expect("sh: cd: can't cd to /nonexistent\r\n")
    p.sendline('echo status $?')
    p.expect('status 2\r\n')
    p.sendline('if then')
    p.expect('syntax error: unexpected "then"')
    p.sendline('echo still here')
    p.expect('still here\r\n')
    p.sendline('exit 4')
    p.expect(pexpect.EOF)
    p.close()
    assert p.exitstatus == 4


def test_continuation_prompt_and_completion():
    p = spawn('-i', env={'PS2': 'more> '})
    p.expect(r'\$ ')
    p.sendline('for i in a b; do')
    p.expect('more> ')
    p.sendline('echo item $i; done')
    p.expect('item a\r\nitem b\r\n')
    p.send('ech\t')
    p.expect('echo ')
    p.sendline('completed')
    p.expect('completed\r\n')
    p.expect(r'\$ ')    # a Ctrl-D typed before the prompt is the line discipline's
    p.sendeof()
    p.expect(pexpect.EOF)


def test_ctrl_c_interrupts_a_job_and_the_prompt_survives():
    p = spawn('-i')
    p.expect(r'\$ ')
    p.sendline('sleep 20')
    wait_for_foreground_job(p)
    p.sendintr()
    p.expect(r'\$ ')
    p.sendline('echo after $?')
    p.expect('after 130\r\n')
    p.send('partial line')
    p.sendintr()
    p.sendline('echo fresh')
    p.expect('fresh\r\n')
    p.expect(r'\$ ')    # a Ctrl-D typed before the prompt is the line discipline's
    p.sendeof()
    p.expect(pexpect.EOF)


def test_ignoreeof_reminds():
    p = spawn('-i')
    p.expect(r'\$ ')
    p.sendline('set -o ignoreeof')
    p.expect(r'\$ ')
    p.sendeof()
    p.expect('Use "exit" to leave shell.\r\n\\$ ')
    p.sendline('echo still here')
    p.expect('still here\r\n\\$ ')
    p.sendline('exit')
    p.expect(pexpect.EOF)


def test_ignoreeof_gives_up_after_fifty_ends_in_a_row():
    p = spawn('-i')
    p.expect(r'\$ ')
    p.sendline('set -o ignoreeof')
    p.expect(r'\$ ')
    for _ in range(50):
        p.sendeof()             # each one typed at a fresh prompt
        p.expect('Use "exit" to leave shell.\r\n\\$ ')
    p.sendeof()
    p.expect(pexpect.EOF)


def test_end_of_input_with_a_stopped_job_warns_once():
    p = spawn('-i')
    p.expect(r'\$ ')
    p.sendline('sleep 100')
    wait_for_foreground_job(p)
    p.sendcontrol('z')
    p.expect(r'\$ ')
    p.sendeof()
    p.expect('You have stopped jobs.\r\n\\$ ')
    # the warning comes back two commands later; right after it, the end
    # of input ends the shell
    for word in ['one', 'two']:
        p.sendline('echo ' + word)
        p.expect(word + '\r\n\\$ ')
    p.sendeof()
    p.expect('You have stopped jobs.\r\n\\$ ')
    p.sendeof()
    p.expect(pexpect.EOF)


def test_error_drops_the_rest_of_the_line_and_busy_loop_interrupts():
    p = spawn('-i')
    p.expect(r'\$ ')
    p.sendline('if then; echo leftover')
    p.expect('syntax error: unexpected "then"')
    p.sendline('echo next')
    p.expect('next\r\n')
    assert 'leftover' not in p.before
    p.sendline('while :; do :; done')
    wait_for_terminal_modes(p)
    p.sendintr()
    p.expect(r'\$ ')
    p.sendline('echo alive')
    p.expect('alive\r\n')
    p.expect(r'\$ ')    # a Ctrl-D typed before the prompt is the line discipline's
    p.sendeof()
    p.expect(pexpect.EOF)


# A signal that arrives while a line is being typed at the prompt: its trap
# runs at once and the line comes back under a fresh prompt, the cursor
# where it was; an interrupt without a trap cancels the line, as Ctrl-C does.
SIGNAL_AT_PROMPT_CASES = [
    # trap set first,             typed, signal,         shown at once,        then typed, output
    ("trap 'echo got usr1' USR1", 'echo ab', signal.SIGUSR1, 'got usr1\r\n$ echo ab', 'c\r', 'abc\r\n'),
    ("trap 'echo got usr1' USR1", 'echo ab\x02\x02', signal.SIGUSR1, 'got usr1\r\n$ echo ab',
     'X\r', 'Xab\r\n'),
    ("trap 'echo got int' INT",   'echo ab', signal.SIGINT,  'got int\r\n$ echo ab', '\r', 'ab\r\n'),
    ("trap 'echo got int' INT",   'echo ab', '\x03',         'got int\r\n$ ',        'echo z\r', 'z\r\n'),
    ('true',                      'echo ab', signal.SIGINT,  '\r\n$ ',              'echo z\r', 'z\r\n'),
    ('true',                      'echo ab', '\x03',         '\r\n$ ',              'echo z\r', 'z\r\n'),
]


@pytest.mark.parametrize('trap,typed,sent,shown,more,output', SIGNAL_AT_PROMPT_CASES)
def test_signal_while_a_line_is_typed(trap, typed, sent, shown, more, output):
    p = spawn('-i')
    p.expect(r'\$ ')
    p.sendline(trap)
    p.expect(r'\$ ')
    p.send(typed)
    p.expect_exact(typed[:7])
    time.sleep(0.1)
    if isinstance(sent, str):
        p.send(sent)
    else:
        os.kill(p.pid, sent)
    p.expect_exact(shown)
    p.send(more)
    p.expect_exact(output)
    p.expect(r'\$ ')
    # the terminal's own settings are back whenever a command runs
    p.sendline('stty -a')
    p.expect('intr = \\^C;')
    p.expect(r'\$ ')
    p.sendline('exit')
    p.expect(pexpect.EOF)


def test_trap_in_a_continued_command_waits_for_it():
    p = spawn('-i', env={'PS2': 'more> '})
    p.expect(r'\$ ')
    p.sendline("trap 'echo got usr1' USR1")
    p.expect(r'\$ ')
    p.sendline('for i in 1 2; do')
    p.expect('more> ')
    os.kill(p.pid, signal.SIGUSR1)
    assert p.expect(['got usr1', pexpect.TIMEOUT], timeout=0.5) == 1
    p.sendline('echo loop $i; done')
    p.expect('done\r\nloop 1\r\ngot usr1\r\nloop 2\r\n')     # after the first command
    p.expect(r'\$ ')
    p.sendline("trap 'echo leaving; exit 7' USR1")
    p.expect(r'\$ ')
    p.send('echo never')
    p.expect_exact('echo never')
    os.kill(p.pid, signal.SIGUSR1)
    p.expect('leaving\r\n')
    p.expect(pexpect.EOF)
    p.close()
    assert p.exitstatus == 7
