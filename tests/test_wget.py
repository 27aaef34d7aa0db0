"""wget against scripted HTTP and FTP servers, pyftpdlib and GNU wget, all
on loopback inside a namespace of the test's own (sandbox.in_netns)."""
import errno
import os
import socket
import subprocess

import pytest

from conftest import errtext
from net_servers import HOLD, ScriptedFTP, ScriptedHTTP, client, file_text, start_pyftpdlib, stop
from sandbox import in_netns, ip_commands

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason='needs root for namespaces')


def ok(body, *headers):
    head = b''.join(h.encode() + b'\r\n' for h in headers)
    return b'HTTP/1.1 200 OK\r\n' + head + b'\r\n' + body


def sized(body, status='200 OK'):
    return ('HTTP/1.1 %s\r\nContent-Length: %d\r\n\r\n' % (status, len(body))).encode() + body


def redirect(location, status='302 Found'):
    return ('HTTP/1.1 %s\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n' % (status, location)).encode()


def fetch_each(work, routes, cases, env=None):
    """Runs each case (wget arguments, with $PORT) against one server; a
    case's result has the output file it names (the last argument's file
    name, or the -O value) and the requests it caused. $PORT in ENV's
    values is the server's port too."""
    server = ScriptedHTTP(routes, limit=200).start()
    if env:
        env = {k: v.replace('$PORT', str(server.port)) for k, v in env.items()}
    results = []
    for n, (args, output) in enumerate(cases):
        directory = os.path.join(work, 'case%d' % n)
        os.mkdir(directory)
        seen = len(server.requests)
        args = [a.replace('$PORT', str(server.port)) for a in args]
        r = client('wget', *args, cwd=directory, env=env)
        r['file'] = file_text(os.path.join(directory, output)) if output else None
        r['requests'] = server.requests[seen:]
        r['port'] = server.port
        results.append(r)
    return results


def body_scenario(work, cases):
    routes = {target: eval(response) for target, response in ROUTES.items()}
    return fetch_each(work, routes, [(['-q', 'http://127.0.0.1:$PORT' + t], t[1:])
                                     for t, _, _ in cases])


CHUNKED = 'Transfer-Encoding: chunked'
# Responses by target, as Python expressions (evaluated in the namespace).
ROUTES = {
    '/sized': "sized(b'hello world\\n')",
    '/eof': "ok(b'no length, ends at close\\n')",
    '/chunked': "ok(b'5\\r\\nhello\\r\\n7;ext=1\\r\\n world\\n\\r\\n0\\r\\n\\r\\n', 'Transfer-Encoding: ChUnKeD')",
    '/short': "ok(b'only part', 'Content-Length: 100')",
    '/held': "[ok(b'exactly', 'Content-Length: 7'), HOLD]",
    '/chunk-short': "ok(b'10\\r\\nabc', CHUNKED)",
    '/chunk-no-end': "ok(b'3\\r\\nabc\\r\\n', CHUNKED)",
    '/chunk-bad': "ok(b'xyz\\r\\nabc\\r\\n0\\r\\n\\r\\n', CHUNKED)",
    '/chunk-huge': "ok(b'ffffffffffffffffff\\r\\nabc', CHUNKED)",
    '/chunk-lying': "ok(b'2\\r\\nabcdef\\r\\n0\\r\\n\\r\\n', CHUNKED)",
    # Sizes as strtol reads them: blanks, '+' and "0x" before, anything after.
    '/chunk-forms': "ok(b' 3\\r\\nabc\\r\\n0x2 ; x=y\\r\\nde\\r\\n+1junk\\r\\nf\\r\\n0\\r\\n\\r\\n', CHUNKED)",
    '/chunk-negative': "ok(b'-3\\r\\nabc\\r\\n0\\r\\n\\r\\n', CHUNKED)",
    '/length-garbage': "ok(b'x', 'Content-Length: 12abc')",
    '/length-negative': "ok(b'x', 'Content-Length: -1')",
    '/length-overflow': "ok(b'x', 'Content-Length: 99999999999999999999')",
    '/length-large': "ok(b'x', 'Content-Length: 4294967297')",
    '/encoding': "ok(b'x', 'Transfer-Encoding: gzip')",
    '/underscore': "ok(b'x', 'X_Bad: 1')",
    '/nul-header': "ok(b'x', 'X-A\\0: 1')",
    '/long-header': "ok(b'body', 'X-Long: ' + 'a' * 65536, 'Content-Length: 4')",
    '/long-status': "b'HTTP/1.1 200 ' + b'x' * 65536 + b'\\r\\nContent-Length: 2\\r\\n\\r\\nok'",
    '/status-plus': "b'HTTP/1.1 +200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok'",
    '/status-negative': "b'HTTP/1.1 -200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok'",
    '/continue': "b'HTTP/1.1 100 Continue\\r\\nX: y\\r\\n\\r\\n' + sized(b'after 100\\n')",
    '/missing': "b'HTTP/1.1 404 Not Found\\r\\nContent-Length: 0\\r\\n\\r\\n'",
    '/partial': "sized(b'unasked', '206 Partial Content')",
    '/empty': "b''",
    '/headers-cut': "b'HTTP/1.1 200 OK\\r\\nContent-Le'",
    '/no-content': "b'HTTP/1.1 204 No Content\\r\\nContent-Length: 5\\r\\n\\r\\n'",
    '/control': "b'HTTP/1.1 500 Bad\\x1b[31m news\\r\\n\\r\\n'",
}

BODY_CASES = [
    # target            status  message (None: none; the file must then be whole)
    ('/sized',          0, None),
    ('/eof',            0, None),
    ('/chunked',        0, None),
    ('/held',           0, None),
    ('/continue',       0, None),
    ('/long-header',    0, None),
    ('/long-status',    0, None),
    ('/no-content',     0, None),
    ('/chunk-forms',    0, None),
    ('/status-plus',    0, None),
    ('/short',          1, 'wget: connection closed prematurely\n'),
    ('/chunk-short',    1, 'wget: connection closed prematurely\n'),
    ('/chunk-no-end',   1, 'wget: connection closed prematurely\n'),
    ('/chunk-bad',      1, "wget: bad chunk size 'xyz'\n"),
    ('/chunk-huge',     1, "wget: bad chunk size 'ffffffffffffffffff'\n"),
    ('/chunk-lying',    1, "wget: bad chunk end 'cdef'\n"),
    ('/chunk-negative', 1, "wget: bad chunk size '-3'\n"),
    ('/status-negative', 1, 'wget: server returned error: HTTP/1.1 -200 OK\n'),
    ('/length-garbage', 1, 'wget: content-length 12abc is garbage\n'),
    ('/length-negative', 1, 'wget: content-length -1 is garbage\n'),
    ('/length-overflow', 1, 'wget: content-length 99999999999999999999 is garbage\n'),
    ('/length-large',   1, 'wget: connection closed prematurely\n'),
    ('/encoding',       1, "wget: transfer encoding 'gzip' is not supported\n"),
    ('/underscore',     1, 'wget: bad header line: x_Bad: 1\n'),
    ('/nul-header',     1, 'wget: bad header line: x-a\n'),
    ('/missing',        1, 'wget: server returned error: HTTP/1.1 404 Not Found\n'),
    ('/partial',        1, 'wget: server returned error: HTTP/1.1 206 Partial Content\n'),
    ('/empty',          1, 'wget: no response from server\n'),
    ('/headers-cut',    1, 'wget: connection closed prematurely\n'),
    ('/control',        1, 'wget: server returned error: HTTP/1.1 500 Bad\n'),
]
EXPECTED_FILES = {
    '/sized': 'hello world\n', '/eof': 'no length, ends at close\n', '/chunked': 'hello world\n',
    '/held': 'exactly', '/continue': 'after 100\n', '/long-header': 'body', '/long-status': 'ok',
    '/no-content': '', '/chunk-forms': 'abcdef', '/status-plus': 'ok',
    # What arrived of a cut transfer stays (for -c), with the failure.
    '/short': 'only part', '/chunk-short': 'abc', '/headers-cut': None,
}


def test_bodies_and_bad_replies(tmp_path):
    results = in_netns(body_scenario, str(tmp_path), BODY_CASES)
    for (target, status, message), r in zip(BODY_CASES, results):
        assert r['rc'] == status, (target, r)
        if message is None:
            assert r['err'] == '' and r['file'] == EXPECTED_FILES[target], (target, r)
        else:
            assert r['err'] == message, (target, r)
            if target in EXPECTED_FILES:
                assert r['file'] == EXPECTED_FILES[target], (target, r)


def request_scenario(work):
    routes = {
        '/': sized(b'root'), '/?q=1': sized(b'query'), '/dir/': sized(b'dir'),
        '/a/b.txt': sized(b'b text'), '/sp%20ace': sized(b'space'),
        'http://origin.test/a/c.txt': sized(b'proxied'),
        'ftp://origin.test/pub/f.bin': sized(b'ftp by proxy'),
    }
    host = '127.0.0.1:$PORT'
    proxy = {'http_proxy': 'http://127.0.0.1:$PORT', 'ftp_proxy': 'http://127.0.0.1:$PORT'}
    cases = [
        (['http://%s' % host], 'index.html'),
        (['http://%s?q=1' % host], '?q=1'),
        (['http://%s/dir/' % host], 'index.html'),
        (['http://user:secret@%s/a/b.txt#frag' % host], 'b.txt'),
        (['-U', 'probe/2', 'http://%s/a/b.txt' % host], 'b.txt'),
        (['http://%s/sp ace' % host], 'sp ace'),
        (['-O', 'named', 'http://%s/' % host], 'named'),
        (['-P', '..', 'http://%s/a/b.txt' % host], '../b.txt'),
        (['-s', 'http://%s/a/b.txt' % host], 'b.txt'),
        (['-t', '3', '-T', '5', 'http://%s/' % host], 'index.html'),
    ]
    results = fetch_each(work, routes, cases)
    results += fetch_each(work + '/p', routes, [
        (['http://origin.test/a/c.txt'], 'c.txt'),
        (['ftp://origin.test/pub/f.bin'], 'f.bin'),
        (['-Y', 'off', 'http://127.0.0.1:1/x'], None),
    ], env=proxy)
    return results


def test_request_bytes_names_and_proxies(tmp_path):
    os.mkdir(tmp_path / 'p')
    r = in_netns(request_scenario, str(tmp_path))
    port = r[0]['port']
    host = '127.0.0.1:%d' % port

    def request(target, agent='Wget', h=host):
        return 'GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n\r\n' % (target, h, agent)
    connecting = 'Connecting to %s (%s)\n' % (host, host)
    expected = [
        (request('/'), 'root'),
        (request('/?q=1'), 'query'),
        (request('/dir/'), 'dir'),
        (request('/a/b.txt'), 'b text'),         # no password, no fragment
        (request('/a/b.txt', 'probe/2'), 'b text'),
        (request('/sp%20ace'), 'space'),
        (request('/'), 'root'),
        (request('/a/b.txt'), 'b text'),
        (request('/a/b.txt'), None),              # spider: nothing written
        (request('/'), 'root'),                   # -t and -T change nothing
    ]
    for (want_request, want_file), got in zip(expected, r):
        assert got['rc'] == 0 and got['err'] == connecting, got
        assert got['requests'] == [want_request] and got['file'] == want_file, got
    proxied = r[10:]
    connecting = 'Connecting to 127.0.0.1:%d (127.0.0.1:%d)\n' % ((proxied[0]['port'],) * 2)
    assert proxied[0]['requests'] == [request('http://origin.test/a/c.txt', h='origin.test')]
    assert proxied[0]['file'] == 'proxied' and proxied[0]['err'] == connecting
    assert proxied[1]['requests'] == [request('ftp://origin.test/pub/f.bin', h='origin.test')]
    assert proxied[1]['file'] == 'ftp by proxy'
    # -Y off: straight to the target, which refuses.
    assert proxied[2]['rc'] == 1 and proxied[2]['requests'] == []
    # (Error numbers differ between targets; this text does not.)
    assert proxied[2]['err'].endswith(
        'wget: cannot connect to remote host (127.0.0.1): Connection refused\n')


def redirect_scenario(work):
    routes = {
        '/start': redirect('/dir/page'),
        '/dir/page': redirect('next?x=1', '301 Moved Permanently'),
        '/dir/next?x=1': redirect('http://127.0.0.1:$PORT/temp', '307 Temporary Redirect'),
        '/temp': redirect('//127.0.0.1:$PORT/perm', '308 Permanent Redirect'),
        '/perm': sized(b'arrived\n'),
        '/loop': redirect('/loop'),
        '/https': redirect('https://127.0.0.1/x'),
        '/no-location': b'HTTP/1.1 302 Found\r\nContent-Length: 4\r\n\r\nbody',
    }
    return fetch_each(work, routes, [
        (['http://127.0.0.1:$PORT/start'], 'start'),
        (['http://127.0.0.1:$PORT/loop'], 'loop'),
        (['http://127.0.0.1:$PORT/https'], 'https'),
        (['-q', 'http://127.0.0.1:$PORT/no-location'], 'no-location'),
    ])


def test_redirects(tmp_path):
    chain, loop, https, bare = in_netns(redirect_scenario, str(tmp_path))
    # Four redirections are followed: relative, 307 and 308, network-path.
    assert chain['rc'] == 0 and chain['file'] == 'arrived\n', chain
    assert [q.split(' ')[1] for q in chain['requests']] == [
        '/start', '/dir/page', '/dir/next?x=1', '/temp', '/perm']
    assert chain['err'].count('Connecting to') == 3          # new URLs connect anew
    assert loop['rc'] == 1 and loop['err'].endswith('wget: too many redirections\n')
    assert len(loop['requests']) == 5 and loop['file'] is None
    assert https['rc'] == 1 and https['err'].endswith(
        'wget: not an http or ftp url: https://127.0.0.1/x\n')
    assert bare['rc'] == 0 and bare['file'] == 'body'


def continue_scenario(work):
    whole = bytes(range(256)) * 8
    routes = {
        '/ranged': sized(whole[1000:], '206 Partial Content'),
        '/whole': sized(whole),
    }
    server = ScriptedHTTP(routes, limit=20).start()
    url = 'http://127.0.0.1:%d/' % server.port
    results = []

    def fetch(name, *args):
        r = client('wget', '-q', *args, url + name, cwd=work)
        r['file'] = file_text(os.path.join(work, args[-1] if '-O' in args else name))
        results.append(r)
    for name in ('ranged', 'whole'):
        with open(os.path.join(work, name), 'wb') as f:
            f.write(whole[:1000])
        fetch(name, '-c')
    with open(os.path.join(work, 'whole'), 'wb') as f:
        f.write(b'keep me')
    fetch('whole')
    fetch('whole', '-O', 'whole')
    fetch('whole', '-c', '-O', '-')
    return results, server.requests, whole.decode('latin-1')


def test_continue_and_output_files(tmp_path):
    (ranged, whole, exists, overwrite, stdout), requests, content = in_netns(
        continue_scenario, str(tmp_path))
    assert ranged['rc'] == 0 and ranged['file'] == content, ranged
    assert 'Range: bytes=1000-\r\n' in requests[0]
    # A 200 to a Range request starts the file again instead of appending.
    assert whole['rc'] == 0 and whole['file'] == content, whole
    assert 'Range: bytes=1000-\r\n' in requests[1]
    assert exists['rc'] == 1 and exists['file'] == 'keep me'
    assert exists['err'] == "wget: can't open 'whole': %s\n" % errtext(errno.EEXIST)
    assert overwrite['rc'] == 0 and overwrite['file'] == content
    assert stdout['rc'] == 0 and stdout['out'] == content and 'Range' not in requests[-1]


def ipv6_scenario(work):
    # A link-local address needs its interface: fe80::1 on a veth.
    ip_commands('link add v0 type veth peer name v1', '-6 addr add fe80::1/64 dev v0 nodad',
                'link set v0 up', 'link set v1 up')
    server = ScriptedHTTP({'/six': sized(b'over six\n')}, family=socket.AF_INET6, host='::').start()
    results = []
    for host in ('[::1]', '[fe80::1%v0]'):
        r = client('wget', '-O', '-', 'http://%s:%d/six' % (host, server.port), cwd=work)
        r['port'] = server.port
        results.append(r)
    return results, server.requests


def test_ipv6_server(tmp_path):
    (plain, zoned), requests = in_netns(ipv6_scenario, str(tmp_path))
    host = '[::1]:%d' % plain['port']
    assert (plain['rc'], plain['out']) == (0, 'over six\n')
    assert plain['err'] == 'Connecting to %s (%s)\n' % (host, host)
    # The interface is for connecting; the Host header goes without it.
    assert (zoned['rc'], zoned['out']) == (0, 'over six\n')
    assert zoned['err'].startswith('Connecting to [fe80::1%%v0]:%d (' % plain['port'])
    assert requests == ['GET /six HTTP/1.1\r\nHost: %s\r\nUser-Agent: Wget\r\n\r\n' % h
                        for h in (host, '[fe80::1]:%d' % plain['port'])]


def large_partial_scenario(work):
    server = ScriptedHTTP({'/image': sized(b'tail', '206 Partial Content')}).start()
    path = os.path.join(work, 'image')
    with open(path, 'wb') as f:
        f.truncate(3 << 30)             # sparse: 3 GiB already there
    r = client('wget', '-q', '-c', 'http://127.0.0.1:%d/image' % server.port, cwd=work)
    with open(path, 'rb') as f:
        f.seek(3 << 30)
        r['tail'] = f.read().decode()
    r['size'] = os.path.getsize(path)
    os.unlink(path)
    r['requests'] = server.requests
    return r


def test_continue_past_4_gib_offsets(tmp_path):
    r = in_netns(large_partial_scenario, str(tmp_path))
    assert (r['rc'], r['err'], r['tail'], r['size']) == (0, '', 'tail', (3 << 30) + 4), r
    assert 'Range: bytes=3221225472-\r\n' in r['requests'][0]


FILE = bytes(range(256)) * 40 + b'tail'


def ftp_scenario(work, case):
    options = dict(case.get('server', {}))
    server = ScriptedFTP({'pub/f.bin': FILE}, **options).start()
    if case.get('partial'):
        with open(os.path.join(work, 'f.bin'), 'wb') as f:
            f.write(FILE[:1000] if case['partial'] == 'good' else b'x' * 1000)
    user = case.get('user', '')
    r = client('wget', '-q', *case.get('args', []),
               'ftp://%s127.0.0.1:%d/pub/f.bin' % (user, server.port), cwd=work)
    server.thread.join(5)
    r['file'] = file_text(os.path.join(work, 'f.bin'))
    r['commands'] = server.commands
    return r


LOGIN = ['USER anonymous', 'PASS qorvids@', 'TYPE I', 'SIZE pub/f.bin', 'PASV']
FTP_CASES = [
    # name, case, status, message, commands
    ('anonymous', {}, 0, '', LOGIN + ['RETR pub/f.bin', 'QUIT']),
    ('login', {'user': 'me:pa:ss@'}, 0, '',
     ['USER me', 'PASS pa:ss'] + LOGIN[2:] + ['RETR pub/f.bin', 'QUIT']),
    ('user-only', {'user': 'me@', 'server': {'replies': {'USER': '230 in\r\n'}}}, 0, '',
     ['USER me'] + LOGIN[2:] + ['RETR pub/f.bin', 'QUIT']),
    # The 227 reply names another host: the data goes to the control peer.
    ('pasv-elsewhere', {'server': {'pasv_host': '10,0,0,1'}}, 0, '', None),
    ('split-replies', {'server': {'replies': {
        'GREETING': ['220-wel', 0.05, 'come\r\n22', 0.05, '0 ready\r\n']}}}, 0, '', None),
    ('continue', {'partial': 'good', 'args': ['-c']}, 0, '',
     LOGIN + ['REST 1000', 'RETR pub/f.bin', 'QUIT']),
    ('rest-refused', {'partial': 'bad', 'args': ['-c'],
                      'server': {'replies': {'REST': '502 no restarts\r\n'}}}, 0, '', None),
    ('cut-short', {'server': {'cut': 5000}}, 1, 'wget: connection closed prematurely\n', None),
    ('aborted', {'server': {'replies': {'SIZE': '550 no\r\n', 'DONE': '426 aborted\r\n'},
                            'cut': 5000}}, 1, 'wget: ftp error: aborted\n', None),
    ('greeting', {'server': {'replies': {'GREETING': '421 go away\r\n'}}}, 1,
     'wget: go away\n', None),
    ('refused', {'server': {'replies': {'PASS': '530 Login incorrect.\r\n'}}}, 1,
     'wget: ftp login: Login incorrect.\n', None),
    ('pasv-bad', {'server': {'replies': {'PASV': '227 no address here\r\n'}}}, 1,
     'wget: bad response to PASV: 227 no address here\n', None),
    ('pasv-refused', {'server': {'replies': {'PASV': '500 no\r\n'}}}, 1,
     'wget: bad response to PASV: 500 no\n', None),
    ('retr-refused', {'server': {'replies': {'RETR': '550 gone\r\n'}}}, 1,
     'wget: bad response to RETR: 550 gone\n', None),
    ('size-garbage', {'server': {'replies': {'SIZE': '213 12x\r\n'}}}, 1,
     'wget: SIZE value is garbage\n', None),
    ('cut-reply', {'server': {'replies': {'TYPE': ['200 bin', HOLD]}}}, 1,
     'wget: error getting response\n', None),
]


@pytest.mark.parametrize('name,case,status,message,commands', FTP_CASES,
                         ids=[c[0] for c in FTP_CASES])
def test_ftp_scripted(tmp_path, name, case, status, message, commands):
    r = in_netns(ftp_scenario, str(tmp_path), case)
    assert r['rc'] == status, r
    assert r['err'] == message, r
    if status == 0:
        assert r['file'] == FILE.decode('latin-1'), r
    if commands:
        assert r['commands'] == commands, r


def pyftpdlib_scenario(work):
    served = os.path.join(work, 'served')
    os.mkdir(served)
    with open(os.path.join(served, 'image.bin'), 'wb') as f:
        f.write(FILE * 20)
    proc = start_pyftpdlib(served, 2121)
    try:
        anonymous = client('wget', '-q', 'ftp://127.0.0.1:2121/image.bin', cwd=work)
        anonymous['file'] = file_text(os.path.join(work, 'image.bin'))
        missing = client('wget', '-q', 'ftp://127.0.0.1:2121/none.bin', cwd=work)
    finally:
        stop(proc)
    proc = start_pyftpdlib(served, 2122, user=('dev', 's3cret'))
    try:
        os.unlink(os.path.join(work, 'image.bin'))
        login = client('wget', '-q', 'ftp://dev:s3cret@127.0.0.1:2122/image.bin', cwd=work)
        login['file'] = file_text(os.path.join(work, 'image.bin'))
    finally:
        stop(proc)
    return anonymous, missing, login, (FILE * 20).decode('latin-1')


def test_ftp_pyftpdlib(tmp_path):
    anonymous, missing, login, content = in_netns(pyftpdlib_scenario, str(tmp_path))
    assert anonymous['rc'] == 0 and anonymous['file'] == content, anonymous
    assert missing['rc'] == 1 and missing['err'].startswith('wget: bad response to RETR: 550 ')
    assert login['rc'] == 0 and login['file'] == content, login


def redirect_to_ftp_scenario(work):
    ftp = ScriptedFTP({'pub/f.bin': FILE}).start()
    http = ScriptedHTTP({'/get': redirect('ftp://127.0.0.1:%d/pub/f.bin' % ftp.port)}).start()
    r = client('wget', '-O', 'out', 'http://127.0.0.1:%d/get' % http.port, cwd=work)
    r['file'] = file_text(os.path.join(work, 'out'))
    return r


def test_redirect_to_ftp(tmp_path):
    r = in_netns(redirect_to_ftp_scenario, str(tmp_path))
    assert r['rc'] == 0 and r['file'] == FILE.decode('latin-1'), r
    assert r['err'].count('Connecting to 127.0.0.1:') == 2


def gnu_wget_scenario(work):
    body = b''.join(b'%x\r\n%s\r\n' % (n, bytes([n]) * n) for n in range(1, 200)) + b'0\r\n\r\n'
    server = ScriptedHTTP({'/c.bin': ok(body, 'Transfer-Encoding: chunked')}).start()
    ours = client('wget', '-q', '-O', 'ours', 'http://127.0.0.1:%d/c.bin' % server.port, cwd=work)
    theirs = subprocess.run(['/usr/bin/wget', '-q', '-O', 'theirs', '--no-proxy',
                             'http://127.0.0.1:%d/c.bin' % server.port], cwd=work, timeout=30,
                            env={'PATH': '/usr/bin:/bin', 'HOME': work})
    return ours['rc'], theirs.returncode, file_text(os.path.join(work, 'ours')), \
        file_text(os.path.join(work, 'theirs'))


@pytest.mark.skipif(not os.path.exists('/usr/bin/wget'), reason='GNU wget not installed')
def test_chunked_body_as_gnu_wget(tmp_path):
    ours_rc, theirs_rc, ours, theirs = in_netns(gnu_wget_scenario, str(tmp_path))
    assert (ours_rc, theirs_rc) == (0, 0) and ours == theirs and len(ours) == sum(range(200))


@pytest.mark.parametrize('args,message', [
    (['gopher://h/x'], 'wget: not an http or ftp url: gopher://h/x\n'),
    (['http://[::1/x'], "wget: bad address '[::1'\n"),
    (['http://127.0.0.1:99999/x'], "wget: bad port spec '127.0.0.1:99999'\n"),
])
def test_bad_urls(run, args, message):
    r = run('wget', '-q', *args)
    assert (r.rc, r.err) == (1, message)


def test_usage(run):
    r = run('wget')
    assert r.rc == 1 and 'Usage: wget' in r.err
