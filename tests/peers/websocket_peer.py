#!/usr/bin/env python3
"""WebSocket peers for the tests, on the websockets package.

echo URL          client: text, binary, 1 MiB, fragmented, ping, close 4000;
                  one JSON line of what came back
raw PORT CASE     client: a valid opening request, then one hostile frame;
                  prints the close code the server answered with (or none)
refused PORT CASE client: an opening request the server must refuse; prints
                  the HTTP answer and whether anything followed it
split101 PORT     raw server: the 101 in two pieces, the first frame ("first") in
                  the same write as its end, then one message echoed
server PORT SECS [digest|digest-token|digest-noalg]
                  echo server for SECS seconds; "close-me" makes it close with
                  4002; with digest it asks for MD5 Digest (alice / secret):
                  algorithm="MD5" quoted, as the token MD5 with a qop list
                  (the form of RFC 7616), or without an algorithm
server PORT SECS tls CERT KEY
                  the echo server over TLS with that certificate and key
"""
import asyncio
import base64
import hashlib
import http
import json
import os
import re
import socket
import ssl
import struct
import sys
import time

import websockets


async def echo(url, header=None):
    out = {}
    extra = [tuple(header.split(": ", 1))] if header else None
    async with websockets.connect(url, max_size=None, ping_interval=None, close_timeout=5,
                                  extra_headers=extra) as ws:
        await ws.send("hello")
        out["text"] = await asyncio.wait_for(ws.recv(), 5)
        await ws.send(b"\x00\x01\xff")
        out["binary"] = list(await asyncio.wait_for(ws.recv(), 5))
        big = os.urandom(1 << 20)
        await ws.send(big)
        got = await asyncio.wait_for(ws.recv(), 10)
        out["big_ok"] = got == big
        await ws.send(["frag-", "ment", "ed"])
        out["fragmented"] = await asyncio.wait_for(ws.recv(), 5)
        pong = await ws.ping(b"probe")
        await asyncio.wait_for(pong, 5)
        out["pong"] = True
        await ws.close(code=4000, reason="bye")
        out["close_code"] = ws.close_code
    print(json.dumps(out))


def frame(opcode, payload, fin=True, mask=True, length=None):
    b0 = (0x80 if fin else 0) | opcode
    n = len(payload) if length is None else length
    head = bytes([b0])
    mbit = 0x80 if mask else 0
    if n < 126:
        head += bytes([mbit | n])
    elif n < 65536:
        head += bytes([mbit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([mbit | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(c ^ key[i % 4] for i, c in enumerate(payload))


CASES = {
    "huge_length": frame(2, b"", length=1 << 63),
    "too_big": frame(2, b"", length=(1 << 26) + 1),
    "unmasked": frame(1, b"hi", mask=False),
    "long_control": frame(9, b"x" * 126),
    "fragmented_control": frame(9, b"p", fin=False),
    "orphan_continuation": frame(0, b"abc"),
    "bad_utf8": frame(1, b"\xc3\x28"),
    "bad_utf8_split": frame(1, b"ok\xe2\x82", fin=False) + frame(0, b"\x28"),
    "new_message_inside_fragmented": frame(1, b"a", fin=False) + frame(1, b"b"),
    "reserved_bits": bytes([0xC1]) + frame(1, b"a")[1:],
    "split_request": frame(1, b"hello"),
    # Reserved opcodes (RFC 6455 5.2), one after a message the server echoes.
    "opcode_3": frame(3, b""),
    "opcode_7": frame(1, b"hi") + frame(7, b"x"),
    "opcode_11": frame(11, b""),
    "opcode_15": frame(15, b"x"),
    # Close frames (RFC 6455 7.4): the code the server answers with.
    "close_empty": frame(1, b"hi") + frame(8, b""),
    "close_1000_reason": frame(8, struct.pack(">H", 1000) + "bye é".encode()),
    "close_1001": frame(8, struct.pack(">H", 1001)),
    "close_1011": frame(8, struct.pack(">H", 1011)),
    "close_1014": frame(8, struct.pack(">H", 1014)),
    "close_3000": frame(8, struct.pack(">H", 3000)),
    "close_4999": frame(8, struct.pack(">H", 4999)),
    "close_0": frame(8, struct.pack(">H", 0)),
    "close_999": frame(8, struct.pack(">H", 999)),
    "close_1004": frame(8, struct.pack(">H", 1004)),
    "close_1005": frame(1, b"hi") + frame(8, struct.pack(">H", 1005)),
    "close_1006": frame(8, struct.pack(">H", 1006)),
    "close_1015": frame(8, struct.pack(">H", 1015)),
    "close_1016": frame(8, struct.pack(">H", 1016)),
    "close_2999": frame(8, struct.pack(">H", 2999)),
    "close_5000": frame(8, struct.pack(">H", 5000)),
    "close_bad_utf8_reason": frame(8, struct.pack(">H", 1000) + b"ok\xff"),
    "close_split_utf8_reason": frame(8, struct.pack(">H", 1000) + b"\xe2\x82"),
}

# Opening requests the server must refuse in HTTP (RFC 6455 4.2.2).
KEY = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
UPGRADE = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
REFUSED = {
    "no_key": "GET / HTTP/1.1\r\nHost: h\r\n" + UPGRADE + "Sec-WebSocket-Version: 13\r\n\r\n",
    "version_8": "GET / HTTP/1.1\r\nHost: h\r\n" + UPGRADE + KEY + "Sec-WebSocket-Version: 8\r\n\r\n",
    "no_version": "GET / HTTP/1.1\r\nHost: h\r\n" + UPGRADE + KEY + "\r\n",
    "plain_get": "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
    "post": "POST / HTTP/1.1\r\nHost: h\r\n" + UPGRADE + KEY + "Sec-WebSocket-Version: 13\r\nContent-Length: 0\r\n\r\n",
    "no_upgrade": "GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\n" + KEY + "Sec-WebSocket-Version: 13\r\n\r\n",
    "too_long": "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: " + "p" * 5000 + "\r\n\r\n",
}


def refused(port, case):
    """Prints the answer's status line, its Sec-WebSocket-Version line if any, and what followed the
    answer: "+N" bytes before the server closed, or "closed"."""
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
    s.sendall(REFUSED[case].encode())
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except ConnectionResetError:
        pass
    except socket.timeout:
        print("no-close " + repr(data[:40]))
        return
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    out = [lines[0]] + [l for l in lines[1:] if l.lower().startswith("sec-websocket-version:")]
    out.append("+%d" % len(rest) if rest else "closed")
    print(" | ".join(out))


def raw(port, case, path="/"):
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
    key = base64.b64encode(os.urandom(16)).decode()
    req = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, key)).encode()
    if case == "split_request":
        # Every header line complete before the blank line arrives.
        s.sendall(req[:-2])
        time.sleep(0.3)
        s.sendall(req[-2:])
        s.settimeout(1)
    else:
        s.sendall(req)
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = s.recv(4096)
        if not chunk:
            print("no-answer")
            return
        buf += chunk
    rest = buf.split(b"\r\n\r\n", 1)[1]
    if case == "silent":
        s.settimeout(8)
    else:
        s.sendall(CASES[case])
    data = rest
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if len(data) >= 4 and data[0] == 0x88:
                break
    except (socket.timeout, ConnectionResetError):
        pass
    # Frames the server sent: report data frames and the close code.
    seen = []
    i = 0
    while i + 2 <= len(data):
        op = data[i] & 0x0F
        n = data[i + 1] & 0x7F
        i += 2
        if n == 126:
            n = struct.unpack(">H", data[i:i + 2])[0]
            i += 2
        elif n == 127:
            n = struct.unpack(">Q", data[i:i + 8])[0]
            i += 8
        payload = data[i:i + n]
        i += n
        if op == 8:
            seen.append("close:%d" % struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else "close:empty")
        elif op != 9:
            seen.append("op%d" % op)
    print(" ".join(seen) if seen else "none")


DIGEST = {"realm": "lanyx-test", "nonce": "0a1b2c3d4e5f", "qop": "auth"}


def digest_ok(header):
    params = dict(re.findall(r'(\w+)="?([^",]*)"?', header or ""))
    if not header or not header.startswith("Digest ") or params.get("username") != "alice":
        return False
    md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
    ha1 = md5("alice:%s:secret" % DIGEST["realm"])
    ha2 = md5("GET:" + params.get("uri", ""))
    want = md5(":".join([ha1, DIGEST["nonce"], params.get("nc", ""), params.get("cnonce", ""), params.get("qop", ""), ha2]))
    return params.get("response") == want and params.get("nonce") == DIGEST["nonce"]


async def serve(port, secs, digest, tls=None):
    async def handler(ws, path):
        try:
            async for msg in ws:
                if msg == "close-me":
                    await ws.close(code=4002, reason="asked")
                    return
                await ws.send(msg)
        except websockets.ConnectionClosed:
            pass

    async def check(path, headers):
        if digest and not digest_ok(headers.get("Authorization")):
            challenge = {
                "digest": 'Digest realm="%s", nonce="%s", qop="%s", algorithm="MD5"',
                "digest-token": 'Digest realm="%s", nonce="%s", qop="%s,auth-int", algorithm=MD5',
                "digest-noalg": 'Digest realm="%s", nonce="%s", qop="%s"',
            }[digest] % (DIGEST["realm"], DIGEST["nonce"], DIGEST["qop"])
            return http.HTTPStatus.UNAUTHORIZED, websockets.datastructures.Headers(
                [("WWW-Authenticate", challenge), ("Connection", "close")]), b""
        return None

    ctx = None
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(tls[0], tls[1])
    async with websockets.serve(handler, "127.0.0.1", int(port), process_request=check, max_size=None, ssl=ctx):
        print("ready", flush=True)
        await asyncio.sleep(float(secs))


def split101(port):
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", int(port)))
    ls.listen(1)
    ls.settimeout(10)
    c, _ = ls.accept()
    c.settimeout(10)
    req = b""
    while b"\r\n\r\n" not in req:
        req += c.recv(4096)
    key = re.search(rb"Sec-WebSocket-Key: *([^\r]+)", req).group(1).decode()
    accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
    c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n")
    time.sleep(0.3)
    c.sendall(("Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n" % accept).encode()
              + frame(1, b"first", mask=False))
    data = b""
    while len(data) < 6 or len(data) < 6 + (data[1] & 0x7F):
        data += c.recv(4096)
    n = data[1] & 0x7F
    key4 = data[2:6]
    payload = bytes(b ^ key4[i % 4] for i, b in enumerate(data[6:6 + n]))
    c.sendall(frame(1, payload, mask=False))
    time.sleep(1)
    c.close()


if __name__ == "__main__":
    if sys.argv[1] == "split101":
        split101(sys.argv[2])
    elif sys.argv[1] == "server":
        if len(sys.argv) > 6 and sys.argv[4] == "tls":
            asyncio.run(serve(sys.argv[2], sys.argv[3], None, (sys.argv[5], sys.argv[6])))
        else:
            asyncio.run(serve(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None))
    if sys.argv[1] == "echo":
        asyncio.run(echo(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None))
    elif sys.argv[1] == "refused":
        refused(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "raw":
        raw(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else "/")
