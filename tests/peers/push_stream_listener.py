"""Loopback TCP listener of a push stream.

Prints its port on the first line. Mode 'record FILE SECONDS' takes one
connection, reads until the peer closes (or SECONDS pass), writes what it got
to FILE and prints the byte count. Mode 'stall SECONDS' takes the connection
with a tiny receive buffer and reads nothing for SECONDS. Every wait is bounded.
"""
import socket
import sys
import time


def main():
    mode = sys.argv[1]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if mode == "stall":
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(20)
    print(srv.getsockname()[1], flush=True)
    conn, _ = srv.accept()
    if mode == "stall":
        time.sleep(float(sys.argv[2]))
        conn.close()
        print("stalled", flush=True)
        return
    path, seconds = sys.argv[2], float(sys.argv[3])
    deadline = time.time() + seconds
    got = bytearray()
    conn.settimeout(1)
    while time.time() < deadline:
        try:
            data = conn.recv(65536)
        except socket.timeout:
            continue
        if not data:
            break
        got += data
    with open(path, "wb") as f:
        f.write(got)
    print(len(got), flush=True)


if __name__ == "__main__":
    main()
