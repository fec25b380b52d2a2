#!/usr/bin/env python3
"""Hostile FTP server for the FTP upload tests: one control connection, one scenario.

pasv-big / pasv-text: a 227 reply with a field over 255 / not a number;
pasv-foreign: a 227 naming another host (the data port is ours);
split230: the 230- reply in pieces over several sends; long: a reply over 1500 bytes
multi-line reply to PWD; reset: the data link is reset mid-file; noread:
the data link is never read; final451 / final552: the whole file is read, then
the final reply refuses it (451 local error, 552 storage exceeded); late451: the
whole file is taken, then refused with 451 a second later. Prints its port
first; writes what it saw to OUT."""
import socket
import struct
import sys
import time

scenario, out = sys.argv[1], sys.argv[2]
ls = socket.socket()
ls.bind(("127.0.0.1", 0))
ls.listen(1)
ls.settimeout(30)
ds = socket.socket()
ds.bind(("127.0.0.1", 0))
ds.listen(1)
ds.settimeout(30)
dport = ds.getsockname()[1]
print(ls.getsockname()[1], flush=True)
c, _ = ls.accept()
c.settimeout(30)
log = open(out, "w")
buf = b""


def note(text):
    log.write(text + "\n")
    log.flush()


def line():
    global buf
    while b"\r\n" not in buf:
        d = c.recv(4096)
        if not d:
            raise EOFError
        buf += d
    l, buf = buf.split(b"\r\n", 1)
    note("> " + l.decode(errors="replace"))
    return l.decode(errors="replace")


def pieces(data, n=5):
    step = max(1, len(data) // n)
    for i in range(0, len(data), step):
        c.sendall(data[i:i + step])
        time.sleep(0.03)


try:
    c.sendall(b"220 fake\r\n")
    while True:
        l = line()
        verb = l.split(" ")[0].upper()
        if verb == "USER":
            c.sendall(b"230 no password needed\r\n" if scenario == "user230" else b"331 pass\r\n")
        elif verb == "PASS":
            if scenario == "split230":
                pieces(b"230-Welcome\r\n230-to the fake server\r\n  indented line\r\n230 logged in\r\n")
            else:
                c.sendall(b"230 ok\r\n")
        elif verb == "TYPE":
            c.sendall(b"200 binary\r\n")
        elif verb == "PWD":
            if scenario == "long":
                body = b"".join(b"257-" + b"L" * 96 + b"\r\n" for _ in range(15))
                c.sendall(body + b"257 \"/\"\r\n")
            else:
                c.sendall(b"257 \"/\"\r\n")
        elif verb == "DELE":
            c.sendall(b"550 no such file\r\n")
        elif verb == "PASV":
            if scenario == "pasv-big":
                c.sendall(b"227 Entering Passive Mode (127,0,0,1,300,1)\r\n")
            elif scenario == "pasv-text":
                c.sendall(b"227 Entering Passive Mode (127,0,0,1,a,b)\r\n")
            elif scenario == "pasv-foreign":
                c.sendall(b"227 Entering Passive Mode (10,9,8,7,%d,%d)\r\n" % (dport // 256, dport % 256))
            else:
                c.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (dport // 256, dport % 256))
        elif verb in ("STOR", "APPE"):
            d, _ = ds.accept()
            c.sendall(b"150 go\r\n")
            total = 0
            if scenario == "reset":
                total = len(d.recv(3000))
                d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                d.close()
                note("reset after %d" % total)
                c.sendall(b"426 connection reset\r\n")
                continue
            if scenario == "noread":
                d.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                time.sleep(15)
                d.close()
                continue
            while True:
                x = d.recv(65536)
                if not x:
                    break
                total += len(x)
            d.close()
            note("data %d" % total)
            if scenario == "final451":
                c.sendall(b"451 local error, file discarded\r\n")
            elif scenario == "final552":
                c.sendall(b"552 storage allocation exceeded\r\n")
            elif scenario == "late451":
                time.sleep(1)
                c.sendall(b"451 file discarded\r\n")
            else:
                c.sendall(b"226 done\r\n")
        elif verb == "QUIT":
            c.sendall(b"221 bye\r\n")
            break
        else:
            c.sendall(b"500 what\r\n")
except (EOFError, OSError):
    pass
log.close()
