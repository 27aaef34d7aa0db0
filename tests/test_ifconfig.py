"""ifconfig and the interface listing, inside network namespaces of the
tests' own: the layout, the merge of /proc/net/dev with the kernel's list,
every keyword checked against the kernel's view through ip(8), and the
messages."""
import errno
import re

import pytest

from conftest import errtext, root_only
from net_fixtures import A, PEER, SH, run_in_netns

pytestmark = root_only

LO_BLOCK = (
    'lo        Link encap:Local Loopback  \n'
    '          inet addr:127.0.0.1  Mask:255.0.0.0\n'
    '          inet6 addr: ::1/128 Scope:Host\n'
    '          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n'
    '          RX packets:0 errors:0 dropped:0 overruns:0 frame:0\n'
    '          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0\n'
    '          collisions:0 txqueuelen:1000 \n'
    '          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)\n'
    '\n')

DEV_HEADER = ('Inter-|   Receive                                                |  Transmit\n'
              ' face |bytes    packets errs drop fifo frame compressed multicast|'
              'bytes    packets errs drop fifo colls carrier compressed\n')


def block_of(out, name):
    """The lines of interface NAME's block in a listing."""
    for block in out.split('\n\n'):
        if block.startswith(name + ' '):
            return block + '\n\n'
    return None


def test_listing_layout():
    setup = PEER + '''
        ip link add dn0 type veth peer name dn1
        ip link set v0 mtu 1400
        ip link set v0 txqueuelen 77
        ip addr add 192.0.2.1/24 broadcast 192.0.2.255 dev v0 2>/dev/null || true
        ip addr del 192.0.2.1/24 dev v0
        ip addr add 192.0.2.1/24 broadcast 192.0.2.255 dev v0
    '''
    r_all, r_up, r_lo, r_down, r_v0, r_none, r_long = run_in_netns(
        [A('ifconfig', '-a'), A('ifconfig'), A('ifconfig', 'lo'), A('ifconfig', 'dn0'),
         A('ifconfig', 'v0'), A('ifconfig', 'nosuch0'), A('ifconfig', 'lo' + 'x' * 14)],
        setup=setup)
    assert (r_all.rc, r_all.err) == (0, '')
    # Sorted by name; down ones only with -a.
    names = [b.split()[0] for b in r_all.out.split('\n\n') if b]
    assert names == ['dn0', 'dn1', 'lo', 'v0']
    assert [b.split()[0] for b in r_up.out.split('\n\n') if b] == ['lo', 'v0']
    assert block_of(r_all.out, 'lo') == LO_BLOCK
    assert (r_lo.rc, r_lo.out, r_lo.err) == (0, LO_BLOCK, '')
    # A down interface is shown when it is named; no address, no addr line.
    assert r_down.rc == 0
    lines = r_down.out.split('\n')
    assert re.fullmatch(r'dn0       Link encap:Ethernet  HWaddr ([0-9A-F]{2}:){5}[0-9A-F]{2}  ',
                        lines[0])
    assert lines[1] == '          BROADCAST MULTICAST  MTU:1500  Metric:1'
    v0 = r_v0.out.split('\n')
    assert v0[1] == '          inet addr:192.0.2.1  Bcast:192.0.2.255  Mask:255.255.255.0'
    inet6 = sorted(v0[2:4])
    assert inet6[0] == '          inet6 addr: 2001:db8::1/64 Scope:Global'
    assert re.fullmatch(r'          inet6 addr: fe80::[0-9a-f:]+/64 Scope:Link', inet6[1])
    assert v0[4] == '          UP BROADCAST RUNNING MULTICAST  MTU:1400  Metric:1'
    assert re.fullmatch(r'          collisions:0 txqueuelen:77 ', v0[7])
    assert re.fullmatch(r'          RX bytes:\d+ \(\d+\.\d (Ki)?B\)  TX bytes:\d+ \(\d+\.\d (Ki)?B\)',
                        v0[8])
    assert v0[9:] == ['', '']
    assert (r_none.rc, r_none.out) == (1, '')
    assert r_none.err == 'ifconfig: nosuch0: error fetching interface information: Device not found\n'
    # The kernel would cut a long name to one of another interface: refused.
    assert (r_long.rc, r_long.out) == (1, '')
    assert 'error fetching interface information: Device not found' in r_long.err


@pytest.mark.parametrize('dev,expect', [
    # /proc/net/dev with every column: byte counts, the rounding of the units.
    (DEV_HEADER + '    lo: 1023 2 3 4 5 6 7 8 1024 9 10 11 12 13 14 15\n',
     ['          RX packets:2 errors:3 dropped:4 overruns:5 frame:6',
      '          TX packets:9 errors:10 dropped:11 overruns:12 carrier:14',
      '          collisions:13 txqueuelen:1000 ',
      '          RX bytes:1023 (1023.0 B)  TX bytes:1024 (1.0 KiB)']),
    (DEV_HEADER + '    lo: 1536 0 0 0 0 0 0 0 2047 0 0 0 0 0 0 0\n',
     ['          RX packets:0 errors:0 dropped:0 overruns:0 frame:0',
      '          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0',
      '          collisions:0 txqueuelen:1000 ',
      '          RX bytes:1536 (1.5 KiB)  TX bytes:2047 (1.9 KiB)']),
    (DEV_HEADER + '    lo: 5368709120 0 0 0 0 0 0 0 1099511627776 0 0 0 0 0 0 0\n',
     ['          RX packets:0 errors:0 dropped:0 overruns:0 frame:0',
      '          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0',
      '          collisions:0 txqueuelen:1000 ',
      '          RX bytes:5368709120 (5.0 GiB)  TX bytes:1099511627776 (1.0 TiB)']),
    # Without the compressed columns (version 1), and without bytes (version 0).
    ('h\n face |bytes packets errs drop fifo frame|bytes packets errs drop fifo colls carrier\n'
     '    lo: 100 2 3 4 5 6 200 9 10 11 12 13 14\n',
     ['          RX packets:2 errors:3 dropped:4 overruns:5 frame:6',
      '          TX packets:9 errors:10 dropped:11 overruns:12 carrier:14',
      '          collisions:13 txqueuelen:1000 ',
      '          RX bytes:100 (100.0 B)  TX bytes:200 (200.0 B)']),
    ('h\n face |packets errs drop fifo frame|packets errs drop fifo colls carrier\n'
     '    lo: 2 3 4 5 6 9 10 11 12 13 14\n',
     ['          RX packets:2 errors:3 dropped:4 overruns:5 frame:6',
      '          TX packets:9 errors:10 dropped:11 overruns:12 carrier:14',
      '          collisions:13 txqueuelen:1000 ',
      '          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)']),
    # A line without "name:" is skipped, not an interface with an empty name.
    (DEV_HEADER + 'garbage line without colon\n    lo: 1 2 3\n',
     ['          RX packets:2 errors:3 dropped:0 overruns:0 frame:0',
      '          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0',
      '          collisions:0 txqueuelen:1000 ',
      '          RX bytes:1 (1.0 B)  TX bytes:0 (0.0 B)']),
])
def test_statistics_versions(dev, expect):
    r_all, r_lo = run_in_netns([A('ifconfig'), A('ifconfig', 'lo')], proc_net={'dev': dev})
    for r in (r_all, r_lo):
        assert (r.rc, r.err) == (0, '')
        assert r.out.split('\n')[4:8] == expect


def test_proc_net_dev_names_unknown_interface():
    # A name the kernel does not know stops the whole listing with status 1.
    dev = DEV_HEADER + '    lo: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n  zz9: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n'
    r, = run_in_netns([A('ifconfig')], proc_net={'dev': dev})
    assert r.rc == 1
    assert r.out == LO_BLOCK
    assert r.err == 'ifconfig: zz9: error fetching interface information: Device not found\n'


def test_without_proc_net_dev():
    # The kernel's configuration list still names the interfaces with an
    # IPv4 address; their blocks have no counters.
    r, = run_in_netns([A('ifconfig')], proc_net={'dev': None})
    assert r.rc == 0
    assert r.err == 'ifconfig: /proc/net/dev: ' + errtext(errno.ENOENT) + '\n'
    assert r.out == LO_BLOCK[:LO_BLOCK.index('          RX packets')] + '\n'


def test_proc_net_dev_without_lines():
    # A record without /proc/net/dev statistics prints no counter lines.
    r, = run_in_netns([A('ifconfig', 'lo')], proc_net={'dev': 'only one header\n'})
    assert (r.rc, r.err) == (0, '')
    assert r.out == LO_BLOCK.replace(LO_BLOCK[LO_BLOCK.index('          RX packets'):], '\n')


def ip(cmd):
    return SH(cmd)


FLAGS = 'cat /sys/class/net/v0/flags'
CHANGE_CASES = [
    # ifconfig arguments after "v0", then what `ip` must show (a regex)
    (['198.51.100.5'], 'ip -4 -o addr show dev v0',
     r'inet 198\.51\.100\.5/24 brd 198\.51\.100\.255 scope global v0'),
    (['198.51.100.5', 'netmask', '255.255.0.0', 'broadcast', '+'], 'ip -4 -o addr show dev v0',
     r'inet 198\.51\.100\.5/16 brd 198\.51\.255\.255 scope global v0'),
    (['198.51.100.5/26'], 'ip -4 -o addr show dev v0',
     r'inet 198\.51\.100\.5/26 brd 198\.51\.100\.63 scope global v0'),
    (['198.51.100.5/0'], 'ip -4 -o addr show dev v0', r'inet 198\.51\.100\.5/0 '),
    (['198.51.100.5/26', 'broadcast', '198.51.100.1', 'broadcast', '+'],
     'ip -4 -o addr show dev v0', r'inet 198\.51\.100\.5/26 brd 198\.51\.100\.63 scope global v0'),
    (['inet', '198.51.100.5', 'broadcast', '198.51.100.77'], 'ip -4 -o addr show dev v0',
     r'inet 198\.51\.100\.5/24 brd 198\.51\.100\.77 scope global v0'),
    (['198.51.100.5'], FLAGS, '0x1003'),  # RUNNING is the kernel's to set
    (['up', 'down'], FLAGS, '0x1002'),
    (['mtu', '0x5dc'], 'ip -o link show dev v0', r' mtu 1500 '),
    (['mtu', '1280'], 'ip -o link show dev v0', r' mtu 1280 '),
    (['txqueuelen', '010'], 'ip -o link show dev v0', r' qlen 8'),
    (['-arp'], FLAGS, '0x1082'),
    (['-arp', 'arp'], FLAGS, '0x1002'),
    (['promisc', 'allmulti'], FLAGS, '0x1302'),
    (['promisc', '-promisc', '-allmulti'], FLAGS, '0x1002'),
    (['-multicast', 'dynamic'], FLAGS, '0x8002'),
    (['dynamic', '-dynamic', 'multicast'], FLAGS, '0x1002'),
    (['-trailers', 'trailers'], FLAGS, '0x1002'),
    (['-trailers'], FLAGS, '0x1022'),
    (['hw', 'ether', '001122334455'], 'ip -o link show dev v0', r'link/ether 00:11:22:33:44:55 '),
    (['hw', 'eth', '0:1:2:3:4:5'], 'ip -o link show dev v0', r'link/ether 00:01:02:03:04:05 '),
    (['hw', 'ether', 'aA:bB:c:D:e:F'], 'ip -o link show dev v0', r'link/ether aa:bb:0c:0d:0e:0f '),
    # IPv6: the address with its prefix, the interface's flags left alone.
    (['add', '2001:db8:5::7/64'], 'ip -6 -o addr show dev v0; ' + FLAGS,
     r'inet6 2001:db8:5::7/64 scope global tentative[\s\S]*0x1002'),
    (['2001:db8:5::7/64'], 'ip -6 -o addr show dev v0',
     r'inet6 2001:db8:5::7/64 scope global'),
    (['198.51.100.5', 'pointopoint', '198.51.100.9'], 'ip -4 -o addr show dev v0',
     r'inet 198\.51\.100\.5 peer 198\.51\.100\.9/24'),
    (['198.51.100.5', 'dstaddr', '198.51.100.9'], 'ip -4 -o addr show dev v0',
     r'inet 198\.51\.100\.5 peer 198\.51\.100\.9/24'),
]


@pytest.mark.parametrize('args,check,pattern', CHANGE_CASES)
def test_changes(args, check, pattern):
    setup = 'ip link add v0 type veth peer name v1'
    r, shown = run_in_netns([A('ifconfig', 'v0', *args), SH(check)], setup=setup)
    assert (r.rc, r.out, r.err) == (0, '', '')
    assert re.search(pattern, shown.out), shown.out


# Requests whose effect the kernel does not keep for a veth (BROADCAST and
# POINTOPOINT are the driver's) or that change nothing: checked as issued.
# Each row: arguments after "v0", then the setting requests in order.
B_M = 'IFF_BROADCAST|IFF_MULTICAST'
REQUEST_CASES = [
    (['-broadcast'], ['SIOCSIFFLAGS ifr_flags=IFF_MULTICAST']),
    (['broadcast', '198.51.100.200'],
     ['SIOCSIFBRDADDR 198.51.100.200', 'SIOCSIFFLAGS ifr_flags=' + B_M]),
    (['pointopoint', '198.51.100.9'],
     ['SIOCSIFDSTADDR 198.51.100.9', 'SIOCSIFFLAGS ifr_flags=IFF_BROADCAST|IFF_POINTOPOINT|IFF_MULTICAST']),
    (['-pointopoint'], ['SIOCSIFFLAGS ifr_flags=' + B_M]),
    (['dstaddr', '198.51.100.9'], ['SIOCSIFDSTADDR 198.51.100.9']),
    (['netmask', '255.255.0.0'], ['SIOCSIFNETMASK 255.255.0.0']),
    # add without an address is its flag step alone, with no flag to set.
    (['add'], ['SIOCSIFFLAGS ifr_flags=' + B_M]),
    (['add', '198.51.100.7'], ['SIOCSIFADDR 198.51.100.7', 'SIOCSIFFLAGS ifr_flags=' + B_M]),
    (['198.51.100.7'],
     ['SIOCSIFADDR 198.51.100.7', 'SIOCSIFFLAGS ifr_flags=IFF_UP|IFF_BROADCAST|IFF_RUNNING|IFF_MULTICAST']),
    (['default'], ['SIOCSIFADDR 0.0.0.0', 'SIOCSIFFLAGS ifr_flags=IFF_UP|IFF_BROADCAST|IFF_RUNNING|IFF_MULTICAST']),
    (['198.51.100.7/25'],
     ['SIOCSIFADDR 198.51.100.7', 'SIOCSIFNETMASK 255.255.255.128',
      'SIOCSIFFLAGS ifr_flags=IFF_UP|IFF_BROADCAST|IFF_RUNNING|IFF_MULTICAST']),
    (['down', 'up'], ['SIOCSIFFLAGS ifr_flags=' + B_M,
                      'SIOCSIFFLAGS ifr_flags=IFF_UP|IFF_BROADCAST|IFF_RUNNING|IFF_MULTICAST']),
]


def setting_requests(trace):
    """The SIOCS* requests of an strace log, as "NAME value"."""
    out = []
    for m in re.finditer(r'ioctl\(\d+, (SIOCS\w+), \{ifr_name="v0", (\w+)=(.*?)\}\) = ', trace):
        name, field, value = m.groups()
        addr = re.search(r'inet_addr\("([\d.]+)"\)', value)
        out.append('%s %s' % (name, addr.group(1) if addr else '%s=%s' % (field, value)))
    return out


@pytest.mark.parametrize('args,requests', REQUEST_CASES)
def test_requests_issued(args, requests):
    r, = run_in_netns([SH('strace -qq -e trace=ioctl -o /mnt/trace "$V/ifconfig" v0 %s && cat /mnt/trace'
                          % ' '.join(args))],
                      setup='mount -t tmpfs t /mnt; ip link add v0 type veth peer name v1; '
                            'ip addr add 198.51.100.4/24 dev v0')
    assert r.rc == 0, r
    assert setting_requests(r.out) == requests, r.out


def test_address_removal_and_aliases():
    setup = '''ip link add v0 type veth peer name v1
               ip -6 addr add 2001:db8:5::7/64 dev v0 nodad'''
    rs = run_in_netns([
        A('ifconfig', 'v0', 'del', '2001:db8:5::7/64'),
        SH('ip -6 -o addr show dev v0 | grep -c 2001:db8 || true'),
        # An alias whose name ends in '-' gets its address without coming up.
        SH('strace -qq -f -e trace=ioctl "$V/ifconfig" v0:1- 198.51.100.8 2>&1 | grep -c IFFLAGS'),
        SH('ip -4 -o addr show dev v0'),
        SH('strace -qq -f -e trace=ioctl "$V/ifconfig" v0:2 198.51.100.9 2>&1 | grep -c IFFLAGS'),
        SH('ip -4 -o addr show dev v0'),
        A('ifconfig', '-a'),
    ], setup=setup)
    assert [r.rc for r in rs] == [0, 0, 1, 0, 0, 0, 0]
    assert rs[1].out == '0\n'
    assert (rs[2].out, rs[4].out) == ('0\n', '2\n')
    assert 'inet 198.51.100.8/24 brd 198.51.100.255 scope global v0:1-' in rs[3].out
    assert 'inet 198.51.100.9/24 brd 198.51.100.255 scope global secondary v0:2' in rs[5].out
    # Aliases come from the kernel's configuration list, not /proc/net/dev.
    names = [b.split()[0] for b in rs[6].out.split('\n\n') if b]
    assert names == ['lo', 'v0', 'v0:1-', 'v0:2', 'v1']
    assert block_of(rs[6].out, 'v0:2').split('\n')[1] == (
        '          inet addr:198.51.100.9  Bcast:198.51.100.255  Mask:255.255.255.0')


ERROR_CASES = [
    # arguments after "v0", stderr, whether it is the usage text
    (['-up'], "ifconfig: bad: '-up'\n"),
    (['-down'], "ifconfig: bad: '-down'\n"),
    (['-mtu', '1500'], "ifconfig: bad: '-mtu'\n"),
    (['-hw'], "ifconfig: bad: '-hw'\n"),
    (['mtu'], 'usage'),
    (['broadcast'], 'usage'),
    (['netmask', '255.0.0.0', 'netmask', '255.0.0.0'], 'usage'),
    (['198.51.100.5/24', 'netmask', '255.0.0.0'], 'usage'),
    (['hw'], 'usage'),
    (['hw', 'ether'], 'usage'),
    (['hw', 'token', '00:11:22:33:44:55'], 'usage'),
    (['hw', 'ether', '00:11:22:33:44'], 'ifconfig: invalid hw-addr 00:11:22:33:44\n'),
    (['hw', 'ether', '00:11:22:33:44:55:66'], 'ifconfig: invalid hw-addr 00:11:22:33:44:55:66\n'),
    (['hw', 'ether', '0:1:2:3:4:5x'], 'ifconfig: invalid hw-addr 0:1:2:3:4:5x\n'),
    (['hw', 'ether', '001:1:2:3:4:5'], 'ifconfig: invalid hw-addr 001:1:2:3:4:5\n'),
    (['hw', 'ether', '00::11:22:33:44:55'], 'ifconfig: invalid hw-addr 00::11:22:33:44:55\n'),
    (['txqueuelen', '12abc'], "ifconfig: invalid number '12abc'\n"),
    (['mtu', ''], "ifconfig: invalid number ''\n"),
    (['mtu', '-1'], "ifconfig: invalid number '-1'\n"),
    (['mtu', '99999999999'], "ifconfig: invalid number '99999999999'\n"),
    (['metric', '1'], 'ifconfig: SIOCSIFMETRIC: ' + errtext(errno.EOPNOTSUPP) + '\n'),
    (['mtu', '20'], 'ifconfig: SIOCSIFMTU: ' + errtext(errno.EINVAL) + '\n'),
    (['198.51.100.5', 'broadcast', '+'], "ifconfig: bad address '+'\n"),
    (['broadcast', '+', '198.51.100.5', 'netmask', '255.0.0.0'], "ifconfig: bad address '+'\n"),
    (['198.51.100.5/33'], 'ifconfig: number 33 is not in 0..32 range\n'),
    (['2001:db8::5/129'], 'ifconfig: number 129 is not in 0..128 range\n'),
    (['198.51.100.5/x'], "ifconfig: invalid number 'x'\n"),
    (['[2001:db8::5'], "ifconfig: bad address '[2001:db8::5'\n"),
    (['198.51.100.5:99999'], "ifconfig: bad port spec '198.51.100.5:99999'\n"),
]


@pytest.mark.parametrize('args,err', ERROR_CASES)
def test_errors(args, err):
    r, = run_in_netns([A('ifconfig', 'v0', *args)],
                      setup='ip link add v0 type veth peer name v1; ip addr add 198.51.100.4/24 dev v0',
                      hosts='127.0.0.1 localhost\n')
    assert (r.rc, r.out) == (1, '')
    if err == 'usage':
        assert 'Usage: ifconfig [-a] interface [address]' in r.err
    else:
        assert r.err == err


def test_request_failures_name_the_request():
    rs = run_in_netns([A('ifconfig', 'nosuch0', 'up'), A('ifconfig', 'nosuch0', 'mtu', '1500'),
                       A('ifconfig', 'nosuch0', '198.51.100.5'),
                       A('ifconfig', 'nosuch0', 'add', '2001:db8::9/64'),
                       A('ifconfig', 'lo' + 'x' * 14, 'up')])
    assert [(r.rc, r.out) for r in rs] == [(1, '')] * 5
    assert rs[0].err == 'ifconfig: SIOCGIFFLAGS: ' + errtext(errno.ENODEV) + '\n'
    assert rs[1].err == 'ifconfig: SIOCSIFMTU: ' + errtext(errno.ENODEV) + '\n'
    assert rs[2].err == 'ifconfig: SIOCSIFADDR: ' + errtext(errno.ENODEV) + '\n'
    assert rs[3].err == 'ifconfig: SIOGIFINDEX: ' + errtext(errno.ENODEV) + '\n'
    assert 'error fetching interface information: Device not found' in rs[4].err


def test_earlier_words_stay_in_force():
    setup = 'ip link add v0 type veth peer name v1'
    r, shown = run_in_netns([A('ifconfig', 'v0', 'mtu', '1400', 'hw', 'ether', 'zz'),
                             SH('ip -o link show dev v0')], setup=setup)
    assert (r.rc, r.err) == (1, 'ifconfig: invalid hw-addr zz\n')
    assert ' mtu 1400 ' in shown.out


def test_unprivileged_change_is_refused():
    r, = run_in_netns([SH('setpriv --reuid=65534 --regid=65534 --clear-groups "$V/ifconfig" lo mtu 1400')])
    assert (r.rc, r.err) == (1, 'ifconfig: SIOCSIFMTU: ' + errtext(errno.EPERM) + '\n')


def test_point_to_point_and_unspec_hardware():
    # A tun device: no hardware type of the table (UNSPEC, sixteen zero
    # bytes), a point-to-point peer instead of a broadcast address.
    setup = ('ip tuntap add tun0 mode tun\n'
             'ip addr add 198.51.100.1 peer 198.51.100.2 dev tun0\n'
             'ip link set tun0 up')
    r, = run_in_netns([A('ifconfig', 'tun0')], setup=setup)
    assert (r.rc, r.err) == (0, '')
    assert r.out == (
        'tun0      Link encap:UNSPEC  HWaddr 00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  \n'
        '          inet addr:198.51.100.1  P-t-P:198.51.100.2  Mask:255.255.255.255\n'
        '          UP POINTOPOINT NOARP MULTICAST  MTU:1500  Metric:1\n'
        '          RX packets:0 errors:0 dropped:0 overruns:0 frame:0\n'
        '          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0\n'
        '          collisions:0 txqueuelen:500 \n'
        '          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)\n'
        '\n')


def test_inet6_scopes_and_bad_lines():
    lines = [('20010db8000000000000000000000001', 0x00), ('00000000000000000000000000000001', 0x10),
             ('fe800000000000000000000000000001', 0x20), ('fec00000000000000000000000000001', 0x40),
             ('20010db8000000000000000000000009', 0x80), ('20010db8000000000000000000000002', 0x05),
             ('20010db8000000000000000000000003', 0x30)]
    text = ''.join('%s 01 %02x %02x 80       lo\n' % (a, 64 + i, s) for i, (a, s) in enumerate(lines))
    text += '20010db8000000000000000000000004 01 40 00 80       v9\n'   # another device
    # The listing stops at the first line that does not match.
    text += 'not an if_inet6 line\n20010db8000000000000000000000005 01 40 00 80       lo\n'
    r, = run_in_netns([A('ifconfig', 'lo')], proc_net={'if_inet6': text})
    assert (r.rc, r.err) == (0, '')
    assert r.out.split('\n')[2:9] == [
        '          inet6 addr: 2001:db8::1/64 Scope:Global',
        '          inet6 addr: ::1/65 Scope:Host',
        '          inet6 addr: fe80::1/66 Scope:Link',
        '          inet6 addr: fec0::1/67 Scope:Site',
        '          inet6 addr: 2001:db8::9/68 Scope:Compat',
        '          inet6 addr: 2001:db8::2/69 Scope:Global',
        '          inet6 addr: 2001:db8::3/70 Scope:Unknown',
    ]
    assert r.out.split('\n')[9] == '          UP LOOPBACK RUNNING  MTU:65536  Metric:1'
