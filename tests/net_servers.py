"""Scripted HTTP, FTP and TFTP servers for the client tests, run inside a
sandbox.in_netns namespace as threads of the scenario, plus starters for the real
peers (pyftpdlib, in.tftpd). Every socket has a time-out and every server
serves a bounded number of requests, so a confused client cannot hang a
test; the namespace ends whatever is left.
"""
import socket
import struct
import subprocess
import threading
import time

from conftest import run_applet

PYTHON = '/usr/bin/python3'
TFTPD = '/usr/sbin/in.tftpd'
IO_TIMEOUT = 10


def client(name, *args, **kw):
    """Runs applet NAME; its result as a dict (texts in latin-1)."""
    kw.setdefault('timeout', 60)
    r = run_applet(name, *args, **kw)
    return {'rc': r.rc, 'out': r.out, 'err': r.err}


def file_text(path):
    try:
        with open(path, 'rb') as f:
            return f.read().decode('latin-1')
    except OSError:
        return None


class Server:
    def start(self):
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        return self


# A response is bytes, or a list of pieces: bytes are sent, a float sleeps
# that long, HOLD keeps the connection open until the client closes it.
HOLD = 'hold'


class ScriptedHTTP(Server):
    """Answers each request target from ROUTES ("/a", "/?q", or the whole
    URL of a proxied request); records every request's raw bytes."""

    def __init__(self, routes, family=socket.AF_INET, host='127.0.0.1', limit=20):
        self.routes = routes
        self.requests = []
        self.limit = limit
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, 0))
        self.listener.listen(8)
        self.listener.settimeout(IO_TIMEOUT)
        self.port = self.listener.getsockname()[1]

    def serve(self):
        for _ in range(self.limit):
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        conn.settimeout(IO_TIMEOUT)
        try:
            data = b''
            while b'\r\n\r\n' not in data and len(data) < 65536:
                piece = conn.recv(4096)
                if not piece:
                    break
                data += piece
            self.requests.append(data.decode('latin-1'))
            words = data.split(b'\r\n', 1)[0].split(b' ')
            target = words[1].decode('latin-1') if len(words) > 1 else ''
            response = self.routes.get(target, b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n')
            for piece in response if isinstance(response, list) else [response]:
                if isinstance(piece, float):
                    time.sleep(piece)
                elif piece == HOLD:
                    while conn.recv(4096):
                        pass
                else:
                    conn.sendall(piece.replace(b'$PORT', str(self.port).encode()))
        except OSError:
            pass
        finally:
            conn.close()


class ScriptedFTP(Server):
    """Passive-mode FTP over FILES (name: bytes). REPLIES replaces the reply
    to a command word (GREETING for the greeting, DONE for the end of a
    transfer); a reply is sent exactly as given (CR LF and all), or as a
    list of pieces with pauses between. PASV_HOST is the address the 227
    reply names; the data socket is always on 127.0.0.1. CUT sends only
    that many bytes of the file before closing the data connection."""

    def __init__(self, files, replies=None, pasv_host='127,0,0,1', cut=None):
        self.files = files
        self.replies = replies or {}
        self.pasv_host = pasv_host
        self.cut = cut
        self.commands = []
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(2)
        self.listener.settimeout(IO_TIMEOUT)
        self.port = self.listener.getsockname()[1]

    def send(self, conn, word, default):
        reply = self.replies.get(word, default)
        for piece in reply if isinstance(reply, list) else [reply]:
            if isinstance(piece, float):
                time.sleep(piece)
            elif piece == HOLD:
                raise OSError('hanging up')     # the reply stays cut short
            else:
                conn.sendall(piece.encode('latin-1'))

    def serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        conn.settimeout(IO_TIMEOUT)
        data_listener = None
        rest = 0
        reader = conn.makefile('rb')
        try:
            self.send(conn, 'GREETING', '220 scripted ftp ready\r\n')
            for _ in range(40):
                line = reader.readline()
                if not line:
                    return
                line = line.decode('latin-1').rstrip('\r\n')
                self.commands.append(line)
                word, _, argument = line.partition(' ')
                if word == 'USER':
                    self.send(conn, word, '331 password please\r\n')
                elif word == 'PASS':
                    self.send(conn, word, '230 logged in\r\n')
                elif word == 'TYPE':
                    self.send(conn, word, '200 binary\r\n')
                elif word == 'SIZE':
                    if argument in self.files:
                        self.send(conn, word, '213 %d\r\n' % len(self.files[argument]))
                    else:
                        self.send(conn, word, '550 no such file\r\n')
                elif word == 'PASV':
                    data_listener = socket.socket()
                    data_listener.bind(('127.0.0.1', 0))
                    data_listener.listen(1)
                    data_listener.settimeout(IO_TIMEOUT)
                    port = data_listener.getsockname()[1]
                    self.send(conn, word, '227 Entering Passive Mode (%s,%d,%d)\r\n'
                              % (self.pasv_host, port >> 8, port & 255))
                elif word == 'REST':
                    if word not in self.replies:
                        rest = int(argument)
                    self.send(conn, word, '350 restarting at %d\r\n' % rest)
                elif word == 'RETR':
                    if argument not in self.files or data_listener is None:
                        self.send(conn, word, '550 no such file\r\n')
                        continue
                    self.send(conn, word, '150 here it comes\r\n')
                    data, _ = data_listener.accept()
                    body = self.files[argument][rest:]
                    if self.cut is not None:
                        body = body[:self.cut]
                    data.sendall(body)
                    data.close()
                    self.send(conn, 'DONE', '226 transfer complete\r\n')
                elif word == 'QUIT':
                    self.send(conn, word, '221 bye\r\n')
                    return
                else:
                    self.send(conn, word, '502 not implemented\r\n')
        except OSError:
            pass
        finally:
            conn.close()


def tftp_packet(op, number, payload=b''):
    return struct.pack('!HH', op, number) + payload


class ScriptedTFTP(Server):
    """One TFTP transfer at a time (RFC 1350, octet), from a new port per
    transfer, over FILES (name: bytes); uploads land in .received. Faults:
      duplicate=N   data block N is sent twice
      drop=N        data block N is held back until the client repeats its
                    acknowledgement of N-1
      error=(code, message)        every request is answered with an error
      refuse_block=(N, code, msg)  an upload's data block N gets an error
      stranger=True a forged data block 1 from another host arrives first,
                    a forged block 2 from another port before the real one
      junk=True     a 3-byte packet and an acknowledgement arrive first
      silent=True   nothing is ever answered
    HOST and PORT are where it listens (an IPv6 host makes it IPv6).
    .log holds (time, op, block) of every packet received."""

    def __init__(self, files=None, limit=1, host='127.0.0.1', port=0, **faults):
        self.files = files or {}
        self.faults = faults
        self.received = {}
        self.log = []
        self.limit = limit
        self.start_time = time.monotonic()
        self.host = host
        self.family = socket.AF_INET6 if ':' in host else socket.AF_INET
        self.sock = socket.socket(self.family, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.sock.settimeout(IO_TIMEOUT)
        self.port = self.sock.getsockname()[1]

    def note(self, packet):
        op = struct.unpack('!H', packet[:2])[0] if len(packet) >= 2 else 0
        block = struct.unpack('!H', packet[2:4])[0] if len(packet) >= 4 and op in (3, 4, 5) else None
        self.log.append((round(time.monotonic() - self.start_time, 4), op, block))

    def serve(self):
        try:
            self.serve_requests()
        finally:
            self.sock.close()

    def serve_requests(self):
        for _ in range(self.limit):
            try:
                packet, peer = self.sock.recvfrom(65536)
            except OSError:
                return
            self.note(packet)
            if self.faults.get('silent'):
                for _ in range(40):
                    try:
                        packet, _ = self.sock.recvfrom(65536)
                        self.note(packet)
                    except OSError:
                        return
                return
            op = struct.unpack('!H', packet[:2])[0]
            name = packet[2:].split(b'\0')[0].decode('latin-1')
            s = socket.socket(self.family, socket.SOCK_DGRAM)
            s.bind((self.host, 0))
            s.settimeout(1.0)
            if 'error' in self.faults:
                code, message = self.faults['error']
                s.sendto(tftp_packet(5, code, message.encode() + b'\0'), peer)
                continue
            if self.faults.get('junk'):
                s.sendto(b'\0\3\0', peer)
                s.sendto(tftp_packet(4, 7), peer)
            if op == 1:
                self.send_file(s, peer, name)
            elif op == 2:
                self.receive_file(s, peer, name)

    def wait_for(self, s, peer, packet, wanted, tries=6):
        """Sends PACKET (if any) until the client answers WANTED (op, block)."""
        for _ in range(tries):
            if packet is not None:
                s.sendto(packet, peer)
            try:
                while True:
                    answer, sender = s.recvfrom(65536)
                    self.note(answer)
                    if len(answer) >= 4 and struct.unpack('!HH', answer[:4]) == wanted:
                        return answer
                    if answer[:2] == b'\0\5':
                        return None
            except OSError:
                continue
        return None

    def forge(self, source, packet, peer):
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.bind(source)
        other.sendto(packet, peer)
        other.close()
        time.sleep(0.02)

    def send_file(self, s, peer, name):
        if name not in self.files:
            s.sendto(tftp_packet(5, 1, b'File not found\0'), peer)
            return
        data = self.files[name]
        if self.faults.get('stranger'):
            # Another host answers first: it must not take the transfer over.
            self.forge(('127.0.0.2', 0), tftp_packet(3, 1, b'EVIL' * 10), peer)
        block = 1
        while True:
            chunk = data[(block - 1) * 512:block * 512]
            packet = tftp_packet(3, block & 0xFFFF, chunk)
            if block == self.faults.get('drop') and block > 1:
                if self.wait_for(s, peer, None, (4, (block - 1) & 0xFFFF)) is None:
                    return
            if block == self.faults.get('duplicate'):
                s.sendto(packet, peer)
            if block == 2 and self.faults.get('stranger'):
                # Once the transfer runs, only its own port may feed it.
                self.forge(('127.0.0.1', 0), tftp_packet(3, 2, b'EVIL' * 10), peer)
            if self.wait_for(s, peer, packet, (4, block & 0xFFFF)) is None or len(chunk) < 512:
                return
            block += 1

    def receive_file(self, s, peer, name):
        got = b''
        block = 0
        packet = tftp_packet(4, 0)
        refuse = self.faults.get('refuse_block')
        while True:
            answer = self.wait_for(s, peer, packet, (3, (block + 1) & 0xFFFF))
            if answer is None:
                return
            block += 1
            if refuse and refuse[0] == block:
                s.sendto(tftp_packet(5, refuse[1], refuse[2].encode() + b'\0'), peer)
                return
            got += answer[4:]
            packet = tftp_packet(4, block & 0xFFFF)
            if len(answer) < 516:
                s.sendto(packet, peer)
                self.received[name] = got
                return


def wait_for_port(port, kind='tcp', timeout=10):
    """Waits until something listens on 127.0.0.1 or 0.0.0.0 PORT."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open('/proc/net/' + kind) as f:
            if any(int(line.split()[1].split(':')[1], 16) == port
                   for line in f.read().splitlines()[1:]):
                return
        time.sleep(0.02)
    raise RuntimeError('nothing listens on port %d' % port)


def start_pyftpdlib(directory, port=2121, user=None):
    argv = [PYTHON, '-m', 'pyftpdlib', '-i', '127.0.0.1', '-p', str(port), '-d', directory]
    if user:
        argv += ['-u', user[0], '-P', user[1]]
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wait_for_port(port)
    return proc


def start_tftpd(directory, port=6969):
    proc = subprocess.Popen([TFTPD, '-4', '-L', '-a', ':%d' % port, '-s', directory,
                             '-c', '-p', '-u', 'root'], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_port(port, 'udp')
    return proc


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
