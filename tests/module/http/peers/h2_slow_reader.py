"""An HTTP/2 client (prior knowledge, or TLS with ALPN h2) that opens large windows, asks for PATH on
COUNT streams at once, then reads nothing for DELAY seconds (or, for DELAY "wait:FILE", until FILE
exists), so the server's socket fills while the replies are being sent; then it reads everything.

Usage: h2_slow_reader.py PORT COUNT PATH DELAY [tls]
Prints one line per stream in order of stream id: "STREAM STATUS BYTES SHA256" (status from the
first header byte: 0x88 is 200; "rstCODE" for a stream the server reset), then "goaway=CODE" if the
server sent one. Gives up after 20 s.
"""
import hashlib
import os
import socket
import ssl
import sys
import time


def frame(ftype, flags, stream, payload=b""):
    n = len(payload)
    return bytes([n >> 16 & 255, n >> 8 & 255, n & 255, ftype, flags]) + stream.to_bytes(4, "big") + payload


def main():
    port, count, path, delay = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].encode(), sys.argv[4]
    tls = len(sys.argv) > 5 and sys.argv[5] == "tls"
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    raw.settimeout(5)
    raw.connect(("127.0.0.1", port))
    s = raw
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.set_alpn_protocols(["h2"])
        s = ctx.wrap_socket(raw, server_hostname="localhost")
        if s.selected_alpn_protocol() != "h2":
            print("alpn=%s" % s.selected_alpn_protocol())
            return 1
    # Stream windows 2^31-1 (SETTINGS_INITIAL_WINDOW_SIZE) and the connection's opened as far.
    out = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, (4).to_bytes(2, "big") + (0x7FFFFFFF).to_bytes(4, "big"))
    out += frame(8, 0, 0, (0x7FFFFFFF - 65535).to_bytes(4, "big"))
    block = bytes([0x82, 0x86, 0x04, len(path)]) + path + bytes([0x01, 9]) + b"localhost"
    streams = [1 + 2 * i for i in range(count)]
    for sid in streams:
        out += frame(1, 0x5, sid, block)   # END_STREAM | END_HEADERS
    s.sendall(out)
    if delay.startswith("wait:"):
        until = time.time() + 20
        while not os.path.exists(delay[5:]) and time.time() < until:
            time.sleep(0.01)
    else:
        time.sleep(float(delay))
    s.settimeout(0.5)
    status, bodies, ended, goaway = {}, {sid: hashlib.sha256() for sid in streams}, set(), None
    length = {sid: 0 for sid in streams}
    data, pos = b"", 0
    deadline = time.time() + 20
    while time.time() < deadline and len(ended) < count and goaway is None:
        try:
            chunk = s.recv(1 << 16)
        except (socket.timeout, ssl.SSLWantReadError):
            continue
        if not chunk:
            break
        data += chunk
        while len(data) - pos >= 9:
            n = int.from_bytes(data[pos:pos + 3], "big")
            if len(data) - pos < 9 + n:
                break
            ftype, flags, sid = data[pos + 3], data[pos + 4], int.from_bytes(data[pos + 5:pos + 9], "big") & 0x7FFFFFFF
            payload = data[pos + 9:pos + 9 + n]
            pos += 9 + n
            if ftype == 1 and sid in bodies:
                status[sid] = 200 if payload[:1] == b"\x88" else payload[0]
            elif ftype == 0 and sid in bodies:
                bodies[sid].update(payload)
                length[sid] += n
            elif ftype == 4 and not flags & 1:
                s.sendall(frame(4, 1, 0))
            elif ftype == 3 and sid in bodies:
                status[sid] = "rst%d" % int.from_bytes(payload[:4], "big")
                ended.add(sid)
            elif ftype == 7:
                goaway = int.from_bytes(payload[4:8], "big")
            if ftype in (0, 1) and flags & 1 and sid in bodies:
                ended.add(sid)
        data, pos = data[pos:], 0
    for sid in streams:
        print("%d %s %d %s" % (sid, status.get(sid, 0), length[sid], bodies[sid].hexdigest() if sid in ended else "open"))
    if goaway is not None:
        print("goaway=%d" % goaway)
    return 0


if __name__ == "__main__":
    sys.exit(main())
