"""hostname and dnsdomainname in a UTS namespace of their own (tests/sandbox.py),
with an /etc/hosts of the test's for the resolved forms."""
import pytest

from conftest import BASE_ENV, check_sanitizers, root_only
from sandbox import run_sandboxed

pytestmark = root_only
UNPRIVILEGED = 'setpriv --reuid=65534 --regid=65534 --clear-groups'
HOSTS = '127.0.0.1 localhost\n127.0.1.1 box.example.test box\n127.0.1.2 plain\n'


def sandboxed(tmp_path, script, name='box'):
    etc = tmp_path / 'etc'
    etc.mkdir(exist_ok=True)
    (etc / 'hosts').write_text(HOSTS)
    proc = run_sandboxed(['/bin/sh', '-c', 'cd "$0" && ' + script, str(tmp_path)], etc=str(etc),
                         hostname=name, env=dict(BASE_ENV), timeout=60)
    check_sanitizers(proc.stderr)
    return proc.stdout.decode(), proc.stderr.decode(), proc.returncode


@pytest.mark.parametrize('name,command,out', [
    ('box', 'hostname', 'box\n'),
    ('box', 'hostname -f', 'box.example.test\n'),
    ('box', 'hostname -s', 'box\n'),
    ('box', 'hostname -d', 'example.test\n'),
    ('box', 'hostname -i', '127.0.1.1 \n'),
    ('box', 'hostname -v', 'box\n'),
    ('box', 'hostname -s -f', 'box.example.test\n'),        # -f is looked at first
    ('box', 'dnsdomainname', 'example.test\n'),
    ('box', 'dnsdomainname -f -i', 'example.test\n'),       # always -d
    ('plain', 'dnsdomainname', ''),
    ('plain', 'hostname -s', 'plain\n'),
    ('box.example.test', 'hostname -s', 'box\n'),
])
def test_show(tmp_path, name, command, out):
    assert sandboxed(tmp_path, command, name) == (out, '', 0)


def test_unknown_host(tmp_path):
    out, err, rc = sandboxed(tmp_path, 'hostname -f', 'nosuchhost.invalid')
    assert (out, rc) == ('', 1)
    assert err.startswith('hostname: nosuchhost.invalid: ')


def test_set_from_operand_and_file(tmp_path):
    (tmp_path / 'names').write_text('# the device name\n\n  first  # comment\n'
                                    '\tsecond extra words\n#third\n')
    (tmp_path / 'empty').write_text('')
    (tmp_path / 'long').write_text('x' * 65 + '\n')
    out, err, rc = sandboxed(tmp_path, '''
        hostname newname; hostname
        hostname -F names; hostname
        hostname -F empty; hostname
        hostname -F long; echo "rc=$?"; hostname
        hostname %s; echo "rc=$?"
        hostname -F missing; echo "rc=$?"
        %s hostname other; echo "rc=$?"; hostname''' % ('y' * 65, UNPRIVILEGED))
    assert out == 'newname\nsecond\nsecond\nrc=1\nsecond\nrc=1\nrc=1\nrc=1\nsecond\n'
    assert err == ('hostname: sethostname: Invalid argument\n'
                   'hostname: sethostname: Invalid argument\n'
                   "hostname: can't open 'missing': No such file or directory\n"
                   'hostname: sethostname: Operation not permitted\n')
    assert rc == 0
