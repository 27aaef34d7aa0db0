#!/bin/bash
# ifconfig, route and ping against net-tools and iputils, side by side, in
# network namespaces of their own: 200 interfaces (100 veth pairs), 10,000
# routes in the benchmarking range 198.18.0.0/15, and the round trips each
# ping reports to loopback and across a veth pair, run at the same time
# (half a second apart, so that neither one's packets wait for the other's).
# Usage: bench/net.sh [BINDIR]   (default build/bin; needs root)
set -eu
BIN=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
RUNS=${RUNS:-7}
PINGS=${PINGS:-40}
[ -x "$BIN/ifconfig" ] || { echo "no ifconfig in $BIN" >&2; exit 1; }
. "$(dirname "$0")/lib.sh"
ROW_FORMAT='| %-22s | %9s | %9s | %5s | %7s | %8s | %5s |\n'

inside() {
    ip link set lo up
    for ((i = 0; i < 100; i++)); do echo "link add a$i type veth peer name b$i"; done | ip -batch -
    for ((i = 0; i < 100; i++)); do echo "link set a$i up"; echo "link set b$i up"; done | ip -batch -
    ip addr add 192.0.2.1/24 dev a0
    for ((i = 0; i < 10000; i++)); do
        echo "route add 198.18.$((i / 250)).$((i % 250 + 1))/32 dev a0"
    done | ip -batch -
    echo "200 interfaces, 10,000 routes, best of $RUNS, $(nproc) cores, $(date -u +%Y-%m-%d)"
    echo '| command                | system ms | ours ms   | ratio | sys KiB | ours KiB | ratio |'
    echo '|------------------------|-----------|-----------|-------|---------|----------|-------|'
    compare 'ifconfig -a' /sbin/ifconfig -a -- "$BIN/ifconfig" -a
    compare 'ifconfig a57' /sbin/ifconfig a57 -- "$BIN/ifconfig" a57
    compare 'route -n' /sbin/route -n -- "$BIN/route" -n
    compare 'route -A inet6' /sbin/route -n -A inet6 -- "$BIN/route" -A inet6

    # Round trips: both pings at once, so both see the same machine.
    unshare --net sleep 1000 >/dev/null 2>&1 </dev/null &
    peer=$!
    until [ "$(readlink /proc/$peer/ns/net)" != "$(readlink /proc/self/ns/net)" ]; do sleep 0.01; done
    ip link add p0 type veth peer name p1 netns /proc/$peer/ns/net
    ip addr add 198.51.100.1/24 dev p0
    ip link set p0 up
    nsenter --net=/proc/$peer/ns/net sh -c 'ip link set lo up; ip addr add 198.51.100.2/24 dev p1; ip link set p1 up'
    rtt() { sed -n 's/.*time=\([0-9.]*\) ms.*/\1/p' "$1" | median; }
    echo
    echo "Round trips reported, median of $PINGS, both pings running at once, half a second apart"
    echo '| target         | iputils ms | ours ms | ratio |'
    echo '|----------------|------------|---------|-------|'
    # Half a second apart: started together, the second one's requests
    # queue behind the first one's on the veth every second, and that one
    # reads slower by the other's packet (about 10% at these times).
    for target in 127.0.0.1 198.51.100.2; do
        /bin/ping -c "$PINGS" "$target" > /tmp/bench-ping-sys.$$ &
        sleep 0.5
        "$BIN/ping" -c "$PINGS" "$target" > /tmp/bench-ping-ours.$$
        wait $!
        s=$(rtt /tmp/bench-ping-sys.$$); o=$(rtt /tmp/bench-ping-ours.$$)
        printf '| %-14s | %10s | %7s | %5s |\n' "$target" "$s" "$o" "$(ratio "$o" "$s")"
    done
    rm -f /tmp/bench-ping-sys.$$ /tmp/bench-ping-ours.$$
}

export -f inside
export BIN RUNS PINGS ROW_FORMAT
exec unshare --net --pid --fork --kill-child --mount-proc bash -c inside
