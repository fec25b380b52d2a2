"""Loopback HTTP/2 peer that records what a client sends and answers each request with an empty 200.

Usage: h2_capture_server.py PORT OUTFILE REQUESTS
Creates OUTFILE.ready once listening; writes the received bytes to OUTFILE once REQUESTS streams have ended (or after 10 s).
"""
import socket
import sys
import time


def frame(ftype, flags, stream, payload=b""):
    n = len(payload)
    return bytes([n >> 16 & 255, n >> 8 & 255, n & 255, ftype, flags]) + stream.to_bytes(4, "big") + payload


def main():
    port, out, want = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(1)
    open(out + ".ready", "w").close()
    srv.settimeout(10)
    conn, _ = srv.accept()
    conn.settimeout(0.5)
    data = b""
    pos = 24
    done = 0
    deadline = time.time() + 10
    conn.sendall(frame(4, 0, 0))
    while done < want and time.time() < deadline:
        try:
            chunk = conn.recv(65536)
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
                conn.sendall(frame(4, 1, 0))
            if ftype in (0, 1) and flags & 1:
                conn.sendall(frame(1, 5, stream, b"\x88"))
                done += 1
    with open(out, "wb") as f:
        f.write(data)
    time.sleep(0.2)
    conn.close()


main()
