"""dd: block sizes, counts, skip and seek, conversions, counts on stderr."""
import errno
import os
import subprocess

import pytest

from conftest import BASE_ENV, applet, check_sanitizers, errtext

DATA = bytes(range(256)) * 12          # 3072 bytes


def counts(full_in, part_in, full_out, part_out):
    return '%d+%d records in\n%d+%d records out\n' % (full_in, part_in, full_out, part_out)


CASES = [
    # args                                 stdin      stdout              stderr                 rc
    (['if=a', 'bs=1k', 'count=2'],         b'',       DATA[:2048],        counts(2, 0, 2, 0),    0),
    (['ibs=3', 'obs=2'],                   b'12345',  b'12345',           counts(1, 1, 2, 1),    0),
    (['ibs=2', 'obs=5'],                   b'1234567', b'1234567',        counts(3, 1, 1, 1),    0),
    (['conv=sync', 'ibs=4'],               b'123456', b'123456\0\0',      counts(1, 1, 0, 1),    0),
    (['conv=sync,noerror', 'bs=4'],        b'123456', b'123456\0\0',      counts(1, 1, 2, 0),    0),
    (['bs=2', 'count=0'],                  b'abcd',   b'',                counts(0, 0, 0, 0),    0),
    (['count=1', 'bs=1w'],                 b'abcd',   b'ab',              counts(1, 0, 1, 0),    0),
    (['if=a', 'skip=2', 'bs=1k'],          b'',       DATA[2048:],        counts(1, 0, 1, 0),    0),
    (['skip=1', 'ibs=2', 'obs=4'],         b'abcdefg', b'cdefg',          counts(2, 1, 1, 1),    0),
    (['skip=9', 'bs=1'],                   b'abc',    b'',                counts(0, 0, 0, 0),    0),
    (['if=a', 'of=b', 'bs=1k', 'count=1'], b'',       b'',                counts(1, 0, 1, 0),    0),
    ([],                                   b'',       b'',                counts(0, 0, 0, 0),    0),
    # errors
    (['foo=1'],                            b'',       b'',                None,                  1),
    (['if'],                               b'',       b'',                None,                  1),
    (['=1'],                               b'',       b'',                None,                  1),
    (['conv=lcase'],                       b'',       b'',                "dd: invalid argument 'lcase' to 'conv'\n", 1),
    (['conv=sync,bad'],                    b'',       b'',                "dd: invalid argument 'bad' to 'conv'\n", 1),
    (['bs=0'],                             b'',       b'',                'dd: number 0 is not in 1..2147483647 range\n', 1),
    (['bs=2x'],                            b'',       b'',                "dd: invalid number '2x'\n", 1),
    (['ibs=-1'],                           b'',       b'',                "dd: invalid number '-1'\n", 1),
    (['count=5G'],                         b'',       b'',                'dd: number 5G is not in 0..4294967295 range\n', 1),
    (['skip=4294967296'],                  b'',       b'',                "dd: invalid number '4294967296'\n", 1),
    (['if=missing'],                       b'',       b'',                "dd: can't open 'missing': No such file or directory\n", 1),
    (['if=dir'],                           b'',       b'',                'dd: dir: Is a directory\n', 1),
    (['if=dir', 'conv=noerror'],           b'',       b'',                'dd: dir: Is a directory\n', 1),
    (['seek=1'],                           b'x',      b'',                'dd: standard output: %s\n' % errtext(errno.ESPIPE), 1),
    # The first pages of dd's own memory are never mapped: reading them fails.
    (['if=/proc/self/mem', 'bs=4k', 'count=2'], b'', b'',                 'dd: /proc/self/mem: %s\n' % errtext(errno.EIO), 1),
    (['if=/proc/self/mem', 'bs=4k', 'count=2', 'conv=noerror,sync'], b'', b'\0' * 8192,
     'dd: /proc/self/mem: %s\n' % errtext(errno.EIO) * 2 + counts(0, 2, 2, 0), 0),
    (['if=/proc/self/mem', 'ibs=4k', 'obs=3k', 'count=2', 'conv=noerror'], b'', b'',
     'dd: /proc/self/mem: %s\n' % errtext(errno.EIO) * 2 + counts(0, 2, 0, 0), 0),
]


@pytest.mark.parametrize('args,stdin,stdout,stderr,rc', CASES)
def test_dd(run, tmp_path, args, stdin, stdout, stderr, rc):
    (tmp_path / 'a').write_bytes(DATA)
    (tmp_path / 'dir').mkdir()
    # The seek case needs a pipe as standard output, which run() gives.
    r = run('dd', *args, input=stdin)
    assert (r.out_bytes, r.rc) == (stdout, rc)
    if stderr is None:
        assert r.err.startswith('Varnelt') and 'Usage: dd' in r.err
    else:
        assert r.err == stderr
    if 'of=b' in args:
        assert (tmp_path / 'b').read_bytes() == DATA[:1024]


# The output file's blocks before the seek point stay; the rest is cut off.
OUTPUT_CASES = [
    # args                               old file      new contents
    (['seek=2'],                         b'o' * 1500,  b'o' * 1024 + b'new'),
    (['seek=4'],                         b'o' * 1500,  b'o' * 1500 + b'\0' * 548 + b'new'),
    (['seek=1', 'conv=notrunc'],         b'o' * 1500,  b'o' * 512 + b'new' + b'o' * 985),
    (['conv=notrunc'],                   b'o' * 10,    b'new' + b'o' * 7),
    ([],                                 b'o' * 1500,  b'new'),
    (['seek=3', 'bs=1', 'conv=fsync'],   b'abcdef',    b'abcnew'),
]


@pytest.mark.parametrize('args,old,new', OUTPUT_CASES)
def test_output_file(run, tmp_path, args, old, new):
    (tmp_path / 'b').write_bytes(old)
    r = run('dd', 'of=b', *args, input=b'new')
    assert r.rc == 0
    assert (tmp_path / 'b').read_bytes() == new


def test_seek_offset_beyond_32_bits(run, tmp_path):
    # 5000 MiB does not fit 32 bits; the file must not end at the wrapped size.
    r = run('dd', 'of=big', 'bs=1M', 'seek=5000', 'count=0')
    assert (r.err, r.rc) == (counts(0, 0, 0, 0), 0)
    assert os.path.getsize(tmp_path / 'big') == 5000 << 20
    os.unlink(tmp_path / 'big')


def test_write_error_still_prints_counts(tmp_path):
    with open('/dev/full', 'wb') as full:
        p = subprocess.run([applet('dd'), 'bs=2'], input=b'abcd', stdout=full,
                           stderr=subprocess.PIPE, env=BASE_ENV, cwd=str(tmp_path))
    check_sanitizers(p.stderr)
    assert p.returncode == 1
    assert p.stderr.decode() == ("dd: writing 'standard output': No space left on device\n"
                                 + counts(1, 0, 0, 0))
    r = subprocess.run([applet('dd'), 'of=/dev/full', 'ibs=1', 'obs=3'], input=b'abcd',
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=BASE_ENV,
                       cwd=str(tmp_path))
    assert r.returncode == 1
    assert r.stderr.decode() == ("dd: writing '/dev/full': No space left on device\n"
                                 + counts(3, 0, 0, 0))


def test_write_cut_short_counts_the_partial_block(tmp_path):
    # A file size limit lets the second block reach the file only in part.
    import resource
    import signal

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
    (tmp_path / 'a').write_bytes(DATA)
    for args, out in [(['bs=512'], counts(2, 0, 1, 1)),
                      (['ibs=1k', 'obs=512'], counts(1, 0, 1, 1)),
                      (['ibs=600', 'obs=1200'], counts(2, 0, 0, 1))]:
        p = subprocess.run([applet('dd'), 'if=a', 'of=b', *args], stderr=subprocess.PIPE,
                           env=BASE_ENV, cwd=str(tmp_path), preexec_fn=limit)
        check_sanitizers(p.stderr)
        assert (args, p.stderr.decode(), p.returncode) == (
            args, "dd: writing 'b': File too large\n" + out, 1)
        assert (tmp_path / 'b').read_bytes() == DATA[:1000]
