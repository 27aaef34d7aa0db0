"""init as process 1 of a PID namespace of its own: start-up order, the
environment, inittab lines good and bad, respawn, reload, the signals, the
terminal entries, reaping, and the shutdown down to the kernel's reboot call.
Everything is driven from inside: the table's own commands signal init and
end it with varnelt's poweroff, halt or reboot."""
import os
import select
import signal
import termios
import threading
import time
import tty

import pytest

from conftest import UNPRIVILEGED, applet, root_only
from init_boot import SHELL_MISSING, boot, prepare, shell_ready, under_fake_init

pytestmark = root_only

HALT, REBOOT = 130, 129     # how the namespace's process 1 ends after reboot(2)
PATH = '/sbin:/usr/sbin:/bin:/usr/bin:/gw/bin'
POWEROFF = '::once:/etc/p ctl %s exec:/etc/b/poweroff\n'
SHUTDOWN_LINES = ['The system is going down NOW!', 'Sent SIGTERM to all processes',
                  'Sent SIGKILL to all processes']


def bit(n):
    return 1 << (n - 1)


# Python itself ignores these two at start-up. Signals 32 and 33 are the C
# library's own: make hands them on ignored (as `make test` runs the suite),
# and no program built on glibc can set them back, init included.
PYTHON_IGNORES = bit(signal.SIGPIPE) | bit(signal.SIGXFSZ) | bit(32) | bit(33)


def test_start_up_order_environment_and_power_off(tmp_path):
    table = ('# start-up\n'
             '::sysinit:/etc/p s1 sleep:0.3 end\n'
             '::sysinit:/etc/p s2 end\n'
             '::wait:/etc/p w1 sleep:0.3 end\n'
             '::once:/etc/p o1 sleep:0.5 end\n'
             '::respawn:/etc/p r1 hold\n'
             '::shutdown:/etc/p down\n'
             + POWEROFF % 'wait:r1:1 sleep:1')
    b = boot(tmp_path, table, env={'TERM': 'linux', 'EXTRA': 'kept'})
    assert b.status == HALT, b
    starts_and_ends = [e for e in b.events() if e[0] in ('s1', 's2', 'w1', 'o1', 'r1')]
    # sysinit and wait entries are waited for, once is not.
    assert starts_and_ends[:6] == [('s1', 'start'), ('s1', 'end'), ('s2', 'start'), ('s2', 'end'),
                                   ('w1', 'start'), ('w1', 'end')], b
    # Once is not waited for: respawn entries start while it runs.
    assert set(starts_and_ends[6:8]) == {('o1', 'start'), ('r1', 'start')}, b
    assert b.events().index(('r1', 'start')) < b.events().index(('o1', 'end')), b
    # The shutdown entry runs first, then every process is told to end.
    assert b.of('r1', 'TERM') and b.of('down'), b
    assert b.records.index(b.of('down')[0]) < b.records.index(b.of('r1', 'TERM')[0]), b
    for r in b.of('s1') + b.of('r1') + b.of('o1'):
        assert r['ppid'] == 1 and r['sid'] == r['pid'], r
        env = r['env']
        assert (env['HOME'], env['PATH'], env['LD_LIBRARY_PATH'], env['SHELL'], env['USER']) == \
            ('/', PATH, '/lib:/gw/lib', '/bin/sh', 'root'), env
        # Not a virtual terminal: "linux" becomes vt102; the rest is inherited.
        assert env['TERM'] == 'vt102' and env['EXTRA'] == 'kept' and 'RUNLEVEL' not in env
        assert r['SigBlk'] == 0 and r['SigIgn'] & ~PYTHON_IGNORES == 0, r
        assert r['init_cmdline'].startswith('init\0'), r
    lines = b.lines
    assert lines[0].startswith('init started: Varnelt v'), b
    at = lines.index(SHUTDOWN_LINES[0])
    assert lines[at:at + 4] == SHUTDOWN_LINES + ['Requesting system poweroff'], b
    assert "starting pid %d, tty '': '/etc/p r1 hold'" % b.of('r1')[0]['pid'] in lines, b


def test_runlevel_argument_and_hidden_arguments(tmp_path):
    b = boot(tmp_path, POWEROFF % 'end', args=['3'], env={'TERM': 'xterm'})
    assert b.status == HALT, b
    r = b.of('ctl')[0]
    assert r['env']['RUNLEVEL'] == '3' and r['env']['TERM'] == 'xterm', r
    assert r['init_cmdline'].startswith('init\0') and '3' not in r['init_cmdline'], r


@pytest.mark.parametrize('applet_name,word,status,call', [
    ('halt', 'halt', HALT, 'LINUX_REBOOT_CMD_HALT'),
    ('poweroff', 'poweroff', HALT, 'LINUX_REBOOT_CMD_POWER_OFF'),
    ('reboot', 'reboot', REBOOT, 'LINUX_REBOOT_CMD_RESTART'),
])
def test_shutdown_by_each_applet(tmp_path, applet_name, word, status, call):
    b = boot(tmp_path, '::respawn:/etc/p r hold\n::once:/etc/p ctl wait:r:1 exec:/etc/b/%s\n'
             % applet_name, strace=True)
    assert b.status == status, b
    at = b.lines.index(SHUTDOWN_LINES[0])
    assert b.lines[at:at + 4] == SHUTDOWN_LINES + ['Requesting system ' + word], b
    assert b.of('r', 'TERM'), b
    calls = [l for l in b.strace.splitlines() if 'reboot(' in l]
    # Ctrl-Alt-Del to init first (refused in a namespace), the final call last.
    assert 'LINUX_REBOOT_CMD_CAD_OFF' in calls[0] and call in calls[-1] and len(calls) == 2, calls


@pytest.mark.parametrize('number,status', [(signal.SIGUSR1, HALT), (signal.SIGUSR2, HALT),
                                           (signal.SIGTERM, REBOOT)])
def test_shutdown_signals(tmp_path, number, status):
    b = boot(tmp_path, '::once:/etc/p ctl signal:%s\n' % signal.Signals(number).name[3:])
    assert b.status == status, b


def test_second_request_during_shutdown_is_held(tmp_path):
    # The shutdown entry asks for a reboot while a power-off runs: one
    # shutdown only, and it stays a power-off.
    b = boot(tmp_path, '::shutdown:/etc/p down signal:TERM signal:USR1 sleep:0.3 end\n'
             + POWEROFF % 'end')
    assert b.status == HALT, b
    assert b.lines.count(SHUTDOWN_LINES[0]) == 1 and len(b.of('down')) == 1, b
    assert 'Requesting system poweroff' in b.lines and 'Requesting system reboot' not in b.lines, b


BAD_LINES = [
    # (line, why)
    ('::bogus:/etc/p bad1', 'unknown action'),
    ('::Once:/etc/p bad2', 'keywords are case-sensitive'),
    ('::once', 'three fields'),
    ('tty1::once', 'no command field'),
    ('::once:', 'empty command'),
    ('::once: \t ', 'blank command'),
    ('::once:/etc/p bad3 ' + 'x' * 244, 'command of 256 characters'),
    ('%s::once:/etc/p bad4' % ('t' * 27), 'terminal of 32 characters'),
    ('::once:/etc/p bad5\0/etc/p', 'NUL byte'),
    ('::once:/etc/p bad6 ' + 'y' * 10000, 'line of 10,000 characters'),
]


def test_bad_lines_are_refused_and_the_rest_runs(tmp_path):
    table = '# comment line\n\n'
    expected = []
    for n, (line, _) in enumerate(BAD_LINES):
        table += '::once:/etc/p good%d\n' % n + line + '\n'
        expected.append(4 + 2 * n)
    table += ('#::once:/etc/p commented\0::once:/etc/p hidden\n'
              '::once:/etc/p cont \\\nend\n'
              '::once:/etc/p fit ' + 'z' * 244 + '\n'
              '%s::once:/etc/p tty31\n' % ('t' * 26)
              + POWEROFF % 'sleep:0.5')
    b = boot(tmp_path, table)
    assert b.status == HALT, b
    bad = [l for l in b.lines if l.startswith('Bad inittab entry')]
    assert bad == ['Bad inittab entry at line %d' % n for n in expected], b
    names = {r['name'] for r in b.records}
    assert {'good%d' % n for n in range(len(BAD_LINES))} <= names, b
    assert not names & {'bad1', 'bad2', 'bad3', 'bad4', 'bad5', 'bad6', 'commented', 'hidden'}, b
    # A continued line is one command; 255 characters still fit, and 31 of
    # a terminal name (which cannot be opened here, so it is only reported).
    assert b.of('cont') and b.of('cont', 'end') and b.of('fit'), b
    assert len(b.of('fit')[0]['argv'][2]) == 244
    # Its log line is cut to 125 characters, and still ends its line.
    logged = [l for l in b.lines if l.startswith('starting pid ') and "'/etc/p fit " in l]
    assert logged and all(len(l) == 125 for l in logged), logged
    assert "z\n\rstarting pid" in b.console or "z\n" in b.console, b
    assert "can't open /dev/%s: No such file or directory" % ('t' * 26) in b.lines, b


def test_duplicate_lines_make_one_entry_acting_as_the_later(tmp_path):
    table = ('::respawn:/etc/p dup\n'
             '::once:/etc/p dup\n'
             '::once:/etc/p twice exit:0\n'
             '::respawn:/etc/p twice exit:0\n'
             + POWEROFF % 'wait:twice:3')
    b = boot(tmp_path, table)
    assert b.status == HALT, b
    assert len(b.of('dup')) == 1 and len(b.of('twice')) >= 3, b


def test_terminal_names(tmp_path):
    # A terminal field without "/dev/" gets it put in front (leading slashes
    # dropped first); with it, it is used as it stands. Either way the same
    # device makes the same entry: the later line, a once entry, wins over
    # the respawn one.
    master, slave = os.openpty()
    try:
        path = os.ttyname(slave)
        name = path[len('/dev/'):]
        table = ('%s::once:/etc/p short end\n' % name
                 + '//%s::once:/etc/p slashed end\n' % name
                 + '%s::once:/etc/p full end\n' % path
                 + '%s:2345:respawn:/etc/p same exit:0\n' % name
                 + '%s::once:/etc/p same exit:0\n' % path
                 + POWEROFF % 'wait:short:1:end wait:slashed:1:end wait:full:1:end sleep:2.5')
        b = boot(tmp_path, table)
        seen = b''
        while select.select([master], [], [], 0)[0]:
            seen += os.read(master, 65536)
    finally:
        os.close(master)
        os.close(slave)
    assert b.status == HALT, b
    for probe in ('short', 'slashed', 'full', 'same'):
        assert [r['tty'] for r in b.of(probe)] == [path], (probe, b)
    # Without a log device the child's line goes to its own standard error.
    assert ("\rstarting pid %d, tty '%s': '/etc/p short end'\r\n"
            % (b.of('short')[0]['pid'], path)).encode() in seen, seen


def test_respawn_pace_missing_program_and_bad_terminal(tmp_path):
    # Three entries that fail at once, again and again: each is restarted
    # about once a second, the terminal is reported once, init goes on.
    table = ('::respawn:/etc/p crash exit:3\n'
             '::respawn:/nonexistent/program\n'
             '/dev/nosuch::respawn:/etc/p never\n'
             + POWEROFF % 'sleep:4.5')
    b = boot(tmp_path, table)
    assert b.status == HALT, b
    crashes = b.of('crash')
    assert 3 <= len(crashes) <= 7, b
    gaps = [b2['t'] - a['t'] for a, b2 in zip(crashes, crashes[1:])]
    assert min(gaps) > 0.8, gaps
    missing = [l for l in b.lines if l == "cannot run '/nonexistent/program': No such file or directory"]
    assert 3 <= len(missing) <= 7, b
    assert b.lines.count("can't open /dev/nosuch: No such file or directory") == 1, b
    # The terminal is retried quietly at the same pace.
    quiet = [l for l in b.lines if l.startswith("process '/etc/p never' (pid ")]
    assert 3 <= len(quiet) <= 7 and all(l.endswith(' exited. Scheduling for restart.') for l in quiet), b
    assert not b.of('never'), b


def test_reload_adds_keeps_and_stops_entries(tmp_path):
    first = ('::sysinit:/etc/p boot\n'
             '::respawn:/etc/p gone hold\n'
             '::respawn:/etc/p kept hold\n'
             '::once:/etc/p ctl wait:gone:1 wait:kept:1 copy:/etc/second:/etc/inittab'
             ' run:/etc/b/init -q\n'
             '::once:/etc/p ctl2 wait:new:1 sleep:1.5 exec:/etc/b/poweroff\n')
    second = ('::sysinit:/etc/p boot-again\n'
              '::respawn:/etc/p kept hold\n'
              '::respawn:/etc/p new hold\n')
    b = boot(tmp_path, first, files={'second': second})
    assert b.status == HALT, b
    assert b.of('ctl', 'ran')[0]['status'] == 0, b
    assert len(b.of('gone')) == 1 and b.of('gone', 'TERM'), b
    assert len(b.of('kept')) == 1 and len(b.of('new')) == 1, b
    # kept heard of SIGTERM only at the shutdown, after poweroff was run.
    assert b.of('kept', 'TERM')[0]['t'] > b.of('ctl2', 'exec')[0]['t'], b
    assert len(b.of('boot')) == 1 and not b.of('boot-again'), b
    assert 'reloading /etc/inittab' in b.lines, b


def test_reload_without_a_file_brings_the_built_in_table(tmp_path):
    table = ('::respawn:/etc/p r hold\n'
             '::once:/etc/p ctl wait:r:1 remove:/etc/inittab signal:HUP sleep:2'
             ' exec:/etc/b/poweroff\n')
    etc = prepare(tmp_path, table)
    b = boot(tmp_path, table, binds=[(str(etc / 'p'), '/bin/umount')])
    assert b.status == HALT, b
    # The file's respawn entry is stopped; the built-in table's entries run,
    # its shutdown entry among them.
    assert len(b.of('r')) == 1 and b.of('r', 'TERM')[0]['t'] < b.of('ctl', 'exec')[0]['t'], b
    for n in (2, 3, 4):
        assert b.lines.count("can't open /dev/vc/%d: No such file or directory" % n) == 1, b
    assert PROMPT in b.console and b.of('umount')[0]['argv'][1:] == ['-a', '-r'], b


def test_reload_asked_for_during_sysinit_waits_for_once(tmp_path):
    table = ('::sysinit:/etc/p s signal:HUP sleep:0.3\n'
             '::wait:/etc/p w\n'
             '::once:/etc/p o\n'
             + POWEROFF % 'sleep:1.5')
    b = boot(tmp_path, table)
    assert b.status == HALT, b
    assert b.of('w') and b.of('o'), b
    assert 'reloading /etc/inittab' in b.lines, b


def test_ctrlaltdel_pause_and_continue(tmp_path):
    table = ('::ctrlaltdel:/etc/p cad sleep:0.3 end\n'
             '::respawn:/etc/p tick exit:0\n'
             '::once:/etc/p ctl wait:tick:2 signal:INT wait:cad:1 signal:TSTP sleep:0.3 end'
             ' sleep:2.5 end signal:CONT sleep:2.5 end exec:/etc/b/poweroff\n')
    b = boot(tmp_path, table)
    assert b.status == HALT, b
    assert b.of('cad') and b.of('cad', 'end'), b
    paused, stopped, resumed = [r['t'] for r in b.of('ctl', 'end')]
    ticks = [r['t'] for r in b.of('tick')]
    assert not [t for t in ticks if paused < t < stopped], ticks
    assert len([t for t in ticks if stopped < t < resumed]) >= 1, ticks


def test_restart_replaces_init_with_a_clean_signal_mask(tmp_path):
    table = ('::sysinit:/etc/p boot\n'
             '::restart:/etc/p new-init exec:/etc/b/init\n'
             '::shutdown:/etc/p down\n'
             '::respawn:/etc/p r hold\n'
             '::once:/etc/p ctl wait:r:1 copy:/etc/second:/etc/inittab signal:QUIT\n')
    second = '::sysinit:/etc/p boot2\n' + POWEROFF % 'end'
    b = boot(tmp_path, table, files={'second': second})
    assert b.status == HALT, b
    new = b.of('new-init')
    assert len(new) == 1 and new[0]['pid'] == 1, b
    # Nothing blocked or ignored is handed on to the new process 1.
    assert new[0]['SigBlk'] == 0 and new[0]['SigIgn'] & ~PYTHON_IGNORES == 0, new
    assert b.of('down') and b.of('r', 'TERM') and b.of('boot') and b.of('boot2'), b
    assert len([l for l in b.lines if l.startswith('init started: ')]) == 2, b


def test_restart_without_entry_is_ignored(tmp_path):
    b = boot(tmp_path, '::respawn:/etc/p r hold\n::once:/etc/p ctl wait:r:1 signal:QUIT sleep:1'
             ' exec:/etc/b/poweroff\n')
    assert b.status == HALT and len(b.of('r')) == 1, b


def test_orphans_are_reaped(tmp_path):
    table = ('::once:/etc/p parent orphan:0.3\n'
             '::once:/etc/p ctl wait:parent:1 sleep:1.8 zombies exec:/etc/b/poweroff\n')
    b = boot(tmp_path, table)
    assert b.status == HALT, b
    orphan = b.of('parent', 'orphan')
    assert orphan and orphan[0]['ppid'] == 1, b
    assert b.of('ctl', 'zombies')[0]['zombies'] == [], b


def test_many_entries(tmp_path):
    table = ''.join('::once:/bin/true %d\n' % n for n in range(1000))
    b = boot(tmp_path, table + POWEROFF % 'sleep:1.5 zombies')
    assert b.status == HALT, b
    assert not [l for l in b.lines if 'Bad inittab' in l or 'cannot run' in l], b
    assert b.of('ctl', 'zombies')[0]['zombies'] == [], b


# The built-in table's own commands, made harmless and observable: rcS is a
# probe that asks for Ctrl-Alt-Del a moment later (whose "reboot" is
# varnelt's), and "umount -a -r" at shutdown is the probe too.
RCS = """#!/usr/bin/python3
import os, signal, subprocess, time
subprocess.run(['/etc/p', 'rcS'])
if os.fork() == 0:
    time.sleep(2.5)
    os.kill(1, signal.SIGINT)
"""


@pytest.mark.parametrize('kind', ['missing', 'directory'])
def test_built_in_table(tmp_path, kind):
    etc = prepare(tmp_path, None, {'init.d/rcS': RCS})
    if kind == 'missing':
        (etc / '.remove').write_text('inittab\n')
    else:
        (etc / 'inittab').mkdir()
        (etc / 'inittab' / 'x').write_text('::once:/etc/p x\n')
    b = boot(tmp_path, None, binds=[(applet('reboot'), '/sbin/reboot'), (str(etc / 'p'), '/bin/umount')])
    assert b.status == REBOOT, b
    assert b.of('rcS') and not b.of('x'), b
    assert b.of('umount')[0]['argv'][1:] == ['-a', '-r'], b
    for n in (2, 3, 4):
        assert b.lines.count("can't open /dev/vc/%d: No such file or directory" % n) == 1, b
    # The console's own shell asks first.
    assert '\nPlease press Enter to activate this console. ' in b.console, b
    assert 'Requesting system reboot' in b.lines, b


def test_empty_inittab_runs_nothing(tmp_path):
    b = boot(tmp_path, '', timeout=3)
    assert b.status == 'timeout' and b.lines[0].startswith('init started: '), b
    assert not b.records, b


def test_outside_process_1():
    status, results, err = under_fake_init([
        {'argv': [applet('init')], 'timeout': 1.5},
        {'argv': [applet('init'), '-q']},
        {'argv': UNPRIVILEGED + [applet('init'), '-q']},
    ])
    assert status == 0, err
    usage, reload, refused = results
    # The usage, then a fatal exit 30 days later: still asleep here.
    assert usage['alive'] and 'Usage: init' in usage['err'] and usage['signals'] == [], usage
    assert (reload['rc'], reload['signals'], reload['err']) == (0, [signal.SIGHUP], ''), reload
    assert (refused['rc'], refused['signals'], refused['err']) == (255, [], ''), refused


class Terminal:
    """A pty the test holds; a thread answers init's prompt, then types."""

    def __init__(self, log, name, lines):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.tty_nr = tty_nr(self.path)
        tty.setraw(self.slave)          # init must put sane settings back
        self.log, self.name, self.lines = log, name, lines
        self.seen = bytearray()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.stop = False

    def serve(self):
        deadline = time.monotonic() + 30
        prompted = typed = False
        while not self.stop and time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.05)[0]:
                try:
                    self.seen += os.read(self.master, 4096)
                except OSError:
                    break
            if not prompted and PROMPT.encode() in self.seen:
                os.write(self.master, b'\r')
                prompted = True
            if prompted and not typed and self.started():
                for line in self.lines:
                    os.write(self.master, line.encode() + b'\r')
                typed = True

    def started(self):
        try:
            return ('"name": "%s", "event": "start"' % self.name) in self.log.read_text()
        except OSError:
            return False

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop = True
        self.thread.join(5)
        os.close(self.master)
        os.close(self.slave)


PROMPT = '\nPlease press Enter to activate this console. '
SANE_LFLAG = (termios.ISIG | termios.ICANON | termios.ECHO | termios.ECHOE | termios.ECHOK
              | termios.ECHOCTL | termios.ECHOKE | termios.IEXTEN)


def check_terminal_settings(record):
    iflag, oflag, cflag, lflag = record['termios']
    assert iflag == termios.ICRNL | termios.IXON | termios.IXOFF, record
    assert oflag == termios.OPOST | termios.ONLCR, record
    assert cflag & (termios.CREAD | termios.HUPCL | termios.CLOCAL) == \
        termios.CREAD | termios.HUPCL | termios.CLOCAL, record
    assert lflag == SANE_LFLAG, record


def tty_nr(path):
    rdev = os.stat(path).st_rdev
    major, minor = os.major(rdev), os.minor(rdev)
    return major << 8 | (minor & 0xff) | (minor & ~0xff) << 12


def test_askfirst_on_a_terminal(tmp_path):
    with Terminal(tmp_path / 'log', 'ask', ['hello']) as term:
        table = ('%s::askfirst:/etc/p ask readline\n' % term.path
                 + POWEROFF % 'wait:ask:1:read')
        b = boot(tmp_path, table)
    assert b.status == HALT, b
    assert term.seen.startswith(PROMPT.replace('\n', '\r\n').encode()), term.seen
    r = b.of('ask')[0]
    # The terminal is the entry's own controlling terminal, read blocking.
    assert r['tty'] == term.path and r['tty_nr'] == term.tty_nr and not r['nonblock'], r
    check_terminal_settings(r)
    assert b.of('ask', 'read')[0]['line'] == 'hello\n', b


def test_console_from_the_environment(tmp_path):
    with Terminal(tmp_path / 'log', 'con', ['typed']) as term:
        table = '::askfirst:/etc/p con readline\n' + POWEROFF % 'wait:con:1:read'
        b = boot(tmp_path, table, env={'CONSOLE': term.path})
    assert b.status == HALT, b
    seen = term.seen.decode('latin-1')
    # init's own lines and the prompt go to the console; the pipe it had
    # before is left alone.
    assert 'init started: Varnelt' in seen and PROMPT in seen, seen
    assert 'init started' not in b.console, b
    r = b.of('con')[0]
    # Opened non-blocking by init, but handed on blocking.
    assert r['tty'] == term.path and not r['nonblock'], r
    check_terminal_settings(r)
    assert b.of('con', 'read')[0]['line'] == 'typed\n', b
    assert 'Requesting system poweroff' in seen, seen


@pytest.mark.skipif(not shell_ready(), reason=SHELL_MISSING)
def test_commands_through_the_shell(tmp_path):
    # An '=' sends the command through the shell: its words are expanded,
    # and its ':' survive the table's own field splitting.
    table = ('::sysinit:/etc/p shell X=a:b:c ${HOME}\n'
             '::once:echo "[$0] [$HOME] [$RUNLEVEL]"\n'
             '::once:-echo "<$0>"\n'
             '::once:-/etc/b/cat /proc/self/cmdline\n'
             + POWEROFF % 'sleep:1')
    b = boot(tmp_path, table, args=['5'])
    assert b.status == HALT, b
    r = b.of('shell')[0]
    assert r['argv'][1:] == ['shell', 'X=a:b:c', '/'], r
    # (The once entries run side by side: their output may share lines.)
    assert '[/bin/sh] [/] [5]\n' in b.console and '<-/bin/sh>\n' in b.console, b
    # Without shell characters the command runs directly, a login one with
    # its "-" kept in argument 0.
    assert '-/etc/b/cat\0/proc/self/cmdline\0' in b.console, b


def pids_cgroup():
    """A fresh cgroup of the pids controller, or None where there is none."""
    base = '/sys/fs/cgroup/pids'
    if not os.path.exists(os.path.join(base, 'cgroup.procs')):
        return None
    path = os.path.join(base, 'varnelt-init-%d-%d' % (os.getpid(), time.monotonic_ns()))
    try:
        os.mkdir(path)
    except OSError:
        return None
    return path


def test_failed_forks_are_reported_and_retried(tmp_path):
    # With at most 6 processes (unshare, init, the controller and three
    # more), three of six respawn entries cannot be forked; once the limit
    # is raised they start at the next passes.
    group = pids_cgroup()
    if not group:
        pytest.skip('no pids cgroup (version 1) to make fork fail')
    try:
        with open(os.path.join(group, 'pids.max'), 'w') as f:
            f.write('6')
        table = ''.join('::respawn:/etc/p hold%d hold\n' % n for n in range(6))
        table = ('::once:/etc/p ctl sleep:2.5 write:%s/pids.max:64' % group
                 + ''.join(' wait:hold%d:1' % n for n in range(6)) + ' exec:/etc/b/poweroff\n'
                 + table)
        b = boot(tmp_path, table, cgroup=group)
    finally:
        for _ in range(50):
            try:
                os.rmdir(group)
                break
            except OSError:
                time.sleep(0.1)
    assert b.status == HALT, b
    assert "can't fork" in b.lines, b
    assert all(len(b.of('hold%d' % n)) == 1 for n in range(6)), b


def test_single_user(tmp_path):
    # The table is not read: the only entry is a login shell on the console
    # (here it ends at once, having no input, and is started again).
    b = boot(tmp_path, POWEROFF % 'end', args=['single'], timeout=3.5)
    assert b.status == 'timeout' and not b.records, b
    starts = [l for l in b.lines if l.startswith('starting pid ')]
    assert len(starts) >= 2 and all(l.endswith(" tty '': '-/bin/sh'") for l in starts), b
