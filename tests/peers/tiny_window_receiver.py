"""Loopback TCP receiver with a tiny receive buffer.

Prints its port on the first line. Mode 'read' reads slowly until the peer
closes and prints '<byte count> ok|bad', where a byte at offset i must be
(i * 7 + 3) mod 256. Mode 'stall' takes the
connection and reads nothing for the given seconds. Every wait is bounded.
"""
import socket
import sys
import time


def main():
    mode = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(10)
    print(srv.getsockname()[1], flush=True)
    conn, _ = srv.accept()
    conn.settimeout(10)
    if mode == "stall":
        time.sleep(seconds)
        conn.close()
        print("stalled", flush=True)
        return
    good = True
    total = 0
    deadline = time.time() + seconds
    while time.time() < deadline:
        data = conn.recv(700)
        if not data:
            break
        for k, b in enumerate(data):
            if b != ((total + k) * 7 + 3) % 256:
                good = False
                break
        total += len(data)
        if total < 64 * 1024:
            time.sleep(0.001)
    conn.close()
    print(total, "ok" if good else "bad", flush=True)


if __name__ == "__main__":
    main()
