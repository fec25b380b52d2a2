"""HTTP/2 server for the client's tests: answers the h2c upgrade, then answers each request by its path,
some of them with frames a client must refuse.

Usage: h2_hostile_server.py --log FILE [--limit SECONDS]
Prints "PORT <port> PID <pid>"; writes one line per event to FILE: "CONN n", "GOAWAY <code>",
"RST <stream> <code>", "PINGACK <hex>", "PINGACKS <count>", "HEADERS <flags> <hex>", "DATA <length> <flags>".
"""
import argparse
import os
import re
import socket
import threading
import time

lock = threading.Lock()
conns = [0]


def frame(ftype, flags, stream, payload=b""):
    n = len(payload)
    return bytes([n >> 16 & 255, n >> 8 & 255, n & 255, ftype, flags]) + stream.to_bytes(4, "big") + payload


def integer(value, bits, pattern=0):
    top = (1 << bits) - 1
    if value < top:
        return bytes([pattern | value])
    out = [pattern | top]
    value -= top
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    return bytes(out + [value])


def literal(name, value, pattern=0x00):
    # literal with a new name (0x00 without indexing, 0x40 with incremental indexing), raw strings
    return bytes([pattern]) + integer(len(name), 7) + name + integer(len(value), 7) + value


def huffman_www():
    # "www.example.com" Huffman-coded (RFC 7541 C.4.1)
    return bytes.fromhex("f1e3c2e5f23a6ba0ab90f4ff")


class Conn:
    def __init__(self, sock, log):
        self.s = sock
        self.log = log
        self.acks = 0
        self.flood = 0
        self.pending = {}
        self.silent = set()
        self.recording = set()

    def event(self, text):
        with lock:
            with open(self.log, "a") as f:
                f.write(text + "\n")

    def send(self, data):
        self.s.sendall(data)

    def answer(self, stream, body, status=b"\x88", extra=b""):
        self.send(frame(1, 4, stream, status + extra) + frame(0, 1, stream, body))

    def on_request(self, stream, path):
        if path == "/ok":
            self.answer(stream, b"ok")
        elif path == "/ping":
            self.pending[b"12345678"] = stream
            self.send(frame(6, 0, 0, b"12345678"))
        elif path == "/continuation":
            block = b"\x88" + literal(b"x-long", b"v" * 200) + b"\x00\x06x-host\x8c" + huffman_www() \
                + literal(b"x-dyn", b"kept", 0x40)
            # HEADERS (padded) + two CONTINUATION frames, then padded DATA
            self.send(frame(1, 0x8, stream, bytes([3]) + block[:10] + b"\0\0\0") + frame(9, 0, stream, block[10:200])
                      + frame(9, 4, stream, block[200:]) + frame(0, 0x9, stream, bytes([5]) + b"joined" + b"\0" * 5))
        elif path == "/dyn":
            # index 62: the newest entry of the dynamic table (x-dyn, added by /continuation)
            self.answer(stream, b"dyn", extra=b"\xbe")
        elif path == "/silent":
            self.silent.add(stream)
        elif path == "/reset":
            self.send(frame(3, 0, stream, (2).to_bytes(4, "big")))
        elif path == "/pingflood":
            self.flood = 5000
            self.acks = 0
            self.send(b"".join(frame(6, 0, 0, i.to_bytes(8, "big")) for i in range(self.flood)))
            self.answer(stream, b"flooded")
        elif path == "/bigframe":
            self.send(frame(1, 4, stream, b"\x88") + frame(0, 1, stream, b"x" * 16385))
        elif path == "/winoverflow":
            self.send(frame(8, 0, 0, (0x7FFFFFFF).to_bytes(4, "big")))
        elif path == "/badhuffman":
            self.send(frame(1, 5, stream, b"\x88\x00\x81\x00\x01x"))
        elif path == "/push":
            self.send(frame(5, 4, stream, (2).to_bytes(4, "big") + b"\x82\x84"))
        else:
            self.answer(stream, b"", status=b"\x8d")

    def run(self):
        buf = b""
        while b"\r\n\r\n" not in buf:
            chunk = self.s.recv(65536)
            if not chunk:
                return
            buf += chunk
        head, buf = buf.split(b"\r\n\r\n", 1)
        if b"upgrade: h2c" not in head.lower():
            return
        self.send(b"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n" + frame(4, 0, 0))
        while len(buf) < 24:
            chunk = self.s.recv(65536)
            if not chunk:
                return
            buf += chunk
        buf = buf[24:]
        while True:
            while len(buf) >= 9 and len(buf) >= 9 + int.from_bytes(buf[:3], "big"):
                n = int.from_bytes(buf[:3], "big")
                ftype, flags = buf[3], buf[4]
                stream = int.from_bytes(buf[5:9], "big") & 0x7FFFFFFF
                payload = buf[9:9 + n]
                buf = buf[9 + n:]
                if not self.on_frame(ftype, flags, stream, payload):
                    return
            chunk = self.s.recv(65536)
            if not chunk:
                return
            buf += chunk

    def on_frame(self, ftype, flags, stream, payload):
        if ftype == 4 and not flags & 1:
            self.send(frame(4, 1, 0))
        elif ftype == 1:
            m = re.search(rb"\x14([\x00-\x7f])", payload)
            path = payload[m.end():m.end() + m.group(1)[0]].decode() if m else "/"
            if path == "/record":
                # the request's wire form: HEADERS flags and the block's first bytes, then its DATA frames
                self.event("HEADERS %d %s" % (flags, payload[:6].hex()))
                self.recording.add(stream)
                if flags & 1:
                    self.answer(stream, b"recorded")
            else:
                self.on_request(stream, path)
        elif ftype == 0 and stream in self.recording:
            self.event("DATA %d %d" % (len(payload), flags))
            if flags & 1:
                self.answer(stream, b"recorded")
        elif ftype == 6 and flags & 1:
            if payload in self.pending:
                self.event("PINGACK " + payload.hex())
                self.answer(self.pending.pop(payload), b"pong")
            elif self.flood:
                self.acks += 1
                if self.acks == self.flood:
                    self.event("PINGACKS %d" % self.acks)
        elif ftype == 3:
            code = int.from_bytes(payload, "big")
            self.event("RST %d %d" % (stream, code))
            if stream in self.silent:
                # a late answer crossing the reset
                self.answer(stream, b"late")
        elif ftype == 7:
            self.event("GOAWAY %d" % int.from_bytes(payload[4:8], "big"))
            return False
        return True


def serve(sock, log):
    try:
        Conn(sock, log).run()
    except OSError:
        pass
    finally:
        sock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--limit", type=int, default=60)
    a = ap.parse_args()
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    ls.settimeout(0.5)
    print("PORT %d PID %d" % (ls.getsockname()[1], os.getpid()), flush=True)
    end = time.time() + a.limit
    while time.time() < end:
        try:
            s, _ = ls.accept()
        except socket.timeout:
            continue
        conns[0] += 1
        with lock:
            with open(a.log, "a") as f:
                f.write("CONN %d\n" % conns[0])
        threading.Thread(target=serve, args=(s, a.log), daemon=True).start()


main()
