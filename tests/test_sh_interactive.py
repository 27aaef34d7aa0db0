"""The interactive shell on a pseudo-terminal: banner, prompts, errors that
return to the prompt, Ctrl-C, the line editor's call site, end of input."""
import pexpect
import pytest

from conftest import BASE_ENV, TIMEOUT_SCALE, applet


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
    import time
    time.sleep(0.5)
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
    p.expect('Use "exit" to leave shell.')
    p.sendline('exit')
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
    import time
    time.sleep(0.5)
    p.sendintr()
    p.expect(r'\$ ')
    p.sendline('echo alive')
    p.expect('alive\r\n')
    p.expect(r'\$ ')    # a Ctrl-D typed before the prompt is the line discipline's
    p.sendeof()
    p.expect(pexpect.EOF)
