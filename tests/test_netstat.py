"""netstat against sockets of known state opened inside a namespace of the
test's own (sandbox.in_netns), and against kernel tables the test writes itself
(a /proc whose net/ holds them)."""
import errno
import os
import socket
import subprocess
import struct

import pytest

from conftest import TARGET, UNPRIVILEGED, errtext
from net_servers import client
from sandbox import in_netns, ip_commands

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason='needs root for namespaces')

INET_HEADER = 'Proto Recv-Q Send-Q Local Address           Foreign Address         State       '
UNIX_HEADER = 'Proto RefCnt Flags       Type       State         I-Node Path'


def row(proto, local, remote, state, recv=0, send=0, wide=False, owner=None):
    width = 51 if wide else 23
    text = '%s   %6d %6d %-*s %-*s %-12s' % (proto, recv, send, width, local, width, remote, state)
    return text + ('%.20s' % owner if owner is not None else '')


def unix_row(flags, kind, state, inode, path, refs=2, owner=None):
    text = '%-5s %-6d %-11s %-10s %-13s %6d ' % ('unix', refs, flags, kind, state, inode)
    return text + ('%-20s' % owner if owner is not None else '') + path


def sockets_scenario(work):
    """Opens sockets of every kind, then runs netstat with option sets."""
    keep = []
    listener = socket.socket()
    listener.bind(('127.0.0.1', 22))
    listener.listen()
    outgoing = socket.create_connection(('127.0.0.1', 22))
    incoming, _ = listener.accept()
    six = socket.socket(socket.AF_INET6)
    six.bind(('::1', 8080))
    six.listen()
    bound = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    bound.bind(('0.0.0.0', 5353))
    connected = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    connected.bind(('127.0.0.1', 4010))
    connected.connect(('127.0.0.1', 53))
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    stream_path = os.path.join(work, 'stream.sock')
    unix_stream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    unix_stream.bind(stream_path)
    unix_stream.listen()
    dgram_path = os.path.join(work, 'dgram.sock')
    unix_dgram = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    unix_dgram.bind(dgram_path)
    keep += [listener, outgoing, incoming, six, bound, connected, raw, unix_stream, unix_dgram]
    inode = {name: os.fstat(s.fileno()).st_ino for name, s in
             [('listen', listener), ('out', outgoing), ('in', incoming), ('six', six),
              ('bound', bound), ('connected', connected), ('raw', raw),
              ('ustream', unix_stream), ('udgram', unix_dgram)]}
    runs = {}
    for options in ['', '-l', '-a', '-an', '-tn', '-ln', '-unaW', '-wn', '-xa', '-xl', '-anp',
                    '-antp']:
        runs[options] = client('netstat', *([options] if options else []))
    runs['unprivileged'] = client('netstat', '-tnp', prefix=UNPRIVILEGED)
    return {'runs': runs, 'inode': inode, 'out_port': outgoing.getsockname()[1],
            'stream': stream_path, 'dgram': dgram_path,
            'names': {'ssh': socket.getservbyport(22, 'tcp'), 'domain': socket.getservbyport(53, 'udp'),
                      'localhost': socket.gethostbyaddr('127.0.0.1')[0]}}


@pytest.fixture(scope='module')
def sockets(tmp_path_factory):
    work = tmp_path_factory.mktemp('netstat')
    return in_netns(sockets_scenario, str(work))


def section(out, title):
    """The rows under the heading that starts with TITLE."""
    lines = out.split('\n')
    for i, line in enumerate(lines):
        if line.startswith(title):
            rows = []
            for line in lines[i + 2:]:
                if line.startswith('Active ') or not line:
                    break
                rows.append(line)
            return lines[i], lines[i + 1], rows
    return None


def test_numeric_tables(sockets):
    out_port = sockets['out_port']
    r = sockets['runs']['-an']
    assert (r['rc'], r['err']) == (0, ''), r
    title, header, rows = section(r['out'], 'Active Internet')
    assert title == 'Active Internet connections (servers and established)'
    assert header == INET_HEADER
    expected = [
        row('tcp', '127.0.0.1:22', '0.0.0.0:*', 'LISTEN'),
        row('tcp', '127.0.0.1:%d' % out_port, '127.0.0.1:22', 'ESTABLISHED'),
        row('tcp', '127.0.0.1:22', '127.0.0.1:%d' % out_port, 'ESTABLISHED'),
        row('tcp', '::1:8080', ':::*', 'LISTEN'),
        row('udp', '0.0.0.0:5353', '0.0.0.0:*', ''),
        row('udp', '127.0.0.1:4010', '127.0.0.1:53', 'ESTABLISHED'),
        row('raw', '0.0.0.0:1', '0.0.0.0:*', '7'),
    ]
    assert sorted(rows) == sorted(expected)
    title, header, rows = section(r['out'], 'Active UNIX')
    assert (title, header) == ('Active UNIX domain sockets (servers and established)', UNIX_HEADER)
    inode = sockets['inode']
    assert unix_row('[ ACC ]', 'STREAM', 'LISTENING', inode['ustream'], sockets['stream']) in rows
    assert unix_row('[ ]', 'DGRAM', '', inode['udgram'], sockets['dgram'], refs=2) in rows


def test_selection(sockets):
    runs = sockets['runs']
    out_port = sockets['out_port']
    # Only listening ones with -l, only the others without; -t alone: no UNIX part.
    title, _, rows = section(runs['-ln']['out'], 'Active Internet')
    assert title == 'Active Internet connections (only servers)'
    assert all('ESTABLISHED' not in r for r in rows) and len(rows) == 4
    title, _, rows = section(runs['-tn']['out'], 'Active Internet')
    assert title == 'Active Internet connections (w/o servers)'
    assert sorted(rows) == sorted([
        row('tcp', '127.0.0.1:%d' % out_port, '127.0.0.1:22', 'ESTABLISHED'),
        row('tcp', '127.0.0.1:22', '127.0.0.1:%d' % out_port, 'ESTABLISHED')])
    assert 'UNIX' not in runs['-tn']['out']
    _, header, rows = section(runs['-unaW']['out'], 'Active Internet')
    assert header == 'Proto Recv-Q Send-Q %-51s %-51s State       ' % ('Local Address', 'Foreign Address')
    assert sorted(rows) == sorted([row('udp', '0.0.0.0:5353', '0.0.0.0:*', '', wide=True),
                                   row('udp', '127.0.0.1:4010', '127.0.0.1:53', 'ESTABLISHED', wide=True)])
    _, _, rows = section(runs['-wn']['out'], 'Active Internet')
    assert rows == []                       # the raw socket is not connected
    assert runs['-xa']['out'].startswith('Active UNIX domain sockets (servers and established)\n')
    _, _, rows = section(runs['-xl']['out'], 'Active UNIX')
    assert rows and all('LISTENING' in r for r in rows)


def test_names(sockets):
    names = sockets['names']
    out = sockets['runs']['-l']['out']
    _, _, rows = section(out, 'Active Internet')
    assert row('tcp', '%s:%s' % (names['localhost'], names['ssh']), '0.0.0.0:*', 'LISTEN') in rows
    out = sockets['runs']['']['out']
    _, _, rows = section(out, 'Active Internet')
    local = '%s:4010' % names['localhost']
    assert row('udp', local, '%s:%s' % (names['localhost'], names['domain']), 'ESTABLISHED') in rows


def test_program_column(sockets):
    r = sockets['runs']['-antp']
    _, header, rows = section(r['out'], 'Active Internet')
    assert header == INET_HEADER + 'PID/Program name    '
    assert row('tcp', '127.0.0.1:22', '0.0.0.0:*', 'LISTEN', owner='1/python3') in rows
    _, header, rows = section(sockets['runs']['-anp']['out'], 'Active UNIX')
    assert header == 'Proto RefCnt Flags       Type       State         I-Node PID/Program name    Path'
    inode = sockets['inode']
    assert unix_row('[ ACC ]', 'STREAM', 'LISTENING', inode['ustream'], sockets['stream'],
                    owner='1/python3') in rows
    # An inode no process holds (netstat's own?) shows "-"; without access to
    # others' descriptors every row does, after a warning.
    r = sockets['runs']['unprivileged']
    assert r['rc'] == 0 and r['err'] == "netstat: can't scan /proc - are you root?\n"
    _, _, rows = section(r['out'], 'Active Internet')
    assert rows and all(x.endswith('-') for x in rows)


# Kernel tables written by the test: the address words are in the
# target's byte order, as its kernel would print them.
def word(four):
    return '%08X' % struct.unpack('<I' if TARGET['byte_order'] == 'little' else '>I', four)[0]


def v4(ip, port):
    return '%s:%04X' % (word(socket.inet_aton(ip)), port)


def v6(ip, port):
    raw = socket.inet_pton(socket.AF_INET6, ip)
    return '%s:%04X' % (''.join(word(raw[i:i + 4]) for i in range(0, 16, 4)), port)


def inet_line(n, local, remote, state, tx=0, rx=0, inode=100):
    return ('%4d: %s %s %02X %08X:%08X 00:00000000 00000000     0        0 %d 1 0000000000000000 '
            '100 0 0 10 0\n' % (n, local, remote, state, tx, rx, inode))


TCP_HEAD = '  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n'
UNIX_HEAD = 'Num       RefCount Protocol Flags    Type St Inode Path\n'


def fake_proc_scenario(work, tables, runs, processes=None):
    """Runs netstat with /proc/net holding TABLES (name: text, None: missing),
    and beside the real processes PROCESSES (pid: (cmdline, {fd: link target}))."""
    real, fake = os.path.join(work, 'real'), os.path.join(work, 'fake')
    os.mkdir(real)
    os.mkdir(fake)
    subprocess.run(['mount', '-t', 'proc', 'proc', real], check=True)
    for name in os.listdir(real):
        if name != 'net':
            os.symlink(os.path.join(real, name), os.path.join(fake, name))
    os.mkdir(os.path.join(fake, 'net'))
    for name in ('tcp', 'tcp6', 'udp', 'udp6', 'raw', 'raw6', 'unix'):
        text = tables.get(name, TCP_HEAD if name != 'unix' else UNIX_HEAD)
        if text is not None:
            with open(os.path.join(fake, 'net', name), 'wb') as f:
                f.write(text.encode('latin-1'))
    for pid, (cmdline, links) in (processes or {}).items():
        os.makedirs(os.path.join(fake, pid, 'fd'))
        with open(os.path.join(fake, pid, 'cmdline'), 'wb') as f:
            f.write(cmdline.encode('latin-1'))
        for fd, target in links.items():
            os.symlink(target, os.path.join(fake, pid, 'fd', fd))
    subprocess.run(['mount', '--bind', fake, '/proc'], check=True)
    return [client('netstat', *args) for args in runs]


def test_kernel_text_states_and_addresses(tmp_path):
    tcp = TCP_HEAD + ''.join(
        inet_line(n, v4('10.1.2.3', 1000 + n), v4('10.9.8.7', 80), n, tx=n, rx=2 * n)
        for n in range(1, 13))
    tcp += inet_line(13, v4('10.1.2.3', 7), v4('0.0.0.0', 0), 0)
    tcp6 = TCP_HEAD + inet_line(0, v6('2001:db8::1', 443), v6('2001:db8::ff:2', 50000), 1)
    udp = TCP_HEAD + inet_line(0, v4('0.0.0.0', 68), v4('0.0.0.0', 0), 7) \
        + inet_line(1, v4('10.0.0.1', 68), v4('10.0.0.2', 67), 1) \
        + inet_line(2, v4('10.0.0.1', 69), v4('10.0.0.3', 67), 4)
    udp6 = TCP_HEAD + inet_line(0, v6('fe80::1', 546), v6('::', 0), 7)
    raw = TCP_HEAD + inet_line(0, v4('0.0.0.0', 1), v4('10.0.0.9', 0), 7)
    r, = in_netns(fake_proc_scenario, str(tmp_path),
                  {'tcp': tcp, 'tcp6': tcp6, 'udp': udp, 'udp6': udp6, 'raw': raw},
                  [['-an']])
    assert (r['rc'], r['err']) == (0, ''), r
    _, _, rows = section(r['out'], 'Active Internet')
    names = ['ESTABLISHED', 'SYN_SENT', 'SYN_RECV', 'FIN_WAIT1', 'FIN_WAIT2', 'TIME_WAIT',
             'CLOSE', 'CLOSE_WAIT', 'LAST_ACK', 'LISTEN', 'CLOSING', 'UNKNOWN']
    expected = [row('tcp', '10.1.2.3:%d' % (1000 + n), '10.9.8.7:80', names[n - 1], recv=2 * n, send=n)
                for n in range(1, 13)]
    expected += [row('tcp', '10.1.2.3:7', '0.0.0.0:*', ''),
                 row('tcp', '2001:db8::1:443', '2001:db8::ff:2:50000', 'ESTABLISHED'),
                 row('udp', '0.0.0.0:68', '0.0.0.0:*', ''),
                 row('udp', '10.0.0.1:68', '10.0.0.2:67', 'ESTABLISHED'),
                 row('udp', '10.0.0.1:69', '10.0.0.3:67', 'UNKNOWN'),
                 row('udp', 'fe80::1:546', ':::*', ''),
                 row('raw', '0.0.0.0:1', '10.0.0.9:*', '7')]
    assert rows == expected


def test_kernel_text_unix_and_bad_lines(tmp_path):
    unix = UNIX_HEAD + ''.join([
        '0000000000000000: 00000002 00000000 00010000 0001 01 11 /run/listen\n',
        '0000000000000000: 00000003 00000000 00000000 0001 03 12 /run/a\x01b\x7fc\x9bd\n',
        '0000000000000000: 00000002 00000000 00060000 0002 01 13 /run/new\n',
        'line\n',                               # the rest of a path with a line feed
        '0000000000000000: 00000002 00000001 00000000 0005 04 14\n',
        '0000000000000000: 00000002 00000000 00000000 0009 00 15 @abstract\n',
        '0000000000000000: 00000002 00000000 00000000 0003 02 16\n',
        '0000000000000000: 00000002 00000000 00000000 0004 07 17\n',
    ])
    tcp = TCP_HEAD + 'garbage\n' + inet_line(1, '0100007:0016', v4('0.0.0.0', 0), 10) \
        + inet_line(2, v4('10.0.0.1', 99999), v4('0.0.0.0', 0), 10) \
        + inet_line(3, v4('10.0.0.1', 22), v4('0.0.0.0', 0), 10)
    tcp = tcp.replace(v4('10.0.0.1', 99999), word(socket.inet_aton('10.0.0.1')) + ':1869F')
    tcp = tcp.replace('0100007:0016', '010000700000000000000000:0016')
    results = in_netns(fake_proc_scenario, str(tmp_path),
                       {'unix': unix, 'tcp': tcp, 'tcp6': None},
                       [['-xa'], ['-x'], ['-tln'], ['-xap']])
    everything, connected, listening, programs = results
    _, _, rows = section(everything['out'], 'Active UNIX')
    assert rows == [
        unix_row('[ ACC ]', 'STREAM', 'LISTENING', 11, '/run/listen'),
        unix_row('[ ]', 'STREAM', 'CONNECTED', 12, '/run/a^Ab^?c^{d', refs=3),
        unix_row('[ W N ]', 'DGRAM', '', 13, '/run/new'),
        '%-5s %-6d %-11s %-10s %-13s %6d ' % ('??', 2, '[ ]', 'SEQPACKET', 'DISCONNECTING', 14),
        unix_row('[ ]', 'UNKNOWN', 'FREE', 15, '@abstract'),
        unix_row('[ ]', 'RAW', 'CONNECTING', 16, ''),
        unix_row('[ ]', 'RDM', 'UNKNOWN', 17, ''),
    ]
    assert everything['err'] == 'netstat: /proc/net/unix: bogus data on line 5\n'
    _, _, rows = section(connected['out'], 'Active UNIX')
    assert len(rows) == 6 and 'LISTENING' not in ''.join(rows)
    assert listening['rc'] == 0
    assert listening['err'] == ''.join([
        'netstat: /proc/net/tcp: bogus data on line 2\n',
        'netstat: /proc/net/tcp: bogus data on line 3\n',
        'netstat: /proc/net/tcp: bogus data on line 4\n',
        'netstat: /proc/net/tcp6: %s\n' % errtext(errno.ENOENT)])
    _, _, rows = section(listening['out'], 'Active Internet')
    assert rows == [row('tcp', '10.0.0.1:22', '0.0.0.0:*', 'LISTEN')]
    _, header, rows = section(programs['out'], 'Active UNIX')
    assert rows[0] == unix_row('[ ACC ]', 'STREAM', 'LISTENING', 11, '/run/listen', owner='-')


def test_owners_from_descriptor_links(tmp_path):
    # Socket inodes are unsigned and may pass 2^31; both link forms count,
    # a negative number or another target does not.
    tcp = TCP_HEAD + ''.join(
        inet_line(n, v4('10.0.0.1', 20 + n), v4('0.0.0.0', 0), 10, inode=inode)
        for n, inode in enumerate([3000000000, 4000000001, 7, 8]))
    processes = {'4000000': ('/opt/bin/daemon\0-x\0', {
        '3': 'socket:[3000000000]', '4': '[0000]:4000000001', '5': 'socket:[-7]',
        '6': 'socket:[8x]', '7': '/dev/null'})}
    r, = in_netns(fake_proc_scenario, str(tmp_path), {'tcp': tcp, 'tcp6': TCP_HEAD},
                  [['-tlnp']], processes)
    assert (r['rc'], r['err']) == (0, ''), r
    _, _, rows = section(r['out'], 'Active Internet')
    assert rows == [row('tcp', '10.0.0.1:%d' % (20 + n), '0.0.0.0:*', 'LISTEN', owner=owner)
                    for n, owner in enumerate(['4000000/daemon', '4000000/daemon', '-', '-'])]


def test_usage(run):
    r = run('netstat', '-z')
    assert r.rc == 1 and 'Usage: netstat' in r.err


def routes_scenario():
    ip_commands('link add v0 type veth peer name v1', 'addr add 192.0.2.1/24 dev v0',
                'link set v0 up', 'route add 198.51.100.0/24 via 192.0.2.254 metric 5')
    return [client('netstat', *args) for args in (['-r'], ['-rn'], ['-re'], ['-ren'])]


def test_routing_table():
    plain, numeric, extended, both = in_netns(routes_scenario)
    head = 'Kernel IP routing table\nDestination     Gateway         Genmask         Flags '
    mss = head + '  MSS Window  irtt Iface\n'
    metric = head + 'Metric Ref    Use Iface\n'
    assert plain == {'rc': 0, 'err': '', 'out': mss +
                     '192.0.2.0       *               255.255.255.0   U         0 0          0 v0\n'
                     '198.51.100.0    192.0.2.254     255.255.255.0   UG        0 0          0 v0\n'}
    assert numeric['out'] == plain['out'].replace('*              ', '0.0.0.0        ')
    assert extended == {'rc': 0, 'err': '', 'out': metric +
                        '192.0.2.0       *               255.255.255.0   U     0      0        0 v0\n'
                        '198.51.100.0    192.0.2.254     255.255.255.0   UG    5      0        0 v0\n'}
    assert both['out'] == extended['out'].replace('*              ', '0.0.0.0        ')
