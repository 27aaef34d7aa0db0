"""A misbehaving echo responder for ping's tests, run in a peer network
namespace whose kernel does not answer echo requests itself
(net.ipv4.icmp_echo_ignore_all=1, net.ipv6.icmp.echo_ignore_all=1).

usage: icmp_responder.py READY_FILE MODE [4|6]
  dup        every reply twice
  wrongid    first a reply with another identifier, then the right one
  short      first a reply cut to 12 bytes of ICMP, then the right one
  truncated  first a reply cut to 6 bytes, inside the ICMP header, then the right one
  unreach    first a Destination Unreachable carrying our identifier, then the reply
  request    first an echo request carrying our identifier, then the reply
  skip1      no reply to sequence number 1
The family (default 4) is IPv4 ICMP or ICMPv6; the kernel fills in the
ICMPv6 checksum itself.
"""
import socket
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b'\0'
    s = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


def icmp(type_, ident, seq, payload, v6):
    head = struct.pack('!BBHHH', type_, 0, 0, ident, seq)
    c = 0 if v6 else checksum(head + payload)
    return struct.pack('!BBHHH', type_, 0, c, ident, seq) + payload


def main():
    ready, mode = sys.argv[1], sys.argv[2]
    v6 = len(sys.argv) > 3 and sys.argv[3] == '6'
    if v6:
        s = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
        request, reply, unreachable = 128, 129, 1
    else:
        s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
        request, reply, unreachable = 8, 0, 3
    open(ready, 'w').close()
    while True:
        packet, sender = s.recvfrom(65536)
        message = packet if v6 else packet[(packet[0] & 15) * 4:]
        if len(message) < 8 or message[0] != request:
            continue
        _, _, _, ident, seq = struct.unpack('!BBHHH', message[:8])
        payload = message[8:]
        replies = [icmp(reply, ident, seq, payload, v6)]
        if mode == 'skip1' and seq == 1:
            continue
        if mode == 'dup':
            replies.append(replies[0])
        elif mode == 'wrongid':
            replies.insert(0, icmp(reply, ident ^ 1, seq, payload, v6))
        elif mode == 'short':
            replies.insert(0, icmp(reply, ident, seq, payload[:4], v6))
        elif mode == 'truncated':
            replies.insert(0, icmp(reply, ident, seq, b'', v6)[:6])
        elif mode == 'unreach':
            replies.insert(0, icmp(unreachable, ident, seq, payload, v6))
        elif mode == 'request':
            replies.insert(0, icmp(request, ident, seq, payload, v6))
        for r in replies:
            s.sendto(r, sender[:1] + (0,) + sender[2:])


if __name__ == '__main__':
    main()
