"""Loopback peers for the raw transfer tests.

usage: trans_peer.py MODE FAMILY [ARGS]
  echo           accept connections (each on a thread), echo every byte until the client closes
  close-after N  accept one connection, echo N bytes, then close it
  reset          accept one connection, read one chunk, then reset it (linger 0)
  slow-sink MS F accept one connection, read nothing for MS ms, then read to the end and
                 write the byte count into file F
  udp-echo       send every datagram back to its sender
  clients PORT N connect N times at once to PORT, send "hello I", read the echo, print "ok K"
  resets PORT N  connect N times to PORT and reset each connection at once (linger 0), print "done"
FAMILY 4 (127.0.0.1) or 6 (::1). Servers print the bound port on the first line;
every mode stops by itself after at most 20 seconds.
"""
import socket
import struct
import sys
import threading
import time

LIMIT = 20.0


def host_of(fam):
    return ("::1", socket.AF_INET6) if fam == "6" else ("127.0.0.1", socket.AF_INET)


def echo_conn(c):
    c.settimeout(LIMIT)
    try:
        while True:
            d = c.recv(65536)
            if not d:
                break
            c.sendall(d)
    except OSError:
        pass
    c.close()


def serve(mode, fam, args):
    host, family = host_of(fam)
    kind = socket.SOCK_DGRAM if mode == "udp-echo" else socket.SOCK_STREAM
    s = socket.socket(family, kind)
    s.bind((host, 0))
    if kind == socket.SOCK_STREAM:
        s.listen(64)
    print(s.getsockname()[1], flush=True)
    s.settimeout(LIMIT)
    deadline = time.monotonic() + LIMIT
    if mode == "udp-echo":
        while time.monotonic() < deadline:
            try:
                d, a = s.recvfrom(65536)
            except OSError:
                break
            s.sendto(d, a)
        return
    if mode == "echo":
        while time.monotonic() < deadline:
            try:
                c, _ = s.accept()
            except OSError:
                break
            threading.Thread(target=echo_conn, args=(c,), daemon=True).start()
        return
    c, _ = s.accept()
    c.settimeout(LIMIT)
    if mode == "close-after":
        left = int(args[0])
        while left > 0:
            d = c.recv(min(left, 65536))
            if not d:
                break
            c.sendall(d)
            left -= len(d)
        c.close()
    elif mode == "reset":
        c.recv(65536)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()
    elif mode == "slow-sink":
        time.sleep(int(args[0]) / 1000.0)
        total = 0
        while True:
            d = c.recv(65536)
            if not d:
                break
            total += len(d)
        with open(args[1], "w") as f:
            f.write(str(total))
        c.close()


def clients(fam, port, n):
    host, family = host_of(fam)
    ok = []

    def one(i):
        msg = ("hello %d" % i).encode()
        c = socket.socket(family, socket.SOCK_STREAM)
        c.settimeout(10)
        try:
            c.connect((host, port))
            c.sendall(msg)
            got = b""
            while len(got) < len(msg):
                d = c.recv(64)
                if not d:
                    break
                got += d
            if got == msg:
                ok.append(i)
        except OSError:
            pass
        c.close()

    ts = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    print("ok %d" % len(ok), flush=True)


def resets(fam, port, n):
    host, family = host_of(fam)
    for _ in range(n):
        c = socket.socket(family, socket.SOCK_STREAM)
        c.connect((host, port))
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()
    print("done", flush=True)


def main():
    mode, fam = sys.argv[1], sys.argv[2]
    if mode == "resets":
        resets(fam, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "clients":
        clients(fam, int(sys.argv[3]), int(sys.argv[4]))
    else:
        serve(mode, fam, sys.argv[3:])


if __name__ == "__main__":
    main()
