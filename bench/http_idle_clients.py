#!/usr/bin/python3
"""Idle keep-alive clients for bench/httpserver_wrk.sh (loopback only).

Usage: http_idle_clients.py PORT COUNT HOLD_SECONDS

Opens COUNT connections, sends one GET / on each and reads its reply (status
200 or the run fails), prints "held COUNT" once all are answered, keeps them
open and idle for HOLD_SECONDS, closes them all and prints "closed".
"""
import resource
import socket
import sys
import time


def read_reply(sock, deadline):
    buf = b""
    while time.time() < deadline:
        if b"\r\n\r\n" in buf:
            head, rest = buf.split(b"\r\n\r\n", 1)
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            if len(rest) >= length:
                return head.split(b"\r\n", 1)[0]
        sock.settimeout(max(0.1, deadline - time.time()))
        data = sock.recv(65536)
        if not data:
            break
        buf += data
    return b""


def main():
    port, count, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
    request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    socks = []
    deadline = time.time() + 60
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(request)
        socks.append(s)
    for s in socks:
        status = read_reply(s, deadline)
        if not status.startswith(b"HTTP/1.1 200"):
            print("bad reply: %r" % status, flush=True)
            sys.exit(1)
    print("held %d" % len(socks), flush=True)
    time.sleep(hold)
    for s in socks:
        s.close()
    print("closed", flush=True)


if __name__ == "__main__":
    main()
