#!/usr/bin/python3
"""Idle keep-alive clients for bench/httpserver_wrk.sh (loopback only).

Usage: http_idle_clients.py PORT COUNT HOLD_SECONDS [h1|h2c|ws]

Opens COUNT connections and brings each to its idle state: h1 (the default)
sends one GET / and reads its reply (status 200); h2c sends the HTTP/2
client preface, an empty SETTINGS and one GET / on stream 1 (prior
knowledge), acknowledges the server's SETTINGS and reads the reply to its
end (status 200); ws sends a WebSocket opening request and reads the 101.
Any other answer fails the run. Prints "held COUNT" once all are there,
keeps them open and idle for HOLD_SECONDS, closes them all and prints
"closed".
"""
import resource
import socket
import struct
import sys
import time

H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def h2_frame(ftype, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([ftype, flags]) + struct.pack(">I", stream) + payload


# GET / over http on 127.0.0.1: indexed :method GET, :scheme http, :path /,
# then :authority as a literal with its name indexed.
H2_GET = bytes([0x82, 0x86, 0x84, 0x41, 9]) + b"127.0.0.1"
H2_REQUEST = H2_PREFACE + h2_frame(4, 0, 0) + h2_frame(1, 0x5, 1, H2_GET)


def read_h2_reply(sock, deadline):
    """The reply to stream 1: b"200" when its first header is the indexed
    :status 200 and the stream ended, else what went wrong."""
    buf = b""
    status = b""
    while time.time() < deadline:
        while len(buf) >= 9:
            length = struct.unpack(">I", b"\0" + buf[:3])[0]
            if len(buf) < 9 + length:
                break
            ftype, flags = buf[3], buf[4]
            stream = struct.unpack(">I", buf[5:9])[0] & 0x7FFFFFFF
            payload = buf[9:9 + length]
            buf = buf[9 + length:]
            if ftype == 4 and not flags & 1:
                sock.sendall(h2_frame(4, 1, 0))
            elif ftype in (3, 7):
                return b"reset or goaway"
            elif stream == 1 and ftype == 1:
                status = b"200" if payload[:1] == b"\x88" else b"head %r" % payload[:8]
                if flags & 1:
                    return status
            elif stream == 1 and ftype == 0 and flags & 1:
                return status
        sock.settimeout(max(0.1, deadline - time.time()))
        data = sock.recv(65536)
        if not data:
            break
        buf += data
    return b"no whole reply"


def read_ws_reply(sock, deadline):
    buf = b""
    while time.time() < deadline and b"\r\n\r\n" not in buf:
        sock.settimeout(max(0.1, deadline - time.time()))
        data = sock.recv(65536)
        if not data:
            break
        buf += data
    return buf.split(b"\r\n", 1)[0]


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
    mode = sys.argv[4] if len(sys.argv) > 4 else "h1"
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
    request = {
        "h1": b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "h2c": H2_REQUEST,
        "ws": b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
    }[mode]
    socks = []
    deadline = time.time() + 60
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(request)
        socks.append(s)
    for s in socks:
        if mode == "h2c":
            status = read_h2_reply(s, deadline)
            good = status == b"200"
        elif mode == "ws":
            status = read_ws_reply(s, deadline)
            good = status.startswith(b"HTTP/1.1 101")
        else:
            status = read_reply(s, deadline)
            good = status.startswith(b"HTTP/1.1 200")
        if not good:
            print("bad reply: %r" % status, flush=True)
            sys.exit(1)
    print("held %d" % len(socks), flush=True)
    time.sleep(hold)
    for s in socks:
        s.close()
    print("closed", flush=True)


if __name__ == "__main__":
    main()
