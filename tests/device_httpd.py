#!/usr/bin/python3
"""One HTTP exchange on standard input and output, for an emulated machine's
user network (qemu's guestfwd runs this once per connection of the guest):
GET /NAME answers the file DIR/NAME, anything else 404. Each request line
is appended to LOG.

usage: device_httpd.py DIR LOG"""
import os
import sys


def main():
    root, log = sys.argv[1], sys.argv[2]
    head = b''
    while b'\r\n\r\n' not in head and len(head) < 65536:
        chunk = os.read(0, 4096)
        if not chunk:
            break
        head += chunk
    line = head.split(b'\r\n', 1)[0].decode('latin-1')
    with open(log, 'a') as f:
        f.write(line + '\n')
    words = line.split()
    name = words[1].lstrip('/') if len(words) == 3 and words[0] == 'GET' else ''
    path = os.path.join(root, name)
    if name and '/' not in name and os.path.isfile(path):
        with open(path, 'rb') as f:
            body = f.read()
        status = b'200 OK'
    else:
        body, status = b'not here\n', b'404 Not Found'
    os.write(1, b'HTTP/1.1 %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n' % (status, len(body))
             + body)


if __name__ == '__main__':
    main()
