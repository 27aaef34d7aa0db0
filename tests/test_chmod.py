"""chmod: octal and symbolic modes, dash modes, -R and symbolic links, errors."""
import os

import pytest

from conftest import UNPRIVILEGED, root_only
import file_tree

USAGE = 'Usage: chmod [-R] MODE[,MODE]... FILE...'

MODE_CASES = [
    # start mode, mode text, result for a file, result for a directory
    (0o644, '755', 0o755, 0o755),
    (0o644, '0', 0o000, 0o000),
    (0o644, '4755', 0o4755, 0o4755),
    (0o644, '+x', 0o755, 0o755),
    (0o777, '-w', 0o577, 0o577),        # no who letters: the umask (022) masks
    (0o644, 'u+x,go-w', 0o744, 0o744),
    (0o644, ',,u+x,', 0o744, 0o744),
    (0o640, '=r', 0o444, 0o444),
    (0o750, 'g=u', 0o770, 0o770),
    (0o751, 'o=g', 0o755, 0o755),
    (0o644, 'a+X', 0o644, 0o755),
    (0o744, 'go+X', 0o755, 0o755),
    (0o644, '+t', 0o1644, 0o1644),
    (0o644, 'o+s', 0o644, 0o644),
    (0o755, 'ug+s', 0o6755, 0o6755),
    (0o777, 'u=rwx,g=rx,o=', 0o750, 0o750),
    (0o600, 'a+r-w', 0o444, 0o444),
    (0o600, 'u-w+x,g+r', 0o540, 0o540),
    (0o000, 'ugo+rwx', 0o777, 0o777),
    (0o4777, 'a=', 0o000, 0o000),
    (0o700, 'go=u-w', 0o755, 0o755),
    (0o644, '-x,u+r', 0o644, 0o644),
]


@pytest.mark.parametrize('start,text,file_mode,dir_mode', MODE_CASES)
def test_chmod_modes(run, tmp_path, start, text, file_mode, dir_mode):
    (tmp_path / 'f').write_text('')
    os.mkdir(tmp_path / 'd')
    os.chmod(tmp_path / 'f', start)
    os.chmod(tmp_path / 'd', start)
    r = run('chmod', text, 'f', 'd', prefix=['/bin/bash', '-c', 'umask 022; exec "$0" "$@"'])
    assert (r.rc, r.err, r.out) == (0, '', '')
    assert (file_tree.mode_of(tmp_path / 'f'), file_tree.mode_of(tmp_path / 'd')) \
        == (file_mode, dir_mode)


ERROR_CASES = [
    # args, stderr, status, mode of f afterwards
    (['999', 'f'], 'chmod: invalid mode: 999\n', 1, 0o644),
    (['u', 'f'], 'chmod: invalid mode: u\n', 1, 0o644),
    (['u+q', 'f'], 'chmod: invalid mode: u+q\n', 1, 0o644),
    (['u*x', 'f'], 'chmod: invalid mode: u*x\n', 1, 0o644),
    (['', 'f'], 'chmod: invalid mode: \n', 1, 0o644),
    (['700'], USAGE, 1, 0o644),
    ([], USAGE, 1, 0o644),
    (['-x', 'f', '-Q'], USAGE, 1, 0o644),
    (['600', 'missing'], 'chmod: missing: No such file or directory\n', 1, 0o644),
    (['600', 'missing', 'f'], 'chmod: missing: No such file or directory\n', 1, 0o600),
    (['600', 'dangling', 'f'], 'chmod: dangling: No such file or directory\n', 1, 0o600),
    (['600', 'f/x'], 'chmod: f/x: Not a directory\n', 1, 0o644),
    (['-R', '600', 'missing'], 'chmod: missing: No such file or directory\n', 1, 0o644),
    # an invalid mode stops at the first file it is applied to
    (['0x', 'missing', 'f'], 'chmod: missing: No such file or directory\n'
     'chmod: invalid mode: 0x\n', 1, 0o644),
    # a mode that looks like an option, before or after the real ones
    (['-w', 'f'], '', 0, 0o444),
    (['-R', '-w', 'f'], '', 0, 0o444),
    (['--', '-r', 'f'], '', 0, 0o200),
    (['-', 'f'], '', 0, 0o644),                 # an action without letters
]


@pytest.mark.parametrize('args,err,status,mode', ERROR_CASES)
def test_chmod_errors(run, tmp_path, args, err, status, mode):
    (tmp_path / 'f').write_text('')
    os.chmod(tmp_path / 'f', 0o644)
    os.symlink('nowhere', tmp_path / 'dangling')
    r = run('chmod', *args)
    if err.startswith('Usage'):
        assert err in r.err
    else:
        assert r.err == err
    assert (r.out, r.rc) == ('', status)
    assert file_tree.mode_of(tmp_path / 'f') == mode


TREE = {
    'top/f': '',
    'top/sub/g': '',
    'top/sub/deeper/': None,
    'top/to_file': ('link', '../outside/file'),
    'top/sub/to_dir': ('link', '../../outside/dir'),
    'top/loop': ('link', '.'),
    'outside/file': '',
    'outside/dir/h': '',
    'link_top': ('link', 'outside'),
}
INSIDE = ['top', 'top/f', 'top/sub', 'top/sub/g', 'top/sub/deeper']
OUTSIDE = ['outside', 'outside/file', 'outside/dir', 'outside/dir/h']


def set_modes(root, mode):
    for name in INSIDE + OUTSIDE:
        os.chmod(root / name, mode)


def modes(root, names):
    return {name: file_tree.mode_of(root / name) for name in names}


def test_chmod_recursive_stays_in_tree(run, tmp_path):
    file_tree.build(tmp_path, TREE)
    set_modes(tmp_path, 0o755)
    r = run('chmod', '-R', 'go-rwx', 'top')
    assert (r.rc, r.err) == (0, '')
    assert modes(tmp_path, INSIDE) == {name: 0o700 for name in INSIDE}
    assert modes(tmp_path, OUTSIDE) == {name: 0o755 for name in OUTSIDE}


def test_chmod_follows_only_a_named_link(run, tmp_path):
    file_tree.build(tmp_path, TREE)
    set_modes(tmp_path, 0o755)
    # without -R a named link is followed to its target
    r = run('chmod', '700', 'top/to_file')
    assert (r.rc, r.err) == (0, '')
    assert file_tree.mode_of(tmp_path / 'outside/file') == 0o700
    # with -R too, but the walk does not go through it
    r = run('chmod', '-R', '711', 'link_top')
    assert (r.rc, r.err) == (0, '')
    assert modes(tmp_path, OUTSIDE) == {'outside': 0o711, 'outside/file': 0o700,
                                        'outside/dir': 0o755, 'outside/dir/h': 0o755}


def test_chmod_recursive_changes_directory_before_entries(run, tmp_path):
    file_tree.build(tmp_path, TREE)
    set_modes(tmp_path, 0o644)
    r = run('chmod', '-R', 'a+X', 'top')
    assert (r.rc, r.err) == (0, '')
    # a+X reaches the files below only because the directories got x first
    assert modes(tmp_path, INSIDE) == {'top': 0o755, 'top/f': 0o644, 'top/sub': 0o755,
                                       'top/sub/g': 0o644, 'top/sub/deeper': 0o755}


@root_only
def test_chmod_permission_denied(run, world_tmp):
    (world_tmp / 'mine').write_text('')
    (world_tmp / 'roots').write_text('')
    file_tree.give_to_nobody(world_tmp / 'mine')
    os.lchown(world_tmp / 'roots', 0, 0)
    r = run('chmod', '600', 'roots', 'mine', cwd=world_tmp, prefix=UNPRIVILEGED)
    assert (r.rc, r.err) == (1, 'chmod: roots: Operation not permitted\n')
    assert file_tree.mode_of(world_tmp / 'mine') == 0o600
    # a tree one cannot read: what can be changed is, the rest is reported
    os.makedirs(world_tmp / 'd' / 'sub')
    (world_tmp / 'd' / 'sub' / 'x').write_text('')
    file_tree.give_to_nobody(world_tmp / 'd')
    r = run('chmod', '-R', 'a-rwx', 'd', cwd=world_tmp, prefix=UNPRIVILEGED)
    assert (r.rc, r.err) == (1, 'chmod: d: Permission denied\n')
    assert file_tree.mode_of(world_tmp / 'd') == 0
