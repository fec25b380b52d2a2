#!/usr/bin/env python3
"""Hostile SMTP server for the SMTP client tests: one connection, one scenario.

split: every reply is sent in two pieces (the cut inside a continuation line);
endless: the greeting never finishes its line; longline: a 20000-byte
continuation line before the final EHLO line; reset: the connection is reset
in the middle of DATA; stall: the server stops answering after EHLO.
Prints the port first, writes the client's lines to OUT, stops after 30 s."""
import socket
import struct
import sys
import time

scenario, out = sys.argv[1], sys.argv[2]
ls = socket.socket()
ls.bind(("127.0.0.1", 0))
ls.listen(1)
ls.settimeout(30)
print(ls.getsockname()[1], flush=True)
c, _ = ls.accept()
c.settimeout(30)
log = open(out, "wb")
buf = b""


def send(data, split=False):
    if split and len(data) > 6:
        c.sendall(data[:6])
        time.sleep(0.05)
        c.sendall(data[6:])
    else:
        c.sendall(data)


def line():
    global buf
    while b"\r\n" not in buf:
        d = c.recv(65536)
        if not d:
            raise EOFError
        buf += d
    l, buf = buf.split(b"\r\n", 1)
    log.write(l + b"\n")
    log.flush()
    return l


try:
    sp = scenario == "split"
    if scenario == "endless":
        for i in range(20):
            c.sendall(b"220-still greeting " * 3)
            time.sleep(0.02)
        time.sleep(2)
        raise EOFError
    send(b"220-fake.example first\r\n220 ready\r\n", sp)
    l = line()
    if scenario == "longline":
        send(b"250-fake.example\r\n250-" + b"X" * 20000 + b"\r\n250 8BITMIME\r\n")
    else:
        send(b"250-fake.example\r\n250-SIZE 1000000\r\n250 8BITMIME\r\n", sp)
    if scenario == "stall":
        time.sleep(10)
        raise EOFError
    while True:
        l = line()
        u = l.upper()
        if u.startswith(b"MAIL") or u.startswith(b"RCPT"):
            send(b"250 ok\r\n", sp)
        elif u == b"DATA":
            send(b"354 go\r\n", sp)
            if scenario == "reset":
                c.recv(100)
                c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                c.close()
                raise EOFError
            data, buf = buf, b""
            while not data.endswith(b"\r\n.\r\n"):
                d = c.recv(65536)
                if not d:
                    raise EOFError
                data += d
            log.write(b"DATA-BYTES %d\n" % len(data))
            log.flush()
            send(b"250-queued\r\n250 as 1\r\n", sp)
        elif u == b"QUIT":
            send(b"221 bye\r\n", sp)
            break
        else:
            send(b"500 what\r\n", sp)
except (EOFError, OSError):
    pass
log.close()
