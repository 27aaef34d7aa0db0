#!/usr/bin/env python3
"""Build-time helper for the applet table.

pack_usage.py DEF BZIP2 OUT.h      pack the usage blob into a C++ header
pack_usage.py --links DEF DIR TARGET   make one symbolic link per applet
"""
import os
import re
import subprocess
import sys

ROW = re.compile(r'APPLET\("((?:[^"\\]|\\.)*)",\s*(\w+),\s*(\w+),\s*"((?:[^"\\]|\\.)*)"\)')
ESCAPES = {'n': '\n', 't': '\t', 'b': '\b', '\\': '\\', '"': '"'}


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == '\\':
            out.append(ESCAPES[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return ''.join(out)


def rows(path):
    found = []
    for line in open(path, encoding='ascii'):
        match = ROW.match(line)
        if match:
            found.append((unescape(match.group(1)), unescape(match.group(4))))
    names = [n for n, _ in found]
    if names != sorted(names, key=lambda n: n.encode()):
        sys.exit('applets.def is not in byte order')
    return found


def c_string(data):
    return '"' + ''.join(chr(b) if 32 <= b < 127 and chr(b) not in '"\\?' else '\\%03o' % b
                         for b in data) + '"'


def pack(definition, bzip2, output):
    blob = b''.join(usage.encode() + b'\0' for _, usage in rows(definition)) + b'\0'
    packed = subprocess.run([bzip2, '-1', '-c'], input=blob, check=True,
                            stdout=subprocess.PIPE).stdout
    if packed[:3] != b'BZh':
        sys.exit('bzip2 produced no bzip2 stream')
    packed = packed[2:]
    os.makedirs(os.path.dirname(output), exist_ok=True)
    lines = ['// Generated from framework/applets.def by pack_usage.py; do not edit.',
             '#pragma once',
             'inline constexpr unsigned char usage_packed[] = {']
    for i in range(0, len(packed), 16):
        lines.append('    ' + ', '.join('0x%02x' % b for b in packed[i:i + 16]) + ',')
    lines += ['};',
              'inline constexpr unsigned usage_packed_length = %d;' % len(packed),
              'inline constexpr unsigned usage_blob_length = %d;' % len(blob),
              '// The unpacked form, for the build check and the unit tests only.',
              'inline constexpr char usage_blob[] = ' + c_string(blob[:-1]) + ';',
              '']
    text = '\n'.join(lines)
    if not os.path.exists(output) or open(output).read() != text:
        with open(output, 'w') as f:
            f.write(text)


def links(definition, directory, target):
    os.makedirs(directory, exist_ok=True)
    for name, _ in rows(definition):
        path = os.path.join(directory, name)
        if os.path.lexists(path):
            os.unlink(path)
        os.symlink(target, path)


if __name__ == '__main__':
    if sys.argv[1] == '--links':
        links(*sys.argv[2:5])
    else:
        pack(*sys.argv[1:4])
