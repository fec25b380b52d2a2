#!/usr/bin/python3
"""Loopback peers for the client-link tests. Prints the bound port, then serves
for at most --limit seconds.

modes:
  echo      TCP echo (one thread per connection)
  close     accept, read --count bytes, close
  silent    accept, hold the connection without answering
  digest    accept one connection, read --count bytes, reply the CRC-32 as 8 hex digits,
            then send --count bytes of a seeded pattern
  udpecho   UDP echo
  socks5    SOCKS5 server: --method (reply method byte), --status (reply status),
            then relays the connection to the requested address (echoes when
            the target is unreachable is not done: the relay is real);
            --reply HEX sends these bytes as the CONNECT reply instead and
            waits for the client to close
"""
import argparse, socket, sys, threading, time, zlib

ap = argparse.ArgumentParser()
ap.add_argument("mode")
ap.add_argument("--limit", type=float, default=20.0)
ap.add_argument("--count", type=int, default=0)
ap.add_argument("--method", type=int, default=-1)
ap.add_argument("--status", type=int, default=0)
ap.add_argument("--family", default="4")
ap.add_argument("--log", default="")
ap.add_argument("--reply", default="")
ap.add_argument("--cert", default="")
ap.add_argument("--key", default="")
a = ap.parse_args()
deadline = time.time() + a.limit
fam = socket.AF_INET6 if a.family == "6" else socket.AF_INET
host = "::1" if a.family == "6" else "127.0.0.1"


def log(line):
    if a.log:
        with open(a.log, "a") as f:
            f.write(line + "\n")


def recv_exact(c, n):
    b = b""
    while len(b) < n:
        d = c.recv(n - len(b))
        if not d:
            raise EOFError
        b += d
    return b


def pattern(n):
    return bytes(((i * 7) ^ (i >> 9)) & 0xFF for i in range(n))


def relay(x, y):
    try:
        while True:
            d = x.recv(65536)
            if not d:
                break
            y.sendall(d)
    except OSError:
        pass
    try:
        y.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def serve_conn(c):
    c.settimeout(max(0.1, deadline - time.time()))
    try:
        if a.mode == "echo":
            while True:
                d = c.recv(65536)
                if not d:
                    break
                c.sendall(d)
        elif a.mode == "close":
            if a.count:
                recv_exact(c, a.count)
        elif a.mode == "silent":
            while time.time() < deadline and c.recv(65536):
                pass
        elif a.mode == "digest":
            h = ("%08x" % zlib.crc32(recv_exact(c, a.count))).encode()
            c.sendall(h + pattern(a.count))
            c.shutdown(socket.SHUT_WR)
            c.recv(1)
        elif a.mode == "starttls":
            # Plain line exchange, then TLS on the same connection, then echo.
            line = b""
            while not line.endswith(b"\n"):
                line += c.recv(1)
            c.sendall(b"PLAIN:" + line)
            import ssl
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(a.cert, a.key)
            t = ctx.wrap_socket(c, server_side=True)
            d = t.recv(65536)
            t.sendall(b"TLS:" + d)
            t.recv(1)
        elif a.mode == "socks5":
            ver, n = recv_exact(c, 2)
            methods = recv_exact(c, n)
            log("methods " + methods.hex())
            m = a.method if a.method >= 0 else methods[0]
            c.sendall(bytes([5, m]))
            if m == 0xFF:
                return
            head = recv_exact(c, 4)
            atyp = head[3]
            if atyp == 1:
                addr = socket.inet_ntop(socket.AF_INET, recv_exact(c, 4)); tf = socket.AF_INET
            elif atyp == 4:
                addr = socket.inet_ntop(socket.AF_INET6, recv_exact(c, 16)); tf = socket.AF_INET6
            else:
                addr = recv_exact(c, recv_exact(c, 1)[0]).decode(); tf = socket.AF_INET
            port = int.from_bytes(recv_exact(c, 2), "big")
            log("request %d %d %s %d %d" % (head[0], head[1], addr, port, 4 + (4 if atyp == 1 else 16) + 2))
            if a.reply:
                c.sendall(bytes.fromhex(a.reply))
                c.shutdown(socket.SHUT_WR)
                while c.recv(4096):
                    pass
                return
            if atyp == 4:
                c.sendall(bytes([5, a.status, 0, 4]) + bytes(16) + b"\0\0")
            else:
                c.sendall(bytes([5, a.status, 0, 1, 0, 0, 0, 0, 0, 0]))
            if a.status != 0:
                return
            t = socket.socket(tf, socket.SOCK_STREAM)
            t.settimeout(max(0.1, deadline - time.time()))
            t.connect((addr, port))
            th = threading.Thread(target=relay, args=(t, c), daemon=True)
            th.start()
            relay(c, t)
            th.join(max(0.1, deadline - time.time()))
            t.close()
    except (OSError, EOFError):
        pass
    finally:
        c.close()


if a.mode == "udpecho":
    s = socket.socket(fam, socket.SOCK_DGRAM)
    s.bind((host, 0))
    print(s.getsockname()[1], flush=True)
    while time.time() < deadline:
        s.settimeout(max(0.05, deadline - time.time()))
        try:
            d, peer = s.recvfrom(65536)
            s.sendto(d, peer)
        except OSError:
            pass
    sys.exit(0)

s = socket.socket(fam, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, 0))
s.listen(512)
print(s.getsockname()[1], flush=True)
while time.time() < deadline:
    s.settimeout(max(0.05, deadline - time.time()))
    try:
        c, _ = s.accept()
    except OSError:
        continue
    threading.Thread(target=serve_conn, args=(c,), daemon=True).start()
