"""Sends prepared HTTP/2 frames after the client preface and records what the server answers.

Usage: h2_exchange.py PORT FRAMEFILE OUTFILE STREAMS
Opens both flow-control windows to 2^31-1, sends FRAMEFILE, acknowledges the server's SETTINGS and writes every
byte received to OUTFILE once STREAMS streams have ended (or after 10 s).
"""
import socket
import sys
import time


def frame(ftype, flags, stream, payload=b""):
    n = len(payload)
    return bytes([n >> 16 & 255, n >> 8 & 255, n & 255, ftype, flags]) + stream.to_bytes(4, "big") + payload


def main():
    port, frames, out, want = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.settimeout(0.5)
    settings = (4).to_bytes(2, "big") + (0x7FFFFFFF).to_bytes(4, "big")
    s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, settings)
              + frame(8, 0, 0, (0x7FFFFFFF - 65535).to_bytes(4, "big")) + open(frames, "rb").read())
    data = b""
    pos = 0
    ended = set()
    deadline = time.time() + 10
    while len(ended) < want and time.time() < deadline:
        try:
            chunk = s.recv(1 << 20)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
        while len(data) >= pos + 9:
            n = int.from_bytes(data[pos:pos + 3], "big")
            if len(data) < pos + 9 + n:
                break
            ftype, flags = data[pos + 3], data[pos + 4]
            stream = int.from_bytes(data[pos + 5:pos + 9], "big") & 0x7FFFFFFF
            pos += 9 + n
            if ftype == 4 and not flags & 1:
                s.sendall(frame(4, 1, 0))
            if ftype in (0, 1) and flags & 1 and stream:
                ended.add(stream)
    with open(out, "wb") as f:
        f.write(data)
    s.close()


main()
