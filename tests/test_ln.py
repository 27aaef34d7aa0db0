"""ln: hard and symbolic links, into directories, -n, -f, -b/-S, same-file refusal."""
import os

import pytest

from conftest import UNPRIVILEGED, root_only
import file_tree

USAGE = 'Usage: ln [OPTIONS] TARGET... LINK_NAME|DIRECTORY'

TREE = {
    'a': 'A\n',
    'b': 'B\n',
    'd/': None,
    'd/a': 'dA\n',
    'dl': ('link', 'd'),
    'sa': ('link', 'a'),
    'tob': ('link', 'b'),
    'dangling': ('link', 'nowhere'),
}


def changed(**entries):
    """TREE with entries replaced (value None: removed); '__' stands for '/'."""
    tree = dict(TREE)
    for key, value in entries.items():
        key = key.replace('__', '/')
        if value is None:
            tree.pop(key, None)
        else:
            tree[key] = value
    return tree


CASES = [
    # args, stderr, status, tree afterwards (None: unchanged)
    ([], USAGE, 1, None),
    (['-x', 'a', 'c'], USAGE, 1, None),
    (['a', 'c'], '', 0, changed(c='A\n')),
    (['missing', 'c'], 'ln: missing: No such file or directory\n', 1, None),
    (['a', 'b'], 'ln: b: File exists\n', 1, None),
    (['-f', 'a', 'b'], '', 0, changed(b='A\n')),
    (['-s', 'missing', 'c'], '', 0, changed(c=('link', 'missing'))),
    (['-s', 'a', 'b'], 'ln: b: File exists\n', 1, None),
    (['-sf', 'a', 'b'], '', 0, changed(b=('link', 'a'))),
    # a dangling symbolic link can still be hard-linked
    (['dangling', 'c'], '', 0, changed(c=('link', 'nowhere'))),
    # into a directory, and through a link to one unless -n
    (['-s', 'x/y', 'b', 'd'], '', 0, changed(d__y=('link', 'x/y'), d__b=('link', 'b'))),
    (['b', 'd/'], '', 0, changed(d__b='B\n')),
    (['-s', '/x/b/', 'd'], '', 0, changed(d__b=('link', '/x/b/'))),
    (['b', 'dl'], '', 0, changed(d__b='B\n')),
    (['-s', 'b', 'dl'], '', 0, changed(d__b=('link', 'b'))),
    (['-sn', 'b', 'dl'], 'ln: dl: File exists\n', 1, None),
    (['-snf', 'b', 'dl'], '', 0, changed(dl=('link', 'b'))),
    (['-snf', './d', 'dl'], '', 0, changed(dl=('link', './d'))),
    (['a', 'd'], 'ln: d/a: File exists\n', 1, None),
    (['a', 'b', 'c'], 'ln: c: File exists\n', 1, changed(c='A\n')),
    # a single operand links into the current directory
    (['-s', 'd/a'], 'ln: a: File exists\n', 1, None),
    (['-sf', 'd/a'], '', 0, changed(a=('link', 'd/a'))),
    (['-s', '/x/q'], '', 0, changed(q=('link', '/x/q'))),
    (['-s', '/x/q//'], '', 0, changed(q=('link', '/x/q//'))),
    (['d/a'], 'ln: a: File exists\n', 1, None),
    # backups
    (['-b', 'a', 'b'], '', 0, changed(b='A\n', **{'b~': 'B\n'})),
    (['-bS', '.old', 'a', 'b'], '', 0, changed(b='A\n', **{'b.old': 'B\n'})),
    (['-S', '.old', 'a', 'c'], '', 0, changed(c='A\n')),
    (['-b', 'a', 'c'], '', 0, changed(c='A\n')),
    (['-sb', '../a', 'd'], '', 0, changed(d__a=('link', '../a'), **{'d/a~': 'dA\n'})),
    (['-sb', 'a', 'd'], "ln: 'a' and 'd/a' are the same file\n", 1, None),
    # forcing onto the target itself would lose it: refused
    (['-f', 'a', 'a'], "ln: 'a' and 'a' are the same file\n", 1, None),
    (['-sf', 'a', 'a'], "ln: 'a' and 'a' are the same file\n", 1, None),
    (['-f', 'd/a', 'd'], "ln: 'd/a' and 'd/a' are the same file\n", 1, None),
    (['-f', 'd/a', 'dl'], "ln: 'd/a' and 'dl/a' are the same file\n", 1, None),
    (['-f', 'a', './a'], "ln: 'a' and './a' are the same file\n", 1, None),
    (['-f', 'a'], "ln: 'a' and 'a' are the same file\n", 1, None),
    (['-b', 'a', 'a'], "ln: 'a' and 'a' are the same file\n", 1, None),
    (['-sf', 'a', 'd'], "ln: 'a' and 'd/a' are the same file\n", 1, None),
    (['-sf', 'tob', 'b'], "ln: 'tob' and 'b' are the same file\n", 1, None),
    (['-f', 'tob', 'b'], "ln: 'tob' and 'b' are the same file\n", 1, None),
    (['-f', 'sa', 'sa'], "ln: 'sa' and 'sa' are the same file\n", 1, None),
    (['-f', 'a', 'b', 'd'], '', 0, changed(d__a='A\n', d__b='B\n')),
    # a relative link text is taken from the link's directory: no clash here
    (['-sf', '../a', 'd'], '', 0, changed(d__a=('link', '../a'))),
]


@pytest.mark.parametrize('args,err,status,after', CASES)
def test_ln(run, tmp_path, args, err, status, after):
    work = tmp_path / 'w'
    file_tree.build(work, TREE)
    before = file_tree.snapshot(work)
    r = run('ln', *args, cwd=work)
    if err.startswith('Usage'):
        assert err in r.err
    else:
        assert r.err == err
    assert (r.out, r.rc) == ('', status)
    expected = tmp_path / 'expected'
    file_tree.build(expected, TREE if after is None else after)
    assert file_tree.snapshot(work) == file_tree.snapshot(expected)
    if after is None:
        assert file_tree.snapshot(work) == before


def test_ln_hard_link_is_same_inode(run, tmp_path):
    (tmp_path / 'a').write_text('A')
    r = run('ln', 'a', 'b')
    assert (r.rc, r.err) == (0, '')
    assert os.stat(tmp_path / 'a').st_ino == os.stat(tmp_path / 'b').st_ino
    # replacing a second name of the same file keeps the file
    r = run('ln', '-f', 'a', 'b')
    assert (r.rc, r.err) == (0, '')
    assert os.stat(tmp_path / 'a').st_nlink == 2
    r = run('ln', '-f', 'b', 'a')
    assert (r.rc, r.err) == (0, '')
    assert (tmp_path / 'a').read_text() == 'A'
    # but not the same name, even with two names in all
    r = run('ln', '-f', 'a', 'a')
    assert (r.rc, r.err) == (1, "ln: 'a' and 'a' are the same file\n")
    assert (tmp_path / 'a').read_text() == 'A'


@root_only
def test_ln_permission_denied(run, world_tmp):
    (world_tmp / 'a').write_text('A')
    os.mkdir(world_tmp / 'ro')
    os.chmod(world_tmp / 'ro', 0o555)
    r = run('ln', '-s', 'a', 'ro/x', cwd=world_tmp, prefix=UNPRIVILEGED)
    assert (r.rc, r.err) == (1, 'ln: ro/x: Permission denied\n')
    r = run('ln', '-s', 'a', 'ro', cwd=world_tmp, prefix=UNPRIVILEGED)
    assert (r.rc, r.err) == (1, 'ln: ro/a: Permission denied\n')


@root_only
@pytest.mark.parametrize('args,err', [
    (['work/a', ''], 'ln: : No such file or directory\n'),
    (['-s', 'work/a', 'work/b', ''], 'ln: : No such file or directory\n' * 2),
    (['-sf', 'a', ''], 'ln: : No such file or directory\n'),
])
def test_empty_link_name_is_no_directory(tmp_path, args, err):
    # An empty name must never be joined into "/NAME"; run where "/" is ours.
    from sandbox import run_in_jail
    jail = tmp_path / 'jail'
    file_tree.build(jail, {'work/a': 'A\n', 'work/b': 'B\n'})
    r = run_in_jail(jail, 'ln', *args)
    assert (r.err, r.rc) == (err, 1)
    assert 'a' not in os.listdir(jail) and 'b' not in os.listdir(jail)
