#!/usr/bin/python3
"""Size of the binary by subsystem, from the linker map of a build.

    bench/sizes.py BUILD_DIR...      (each built: make, make static, make mips)

For each build: the stripped file size, then what the code and data of each
subsystem folder, the C library, the compiler's runtime and the start files
occupy in the loaded image (bss apart, as it takes no room in the file), and
the largest members taken from the C library. The linker map is
BUILD_DIR/varnelt.map (CMakeLists.txt asks the linker for it).
"""
import os
import re
import subprocess
import sys
import tempfile

FOLDERS = ['framework', 'command_shell', 'startup', 'system', 'net', 'process_tools',
           'archive', 'fileutils']
SKIPPED_OUTPUT = re.compile(r'^\.(debug|comment|gnu\.attributes|mdebug|pdr|MIPS\.abiflags|'
                            r'reginfo|note|symtab|strtab|shstrtab|gnu_debuglink)')
ONE_LINE = re.compile(r'^ (\.\S+|COMMON)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$')
NAME_ONLY = re.compile(r'^ (\.\S+|COMMON)\s*$')
SECOND_LINE = re.compile(r'^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$')
OUTPUT = re.compile(r'^(\.\S+)')


def owner(path):
    """The group an input file belongs to, and the member name for archives."""
    m = re.search(r'([^/()]+)\.a\(([^)]+)\)$', path)
    if m:
        archive, member = m.groups()
        if archive == 'libc':
            return 'C library', member
        if archive.startswith('libgcc'):
            return 'compiler runtime (libgcc)', member
        if archive in ('libstdc++', 'libsupc++'):
            return 'C++ runtime', member
        return archive, member
    for folder in FOLDERS:
        if '/%s/' % folder in path:
            return folder + '/', os.path.basename(path)
    if re.search(r'crt\w*\.o$', path):
        return 'start files', os.path.basename(path)
    return 'other', os.path.basename(path)


def read_map(path):
    """{group: [loaded bytes, bss bytes]}, {C library member: bytes}."""
    groups, members = {}, {}
    started = False
    output = ''
    pending = None
    for line in open(path, errors='replace'):
        line = line.rstrip('\n')
        if not started:
            started = line.startswith('Linker script and memory map')
            continue
        m = OUTPUT.match(line)
        if m:
            output = m.group(1)
            pending = None
            continue
        entry = None
        m = ONE_LINE.match(line)
        if m:
            entry = m.group(1), int(m.group(2), 16), m.group(3)
        elif pending:
            m = SECOND_LINE.match(line)
            if m:
                entry = pending, int(m.group(1), 16), m.group(2)
        pending = None
        if not entry:
            m = NAME_ONLY.match(line)
            if m:
                pending = m.group(1)
            continue
        section, size, source = entry
        if not size or SKIPPED_OUTPUT.match(output) or SKIPPED_OUTPUT.match(section):
            continue
        group, member = owner(source.strip())
        slot = groups.setdefault(group, [0, 0])
        bss = output.startswith(('.bss', '.tbss', '.sbss')) or section == 'COMMON'
        slot[1 if bss else 0] += size
        if group == 'C library' and not bss:
            members[member] = members.get(member, 0) + size
    return groups, members


def stripped_size(binary):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'stripped')
        for strip in ('strip', 'mips-linux-gnu-strip'):
            if subprocess.run([strip, '-o', out, binary], stderr=subprocess.DEVNULL).returncode == 0:
                return os.path.getsize(out)
    return os.path.getsize(binary)


def report(build):
    binary = os.path.join(build, 'varnelt')
    mapfile = os.path.join(build, 'varnelt.map')
    kind = subprocess.run(['file', '-b', binary], capture_output=True, text=True).stdout
    print('### %s: %d bytes stripped (%.1f KiB)\n' % (build, stripped_size(binary),
                                                     stripped_size(binary) / 1024))
    print('`%s`\n' % ', '.join(kind.strip().split(', ')[:3]))
    if not os.path.exists(mapfile):
        print('(no linker map: rebuild with the current CMakeLists.txt)\n')
        return
    groups, members = read_map(mapfile)
    total = sum(v[0] for v in groups.values())
    print('| part | code and data bytes | share | bss bytes |')
    print('|---|---|---|---|')
    for group, (size, bss) in sorted(groups.items(), key=lambda kv: -kv[1][0]):
        print('| %s | %d | %.1f%% | %d |' % (group, size, 100.0 * size / total if total else 0, bss))
    print('| total | %d | 100%% | %d |\n' % (total, sum(v[1] for v in groups.values())))
    if members:
        top = sorted(members.items(), key=lambda kv: -kv[1])[:12]
        print('Largest C library members: ' +
              ', '.join('%s %d' % (name, size) for name, size in top) + '\n')


def main():
    builds = sys.argv[1:] or ['build', 'build-static', 'build-mips']
    for build in builds:
        if os.path.exists(os.path.join(build, 'varnelt')):
            report(build)
        else:
            print('### %s: not built\n' % build)


if __name__ == '__main__':
    main()
