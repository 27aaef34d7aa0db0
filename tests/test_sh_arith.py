"""Arithmetic expansion, $((expression)), in a shell built with
-DVARNELT_SHELL_ARITH=ON (tests/run-all makes such a build; the default
build refuses the syntax, see test_sh_parser.py).

Cases where bash --posix and mksh agree are checked against both peers as
well; mksh reads a leading 0 as decimal and computes in 32 bits, so the
octal cases are bash's only and the width cases use the target's long.
The error texts are the shell's own."""
import pytest

from conftest import TARGET, run_applet
from shell_helpers import has_arith, have_peer, peer, sh, sh_file

# One skip for the whole module on a default build, not one per case.
if not has_arith():
    pytest.skip('the shell was built without arithmetic expansion (-DVARNELT_SHELL_ARITH=ON)',
                allow_module_level=True)

AGREED = [
    # script                                                      stdout
    # precedence and associativity
    ('echo $((1+2*3)) $(((1+2)*3)) $((7/2)) $((-7/2)) $((7%3)) $((-7%3))', '7 9 3 -3 1 -1\n'),
    ('echo $((2-3-4)) $((2*3%4)) $((100/10/5)) $((9 - 2 - 3))',   '-5 2 2 4\n'),
    ('echo $((1<<4)) $((256>>2)) $((-16>>2)) $((1 << 30))',       '16 64 -4 1073741824\n'),
    ('echo $((1<2)) $((2<=2)) $((3>4)) $((4>=5)) $((3==3)) $((3!=3))', '1 1 0 0 1 0\n'),
    ('echo $((6&3)) $((6^3)) $((6|3)) $((~0)) $((!0)) $((!7)) $((-(-3))) $((+4))',
     '2 5 7 -1 1 0 3 4\n'),
    ('echo $((1+2<<1)) $((1<2==1)) $((1|2^3&4)) $((1||0&&0)) $((5&3==3))', '6 1 3 1 1\n'),
    ('echo $((-2*3)) $((!1+1)) $((~1+1)) $((- -2)) $((2 < 3 && 3 < 2 || 4))', '-6 1 -1 2 1\n'),
    ('echo $((1?2:3)) $((0?2:3)) $((0?1:0?5:6)) $((1?0?7:8:9)) $((0 ? 1 : 2 ? 3 : 4))',
     '2 3 6 8 3\n'),
    ('echo $((3&&4)) $((0||5)) $((0&&0)) $((0||0))',              '1 1 0 0\n'),
    ('echo $((  1  +  2  ))  $(( ( (1) ) )) $(()) $((  ))',       '3 1 0 0\n'),
    ('echo $((1 +\n2))',                                          '3\n'),
    # short circuit: the side not taken assigns nothing, divides by nothing
    ('x=1; echo $((0 && (x=5))) $x $((1 || (x=6))) $x $((1 ? x : (x=9))) $x', '0 1 1 1 1 1\n'),
    ('echo $((0 && 1/0)) $((1 || 1%0)) $((1 ? 2 : 1/0)) $((0 ? 1/0 : 3))', '0 1 2 3\n'),
    # assignments
    ('x=10; echo $((x+=5)) $((x-=3)) $((x*=2)) $((x/=5)) $((x%=3)) $x', '15 12 24 4 1 1\n'),
    ('x=1; echo $((x<<=4)) $((x>>=1)) $((x&=12)) $((x^=5)) $((x|=16)) $x', '16 8 8 13 29 29\n'),
    ('echo $((a=b=3)) $a $b; echo $((x=2+3)) $x',                 '3 3 3\n5 5\n'),
    ('x=2; : $((x=x*x)); : $((x=x*x)); echo $x',                  '16\n'),
    ('echo $((x=1, y=x+1, x+y))',                                 '3\n'),
    ('f() { echo $((v=7)); }; f; echo $v',                        '7\n7\n'),
    # increment and decrement, beyond POSIX but what scripts use
    ('x=5; echo $((--x)) $((x--)) $x $((x++)) $((++x)) $x',       '4 4 3 3 5 5\n'),
    ('x=5; y=2; echo $((x++ + ++y)) $x $y $((x-- - --y)) $x $y $((x+++1)) $x', '8 6 3 4 5 2 6 6\n'),
    ('x=5; echo $((0 && x++)) $((1 || --x)) $((- -1)) $((2- -1)) $x', '0 1 1 3 5\n'),
    ('a=5 b=$((a*2)); echo $b',                                   '10\n'),
    # constants and variables
    ('echo $((0x1f)) $((0XFF)) $((0)) $((0x7fffffff & 0xff))',    '31 255 0 255\n'),
    ('x=3; echo $((x*2)) $(($x*2)) $((${x}*2)) $((-x)) $((~x)) $((!x))', '6 6 6 -3 -4 0\n'),
    ('unset u; e=; echo $((u+1)) $((e+1))',                       '1 1\n'),
    ('x=-5; y=+3; z=" 7 "; h=0x10; echo $((x*y)) $((-x)) $((z+1)) $((h+1))', '-15 5 8 17\n'),
    ('_x1=4; echo $((_x1*_x1))',                                  '16\n'),
    ('echo $((2147483647)) $((-2147483647-1)) $((65536*32767))',  '2147483647 -2147483648 2147418112\n'),
    # nesting and the expansions inside, done first
    ('echo $(( $((1+2)) * $((2+2)) ))',                           '12\n'),
    ('n=4; echo $(( $(echo 3) + ${n} + ${m:-5} + `echo 1` ))',    '13\n'),
    ('set -- 4 5; echo $(($1 * $2)) $(($# + 1))',                 '20 3\n'),
    ('x=5; echo ${y:-$((x+1))} "${z:-$((x+2))}"',                 '6 7\n'),
    # where the result goes: quoting, splitting, words of every kind
    ('x=2; echo "$((x+1))" "[$((x*3))]"',                         '3 [6]\n'),
    ('IFS=0; set -- $((101*2)); echo $# "$1" "$2"',               '2 2 2\n'),
    ('IFS=0; set -- "$((101*2))"; echo $# "$1"',                  '1 202\n'),
    ('i=0; s=0; while [ $i -lt 5 ]; do i=$((i+1)); s=$((s+i)); done; echo $s', '15\n'),
    ('case $((2+2)) in 4) echo four;; esac',                      'four\n'),
    ('cat <<E\n$((6*7)) $((1+\n1))\nE',                           '42 2\n'),
    ('echo $((1)) > f; cat f; [ $((1+1)) -eq 2 ] && echo yes',    '1\nyes\n'),
    # a command substitution that begins with a subshell
    ('echo $((echo a); (echo b))',                                'a b\n'),
    ('echo "$((echo a); (echo b))"',                              'a\nb\n'),
    ('echo $((echo a) )',                                         'a\n'),
    ('x=$((echo 1) | tr 1 2); echo $x',                           '2\n'),
    ('echo $(( echo x ) )',                                       'x\n'),
    ('echo $((echo a)\n)',                                        'a\n'),
    ('x=$((\necho a); (echo b)); echo $x',                        'a b\n'),
]

# mksh reads a leading 0 as decimal (bash follows POSIX's octal), refuses
# double quotes in the expression and "--" before anything but a name.
BASH_ONLY = [
    ('echo $((010)) $((00)) $((017+1))',                          '8 0 16\n'),
    ('x=010; echo $((x+1))',                                      '9\n'),
    ('echo $(( "1" + 2 ))',                                       '3\n'),
    ('echo $((2--1)) $((--1))',                                   '3 1\n'),
]


@pytest.mark.parametrize('script,stdout', AGREED + BASH_ONLY)
def test_arithmetic(tmp_path, script, stdout):
    r = sh(script, cwd=tmp_path)
    assert (r.out, r.err, r.rc) == (stdout, '', 0)


@pytest.mark.parametrize('peer_name', ['bash', 'mksh'])
@pytest.mark.parametrize('script,stdout', AGREED + BASH_ONLY)
def test_peers_agree(tmp_path, peer_name, script, stdout):
    if (script, stdout) in BASH_ONLY and peer_name != 'bash':
        pytest.skip('mksh reads a leading 0 as decimal, keeps double quotes and takes -- '
                    'before a number for a decrement')
    if not have_peer(peer_name):
        pytest.skip(peer_name + ' not installed')
    r = peer(peer_name, script, cwd=tmp_path)
    assert (r.out, r.rc) == (stdout, 0)


BITS = int(TARGET['width long']) * 8
MAX = 2 ** (BITS - 1) - 1
MIN = -MAX - 1

# Overflow wraps in the target's width; LONG_MIN / -1 and % -1 do not trap.
WIDTH = [
    ('echo $((%d+1))' % MAX,                                      '%d\n' % MIN),
    ('echo $((%d*2)) $((-(-%d-1)))' % (MAX, MAX),                 '-2 %d\n' % MIN),
    ('echo $(( (%d-1) / -1 )) $(( (%d-1) %% -1 ))' % (-MAX, -MAX), '%d 0\n' % MIN),
    ('x=%d; echo $((x+1)) $((x*x))' % MAX,                        '%d 1\n' % MIN),
    ('echo $((1<<%d)) $((1<<%d)) $((1<<-1)) $((-1>>%d))' % (BITS - 1, BITS, BITS - 1),
     '%d 1 %d -1\n' % (MIN, MIN)),
    ('echo $((%d))' % (2 ** BITS + 5),                            '5\n'),
]


@pytest.mark.parametrize('script,stdout', WIDTH)
def test_width_of_long(script, stdout):
    r = sh(script)
    assert (r.out, r.err, r.rc) == (stdout, '', 0)


ERRORS = [
    # script                                 message
    ('echo $((1/0)); echo never',            'divide by zero'),
    ('echo $((5%0))',                        'divide by zero'),
    ('x=3; echo $((x/=0))',                  'divide by zero'),
    ('x=1; echo $((0 || 1/0)) $x',           'divide by zero'),
    ('echo $((1+))',                         'arithmetic syntax error'),
    ('echo $((1 2))',                        'arithmetic syntax error'),
    ('echo $((a b))',                        'arithmetic syntax error'),
    ('echo $((08))',                         'arithmetic syntax error'),
    ('echo $((0x))',                         'arithmetic syntax error'),
    ('echo $((12abc))',                      'arithmetic syntax error'),
    ('echo $((1=2))',                        'arithmetic syntax error'),
    ('echo $((x=))',                         'arithmetic syntax error'),
    ('echo $((1 ? 2))',                      'arithmetic syntax error'),
    ('echo $(((1+2))',                       'syntax error: unexpected end of file (expecting ")")'),
    ("echo $(( '1' + 2 ))",                  'arithmetic syntax error'),
    ('echo $((1 @ 2))',                      'arithmetic syntax error'),
    ('x=abc; echo $((x+1))',                 'Illegal number: abc'),
    ('x="1+2"; echo $((x))',                 'Illegal number: 1+2'),
    ('x=09; echo $((x))',                    'Illegal number: 09'),
    ('set -u; echo $((nope+1))',             'nope: parameter not set'),
    ('readonly r=1; echo $((r+=1))',         'r: is read only'),
    ('readonly r=1; echo $((r++))',          'r: is read only'),
    ('x=a; echo $((++x))',                   'Illegal number: a'),
    ('echo $((5++))',                        'arithmetic syntax error'),
]


@pytest.mark.parametrize('script,message', ERRORS)
def test_errors(script, message):
    r = sh(script)
    assert (r.out, r.err, r.rc) == ('', 'sh: %s\n' % message, 2)


def test_error_in_a_script_names_the_line_and_ends_it(tmp_path):
    r = sh_file('echo one\nx=$((\n1 / 0))\necho never\n', tmp_path / 's')
    assert (r.out, r.err, r.rc) == ('one\n', 'sh: %s: line 3: divide by zero\n' % (tmp_path / 's'), 2)


def test_error_ends_only_the_subshell():
    r = sh('(echo $((1/0)); echo never); echo "status $?"; echo $(( (2) ))')
    assert (r.out, r.err, r.rc) == ('status 2\n2\n', 'sh: divide by zero\n', 0)


def test_nesting_deeper_than_the_stack_is_an_error(tmp_path):
    depth = 100000
    r = sh_file('echo $((' + '(' * depth + '1' + ')' * depth + '))\necho never\n', tmp_path / 's')
    assert (r.out, r.err, r.rc) == ('', 'sh: %s: line 1: recursion too deep\n' % (tmp_path / 's'), 2)


def test_interactive_shell_survives_errors():
    # No line number at a prompt; $? is 2 after the error.
    r = run_applet('sh', '-i', argv0='sh', env={'PS1': '> '},
                   input='echo $((1/0))\necho after $?\nx=$((2**3))\necho $((x+1))\n')
    assert r.rc == 0
    assert r.out.endswith('> > after 2\n> > 1\n> ')
    assert r.err.endswith('sh: divide by zero\nsh: arithmetic syntax error\n')
