"""The same scripts under bash --posix, mksh and this shell: general POSIX
behaviour where they all agree (stdout and status)."""
import pytest

from shell_helpers import have_peer, peer, sh

SCRIPTS = [
    # word splitting and quoting
    'x="a  b   c"; printf "[%s]" $x "$x"; echo',
    'IFS=:; x=a::b:; printf "[%s]" $x; echo',
    "IFS=' :'; x=' a : b :: c '; printf '[%s]' $x; echo",
    'IFS=; x="a b"; printf "[%s]" $x; echo',
    'set -- "a b" c; printf "[%s]" "$@" $@ "$*" $*; echo',
    'set --; printf "[%s]" "$@" x; echo',
    'x=""; printf "[%s]" $x "$x" ${x} "${x}"; echo',
    "printf '[%s]' 'a'\"b\"c \"'\" '\"'; echo",
    'printf "[%s]" a\\ b "a\\"b" "\\$" "\\\\"; echo',
    # parameter forms
    'x=abcabc; echo ${x#a} ${x##*b} ${x%c} ${x%%b*} ${#x}',
    'unset x; echo ${x-1} ${x:-2} ${x+3} ${x:+4}; x=; echo ${x-1} ${x:-2} ${x+3} ${x:+4}',
    'echo ${x=5} $x ${y:=6} $y',
    'x="a b"; set -- ${x+$x}; echo $#; set -- "${x+$x}"; echo $#',
    'x=/usr/local/bin; echo "${x##*/}" "${x%/*}" "${x#/}"',
    'HOME=/h; echo ~ ~/a "~" ~/a:b',
    # command substitution
    'x=$(printf "a\\n\\n"); echo "[$x]"; y=`echo b`; echo $y',
    'echo "$(echo "a   b")" $(echo "a   b")',
    'x=$(exit 5); echo $?',
    # here-documents
    'x=1; cat <<E\n$x "$x" \'$x\' \\$x\nE',
    "cat <<'E'\n$x `y`\nE",
    'cat <<-E\n\ttab\n\tE\necho after',
    'cat <<A; cat <<B\none\nA\ntwo\nB',
    # redirection order
    '{ echo out; echo err >&2; } 2>&1 >/dev/null | tr a-z A-Z',
    'exec 3>&1; { echo x >&3; } 3>/dev/null; echo y',
    'echo a >/dev/null 2>&1; echo $?',
    # functions
    'f() { echo "$#:$*"; shift; echo "$#:$*"; }; f a b c; echo "$#"',
    'f() { return 7; }; f; echo $?; g() { f; }; g; echo $?',
    'f() { x=inner; }; x=outer; f; echo $x',
    'f() { echo $1; }; f "a b"',
    # loops
    'for i in 1 2 3; do case $i in 2) continue;; esac; echo $i; done',
    'i=x; while [ ${#i} -lt 4 ]; do i=${i}x; done; echo $i',
    'for i in a b; do for j in 1 2; do [ $j = 2 ] && break; echo $i$j; done; done',
    'until [ -n "$x" ]; do x=done; done; echo $x',
    'for i in; do echo never; done; echo end',
    # status
    'false; echo $?; true; echo $?; ! false; echo $?',
    'false || echo or; true && echo and',
    '(exit 3) ; echo $?',
    'f() { false; }; if f; then echo y; else echo n; fi',
    'set -e; false || true; echo survived',
    'case "a b" in "a b") echo quoted;; esac',
    'case x in [xyz]) echo class;; esac; case . in ?) echo any;; esac',
    # "--" ends the options of the builtins that take names
    'export -- x=1; readonly -- y=2; f() { local -- z=3; echo $x$y$z; }; f',
    "trap -- 'echo trapped' EXIT; echo main",
]


@pytest.mark.parametrize('peer_name', ['bash', 'mksh'])
@pytest.mark.parametrize('script', SCRIPTS)
def test_same_as_peer(tmp_path, peer_name, script):
    if not have_peer(peer_name):
        pytest.skip(peer_name + ' not installed')
    ours = sh(script, cwd=tmp_path)
    theirs = peer(peer_name, script, cwd=tmp_path)
    assert (ours.out, ours.rc) == (theirs.out, theirs.rc)
