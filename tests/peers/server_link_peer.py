"""Loopback peers for the server-link and long-link tests.

Clients (connect to HOST PORT; print their findings line by line):
  chunks HOST PORT DELAY_MS HEX...  send each hex chunk (TCP_NODELAY, DELAY_MS
                                    apart), shut writing down, read until the server
                                    closes; prints "recv HEX" and
                                    "end closed|reset|timeout"
  many HOST PORT N SIZE             N concurrent connections, each sends SIZE
                                    random bytes and expects them echoed;
                                    prints "ok N" or "fail REASON"
  udp HOST PORT                     sends the datagrams "", "a", 1000 x "b" and
                                    "last", prints "reply HEX" for each answer
                                    until "last" is answered or 3 s passed
  pingpong HOST PORT N SECONDS      sends N numbered datagrams, each after the
                                    answer to the one before; prints "answered K"
                                    (K answers within SECONDS)
  flood HOST PORT SECONDS           sends datagrams as fast as it can for SECONDS,
                                    prints "sent K"
  hold HOST PORT N SECONDS          opens N connections, keeps them SECONDS,
                                    prints "held K" (K connected)

Servers (print the bound port first, serve one connection):
  serve-chunks FAMILY HEX...        send each chunk 30 ms apart, then wait for
                                    the client to close
  serve-silent FAMILY               accept, send nothing
  serve-close FAMILY HEX            send HEX and close
  serve-reset FAMILY HEX            send HEX and reset (linger 0)
  serve-echo FAMILY                 echo until the client closes
Every mode stops by itself after at most 20 seconds.
"""
import os
import socket
import struct
import sys
import threading
import time

LIMIT = 20.0


def fam_host(fam):
    return (socket.AF_INET6, "::1") if fam == "6" else (socket.AF_INET, "127.0.0.1")


def family_of(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def read_until_close(s, deadline):
    got = b""
    how = "closed"
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            how = "timeout"
            break
        s.settimeout(left)
        try:
            d = s.recv(65536)
        except ConnectionResetError:
            how = "reset"
            break
        except socket.timeout:
            how = "timeout"
            break
        if not d:
            break
        got += d
    return got, how


def client_chunks(host, port, delay, chunks):
    s = socket.create_connection((host, port), timeout=5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for i, c in enumerate(chunks):
        if i:
            time.sleep(delay / 1000.0)
        try:
            s.sendall(bytes.fromhex(c))
        except OSError:
            break
    try:
        s.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    got, how = read_until_close(s, time.monotonic() + 5)
    print("recv " + got.hex())
    print("end " + how, flush=True)


def client_many(host, port, n, size):
    errors = []
    lock = threading.Lock()

    def one(i):
        try:
            payload = os.urandom(size)
            s = socket.create_connection((host, port), timeout=10)
            s.sendall(payload)
            got = b""
            while len(got) < size:
                d = s.recv(65536)
                if not d:
                    break
                got += d
            s.close()
            if got != payload:
                raise RuntimeError("mismatch %d/%d" % (len(got), size))
        except Exception as e:  # noqa: BLE001
            with lock:
                errors.append("%d:%s" % (i, e))

    ts = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in ts:
        t.start()
    for t in ts:
        t.join(LIMIT)
    print("fail " + errors[0] if errors else "ok %d" % n, flush=True)


def client_udp(host, port):
    s = socket.socket(family_of(host), socket.SOCK_DGRAM)
    s.bind((host, 0))
    for d in (b"", b"a", b"b" * 1000, b"last"):
        s.sendto(d, (host, port))
        time.sleep(0.02)
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        s.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            d, _ = s.recvfrom(65536)
        except socket.timeout:
            break
        print("reply " + d.hex(), flush=True)
        if d.endswith(b"last"):
            break
    print("done", flush=True)


def client_pingpong(host, port, n, seconds):
    s = socket.socket(family_of(host), socket.SOCK_DGRAM)
    s.bind((host, 0))
    deadline = time.monotonic() + seconds
    k = 0
    while k < n and time.monotonic() < deadline:
        s.sendto(b"ping %d" % k, (host, port))
        s.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            d, _ = s.recvfrom(65536)
        except socket.timeout:
            break
        if d.endswith(b"ping %d" % k):
            k += 1
    print("answered %d" % k, flush=True)


def client_flood(host, port, seconds):
    s = socket.socket(family_of(host), socket.SOCK_DGRAM)
    s.bind((host, 0))
    s.setblocking(False)
    deadline = time.monotonic() + seconds
    k = 0
    while time.monotonic() < deadline:
        try:
            s.sendto(b"f" * 200, (host, port))
            k += 1
        except OSError:
            time.sleep(0.001)
        try:
            while s.recvfrom(65536):
                pass
        except OSError:
            pass
    print("sent %d" % k, flush=True)


def client_hold(host, port, n, seconds):
    socks = []
    for _ in range(n):
        try:
            socks.append(socket.create_connection((host, port), timeout=5))
        except OSError:
            break
    print("held %d" % len(socks), flush=True)
    time.sleep(seconds)
    for s in socks:
        s.close()


def serve(mode, fam, args):
    family, host = fam_host(fam)
    ls = socket.socket(family, socket.SOCK_STREAM)
    ls.bind((host, 0))
    ls.listen(1)
    print(ls.getsockname()[1], flush=True)
    deadline = time.monotonic() + LIMIT
    ls.settimeout(LIMIT)
    c, _ = ls.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if mode == "serve-chunks":
        for i, h in enumerate(args):
            if i:
                time.sleep(0.03)
            c.sendall(bytes.fromhex(h))
        read_until_close(c, deadline)
    elif mode == "serve-silent":
        read_until_close(c, deadline)
    elif mode == "serve-close":
        c.sendall(bytes.fromhex(args[0]))
        c.close()
        return
    elif mode == "serve-reset":
        c.sendall(bytes.fromhex(args[0]))
        time.sleep(0.05)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()
        return
    elif mode == "serve-echo":
        while time.monotonic() < deadline:
            c.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                d = c.recv(65536)
            except (socket.timeout, ConnectionResetError):
                break
            if not d:
                break
            c.sendall(d)
    c.close()


def main():
    mode = sys.argv[1]
    a = sys.argv[2:]
    if mode == "chunks":
        client_chunks(a[0], int(a[1]), int(a[2]), a[3:])
    elif mode == "many":
        client_many(a[0], int(a[1]), int(a[2]), int(a[3]))
    elif mode == "udp":
        client_udp(a[0], int(a[1]))
    elif mode == "pingpong":
        client_pingpong(a[0], int(a[1]), int(a[2]), float(a[3]))
    elif mode == "flood":
        client_flood(a[0], int(a[1]), float(a[2]))
    elif mode == "hold":
        client_hold(a[0], int(a[1]), int(a[2]), float(a[3]))
    elif mode.startswith("serve-"):
        serve(mode, a[0], a[1:])
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
