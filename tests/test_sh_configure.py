"""An autoconf-generated configure script runs under this shell with the
same results as under bash --posix, and config.log shows it ran here."""
import os
import shutil
import subprocess

import pytest

from conftest import BASE_ENV, applet

CONFIGURE_AC = '''AC_INIT([tiny], [1.0])
AC_PROG_CC
AC_CHECK_HEADERS([stdio.h unistd.h nosuch_header.h])
AC_CHECK_FUNCS([fork strdup nosuch_function_xyz])
AC_ARG_ENABLE([feature], [AS_HELP_STRING([--enable-feature], [a switch])])
AS_IF([test "x$enable_feature" = xyes], [FEATURE=on], [FEATURE=off])
AC_SUBST([FEATURE])
AC_CONFIG_FILES([out.txt])
AC_OUTPUT
'''


@pytest.mark.skipif(not shutil.which('autoconf') or not shutil.which('cc'),
                    reason='needs autoconf and a C compiler')
def test_autoconf_configure_runs_as_under_bash(tmp_path):
    results = {}
    for name, shell in [('ours', applet('sh')), ('bash', shutil.which('bash'))]:
        work = tmp_path / name
        work.mkdir()
        (work / 'configure.ac').write_text(CONFIGURE_AC)
        (work / 'out.txt.in').write_text('feature=@FEATURE@ version=@PACKAGE_VERSION@\n')
        subprocess.run(['autoconf'], cwd=work, check=True, capture_output=True, timeout=120)
        env = dict(BASE_ENV, CONFIG_SHELL=shell, PATH='/usr/bin:/bin')
        argv = [shell] + (['--posix'] if name == 'bash' else []) + ['./configure', '--enable-feature']
        p = subprocess.run(argv, cwd=work, env=env, capture_output=True, timeout=300)
        assert p.returncode == 0, p.stderr.decode()[-2000:]
        results[name] = (p.stdout, (work / 'out.txt').read_text())
        log = (work / 'config.log').read_text()
        assert "SHELL='%s'" % shell in log
    assert results['ours'] == results['bash']
    assert results['ours'][1] == 'feature=on version=1.0\n'
    assert b'checking for nosuch_header.h... no' in results['ours'][0]
