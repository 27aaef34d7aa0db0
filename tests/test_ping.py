"""ping and ping6: to loopback, across a veth pair to a peer namespace, to an
address with no host, to a responder that sends duplicates and stray
packets; the options, the statistics and statuses, the signals, and the
set-user-ID paths. All traffic stays inside the tests' own namespaces."""
import errno
import os
import re
import shutil
import signal

import pytest

from conftest import BINDIR, errtext, root_only
from net_fixtures import A, HERE, PEER, SH, UNPRIVILEGED, run_in_netns

pytestmark = root_only

REPLY = r'64 bytes from {addr}: seq={seq} ttl=64 time=\d+\.\d\d\d ms'
RTT = r'round-trip min/avg/max = \d+\.\d{3}/\d+\.\d{3}/\d+\.\d{3} ms'


def stats(host, sent, received, loss, duplicates=0, rtt=True):
    text = r'\n--- %s ping statistics ---\n%d packets transmitted, %d packets received, ' % (
        re.escape(host), sent, received)
    if duplicates:
        text += '%d duplicates, ' % duplicates
    text += '%d%% packet loss\n' % loss
    if rtt:
        text += RTT + '\n'
    return text


def lines_re(*parts):
    return ''.join(parts)


def test_replies_and_statistics():
    rs = run_in_netns([
        A('ping', '-c', '2', '127.0.0.1'),
        A('ping', '-c', '1', '192.0.2.2'),
        A('ping6', '-c', '1', '2001:db8::2'),
        A('ping', '-6', '-c', '1', '::1'),
        A('ping', '-c', '1', '-W', '1', '192.0.2.9'),
        A('ping', '-q', '-c', '2', '127.0.0.1'),
        A('ping', '-c', '1', '-s', '2', '127.0.0.1'),
        A('ping', '-c', '1', '-s', '0', '127.0.0.1'),
        A('ping', '-c', '1', '-s', '200', '192.0.2.2'),
        A('ping', '-c', '1', 'dual.test'),
        A('ping', '-6', '-c', '1', 'dual.test'),
        A('ping', '-4', '-c', '1', 'localhost'),
    ], setup=PEER, hosts='127.0.0.1 localhost\n::1 dual.test\n127.0.0.1 dual.test\n')
    expect = [
        (0, 'PING 127.0.0.1 \\(127.0.0.1\\): 56 data bytes\n' + REPLY.format(addr='127.0.0.1', seq=0)
         + '\n' + REPLY.format(addr='127.0.0.1', seq=1) + '\n' + stats('127.0.0.1', 2, 2, 0)),
        (0, 'PING 192.0.2.2 \\(192.0.2.2\\): 56 data bytes\n' + REPLY.format(addr='192.0.2.2', seq=0)
         + '\n' + stats('192.0.2.2', 1, 1, 0)),
        (0, 'PING 2001:db8::2 \\(2001:db8::2\\): 56 data bytes\n'
         + REPLY.format(addr='2001:db8::2', seq=0) + '\n' + stats('2001:db8::2', 1, 1, 0)),
        (0, 'PING ::1 \\(::1\\): 56 data bytes\n' + REPLY.format(addr='::1', seq=0) + '\n'
         + stats('::1', 1, 1, 0)),
        (1, 'PING 192.0.2.9 \\(192.0.2.9\\): 56 data bytes\n' + stats('192.0.2.9', 1, 0, 100, rtt=False)),
        (0, 'PING 127.0.0.1 \\(127.0.0.1\\): 56 data bytes\n' + stats('127.0.0.1', 2, 2, 0)),
        # Too short for a send time: no times, no round-trip line.
        (0, 'PING 127.0.0.1 \\(127.0.0.1\\): 2 data bytes\n10 bytes from 127.0.0.1: seq=0 ttl=64\n'
         + stats('127.0.0.1', 1, 1, 0, rtt=False)),
        (0, 'PING 127.0.0.1 \\(127.0.0.1\\): 0 data bytes\n8 bytes from 127.0.0.1: seq=0 ttl=64\n'
         + stats('127.0.0.1', 1, 1, 0, rtt=False)),
        (0, 'PING 192.0.2.2 \\(192.0.2.2\\): 200 data bytes\n208 bytes from 192.0.2.2: seq=0 ttl=64 '
         'time=\\d+\\.\\d{3} ms\n' + stats('192.0.2.2', 1, 1, 0)),
        # A name with both families: IPv4, unless -6 asks otherwise.
        (0, 'PING dual.test \\(127.0.0.1\\): 56 data bytes\n' + REPLY.format(addr='127.0.0.1', seq=0)
         + '\n' + stats('dual.test', 1, 1, 0)),
        (0, 'PING dual.test \\(::1\\): 56 data bytes\n' + REPLY.format(addr='::1', seq=0)
         + '\n' + stats('dual.test', 1, 1, 0)),
        (0, 'PING localhost \\(127.0.0.1\\): 56 data bytes\n' + REPLY.format(addr='127.0.0.1', seq=0)
         + '\n' + stats('localhost', 1, 1, 0)),
    ]
    for r, (rc, pattern) in zip(rs, expect):
        assert (r.rc, r.err) == (rc, ''), r
        assert re.fullmatch(pattern, r.out), r


def test_deadline_and_count():
    rs = run_in_netns([
        SH('s=$(date +%s%N); "$V/ping" -w 2 127.0.0.1; echo "rc=$? ms=$(( ($(date +%s%N) - s) / 1000000 ))"'),
        SH('s=$(date +%s%N); "$V/ping" -c 3 -w 2 192.0.2.9; echo "rc=$? ms=$(( ($(date +%s%N) - s) / 1000000 ))"'),
        SH('s=$(date +%s%N); "$V/ping" -c 2 -w 5 127.0.0.1; echo "rc=$? ms=$(( ($(date +%s%N) - s) / 1000000 ))"'),
        SH('s=$(date +%s%N); "$V/ping" -c 2 -W 1 192.0.2.9; echo "rc=$? ms=$(( ($(date +%s%N) - s) / 1000000 ))"'),
        SH('s=$(date +%s%N); "$V/ping" -c 1 -W 0 192.0.2.9; echo "rc=$? ms=$(( ($(date +%s%N) - s) / 1000000 ))"'),
    ], setup=PEER, timeout=60)

    def timing(r):
        m = re.search(r'rc=(\d+) ms=(\d+)\n$', r.out)
        return int(m.group(1)), int(m.group(2))

    # -w alone: a request a second and the statistics at the deadline.
    rc, ms = timing(rs[0])
    assert rc == 0 and 1900 <= ms < 3000, rs[0]
    assert '\n2 packets transmitted, 2 packets received, 0% packet loss\n' in rs[0].out
    # -c with -w: requests go on until the count of replies or the deadline.
    rc, ms = timing(rs[1])
    assert rc == 1 and 1900 <= ms < 3000, rs[1]
    assert '\n2 packets transmitted, 0 packets received, 100% packet loss\n' in rs[1].out
    rc, ms = timing(rs[2])
    assert rc == 0 and 900 <= ms < 2000, rs[2]
    assert '\n2 packets transmitted, 2 packets received, 0% packet loss\n' in rs[2].out
    # -c alone: after the last request, -W seconds when nothing came back.
    rc, ms = timing(rs[3])
    assert rc == 1 and 1900 <= ms < 3000, rs[3]
    assert '\n2 packets transmitted, 0 packets received, 100% packet loss\n' in rs[3].out
    rc, ms = timing(rs[4])
    assert rc == 1 and ms < 900, rs[4]


def test_interrupt_prints_statistics():
    r, = run_in_netns([A('ping', '127.0.0.1', signal=(1.5, signal.SIGINT))])
    assert (r.rc, r.err) == (0, '')
    # A request a second: two before the signal, one if the start was slow.
    m = re.fullmatch('PING 127.0.0.1 \\(127.0.0.1\\): 56 data bytes\n((?:%s\n)+)'
                     '\n--- 127.0.0.1 ping statistics ---\n(\\d) packets transmitted, (\\d) packets received, '
                     '0%% packet loss\n%s\n' % (REPLY.format(addr='127.0.0.1', seq='\\d'), RTT), r.out)
    assert m, r
    assert m.group(2) == m.group(3) == str(m.group(1).count('\n'))


def test_interrupt_without_replies_is_failure():
    r, = run_in_netns([A('ping', '192.0.2.9', signal=(1.5, signal.SIGINT))], setup=PEER)
    assert r.rc == 1
    assert re.search(r'\n--- 192\.0\.2\.9 ping statistics ---\n\d packets transmitted, 0 packets received, '
                     r'100% packet loss\n$', r.out), r


def clean_run(addr):
    """Two requests under -w 2, each answered once (after any stray packet)."""
    return ('PING {a} \\({a}\\): 56 data bytes\n'.format(a=re.escape(addr))
            + REPLY.format(addr=re.escape(addr), seq=0) + '\n'
            + REPLY.format(addr=re.escape(addr), seq=1) + '\n' + stats(addr, 2, 2, 0))


def dup_run(addr):
    a = re.escape(addr)
    return ('PING %s \\(%s\\): 56 data bytes\n' % (a, a)
            + REPLY.format(addr=a, seq=0) + '\n' + REPLY.format(addr=a, seq=0) + ' \\(DUP!\\)\n'
            + REPLY.format(addr=a, seq=1) + '\n' + REPLY.format(addr=a, seq=1) + ' \\(DUP!\\)\n'
            + stats(addr, 2, 2, 0, duplicates=2))


V4, V6 = '192.0.2.2', '2001:db8::2'
UNREACH4 = 'ping: warning: got ICMP 3 (Destination Unreachable)\n'
UNREACH6 = 'ping6: warning: got ICMP 1 (Destination Unreachable)\n'


def responder(mode, family):
    """The peer answers through icmp_responder.py in MODE, its kernel not at all."""
    return PEER + '''
        nsenter --net=/proc/$(cat /mnt/peer)/ns/net sysctl -qw net.ipv4.icmp_echo_ignore_all=1
        nsenter --net=/proc/$(cat /mnt/peer)/ns/net sysctl -qw net.ipv6.icmp.echo_ignore_all=1
        nsenter --net=/proc/$(cat /mnt/peer)/ns/net /usr/bin/python3 %s /mnt/ready %s %s >/dev/null 2>&1 </dev/null &
        until [ -e /mnt/ready ]; do sleep 0.01; done
    ''' % (os.path.join(HERE, 'icmp_responder.py'), mode, family)


@pytest.mark.parametrize('family,mode,args,out,err', [
    ('4', 'dup', ['ping'], dup_run(V4), ''),
    ('4', 'wrongid', ['ping'], clean_run(V4), ''),
    ('4', 'short', ['ping'], clean_run(V4), ''),
    ('4', 'truncated', ['ping'], clean_run(V4), ''),
    ('4', 'request', ['ping'], clean_run(V4), ''),
    ('4', 'unreach', ['ping'], clean_run(V4), UNREACH4 * 2),
    ('6', 'dup', ['ping6'], dup_run(V6), ''),
    ('6', 'wrongid', ['ping6'], clean_run(V6), ''),
    ('6', 'short', ['ping6'], clean_run(V6), ''),
    ('6', 'truncated', ['ping6'], clean_run(V6), ''),
    ('6', 'request', ['ping6', '-v'], clean_run(V6), ''),
    # The type filter lets only echo replies through, unless -v.
    ('6', 'unreach', ['ping6'], clean_run(V6), ''),
    ('6', 'unreach', ['ping6', '-v'], clean_run(V6), UNREACH6 * 2),
    ('6', 'dup', ['ping', '-6', '-v'], dup_run(V6), ''),
])
def test_odd_replies(family, mode, args, out, err):
    r, = run_in_netns([A(args[0], *args[1:], '-w', '2', V6 if family == '6' else V4)],
                      setup=responder(mode, family))
    assert r.rc == 0, r
    assert re.fullmatch(out, r.out), r
    assert r.err == err, r


@pytest.mark.parametrize('applet,addr', [('ping', V4), ('ping6', V6)])
def test_partial_loss(applet, addr):
    # -c 3 without a deadline: three requests, the second unanswered, then the
    # wait after the last one; some replies came, so the status is 0.
    r, = run_in_netns([A(applet, '-c', '3', addr)], setup=responder('skip1', '6' if applet == 'ping6' else '4'))
    a = re.escape(addr)
    assert (r.rc, r.err) == (0, ''), r
    assert re.fullmatch('PING %s \\(%s\\): 56 data bytes\n' % (a, a) + REPLY.format(addr=a, seq=0) + '\n'
                        + REPLY.format(addr=a, seq=2) + '\n' + stats(addr, 3, 2, 33), r.out), r


def test_source_and_interface():
    setup = PEER + '''
        ip -6 addr add fe80::1/64 dev v0 nodad
        nsenter --net=/proc/$(cat /mnt/peer)/ns/net ip -6 addr add fe80::2/64 dev v1 nodad
    '''
    rs = run_in_netns([
        A('ping', '-c', '1', '-I', '127.0.0.1', '127.0.0.1'),
        A('ping', '-c', '1', '-I', 'lo', '127.0.0.1'),
        A('ping', '-c', '1', '-I', 'v0', '192.0.2.2'),
        A('ping', '-c', '1', '-I', '::1', '127.0.0.1'),      # other family: dropped
        A('ping6', '-c', '1', '-I', 'v0', 'fe80::2'),         # the scope comes from -I
        A('ping6', '-c', '1', '-I', '2001:db8::1', '2001:db8::2'),
        A('ping', '-c', '1', '-I', 'nosuch0', '127.0.0.1'),
        A('ping', '-c', '1', '-W', '1', '-I', 'lo', '192.0.2.2'),
    ], setup=setup)
    assert [r.rc for r in rs] == [0, 0, 0, 0, 0, 0, 1, 1], rs
    assert rs[0].out.startswith('PING 127.0.0.1 (127.0.0.1) from 127.0.0.1: 56 data bytes\n')
    assert rs[1].out.startswith('PING 127.0.0.1 (127.0.0.1): 56 data bytes\n64 bytes from 127.0.0.1')
    assert '64 bytes from 192.0.2.2: seq=0' in rs[2].out
    assert rs[3].out.startswith('PING 127.0.0.1 (127.0.0.1): 56 data bytes\n64 bytes from')
    assert re.match(r'PING fe80::2 \(fe80::2\): 56 data bytes\n64 bytes from fe80::2: seq=0 ttl=64 time=', rs[4].out)
    assert rs[5].out.startswith('PING 2001:db8::2 (2001:db8::2) from 2001:db8::1: 56 data bytes\n64 bytes from')
    assert (rs[6].out, rs[6].err) == ('', "ping: bad address 'nosuch0'\n")
    # Bound to lo, nothing reaches the veth's far end.
    assert '1 packets transmitted, 0 packets received, 100% packet loss' in rs[7].out


@pytest.mark.parametrize('args,err', [
    (['-q', '-v', '127.0.0.1'], 'usage'),
    (['-v', '-q', '127.0.0.1'], 'usage'),
    ([], 'usage'),
    (['127.0.0.1', '127.0.0.2'], 'usage'),
    (['-c', 'x', '127.0.0.1'], "ping: invalid number 'x'\n"),
    (['-w', '-1', '127.0.0.1'], "ping: invalid number '-1'\n"),
    (['-s', '65536', '127.0.0.1'], 'ping: number 65536 is not in 0..65535 range\n'),
    (['-s', '65535', '127.0.0.1'], 'ping: sendto: ' + errtext(errno.EMSGSIZE) + '\n'),
    (['-c', '1', 'nosuch.test'], "ping: bad address 'nosuch.test'\n"),
    (['-c', '1', '-4', '::1'], "ping: bad address '::1'\n"),
    (['-c', '1', '-I', '300.1.1.1', '127.0.0.1'], "ping: bad address '300.1.1.1'\n"),
    (['-c', '1', '-I', 'lo' + 'x' * 14, '127.0.0.1'], "ping: bad address 'lo%s'\n" % ('x' * 14)),
])
def test_errors(args, err):
    r, = run_in_netns([A('ping', *args)], hosts='127.0.0.1 localhost\n')
    assert r.rc == 1
    if err == 'usage':
        assert 'Usage: ping [OPTIONS] HOST' in r.err and r.out == ''
    else:
        assert r.err == err


@pytest.fixture
def suid_copy(tmp_path_factory):
    """A set-user-ID root copy of the binary that uid 65534 can run."""
    d = tmp_path_factory.mktemp('suid')
    os.chmod(d, 0o755)
    parent = d
    while str(parent) not in ('/', '/tmp'):
        parent = parent.parent
        os.chmod(parent, os.stat(parent).st_mode | 0o111)
    binary = os.path.realpath(os.path.join(BINDIR, 'ping'))
    shutil.copy(binary, d / 'varnelt')
    os.chmod(d / 'varnelt', 0o4755)
    for name in ('ping', 'ping6', 'ifconfig'):
        os.symlink('varnelt', d / name)
    return str(d)


def test_unprivileged(suid_copy):
    drop = ' '.join(UNPRIVILEGED)
    rs = run_in_netns([
        SH(drop + ' "$V/ping" -c 1 127.0.0.1'),
        SH(drop + ' "$V/ping6" -c 1 ::1'),
        SH(drop + ' %s/ping -c 1 127.0.0.1' % suid_copy),
        SH(drop + ' %s/ping6 -c 1 ::1' % suid_copy),
        # The identity is all the caller's once the socket exists.
        SH(drop + ' %s/ping -c 2 127.0.0.1 >/dev/null & sleep 0.5; grep "^Uid:" /proc/$!/status; wait' % suid_copy),
        # Names are resolved with the caller's rights: root's private hosts file stays closed.
        SH(drop + ' %s/ping -c 1 secret.test' % suid_copy),
        A('ping', '-c', '1', 'secret.test'),
        # Other applets give the set-user-ID identity up at once.
        SH(drop + ' %s/ifconfig lo mtu 1400' % suid_copy),
    ], hosts='127.0.0.1 localhost secret.test\n', hosts_mode=0o600)
    assert (rs[0].rc, rs[0].err) == (1, 'ping: permission denied. (are you root?)\n')
    assert rs[0].out == 'PING 127.0.0.1 (127.0.0.1): 56 data bytes\n'
    assert (rs[1].rc, rs[1].err) == (1, 'ping6: permission denied. (are you root?)\n')
    for r, addr in ((rs[2], '127.0.0.1'), (rs[3], '::1')):
        assert (r.rc, r.err) == (0, ''), r
        assert re.search(REPLY.format(addr=re.escape(addr), seq=0), r.out)
    assert re.fullmatch(r'Uid:\t65534\t65534\t65534\t65534\n', rs[4].out), rs[4]
    assert (rs[5].rc, rs[5].err) == (1, "ping: bad address 'secret.test'\n")
    assert rs[6].rc == 0
    assert (rs[7].rc, rs[7].err) == (1, 'ifconfig: SIOCSIFMTU: ' + errtext(errno.EPERM) + '\n')
