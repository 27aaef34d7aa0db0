"""hexdump: the display options, user formats, skip and length, repeated
blocks, and the messages for bad formats and inputs."""
import errno
import os
import random
import subprocess

import pytest

from conftest import TARGET, errtext

HELLO = b'hello\n'
CANON_HELLO = ('00000000  68 65 6c 6c 6f 0a                                 |hello.|\n'
               '00000006\n')
LINE_A = '  41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41  |AAAAAAAAAAAAAAAA|\n'
LINE_B = '  42 42 42 42 42 42 42 42  42 42 42 42 42 42 42 42  |BBBBBBBBBBBBBBBB|\n'
# Pairs of equal bytes make the words the same in either byte order.
PAIRS = b''.join(bytes([i, i]) for i in range(1, 10))

CASES = [
    # args                        stdin                           stdout
    ([],                          PAIRS,
     '0000000 0101 0202 0303 0404 0505 0606 0707 0808\n'
     '0000010 0909                                   \n0000012\n'),
    (['-C'],                      HELLO,                          CANON_HELLO),
    (['-C'],                      b'',                            ''),
    (['-C'],                      b'A' * 48 + b'B' * 16,
     '00000000' + LINE_A + '*\n00000030' + LINE_B + '00000040\n'),
    (['-Cv'],                     b'A' * 48 + b'B' * 16,
     '00000000' + LINE_A + '00000010' + LINE_A + '00000020' + LINE_A + '00000030' + LINE_B
     + '00000040\n'),
    # A repeated short last block: "*", and the true length at the end.
    (['-C'],                      b'A' * 20,                      '00000000' + LINE_A + '*\n00000014\n'),
    (['-C'],                      b'A' * 52,                      '00000000' + LINE_A + '*\n00000034\n'),
    (['-Cv'],                     b'A' * 20,
     '00000000' + LINE_A + '00000010  41 41 41 41' + ' ' * 39 + '|AAAA|\n00000014\n'),
    # A short first block of zeros is shown: nothing came before it.
    (['-C'],                      b'\0' * 3,
     '00000000  00 00 00' + ' ' * 42 + '|...|\n00000003\n'),
    (['-C', '-n', '0'],           HELLO,                          ''),
    (['-C', '-n', '2'],           HELLO,                          '00000000  68 65' + ' ' * 45 + '|he|\n00000002\n'),
    (['-b'],                      b'\x00\x08\xff',
     '0000000 000 010 377' + ' ' * 52 + '\n0000003\n'),
    (['-c'],                      b'a\n\x0c\x01\x80',
     '0000000   a  \\n  \\f 001 200' + ' ' * 44 + '\n0000005\n'),
    (['-d'],                      b'\x05\x05',                    '0000000   01285' + ' ' * 56 + '\n0000002\n'),
    (['-o'],                      b'\x05\x05',                    '0000000  002405' + ' ' * 56 + '\n0000002\n'),
    (['-x'],                      b'\x05\x05',                    '0000000    0505' + ' ' * 56 + '\n0000002\n'),
    # User formats; several format options apply in the order given.
    (['-e', '/1 "%_u "'],         b'\x11\x7f\x41\x80\x0c',        'dc1 del A 80 ff '),
    (['-e', '/1 "%3_c|"'],        b'\x0c\x00a\xfe',               ' \\f| \\0|  a|376|'),
    (['-e', '1/1 "%d " 1/1 "%u\\n"'], b'\xff\xff',                '-1 255\n'),
    (['-e', '"%_ad " 2/1 "%02x" "\\n"', '-e', '"%_Ax\\n"'], b'abc',
     '0 6162\n2 63  \n3\n'),
    (['-e', '"[" 3/1 "%c," "]\\n"'], b'abc',                      '[a,b,c,]\n'),
    (['-e', '"[" 3/1 "%c " "]\\n"'], b'abc',                      '[a b c]\n'),
    (['-e', '4/1 "%02X"', '-e', '"\\n"'], b'\xde\xad\xbe\xef',    'DEADBEEF\n'),
    (['-e', '"%.4s|"'],           b'abcdefgh',                    'abcd|efgh|'),
    (['-e', '1/4 "%s|"'],         b'ab\0dwxyz',                   'ab|wxyz|'),
    (['-e', '/1 "%_p"'],          b'a\tb\x7f',                    'a.b.'),
    (['-e', '"\\"" 1/1 "%c" "\\"\\t"'], b'ab',                    '"a"\t"b"\t'),
    # A format of text alone reads no data and shows nothing.
    (['-e', '"x\\n"'],            b'abc',                         ''),
]


@pytest.mark.parametrize('args,stdin,out', CASES)
def test_hexdump(run, args, stdin, out):
    r = run('hexdump', *args, input=stdin)
    assert (r.out, r.err, r.rc) == (out, '', 0)


@pytest.fixture
def data(tmp_path):
    (tmp_path / 'small').write_bytes(b'0123456789')             # 10 bytes
    (tmp_path / 'big').write_bytes(bytes(range(256)) * 8)       # 2048 bytes
    (tmp_path / 'fmt').write_text('# a comment\n\n   "%_ad:"\n\t4/1 " %02x" "\\n"\n')
    return tmp_path


FILE_CASES = [
    # args                                    stdout
    (['-s', '1k', '-n', '4', '-C', 'big'],    '00000400  00 01 02 03' + ' ' * 39 + '|....|\n00000404\n'),
    (['-s', '2', '-n', '4', '-C', 'small'],   '00000002  32 33 34 35' + ' ' * 39 + '|2345|\n00000006\n'),
    # Whole files smaller than the skip are passed over; the offset counts them.
    (['-s', '12', '-n', '2', '-C', 'small', 'small'],
     '0000000c  32 33' + ' ' * 45 + '|23|\n0000000e\n'),
    (['-s', '20', '-C', 'small', 'small'], '00000014\n'),
    (['-s', '3m', '-C', 'small'],         '0000000a\n'),
    # Several files are one stream.
    (['-e', '8/1 "%c" "\\n"', 'small', 'small'], '01234567\n89012345\n6789\n'),
    (['-f', 'fmt', '-n', '8', 'small'],       '0: 30 31 32 33\n4: 34 35 36 37\n'),
    (['-C', '-s', '0b', 'small'],
     '00000000  30 31 32 33 34 35 36 37  38 39' + ' ' * 20 + '|0123456789|\n0000000a\n'),
]


@pytest.mark.parametrize('args,out', FILE_CASES)
def test_hexdump_files(data, run, args, out):
    r = run('hexdump', *args)
    assert (r.out, r.err, r.rc) == (out, '', 0)


ERRORS = [
    # args                               message                                                   status
    (['-e', '%x'],                       'hexdump: bad format {%x}\n',                             1),
    (['-e', '"%x'],                      'hexdump: bad format {"%x}\n',                            1),
    (['-e', '4x "%x"'],                  'hexdump: bad format {4x "%x"}\n',                        1),
    (['-e', '4/1"%x"'],                  'hexdump: bad format {4/1"%x"}\n',                        1),
    (['-e', '"%5-3d"'],                  'hexdump: bad format {"%5-3d"}\n',                        1),
    (['-e', '"%y"'],                     'hexdump: bad conversion character %y\n',                 1),
    (['-e', '"%_q"'],                    'hexdump: bad conversion character %_q\n',                1),
    (['-e', '1/3 "%d"'],                 'hexdump: bad byte count for conversion character d\n',   1),
    (['-e', '1/2 "%_c"'],                'hexdump: bad byte count for conversion character _c\n',  1),
    (['-e', '"%s"'],                     'hexdump: %s requires a precision or a byte count\n',     1),
    (['-e', '1/4 "%d%x"'],               'hexdump: byte count with multiple conversion characters\n', 1),
    (['-f', 'nofile'],                   "hexdump: can't open 'nofile': No such file or directory\n", 1),
    (['-f', '.'],                        'hexdump: .: Is a directory\n',                          1),
    (['-n', 'x'],                        "hexdump: invalid number 'x'\n",                          1),
    (['-n', '2147483648'],               'hexdump: number 2147483648 is not in 0..2147483647 range\n', 1),
    (['-s', '1q'],                       "hexdump: invalid number '1q'\n",                         1),
    (['-s', '2048m'],                    'hexdump: number 2048m is not in 0..2147483647 range\n',  1),
    # Skipping on a pipe needs a seek, which fails.
    (['-s', '1'],                        'hexdump: stdin: %s\n' % errtext(errno.ESPIPE),           1),
]


@pytest.mark.parametrize('args,err,status', ERRORS)
def test_hexdump_errors(run, args, err, status):
    r = run('hexdump', *args, input=b'abc')
    assert r.rc == status
    if err is not None:
        assert (r.out, r.err) == ('', err)


@pytest.mark.parametrize('args,complaint', [
    # The scanner's complaint names the applet, not the path it was run by.
    (['-k'],  "hexdump: invalid option -- 'k'\n"),
    (['-e'],  "hexdump: option requires an argument -- 'e'\n"),
])
def test_hexdump_usage(run, args, complaint):
    r = run('hexdump', *args)
    assert r.rc == 1 and r.err.startswith(complaint) and 'Usage: hexdump' in r.err


def test_hexdump_unreadable_inputs(data, run):
    # Unopenable and unreadable inputs are reported and passed over.
    r = run('hexdump', '-n', '20', '-e', '10/1 "%c" "\\n"', 'small', 'nofile', '.', 'big')
    assert r.out == '0123456789\n\0\1\2\3\4\5\6\7\10\t\n'
    assert r.err == ('hexdump: nofile: No such file or directory\n'
                     'hexdump: .: Is a directory\n')
    assert r.rc == 1


# The layouts the system's hexdump shares with this one, on random data and
# on data with repeated blocks.
SYSTEM_OPTIONS = [[], ['-C'], ['-b'], ['-c'], ['-d'], ['-o'], ['-x'], ['-v'], ['-C', '-s', '5', '-n', '77'],
                  ['-x', '-n', '33'], ['-e', '"%08.8_ax " 4/4 "%08x " "\\n"'],
                  ['-e', '/1 "%3_u "'], ['-e', '4/1 "%+4d" "|" "\\n"'], ['-e', '2/4 "%12.4e" "\\n"'],
                  ['-e', '"%_ao" 8/1 " %#o" "\\n"'], ['-e', '16/1 "%_p" "\\n"']]


@pytest.mark.parametrize('options', SYSTEM_OPTIONS, ids=lambda o: ' '.join(o) or 'default')
def test_hexdump_against_system(tmp_path, run, options):
    rng = random.Random(4)
    samples = {
        'random': bytes(rng.randrange(256) for _ in range(1000)),
        'text': b'hello world, this is a line\nand another\n',
        'repeats': b'x' * 64 + b'y' * 32 + b'x' * 16 + bytes(range(32)),
    }
    for name, content in samples.items():
        if '-n' in options and name == 'repeats':
            continue            # a repeated short last block is shown there, "*" here
        (tmp_path / name).write_bytes(content)
        ours = run('hexdump', *options, name)
        theirs = subprocess.run(['/usr/bin/hexdump'] + options + [name], cwd=tmp_path,
                                capture_output=True, env={'LC_ALL': 'C'})
        assert (ours.out_bytes, ours.rc) == (theirs.stdout, theirs.returncode), name


# Multi-byte units are read in the machine's byte order.
@pytest.mark.parametrize('args,data,little,big', [
    (['-x'], b'\x01\x02', '0201', '0102'),
    (['-d'], b'\x01\x02', '00513', '00258'),
    (['-o'], b'\x01\x02', '001001', '000402'),
    (['-e', '1/4 "%08x"'], b'\x01\x02\x03\x04', '04030201', '01020304'),
    (['-e', '1/2 "%d"'], b'\xff\x7f', '32767', '-129'),
    (['-e', '1/4 "%.1f"'], b'\x00\x00\x80\x3f', '1.0', '0.0'),
])
def test_hexdump_byte_order(run, args, data, little, big):
    r = run('hexdump', *args, input=data)
    expected = big if TARGET['byte_order'] == 'big' else little
    assert r.rc == 0 and expected in r.out.split('\n')[0].split(), r.out


# A write error on standard output is reported, not passed off as success.
@pytest.mark.parametrize('size', [3, 100000])
def test_hexdump_write_error(run, size):
    r = run('hexdump', '-C', input=bytes(range(256)) * (size // 256) + b'x' * (size % 256),
            prefix=['/bin/sh', '-c', 'exec "$0" "$@" >/dev/full'])
    assert (r.err, r.rc) == ('hexdump: standard output: No space left on device\n', 1)
