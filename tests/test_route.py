"""route: both listings (against net-tools' route -n where the layout is
theirs), add and delete with every keyword checked through ip(8), and the
messages. Everything runs in network namespaces of the tests' own."""
import errno
import re

import pytest

from conftest import errtext, root_only
from net_fixtures import A, SH, run_in_netns

pytestmark = root_only

VETH = '''ip link add v0 type veth peer name v1
ip link add v0xxxxxxxxxxxxx type veth peer name v2
ip addr add 192.0.2.1/24 dev v0
ip -6 addr add 2001:db8::1/64 dev v0 nodad
ip link set v1 up
ip link set v0 up
'''
HOSTS = '127.0.0.1 localhost\n192.0.2.254 gw.test\n198.51.100.7 far.test\n'

HEADER = ('Kernel IP routing table\n'
          'Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n')
HEADER_E = ('Kernel IP routing table\n'
            'Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface\n')


def test_ipv4_listings_match_net_tools():
    setup = VETH + '''
        ip route add 198.51.100.0/24 via 192.0.2.254 dev v0 metric 7
        ip route add 198.51.100.7/32 via 192.0.2.254 dev v0
        ip route add default via 192.0.2.254 dev v0
        ip route add 203.0.113.128/25 dev v0 mtu lock 1400 window 4096 rtt 3
        ip route add 192.0.2.77/32 dev v0 scope link
    '''
    ours_n, theirs_n, ours_ne, theirs_ne, ours, netstat_like = run_in_netns(
        [A('route', '-n'), SH('route -n'), A('route', '-ne'), SH('route -ne'),
         A('route'), A('route', '-A', 'inet', '-n')], setup=setup, hosts=HOSTS)
    assert (ours_n.rc, ours_n.err) == (0, '')
    assert ours_n.out == theirs_n.out
    assert ours_ne.out.split('\n')[1] == HEADER_E.split('\n')[1]
    # net-tools prints the same lines with -e; its header is the same too.
    assert ours_ne.out == theirs_ne.out
    assert netstat_like.out == ours_n.out
    lines = ours.out.split('\n')
    assert ours.out.startswith(HEADER)
    assert 'default         gw.test         0.0.0.0         UG    0      0        0 v0' in lines
    # A /32 destination has no host bits outside its mask: shown as digits.
    assert '198.51.100.7    gw.test         255.255.255.255 UGH   0      0        0 v0' in lines
    assert '198.51.100.0    gw.test         255.255.255.0   UG    7      0        0 v0' in lines
    assert '192.0.2.0       *               255.255.255.0   U     0      0        0 v0' in lines


def test_ipv4_listing_of_kernel_text():
    route = ('Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n'
             'v0\t00000000\tFE0200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n'
             'v0\t000200C0\t00000000\t0001\t1\t2\t3\t00FFFFFF\t4\t5\t6\n'
             'v0\t070264C6\t00000000\t0000\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n'         # not UP
             'lo\t007100CB\t00000000\t0201\t0\t0\t0\t00FFFFFF\t0\t0\t0\n'         # REJECT
             'averyveryverylongname\t006433C6\t00000000\t003F\t0\t0\t0\t00FFFFFF\t0\t0\t0\n')
    r, rn, re_ = run_in_netns([A('route'), A('route', '-n'), A('route', '-e', '-n')],
                              proc_net={'route': route}, hosts=HOSTS)
    assert (r.rc, r.err) == (0, '')
    assert r.out == HEADER + (
        'default         gw.test         0.0.0.0         UG    0      0        0 v0\n'
        '192.0.2.0       *               255.255.255.0   U     3      1        2 v0\n'
        '203.0.113.0     *               255.255.255.0   !     0      0        0 lo\n'
        '198.51.100.0    *               255.255.255.0   UGHRDM0      0        0 averyveryverylongname\n')
    assert rn.out == HEADER + (
        '0.0.0.0         192.0.2.254     0.0.0.0         UG    0      0        0 v0\n'
        '192.0.2.0       0.0.0.0         255.255.255.0   U     3      1        2 v0\n'
        '203.0.113.0     0.0.0.0         255.255.255.0   !     0      0        0 lo\n'
        '198.51.100.0    0.0.0.0         255.255.255.0   UGHRDM0      0        0 averyveryverylongname\n')
    assert re_.out.split('\n')[3] == '192.0.2.0       0.0.0.0         255.255.255.0   U         4 5          6 v0'


@pytest.mark.parametrize('route', [
    '',                                                             # no header line at all
    'header\nv0\t000200C0\t00000000\t0001\t1\n',                    # too few fields
    'header\nv0\t000200C0\tzz\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n',
])
def test_ipv4_listing_bad_kernel_text(route):
    r, = run_in_netns([A('route', '-n')], proc_net={'route': route})
    assert (r.rc, r.err) == (1, 'route: fscanf\n')
    assert r.out.startswith(HEADER)


IPV6_HEADER = ('Kernel IPv6 routing table\n'
               'Destination                                 Next Hop                                '
               'Flags Metric Ref    Use Iface\n')


def test_ipv6_listing():
    r, = run_in_netns([A('route', '-A', 'inet6')], setup=VETH + '''
        ip -6 route add 2001:db8:7::/48 via 2001:db8::2 dev v0 metric 9''')
    assert (r.rc, r.err) == (0, '')
    assert r.out.startswith(IPV6_HEADER)
    lines = r.out.split('\n')
    assert ('%-43s %-39s %-5s %-6d %-2d %7d %-8s' % ('2001:db8:7::/48', '2001:db8::2', 'UG', 9, 1, 0,
                                                   'v0')) in lines
    assert any(re.fullmatch(r'2001:db8::/64 +:: +U +256 +\d+ +\d+ v0 +', l) for l in lines)
    assert not any(' lo' in l and l.startswith('::/0') for l in lines)     # not UP


def test_ipv6_listing_of_kernel_text():
    z = '0' * 32
    text = ('20010db8000000000000000000000000 40 %s 00 %s 00000100 00000001 00000000 00000001 v0\n'
            'ff000000000000000000000000000000 08 %s 00 20010db8000000000000000000000002 ffffffff '
            '00000002 00000003 01050007 v0\n' % (z, z, z))
    bad = '20010db8 40 %s 00 %s 00000100 00000001 00000000 00000001 v0\n' % (z, z)
    short = '20010db8000000000000000000000000 40 %s 00\n' % z
    r, rb, rs = run_in_netns([A('route', '-A', 'inet6'), SH('echo; "$V/route" -A inet6'),
                              A('route', '-A', 'inet6')], proc_net={'ipv6_route': text})
    assert r.out == IPV6_HEADER + (
        '2001:db8::/64                               ::                                      U     256    1        0 v0      \n'
        'ff00::/8                                    2001:db8::2                             UGHDAC -1     2        3 v0      \n')
    rb2, = run_in_netns([A('route', '-A', 'inet6')], proc_net={'ipv6_route': bad})
    rs2, = run_in_netns([A('route', '-A', 'inet6')], proc_net={'ipv6_route': short})
    for x in (rb2, rs2):
        assert (x.rc, x.out, x.err) == (1, IPV6_HEADER, 'route: fscanf\n')


CHANGE_CASES = [
    # route arguments, check command, expected pattern in its output
    (['add', '-net', '198.51.100.0', 'netmask', '255.255.255.0', 'gw', '192.0.2.254'],
     'ip route show 198.51.100.0/24', r'^198\.51\.100\.0/24 via 192\.0\.2\.254 dev v0 $'),
    (['add', '-net', '198.51.100.0/24', 'gw', 'gw.test', 'metric', '0'],
     'ip route show 198.51.100.0/24', r'^198\.51\.100\.0/24 via 192\.0\.2\.254 dev v0 $'),
    (['add', '-net', '198.51.100.0/24', 'gateway', '192.0.2.254', 'metric', '5'],
     'ip route show 198.51.100.0/24', r'^198\.51\.100\.0/24 via 192\.0\.2\.254 dev v0 metric 5 $'),
    (['add', '198.51.100.5', 'dev', 'v0'], 'ip route show 198.51.100.5',
     r'^198\.51\.100\.5 dev v0 scope link $'),
    (['add', 'far.test', 'v0'], 'ip route show 198.51.100.7', r'^198\.51\.100\.7 dev v0 scope link $'),
    (['add', '-host', '198.51.100.5', 'gw', '192.0.2.254'], 'ip route show 198.51.100.5',
     r'^198\.51\.100\.5 via 192\.0\.2\.254 dev v0 $'),
    (['add', 'default', 'gw', '192.0.2.254'], 'ip route show default',
     r'^default via 192\.0\.2\.254 dev v0 $'),
    (['add', '-net', 'default', 'gw', '192.0.2.254', 'device', 'v0'], 'ip route show default',
     r'^default via 192\.0\.2\.254 dev v0 $'),
    (['add', '-net', '198.51.100.0/24', 'v0'], 'ip route show 198.51.100.0/24',
     r'^198\.51\.100\.0/24 dev v0 scope link $'),
    (['add', '-net', '198.51.100.0/24', 'reject'], 'ip route show table all 198.51.100.0/24; "$V/route" -n',
     r'unreachable 198\.51\.100\.0/24 [\s\S]*^198\.51\.100\.0    0\.0\.0\.0         255\.255\.255\.0   !     0 '),
    (['add', '-net', '198.51.100.0/24', 'dev', 'v0', 'mss', '1400', 'window', '8192', 'irtt', '30'],
     'ip route show 198.51.100.0/24', r'^198\.51\.100\.0/24 dev v0 scope link window 8192 rtt 30ms advmss 1360 '),
    (['add', '-net', '198.51.100.0/24', 'dev', 'v0', 'mod', 'dyn'], 'route -n',
     r'198\.51\.100\.0    0\.0\.0\.0         255\.255\.255\.0   U '),
    (['del', '-net', '192.0.2.0/24', 'dev', 'v0'], 'ip route show 192.0.2.0/24; echo end', r'^end$'),
    (['delete', '-net', '192.0.2.0', 'netmask', '255.255.255.0'], 'ip route show 192.0.2.0/24; echo end',
     r'^end$'),
    (['-A', 'inet6', 'add', '2001:db8:7::/48', 'gw', '2001:db8::2', 'dev', 'v0'],
     'ip -6 route show 2001:db8:7::/48', r'^2001:db8:7::/48 via 2001:db8::2 dev v0 metric 1 pref medium$'),
    (['-A', 'inet6', 'add', '2001:db8:7::5', 'dev', 'v0', 'metric', '77'],
     'ip -6 route show 2001:db8:7::5', r'^2001:db8:7::5 dev v0 metric 77 '),
    (['-A', 'inet6', 'add', '2001:db8:7::/48', 'metric', '0', 'v0'],
     'ip -6 route show 2001:db8:7::/48', r'^2001:db8:7::/48 dev v0 metric 1024 pref medium$'),
    (['-A', 'inet6', 'add', 'default', 'gateway', '2001:db8::2', 'v0'],
     'ip -6 route show default', r'^default via 2001:db8::2 dev v0 metric 1 pref medium$'),
    (['-A', 'inet6', 'del', '2001:db8::/64', 'dev', 'v0', 'metric', '256'],
     'ip -6 route show 2001:db8::/64; echo end', r'^end$'),
]


@pytest.mark.parametrize('args,check,pattern', CHANGE_CASES)
def test_changes(args, check, pattern):
    r, shown = run_in_netns([A('route', *args), SH(check)], setup=VETH, hosts=HOSTS)
    assert (r.rc, r.out, r.err) == (0, '', '')
    assert re.search(pattern, shown.out, re.M), shown.out


USAGE = 'usage'
ERROR_CASES = [
    (['-A', 'inet7'], USAGE),
    (['frob', '198.51.100.0'], USAGE),
    (['add'], USAGE),
    (['add', '-net'], USAGE),
    (['add', '-net', '198.51.100.0/24', 'gw'], USAGE),
    (['add', '-net', '198.51.100.0/24', 'bogus', 'v0'], USAGE),
    (['add', '-net', '198.51.100.0/24', 'dev', 'v0', 'v1'], USAGE),
    (['add', '-net', '198.51.100.0/24', 'netmask', '255.255.255.0'], USAGE),
    (['add', '-net', '198.51.100.0', 'gw', '192.0.2.254', 'gw', '192.0.2.253'], USAGE),
    (['-A', 'inet6', 'add', '2001:db8:7::/48', 'reject'], USAGE),
    (['-A', 'inet6', 'add', '2001:db8:7::/48', 'netmask', 'ffff::'], USAGE),
    (['-A', 'inet6', 'add', '2001:db8:7::/48', 'mss', '1400'], USAGE),
    (['add', '-net', '198.51.100.0', 'netmask', '255.255.0.255'], 'route: bogus netmask 255.255.0.255\n'),
    (['add', '-net', '198.51.100.1', 'netmask', '255.255.255.0'], 'route: netmask and route address conflict\n'),
    (['add', '198.51.100.5', 'netmask', '255.255.255.0'], 'route: netmask ffffff00 and host route conflict\n'),
    (['add', '-host', '198.51.100.5/24'], 'route: netmask ffffff00 and host route conflict\n'),
    (['add', '-net', '198.51.100.0/33'], 'route: number 33 is not in 0..32 range\n'),
    (['add', '-net', '198.51.100.0/24', 'gw', 'default'], 'route: gateway default is a NETWORK\n'),
    (['add', '-net', 'nosuch.test', 'dev', 'v0'], 'route: resolving nosuch.test\n'),
    (['add', '-net', '198.51.100.0/24', 'gw', 'nosuch.test'], 'route: resolving nosuch.test\n'),
    (['add', '-net', '198.51.100.0', 'netmask', 'nosuch.test'], 'route: resolving nosuch.test\n'),
    (['add', '-net', '198.51.100.0/24', 'dev', 'v0', 'metric', '32767'],
     'route: number 32767 is not in 0..32766 range\n'),
    (['add', '-net', '198.51.100.0/24', 'dev', 'v0', 'metric', '1x'], "route: invalid number '1x'\n"),
    (['add', '-net', '198.51.100.0/24', 'dev', 'v0', 'mss', '63'], 'route: number 63 is not in 64..32768 range\n'),
    (['add', '-net', '198.51.100.0/24', 'dev', 'v0', 'window', '127'],
     'route: number 127 is not in 128..2147483647 range\n'),
    (['add', '-net', '198.51.100.0/24', 'dev', 'v0', 'irtt', '655360'], 'IRTT'),
    (['add', '-net', '198.51.100.0/24', 'gw', '203.0.113.1'], 'route: SIOCADDRT: ' + errtext(errno.ENETUNREACH) + '\n'),
    (['del', '-net', '203.0.113.0/24'], 'route: SIOCDELRT: ' + errtext(errno.ESRCH) + '\n'),
    (['-A', 'inet6', 'add', '2001:db8:7::/129'], 'route: number 129 is not in 0..128 range\n'),
    (['-A', 'inet6', 'add', 'nosuch.test'], 'GAI'),
    (['-A', 'inet6', 'add', '2001:db8:7::/48', 'dev', 'nosuch0'], 'route: SIOGIFINDEX: ' + errtext(errno.ENODEV) + '\n'),
    # Names longer than the kernel keeps are no interface's, not a cut one's.
    (['add', '-net', '198.51.100.0/24', 'dev', 'v0' + 'x' * 14], 'route: SIOCADDRT: ' + errtext(errno.ENODEV) + '\n'),
    (['-A', 'inet6', 'add', '2001:db8:7::/48', 'dev', 'v0' + 'x' * 14],
     'route: SIOGIFINDEX: ' + errtext(errno.ENODEV) + '\n'),
    (['-A', 'inet6', 'del', '2001:db8:7::/48', 'dev', 'v0'], 'route: SIOCDELRT: ' + errtext(errno.ESRCH) + '\n'),
]


@pytest.mark.parametrize('args,err', ERROR_CASES)
def test_errors(args, err):
    r, shown = run_in_netns([A('route', *args), SH('ip route show table all | grep -v "^local\\|^broadcast\\|^multicast" ; '
                                                    'ip -6 route show | grep -c 2001:db8:7')],
                            setup=VETH, hosts=HOSTS)
    assert (r.rc, r.out) == (1, '')
    if err == USAGE:
        assert 'Usage: route [{add|del|delete}]' in r.err
    elif err == 'GAI':
        assert re.fullmatch(r'route: getaddrinfo: nosuch.test: -\d+\nroute: resolving nosuch.test\n', r.err)
    elif err == 'IRTT':
        assert re.fullmatch(r'route: number 655360 is not in 0\.\.\d+ range\n', r.err)
    else:
        assert r.err == err
    assert '198.51.100' not in shown.out and shown.out.endswith('0\n')


def test_unprivileged_change_is_refused():
    r, = run_in_netns([SH('setpriv --reuid=65534 --regid=65534 --clear-groups "$V/route" '
                          'add -net 198.51.100.0/24 dev lo')])
    assert (r.rc, r.err) == (1, 'route: SIOCADDRT: ' + errtext(errno.EPERM) + '\n')
