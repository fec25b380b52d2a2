"""Loopback peers for the socket tests.

usage: socket_peer.py MODE FAMILY
  MODE   tcp-echo  accept one connection, echo every byte until the client closes
         udp-echo  send every datagram back to its sender (until "quit" arrives)
         silent    listen with a backlog of 0 and never accept
  FAMILY 4 (127.0.0.1) or 6 (::1)
Prints the bound port on the first line, then serves; every mode stops by
itself after at most 20 seconds.
"""
import socket
import sys
import time

LIMIT = 20.0


def main():
    mode, fam = sys.argv[1], sys.argv[2]
    family = socket.AF_INET6 if fam == "6" else socket.AF_INET
    host = "::1" if fam == "6" else "127.0.0.1"
    deadline = time.monotonic() + LIMIT
    kind = socket.SOCK_DGRAM if mode == "udp-echo" else socket.SOCK_STREAM
    s = socket.socket(family, kind)
    s.bind((host, 0))
    if mode == "tcp-echo":
        s.listen(1)
    elif mode == "silent":
        s.listen(0)
    print(s.getsockname()[1], flush=True)

    if mode == "tcp-echo":
        s.settimeout(LIMIT)
        c, _ = s.accept()
        c.settimeout(max(0.1, deadline - time.monotonic()))
        while True:
            data = c.recv(65536)
            if not data:
                break
            c.sendall(data)
        c.close()
    elif mode == "udp-echo":
        while time.monotonic() < deadline:
            s.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                data, peer = s.recvfrom(65536)
            except socket.timeout:
                break
            if data == b"quit":
                break
            s.sendto(data, peer)
    elif mode == "silent":
        # The test ends this peer when it is done; otherwise it stops here.
        time.sleep(LIMIT)
    s.close()


if __name__ == "__main__":
    main()
