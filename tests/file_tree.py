"""Small file trees for the file utility tests: build one, read it back.

A tree is a dict of relative paths: a key ending in "/" is a directory, a
str value a regular file with that content, ('link', TEXT) a symbolic link
and ('fifo',) a FIFO. Parents are made as needed.
"""
import os
import stat


def build(root, layout):
    for name, value in layout.items():
        path = os.path.join(str(root), name)
        if name.endswith('/'):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(value, str):
            with open(path, 'w') as f:
                f.write(value)
        elif value[0] == 'link':
            os.symlink(value[1], path)
        elif value[0] == 'fifo':
            os.mkfifo(path)
        else:
            raise ValueError(value)


def snapshot(root):
    """The tree under ROOT in the form build() takes (links not followed)."""
    result = {}
    root = str(root)
    for directory, dirs, files in os.walk(root):
        rel = os.path.relpath(directory, root)
        prefix = '' if rel == '.' else rel + '/'
        if prefix:
            result[prefix] = None
        for name in dirs + files:
            path = os.path.join(directory, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                result[prefix + name] = ('link', os.readlink(path))
            elif stat.S_ISFIFO(st.st_mode):
                result[prefix + name] = ('fifo',)
            elif stat.S_ISREG(st.st_mode):
                with open(path) as f:
                    result[prefix + name] = f.read()
    return result


def mode_of(path):
    return stat.S_IMODE(os.lstat(str(path)).st_mode)


def give_to_nobody(root):
    """Hand the tree under ROOT to the unprivileged user of the tests."""
    for directory, dirs, files in os.walk(str(root)):
        for name in dirs + files:
            os.lchown(os.path.join(directory, name), 65534, 65534)
    os.lchown(str(root), 65534, 65534)


def make_tree(base, layout):
    """LAYOUT maps relative paths to text (a file), None (a directory) or
    ('->', target) (a symbolic link); parents are made as needed."""
    for name, what in layout.items():
        path = os.path.join(str(base), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if what is None:
            os.makedirs(path, exist_ok=True)
        elif isinstance(what, tuple):
            os.symlink(what[1], path)
        else:
            with open(path, 'w') as f:
                f.write(what)
