"""gunzip and zcat: streams made by the system's gzip and by zlib, file-mode
naming, times and permissions, and every failure path."""
import os
import pty
import random
import subprocess
import zlib

import pytest

from conftest import applet, run_applet


def gzip_tool(data, *args):
    return subprocess.run(['gzip', '-c'] + list(args), input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def zlib_gzip(data, **kw):
    c = zlib.compressobj(wbits=31, **kw)
    return c.compress(data) + c.flush()


def text_data(size):
    rnd = random.Random(5)
    words = [bytes(rnd.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(1, 9)))
             for _ in range(400)]
    out = bytearray()
    while len(out) < size:
        out += b' '.join(rnd.choice(words) for _ in range(12)) + b'\n'
    return bytes(out[:size])


def far_data():
    # The second copy repeats the first at a distance of 32000 bytes.
    block = random.Random(7).randbytes(32000)
    return block + block + block[:5000]


def gzip_member(data):
    """A gzip member whose mtime is 0 (python's default is now)."""
    return gzip_tool(data, '-n')


CORPUS = {
    'text-1': lambda: gzip_tool(text_data(300000), '-1'),
    'text-6': lambda: gzip_tool(text_data(300000), '-6'),
    'text-9': lambda: gzip_tool(text_data(300000), '-9'),
    'binary-6': lambda: gzip_tool(random.Random(3).randbytes(200000), '-6'),
    'far-9': lambda: gzip_tool(far_data(), '-9'),
    'stored': lambda: zlib_gzip(text_data(100000), level=0),
    'fixed': lambda: zlib_gzip(text_data(100000), strategy=zlib.Z_FIXED),
    'empty': lambda: gzip_tool(b''),
    'runs': lambda: gzip_tool(b'a' * 1000000 + b'ab' * 100000, '-9'),
    'multi': lambda: gzip_tool(b'first\n') + gzip_tool(text_data(50000)) + gzip_tool(b''),
    'trailing-junk': lambda: gzip_tool(b'data\n') + b'\x00\x00not gzip',
}


def expected_output(stream):
    return subprocess.run(['gzip', '-dc'], input=stream, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


@pytest.mark.parametrize('kind', sorted(CORPUS))
def test_zcat_matches_gzip(run, kind):
    stream = CORPUS[kind]()
    r = run('zcat', input=stream)
    assert (r.rc, r.err) == (0, '')
    assert r.out_bytes == expected_output(stream)


def test_gunzip_c_multiple_operands_and_stdin(run, tmp_path):
    (tmp_path / 'a.gz').write_bytes(gzip_tool(b'one\n'))
    (tmp_path / 'b.gz').write_bytes(gzip_tool(b'two\n'))
    r = run('gunzip', '-c', 'a.gz', '-', 'b.gz', input=gzip_tool(b'middle\n'))
    assert (r.rc, r.out, r.err) == (0, 'one\nmiddle\ntwo\n', '')
    assert (tmp_path / 'a.gz').exists() and not (tmp_path / 'a').exists()


def test_zcat_pipe_into_tar(tmp_path):
    src = tmp_path / 'src'
    (src / 'dir').mkdir(parents=True)
    (src / 'dir' / 'file').write_bytes(text_data(70000))
    subprocess.run(['tar', '-czf', str(tmp_path / 'a.tgz'), '-C', str(src), 'dir'], check=True)
    out = tmp_path / 'out'
    out.mkdir()
    cmd = '"%s" "%s" | "%s" -xf - -C "%s"' % (applet('zcat'), tmp_path / 'a.tgz',
                                               applet('tar'), out)
    p = subprocess.run(['bash', '-c', 'set -o pipefail; ' + cmd], capture_output=True)
    assert (p.returncode, p.stderr) == (0, b'')
    assert (out / 'dir' / 'file').read_bytes() == (src / 'dir' / 'file').read_bytes()


def test_gunzip_file_mode_names_time_mode(run, tmp_path):
    (tmp_path / 'a.gz').write_bytes(gzip_member(b'alpha\n'))
    (tmp_path / 'b.tgz').write_bytes(gzip_member(b'bravo\n'))
    src = tmp_path / 'c'
    src.write_bytes(b'charlie\n')
    os.utime(src, (1000000000, 1000000000))
    subprocess.run(['gzip', str(src)], check=True)      # keeps the mtime in the header
    for name in ('a.gz', 'b.tgz', 'c.gz'):
        os.chmod(tmp_path / name, 0o640)
    r = run('gunzip', 'a.gz', 'b.tgz', 'c.gz')
    assert (r.rc, r.out, r.err) == (0, '', '')
    assert sorted(os.listdir(tmp_path)) == ['a', 'b.tar', 'c']
    st = os.stat(tmp_path / 'c')      # before reading moves the access time
    assert (st.st_atime, st.st_mtime) == (1000000000, 1000000000)
    assert (tmp_path / 'a').read_bytes() == b'alpha\n'
    assert (tmp_path / 'b.tar').read_bytes() == b'bravo\n'
    assert (tmp_path / 'c').read_bytes() == b'charlie\n'
    # A header time of 0 leaves the times as created.
    assert os.stat(tmp_path / 'a').st_mtime > 1500000000
    for name in ('a', 'b.tar', 'c'):
        assert os.stat(tmp_path / name).st_mode & 0o7777 == 0o640


@pytest.mark.parametrize('name', ['x.GZ', 'x.z', 'plain', 'x.gz.bak'])
def test_unknown_suffix_other_operands_still_done(run, tmp_path, name):
    (tmp_path / name).write_bytes(gzip_member(b'skip\n'))
    (tmp_path / 'ok.gz').write_bytes(gzip_member(b'done\n'))
    r = run('gunzip', name, 'ok.gz')
    assert r.rc == 1
    assert r.err == 'gunzip: %s: unknown suffix - ignored\n' % name
    assert (tmp_path / 'ok').read_bytes() == b'done\n'
    assert (tmp_path / name).exists()


def test_existing_output_fails_unless_forced(run, tmp_path):
    (tmp_path / 'a.gz').write_bytes(gzip_member(b'new\n'))
    (tmp_path / 'a').write_bytes(b'old\n')
    r = run('gunzip', 'a.gz')
    assert (r.rc, r.err) == (1, "gunzip: can't open 'a': File exists\n")
    assert (tmp_path / 'a').read_bytes() == b'old\n' and (tmp_path / 'a.gz').exists()
    r = run('gunzip', '-f', 'a.gz')
    assert (r.rc, r.err) == (0, '')
    assert (tmp_path / 'a').read_bytes() == b'new\n' and not (tmp_path / 'a.gz').exists()


def damaged(kind):
    good = gzip_member(text_data(5000))
    b = bytearray(good)
    if kind == 'crc':
        b[-8] ^= 1
    elif kind == 'length':
        b[-4] ^= 1
    elif kind == 'method':
        b[2] = 7
    elif kind == 'magic':
        b[1] = 0x8c
    elif kind == 'header-cut':
        b = b[:6]
    elif kind == 'trailer-cut':
        b = b[:-3]
    elif kind == 'data-cut':
        b = b[:len(b) // 2]
    elif kind == 'block-type-3':
        b = bytearray(b[:10]) + b'\x07' + bytes(20)
    elif kind == 'stored-length':
        b = bytearray(b[:10]) + b'\x01\x05\x00\x00\x00' + bytes(20)
    elif kind == 'bad-codes':
        # Dynamic block whose code-length code is over-subscribed.
        b = bytearray(b[:10]) + b'\x05\xff\xff\xff\xff\xff' + bytes(20)
    elif kind == 'too-far-back':
        # Fixed block: literal 'a', then a match reaching 2 bytes back.
        b = bytearray(b[:10]) + bytes([0x4b, 0x04, 0x42, 0x00]) + bytes(12)
    elif kind == 'extra-too-long':
        # FEXTRA longer than the 16384-byte input buffer.
        b = bytearray(b'\x1f\x8b\x08\x04' + bytes(6)) + b'\x01\x40' + bytes(16385) + b[10:]
    return bytes(b)


DAMAGE_CASES = [
    ('crc', 'crc error\n{0}: error inflating\n'),
    ('length', 'incorrect length\n{0}: error inflating\n'),
    ('method', 'corrupted data\n{0}: error inflating\n'),
    ('magic', 'invalid magic\n'),
    ('header-cut', 'corrupted data\n{0}: error inflating\n'),
    ('trailer-cut', 'corrupted data\n{0}: error inflating\n'),
    ('data-cut', 'error inflating\n'),
    ('block-type-3', 'error inflating\n'),
    ('stored-length', 'error inflating\n'),
    ('bad-codes', 'error inflating\n'),
    ('too-far-back', 'error inflating\n'),
    ('extra-too-long', 'corrupted data\n{0}: error inflating\n'),
]


@pytest.mark.parametrize('kind,message', DAMAGE_CASES)
def test_damaged_stream_leaves_no_output(run, tmp_path, kind, message):
    (tmp_path / 'bad.gz').write_bytes(damaged(kind))
    r = run('gunzip', 'bad.gz')
    assert (r.rc, r.err) == (1, 'gunzip: ' + message.format('gunzip'))
    assert os.listdir(tmp_path) == ['bad.gz']
    r = run('zcat', 'bad.gz')
    assert (r.rc, r.err) == (1, 'zcat: ' + message.format('zcat'))


def test_length_failure_still_decodes_next_member(run):
    bad = bytearray(gzip_member(b'one\n'))
    bad[-4] ^= 1
    r = run('zcat', input=bytes(bad) + gzip_member(b'two\n'))
    assert (r.rc, r.out, r.err) == (1, 'one\ntwo\n', 'zcat: incorrect length\nzcat: error inflating\n')


@pytest.mark.parametrize('content', [b'', b'\x1f'])
def test_tiny_file_short_read_leaves_no_output(run, tmp_path, content):
    (tmp_path / 'tiny.gz').write_bytes(content)
    r = run('gunzip', 'tiny.gz')
    assert (r.rc, r.err) == (1, 'gunzip: short read\n')
    assert os.listdir(tmp_path) == ['tiny.gz']


def test_test_mode_creates_nothing(run, tmp_path):
    (tmp_path / 'good.gz').write_bytes(gzip_member(b'fine\n'))
    (tmp_path / 'bad.gz').write_bytes(damaged('crc'))
    r = run('gunzip', '-t', 'good.gz')
    assert (r.rc, r.out, r.err) == (0, '', '')
    r = run('gunzip', '-t', 'bad.gz', 'good.gz')
    assert (r.rc, r.out, r.err) == (1, '', 'gunzip: crc error\ngunzip: error inflating\n')
    assert sorted(os.listdir(tmp_path)) == ['bad.gz', 'good.gz']


def test_missing_operand_and_options_accepted(run, tmp_path):
    (tmp_path / 'a.gz').write_bytes(gzip_member(b'x\n'))
    r = run('gunzip', '-v', '-d', '-n', 'missing.gz', 'a.gz')
    assert (r.rc, r.err) == (1, 'gunzip: missing.gz: No such file or directory\n')
    assert (tmp_path / 'a').read_bytes() == b'x\n'


def test_unreadable_input(run, world_tmp):
    path = world_tmp / 'secret.gz'
    path.write_bytes(gzip_member(b'x\n'))
    os.chmod(path, 0)
    from conftest import UNPRIVILEGED
    r = run('gunzip', str(path), prefix=UNPRIVILEGED)
    assert (r.rc, r.err) == (1, "gunzip: can't open '%s': Permission denied\n" % path)


def test_write_failure(tmp_path):
    (tmp_path / 'a.gz').write_bytes(gzip_tool(text_data(300000)))
    with open('/dev/full', 'wb') as full:
        p = subprocess.run([applet('zcat'), str(tmp_path / 'a.gz')], stdout=full,
                           stderr=subprocess.PIPE, env={'LC_ALL': 'C'})
    assert p.returncode == 1
    assert p.stderr == b'zcat: write: No space left on device\nzcat: error inflating\n'


def test_terminal_input_refused():
    master, slave = pty.openpty()
    try:
        p = subprocess.run([applet('zcat')], stdin=slave, capture_output=True, timeout=10,
                           env={'LC_ALL': 'C'})
    finally:
        os.close(master)
        os.close(slave)
    assert p.returncode == 1
    assert p.stderr == b'zcat: compressed data not read from terminal, use -f to force it\n'


def test_random_streams_never_crash():
    rnd = random.Random(11)
    good = gzip_member(text_data(20000))
    for i in range(40):
        if i % 2:
            body = bytearray(good)
            for _ in range(rnd.randint(1, 6)):
                body[rnd.randrange(10, len(body))] = rnd.randrange(256)
            stream = bytes(body)
        else:
            stream = b'\x1f\x8b\x08\x00' + rnd.randbytes(rnd.randint(0, 3000))
        r = run_applet('zcat', input=stream, timeout=20)
        assert r.rc in (0, 1)
        if r.rc == 1:
            assert r.err.endswith('zcat: error inflating\n')


def test_standard_input_after_a_file_operand(run, tmp_path):
    # "-" still means the real standard input and output after a file.
    (tmp_path / 'a.gz').write_bytes(gzip_member(b'to file\n'))
    r = run('gunzip', 'a.gz', '-', input=gzip_member(b'to stdout\n'))
    assert (r.rc, r.out, r.err) == (0, 'to stdout\n', '')
    assert (tmp_path / 'a').read_bytes() == b'to file\n'


def test_memory_exhausted_leaves_no_output(tmp_path):
    # Data limits round the decoder's allocation: whatever fails, only the
    # input may remain.
    from conftest import BASE_ENV
    stream = gzip_member(b'x\n')
    exhausted = False
    for kb in range(128, 4096, 16):
        (tmp_path / 'a.gz').write_bytes(stream)
        p = subprocess.run(['prlimit', '--data=%d' % (kb * 1024), applet('gunzip'), 'a.gz'],
                           cwd=str(tmp_path), capture_output=True, env=BASE_ENV)
        if p.returncode == 0:
            break
        exhausted |= p.stderr == b'gunzip: memory exhausted\n'
        assert os.listdir(tmp_path) == ['a.gz'], p.stderr
    if not exhausted:
        pytest.skip('no data limit reaches the decoder allocation in this build')
    assert (tmp_path / 'a').read_bytes() == b'x\n'
