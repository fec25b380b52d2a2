"""Loopback stream sink: accepts one connection, reads until the peer closes,
then prints the byte count and the CRC-32 of the whole stream. With --tls CERT
KEY it runs the server handshake first and digests the decrypted stream;
with --go PATH it starts reading only once PATH exists.

Prints "PORT <n>" first. Stops by itself after --timeout seconds.
"""
import argparse
import os
import socket
import ssl
import sys
import time
import zlib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("--rcvbuf", type=int, default=0)
    ap.add_argument("--delay", type=float, default=0.0, help="pause before reading")
    ap.add_argument("--go", help="start reading once this file exists")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="TLS server with this certificate and key")
    args = ap.parse_args()

    deadline = time.monotonic() + args.timeout
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(args.timeout)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    conn, _ = srv.accept()
    if args.rcvbuf:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        conn.settimeout(max(0.1, deadline - time.monotonic()))
        conn = ctx.wrap_socket(conn, server_side=True)
    if args.delay:
        time.sleep(args.delay)
    while args.go and not os.path.exists(args.go) and time.monotonic() < deadline:
        time.sleep(0.01)
    crc = 0
    total = 0
    while time.monotonic() < deadline:
        conn.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            chunk = conn.recv(65536)
        except socket.timeout:
            break
        except (ssl.SSLError, OSError):
            # A close without close_notify ends the stream too.
            break
        if not chunk:
            break
        total += len(chunk)
        crc = zlib.crc32(chunk, crc)
    print("TOTAL %d CRC %08x" % (total, crc & 0xFFFFFFFF), flush=True)
    conn.close()
    srv.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
