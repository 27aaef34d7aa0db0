"""getopt: both calling forms, sh and csh quoting, errors and statuses."""
import os
import shutil
import subprocess

import pytest

from conftest import BASE_ENV, applet, check_sanitizers

USAGE = 'Usage: getopt [OPTIONS]'

CASES = [
    # args, env, stdout, stderr, status
    # option form, sh quoting
    (['-o', 'ab:', '--', '-a', '-b', 'x', 'y'], {}, " -a -b 'x' -- 'y'\n", '', 0),
    (['-o', 'ab', '--', '-a', '-b', 'x', 'y'], {}, " -a -b -- 'x' 'y'\n", '', 0),
    (['-o', 'a:', '--', '-ait', "it's"], {}, " -a 'it' -- 'it'\\''s'\n", '', 0),
    (['-o', 'a', '--', 'x', '-a', 'y'], {}, " -a -- 'x' 'y'\n", '', 0),
    (['-o', 'a', '--', '-a', '--', '-a'], {}, " -a -- '-a'\n", '', 0),
    (['-o', '', '--', '', 'a b'], {}, " -- '' 'a b'\n", '', 0),
    (['-o', 'a::', '--', '-a', '-abc'], {}, " -a '' -a 'bc' --\n", '', 0),
    (['-o', '-a', '--', 'x', '-a', 'y'], {}, " 'x' -a 'y' --\n", '', 0),
    (['-o', '+a', '--', '-a', 'x', '-a'], {}, " -a -- 'x' '-a'\n", '', 0),
    (['-o', 'a:', '--', '-a', 'x!\ny'], {}, " -a 'x!\ny' --\n", '', 0),
    # the option string as first operand, and the own options before it
    (['-q', 'ab', '-a', 'x'], {}, " -a -- 'x'\n", '', 0),
    (['-u', '-o', 'a:', '--', '-a', 'x y', 'z'], {}, ' -a x y -- z\n', '', 0),
    (['-s', 'sh', '-o', 'a', '--', 'x'], {}, " -- 'x'\n", '', 0),
    (['-s', 'bash', '-o', 'a', '--', 'x'], {}, " -- 'x'\n", '', 0),
    (['-s', 'fish', '-o', 'a', '--', 'x'], {}, " -- 'x'\n",
     "getopt: unknown shell 'fish', assuming bash\n", 0),
    # csh quoting: blanks, '!', line feeds and other white space
    (['-s', 'csh', '-o', 'a:', '--', '-a', 'x y'], {}, " -a 'x'\\ 'y' --\n", '', 0),
    (['-s', 'tcsh', '-o', 'a:', '--', '-a', "x y!\nz"], {},
     " -a 'x'\\ 'y'\\!'\\nz' --\n", '', 0),
    (['-s', 'tcsh', '-o', '', '--', "a\tb'c"], {}, " -- 'a'\\\t'b'\\''c'\n", '', 0),
    (['-s', 'csh', '-u', '-o', '', '--', 'a b!'], {}, ' -- a b!\n', '', 0),
    # getopt's own errors: reported (unless -q), left out, status 1
    (['-n', 'prog', '-o', 'a', '--', '-x', '-a'], {}, ' -a --\n',
     "prog: invalid option -- 'x'\n", 1),
    (['-n', 'prog', '-o', 'ab:', '--', '-a', '-b'], {}, ' -a --\n',
     "prog: option requires an argument -- 'b'\n", 1),
    (['-q', '-o', 'a', '--', '-x', '-a', 'y'], {}, " -a -- 'y'\n", '', 1),
    (['-o', ':a:', '--', '-a'], {}, ' --\n', '', 1),
    (['-Q', '-o', 'a', '--', '-a', 'x'], {}, '', '', 0),
    (['-Q', '-n', 'p', '-o', 'a', '--', '-x'], {}, '', "p: invalid option -- 'x'\n", 1),
    (['-Qq', '-o', 'a', '--', '-x'], {}, '', '', 1),
    # byte 1 is never an option letter, even when the option string has it
    (['-n', 'prog', '-o', 'a\x01', '--', '-\x01', '-a'], {}, ' -a --\n',
     "prog: invalid option -- '\x01'\n", 1),
    (['a\x01', '-a\x01', 'x'], {}, ' -a -- x\n', "getopt: invalid option -- '\x01'\n", 1),
    # -T, missing option string, unknown own option
    (['-T'], {}, '', '', 4),
    (['-T', '-s', 'zsh'], {}, '', "getopt: unknown shell 'zsh', assuming bash\n", 4),
    ([], {}, '', 'getopt: missing optstring argument\n', 1),
    (['-q'], {}, '', 'getopt: missing optstring argument\n', 1),
    # compatible form: unquoted, option string without leading - and +
    (['ab:', '-a', '-b', 'x', 'y'], {}, ' -a -b x -- y\n', '', 0),
    (['+-a', 'x', '-a'], {}, ' -a -- x\n', '', 0),
    (['a', "it's", 'a b'], {}, " -- it's a b\n", '', 0),
    (['-ab:', '-a', 'x'], {'GETOPT_COMPATIBLE': '1'}, ' -a -- x\n', '', 0),
    (['-o', '-o', 'x'], {'GETOPT_COMPATIBLE': ''}, ' -o -- x\n', '', 0),
    ([], {'GETOPT_COMPATIBLE': '1'}, ' --\n', '', 0),
]


@pytest.mark.parametrize('args,env,out,err,rc', CASES)
def test_getopt(run, args, env, out, err, rc):
    r = run('getopt', *args, env=env, argv0='getopt')
    assert (r.out, r.err, r.rc) == (out, err, rc)


@pytest.mark.parametrize('args', [['-x'], ['-o'], ['-s']])
def test_own_usage_errors(run, args):
    r = run('getopt', *args, argv0='getopt')
    assert r.rc == 1
    assert USAGE in r.err
    assert r.out == ''


def test_messages_name_argument_zero(run):
    # Both forms name getopt's own argument 0 unless -n gives a name.
    path = applet('getopt')
    for args in (['a', '-x'], ['-o', 'a', '--', '-x']):
        r = run('getopt', *args)
        assert (r.out, r.err, r.rc) == (' --\n', path + ": invalid option -- 'x'\n", 1)


# Where the behaviour is the same, util-linux's getopt is the reference.
SYSTEM_GETOPT = shutil.which('getopt', path='/usr/bin:/bin')
SAME_AS_SYSTEM = [
    ['-o', 'ab:c::', '--', '-a', '-b', 'x y', '-cz', 'w', "it's", '--', '-a'],
    ['-o', '-ab', '--', 'x', '-ab', 'y', '-b'],
    ['-o', '+ab', '--', '-a', 'x', '-b'],
    ['-s', 'tcsh', '-o', 'a:', '--', '-a', "x y\t!\n'z"],
    ['-s', 'csh', '-o', 'a', '--', 'a\rb\vc\fd'],
    ['-u', '-o', 'ab:', '--', '-ba', 'q'],
    ['-n', 'prog', '-o', 'a:', '--', '-x', '-a'],
    ['-q', '-o', 'a', '--', '-y', 'b'],
    ['-Q', '-n', 'prog', '-o', 'a', '--', '-z'],
    ['ab:', '-b', 'x', 'y', '-a'],
]


@pytest.mark.skipif(not SYSTEM_GETOPT, reason='no system getopt')
@pytest.mark.parametrize('args', SAME_AS_SYSTEM)
def test_same_as_system_getopt(run, tmp_path, args):
    env = {k: v for k, v in os.environ.items() if k != 'GETOPT_COMPATIBLE'}
    ref = subprocess.run(['getopt'] + args, executable=SYSTEM_GETOPT, env=dict(env, LC_ALL='C'),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=str(tmp_path))
    r = run('getopt', *args, argv0='getopt')
    assert (r.out_bytes, r.err_bytes, r.rc) == (ref.stdout, ref.stderr, ref.returncode)


@pytest.mark.parametrize('args,env', [
    (['-o', 'a', '--', '-a'], {}), (['a', '-a'], {}), ([], {'GETOPT_COMPATIBLE': '1'}),
])
def test_write_failure(tmp_path, args, env):
    # Output the script cannot read back must not pass for success.
    with open('/dev/full', 'w') as full:
        p = subprocess.run([applet('getopt'), *args], cwd=str(tmp_path), stdout=full,
                           stderr=subprocess.PIPE, env=dict(BASE_ENV, **env))
    check_sanitizers(p.stderr)
    assert (p.stderr, p.returncode) == (b'getopt: standard output: No space left on device\n', 1)
