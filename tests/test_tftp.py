"""tftp against tftpd-hpa and a scripted server that drops, duplicates,
forges and refuses packets, on loopback inside a namespace of the test's
own (sandbox.in_netns)."""
import errno
import os
import stat

import pytest

from conftest import errtext
from net_servers import TFTPD, ScriptedTFTP, client, file_text, start_tftpd, stop
from sandbox import in_netns

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason='needs root for namespaces')
needs_tftpd = pytest.mark.skipif(not os.path.exists(TFTPD), reason='tftpd-hpa not installed')

BODY = bytes(range(256)) * 6 + b'end'           # 1539 bytes: three full blocks and a short one


def tftpd_scenario(work, big):
    served = os.path.join(work, 'served')
    os.mkdir(served)
    sizes = {'empty': 0, 'one': 512, 'odd': len(BODY), 'big': big}
    for name, size in sizes.items():
        with open(os.path.join(served, name), 'wb') as f:
            f.write((BODY * (size // len(BODY) + 1))[:size])
    with open(os.path.join(work, 'up'), 'wb') as f:
        f.write(BODY * 3)
    proc = start_tftpd(served)
    results = {}
    try:
        for name in sizes:
            r = client('tftp', '-g', '-r', name, '127.0.0.1', '6969', cwd=work, timeout=120)
            r['same'] = file_text(os.path.join(work, name)) == file_text(os.path.join(served, name))
            results[name] = r
        r = client('tftp', '-p', '-l', 'up', '-r', 'uploaded', '127.0.0.1', '6969', cwd=work)
        r['same'] = file_text(os.path.join(served, 'uploaded')) == file_text(os.path.join(work, 'up'))
        results['put'] = r
        results['stdout'] = client('tftp', '-g', '-l', '-', '-r', 'odd', '127.0.0.1', '6969',
                                   cwd=work)
        results['stdin'] = client('tftp', '-p', '-l', '-', '-r', 'piped', '127.0.0.1', '6969',
                                  cwd=work, input=BODY)
        results['stdin']['same'] = file_text(os.path.join(served, 'piped')) == BODY.decode('latin-1')
        results['missing'] = client('tftp', '-g', '-r', 'nothing', '127.0.0.1', '6969', cwd=work)
        results['missing']['left'] = os.path.exists(os.path.join(work, 'nothing'))
    finally:
        stop(proc)
    return results


@needs_tftpd
def test_against_tftpd_hpa(tmp_path):
    # 33 MiB: block numbers wrap past 65535.
    r = in_netns(tftpd_scenario, str(tmp_path), 33 * 1024 * 1024 + 100, timeout=240)
    for name in ('empty', 'one', 'odd', 'big', 'put'):
        assert (r[name]['rc'], r[name]['err'], r[name]['same']) == (0, '', True), (name, r[name])
    assert r['stdout']['rc'] == 0 and r['stdout']['out'] == BODY.decode('latin-1')
    assert r['stdin']['rc'] == 0 and r['stdin']['same']
    assert r['missing']['rc'] == 1 and not r['missing']['left']
    assert r['missing']['err'] == 'tftp: server error: (1) File not found\n'


def scripted_scenario(work, args, faults, files, setup):
    server = ScriptedTFTP({k: v.encode('latin-1') for k, v in files.items()}, **faults).start()
    for name, content in setup.items():
        path = os.path.join(work, name)
        if content == 'device':
            os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        else:
            with open(path, 'wb') as f:
                f.write(content.encode('latin-1'))
            os.chmod(path, 0o640)
    r = client('tftp', *args, '127.0.0.1', str(server.port), cwd=work)
    server.thread.join(3)
    r['log'] = server.log
    r['received'] = {k: v.decode('latin-1') for k, v in server.received.items()}
    files = {}
    for name in os.listdir(work):
        path = os.path.join(work, name)
        st = os.lstat(path)
        files[name] = 'device' if stat.S_ISCHR(st.st_mode) else \
            (file_text(path), stat.S_IMODE(st.st_mode))
    return r, files


def get_files(result):
    r, files = result
    r['files'] = {k: tuple(v) if isinstance(v, list) else v for k, v in files.items()}
    return r


TEXT = BODY.decode('latin-1')
EXACT = (BODY * 2)[:1024].decode('latin-1')


def acks(log):
    return [block for _, op, block in log if op == 4]


def data_blocks(log):
    return [block for _, op, block in log if op == 3]


def test_exact_multiple_and_get_paths(tmp_path):
    r = get_files(in_netns(scripted_scenario, str(tmp_path), ['-g', '-r', 'dir/exact'], {},
                 {'dir/exact': EXACT}, {}))
    # Two full blocks, then an empty one ends the file; -r dir/x gives local x.
    assert (r['rc'], r['err']) == (0, ''), r
    assert acks(r['log']) == [1, 2, 3] and r['files'] == {'exact': (EXACT, 0o644)}


def test_put_exact_multiple(tmp_path):
    r = get_files(in_netns(scripted_scenario, str(tmp_path), ['-p', '-l', 'up'], {}, {}, {'up': EXACT}))
    assert (r['rc'], r['err']) == (0, '') and r['received'] == {'up': EXACT}
    assert data_blocks(r['log']) == [1, 2, 3]


FAULT_CASES = [
    # id, faults, rc, err
    ('duplicate', {'duplicate': 2}, 0, ''),
    ('drop', {'drop': 3}, 0, ''),
    ('stranger', {'stranger': True}, 0, ''),
    ('junk', {'junk': True}, 0, ''),
]


@pytest.mark.parametrize('faults,rc,err', [c[1:] for c in FAULT_CASES], ids=[c[0] for c in FAULT_CASES])
def test_get_through_faults(tmp_path, faults, rc, err):
    r = get_files(in_netns(scripted_scenario, str(tmp_path), ['-g', '-r', 'f'], faults, {'f': TEXT}, {}))
    assert (r['rc'], r['err']) == (rc, err), r
    assert r['files'] == {'f': (TEXT, 0o644)}
    if 'duplicate' in faults:
        # The repeated block is not acknowledged a second time.
        assert acks(r['log']).count(2) == 1, r['log']
    if 'drop' in faults:
        # The client's own time-out repeats its last acknowledgement.
        assert acks(r['log']).count(2) >= 2, r['log']


ERROR_CASES = [
    # id, args, faults, setup, rc, err, files afterwards
    ('message', ['-g', '-r', 'f'], {'error': (2, 'no way')}, {}, 1,
     'tftp: server error: (2) no way\n', {}),
    ('code-text', ['-g', '-r', 'f'], {'error': (1, '')}, {}, 1,
     'tftp: server error: (1) file not found\n', {}),
    ('unknown-code', ['-g', '-r', 'f'], {'error': (42, '')}, {}, 1,
     'tftp: server error: (42) \n', {}),
    ('control-bytes', ['-g', '-r', 'f'], {'error': (0, 'bad\x1b[2J news')}, {}, 1,
     'tftp: server error: (0) bad\n', {}),
    # A failed get leaves an existing file as it was, and a device in place.
    ('keeps-existing', ['-g', '-r', 'f'], {'error': (1, '')}, {'f': 'precious'}, 1,
     'tftp: server error: (1) file not found\n', {'f': ('precious', 0o640)}),
    ('keeps-device', ['-g', '-r', 'f', '-l', 'dev'], {'error': (1, '')}, {'dev': 'device'}, 1,
     'tftp: server error: (1) file not found\n', {'dev': 'device'}),
    ('replaces-existing', ['-g', '-r', 'f'], {}, {'f': 'old'}, 0, '', {'f': (TEXT, 0o640)}),
    # The last block refused: the upload failed.
    ('put-refused', ['-p', '-l', 'up'], {'refuse_block': (4, 3, 'disk full')}, {'up': TEXT}, 1,
     'tftp: server error: (3) disk full\n', {'up': (TEXT, 0o640)}),
    ('too-long', ['-g', '-r', 'x' * 507], {}, {}, 1, 'tftp: remote filename is too long\n', {}),
    ('longest', ['-g', '-r', 'x' * 506, '-l', 'f'], {'error': (1, '')}, {}, 1,
     'tftp: server error: (1) file not found\n', {}),
    ('no-local', ['-p', '-l', 'missing'], {}, {}, 1,
     "tftp: can't open 'missing': %s\n" % errtext(errno.ENOENT), {}),
]


@pytest.mark.parametrize('args,faults,setup,rc,err,files', [c[1:] for c in ERROR_CASES],
                         ids=[c[0] for c in ERROR_CASES])
def test_errors_and_local_files(tmp_path, args, faults, setup, rc, err, files):
    r = get_files(in_netns(scripted_scenario, str(tmp_path), args, faults, {'f': TEXT}, setup))
    assert (r['rc'], r['err']) == (rc, err), r
    assert r['files'] == files, r


def test_write_error_is_sent(tmp_path):
    r = get_files(in_netns(scripted_scenario, str(tmp_path), ['-g', '-r', 'f', '-l', '/dev/full'], {},
                 {'f': TEXT}, {}))
    assert (r['rc'], r['err']) == (1, 'tftp: write error\n'), r
    assert [(op, block) for _, op, block in r['log']][-1] == (5, 3)


def test_silent_server_times_out(tmp_path):
    r = get_files(in_netns(scripted_scenario, str(tmp_path), ['-g', '-r', 'f'], {'silent': True}, {}, {}))
    assert (r['rc'], r['err'], r['files']) == (1, 'tftp: timeout\n', {}), r
    sends = [t for t, op, _ in r['log'] if op == 1]
    assert len(sends) == 12
    gaps = [b - a for a, b in zip(sends, sends[1:])]
    # 50 ms growing by half up to 2 s: 75, 112, ... 2000, 2000 between sends.
    assert gaps[0] < 0.5 and 1.5 < gaps[-1] < 3.0 and gaps[-2] > 1.5


def ports_scenario(work):
    results = []
    for host, port, operands in [('127.0.0.1', 69, ['127.0.0.1']), ('127.0.0.1', 69, ['127.0.0.1', 'tftp']),
                                 ('::1', 0, ['::1']), ('::1', 0, ['[::1]:$PORT'])]:
        server = ScriptedTFTP({'f': BODY}, host=host, port=port).start()
        operands = [o.replace('$PORT', str(server.port)) for o in operands]
        if host == '::1' and len(operands) == 1:
            operands.append(str(server.port))
        r = client('tftp', '-g', '-r', 'f', '-l', '-', *operands, cwd=work)
        server.thread.join(3)
        results.append(r['rc'] == 0 and r['out'] == TEXT)
    return results


def test_ports_and_ipv6(tmp_path):
    # The default port, a service name, an IPv6 server with its port given
    # as an operand or inside the host text.
    assert in_netns(ports_scenario, str(tmp_path)) == [True] * 4


@pytest.mark.parametrize('args', [
    ['-g', '-p', '-r', 'f', 'h'], ['-r', 'f', 'h'], ['-g', 'h'], ['-g', '-r', 'f'],
])
def test_usage(run, args):
    r = run('tftp', *args)
    assert r.rc == 1 and 'Usage: tftp' in r.err and r.out == ''
