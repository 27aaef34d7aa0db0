"""A misbehaving IPv4 echo responder for ping's tests, run in a peer network
namespace whose kernel does not answer echo requests itself
(net.ipv4.icmp_echo_ignore_all=1).

usage: icmp_responder.py READY_FILE MODE
  dup      every reply twice
  wrongid  first a reply with another identifier, then the right one
  short    first a reply cut to 12 bytes of ICMP, then the right one
  unreach  first a Destination Unreachable carrying our identifier, then the reply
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


def icmp(type_, ident, seq, payload):
    head = struct.pack('!BBHHH', type_, 0, 0, ident, seq)
    c = checksum(head + payload)
    return struct.pack('!BBHHH', type_, 0, c, ident, seq) + payload


def main():
    ready, mode = sys.argv[1], sys.argv[2]
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    open(ready, 'w').close()
    while True:
        packet, (host, _) = s.recvfrom(65536)
        header = (packet[0] & 15) * 4
        message = packet[header:]
        if len(message) < 8 or message[0] != 8:
            continue
        _, _, _, ident, seq = struct.unpack('!BBHHH', message[:8])
        payload = message[8:]
        replies = [icmp(0, ident, seq, payload)]
        if mode == 'dup':
            replies.append(replies[0])
        elif mode == 'wrongid':
            replies.insert(0, icmp(0, ident ^ 1, seq, payload))
        elif mode == 'short':
            replies.insert(0, icmp(0, ident, seq, payload[:4]))
        elif mode == 'unreach':
            replies.insert(0, icmp(3, ident, seq, payload))
        for r in replies:
            s.sendto(r, (host, 0))


if __name__ == '__main__':
    main()
