#!/bin/bash
# wget, tftp and netstat side by side with GNU wget, tftp-hpa's client and
# net-tools' netstat, in network namespaces of their own: a 1 GiB file from
# a loopback HTTP server that sends with sendfile (curl to /dev/null gives
# the floor the server and loopback allow), a 64 MiB file from tftpd-hpa,
# and netstat -an over 10,000 sockets (5,000 listening TCP, 5,000 UDP).
# Usage: bench/netapps.sh [BINDIR]   (default build/bin; needs root)
set -eu
BIN=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
RUNS=${RUNS:-5}
[ -x "$BIN/wget" ] || { echo "no wget in $BIN" >&2; exit 1; }
. "$(dirname "$0")/lib.sh"
ROW_FORMAT='| %-24s | %9s | %9s | %5s | %8s | %8s | %5s |\n'

inside() {
    ip link set lo up
    work=$(mktemp -d /tmp/bench-netapps.XXXXXX)
    trap 'rm -rf "$work"' EXIT

    truncate -s 1G "$work/big"
    /usr/bin/python3 - "$work/big" 8080 <<'EOF' &
import os, socket, sys
path, port = sys.argv[1], int(sys.argv[2])
size = os.path.getsize(path)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port))
s.listen(4)
while True:
    c, _ = s.accept()
    data = b''
    while b'\r\n\r\n' not in data:
        piece = c.recv(4096)
        if not piece:
            break
        data += piece
    c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % size)
    with open(path, 'rb') as f:
        try:
            c.sendfile(f)
        except OSError:
            pass
    c.close()
EOF
    mkdir "$work/tftp"
    head -c 64M /dev/urandom > "$work/tftp/image"
    in.tftpd -4 -L -a :6969 -s "$work/tftp" -u root &
    sleep 0.5

    echo "best of $RUNS, $(nproc) cores, $(date -u +%Y-%m-%d)"
    echo '| command                  | peer ms   | ours ms   | ratio | peer KiB | ours KiB | ratio |'
    echo '|--------------------------|-----------|-----------|-------|----------|----------|-------|'
    url=http://127.0.0.1:8080/big
    echo "| (floor: curl -o /dev/null) | $(best_ms -q curl -s -o /dev/null $url) | | | | | |"
    compare -q 'wget 1 GiB -O /dev/null' /usr/bin/wget -q -O /dev/null $url -- "$BIN/wget" -q -O /dev/null $url
    compare -q 'wget 1 GiB to a file' /usr/bin/wget -q -O "$work/out" $url -- "$BIN/wget" -q -O "$work/out" $url
    rm -f "$work/out"
    if command -v tftp >/dev/null; then
        compare -q 'tftp 64 MiB get' tftp -m binary 127.0.0.1 6969 -c get image /dev/null -- \
            "$BIN/tftp" -g -r image -l /dev/null 127.0.0.1 6969
    else
        echo "| tftp 64 MiB get (no tftp-hpa) | | $(best_ms -q "$BIN/tftp" -g -r image -l /dev/null 127.0.0.1 6969) | | | | |"
    fi

    ulimit -n 20000
    /usr/bin/python3 - "$work/ready" <<'EOF' &
import signal, socket, sys
keep = []
for port in range(20000, 25000):
    t = socket.socket()
    t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    t.bind(('127.0.0.1', port))
    t.listen(1)
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(('127.0.0.1', port))
    keep += [t, u]
open(sys.argv[1], 'w').close()
signal.pause()
EOF
    until [ -e "$work/ready" ]; do sleep 0.05; done
    compare -q 'netstat -an (10,000)' /bin/netstat -an -- "$BIN/netstat" -an
    compare -q 'netstat -tuln (10,000)' /bin/netstat -tuln -- "$BIN/netstat" -tuln
}

export -f inside
export BIN RUNS ROW_FORMAT
exec unshare --net --pid --mount --fork --kill-child --mount-proc bash -c inside
