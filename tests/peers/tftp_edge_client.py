"""Scripted TFTP client for the server's edge cases.

Usage: tftp_edge_client.py SERVER_IP SERVER_PORT
Reads one command a line from stdin and answers with one line on stdout:
  open NAME IP                 UDP socket bound to IP:0          -> "ok PORT"
  rrq NAME FILE [OPT VAL]...   read request, mode octet, options -> "ok"
  wrq NAME FILE                write request                      -> "ok"
  ack NAME BLOCK               ACK of BLOCK                       -> "ok"
  error NAME CODE TOTAL        ERROR of TOTAL bytes; the message fills it,
                               without a terminator when TOTAL is 516 -> "ok"
  raw NAME HEX                 any datagram                       -> "ok"
  recv NAME MS                 the next datagram within MS:
                               "data BLOCK LEN HEXDIGEST", "other HEX" or "none"
  quit                         -> exits
Every socket stops after 120 seconds without a command.
"""
import hashlib
import select
import socket
import struct
import sys


def main():
    server = (sys.argv[1], int(sys.argv[2]))
    socks = {}
    out = sys.stdout
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 120)
        if not ready:
            return
        line = sys.stdin.readline()
        if not line:
            return
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        if cmd == "quit":
            return
        name = words[1]
        if cmd == "open":
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((words[2], 0))
            socks[name] = s
            out.write("ok %d\n" % s.getsockname()[1])
        elif cmd == "recv":
            s = socks[name]
            r, _, _ = select.select([s], [], [], int(words[2]) / 1000.0)
            if not r:
                out.write("none\n")
            else:
                data, _ = s.recvfrom(70000)
                if len(data) >= 4 and struct.unpack("!H", data[:2])[0] == 3:
                    block = struct.unpack("!H", data[2:4])[0]
                    digest = hashlib.sha1(data[4:]).hexdigest()[:12]
                    out.write("data %d %d %s\n" % (block, len(data) - 4, digest))
                else:
                    out.write("other %s\n" % data.hex())
        else:
            if cmd in ("rrq", "wrq"):
                pkt = struct.pack("!H", 1 if cmd == "rrq" else 2) + words[2].encode() + b"\0octet\0"
                for w in words[3:]:
                    pkt += w.encode() + b"\0"
            elif cmd == "ack":
                pkt = struct.pack("!HH", 4, int(words[2]))
            elif cmd == "error":
                total = int(words[3])
                body = b"E" * (total - 4)
                if total < 516 and body:
                    body = body[:-1] + b"\0"
                pkt = struct.pack("!HH", 5, int(words[2])) + body
            elif cmd == "raw":
                pkt = bytes.fromhex(words[2])
            else:
                out.write("unknown %s\n" % cmd)
                out.flush()
                continue
            socks[name].sendto(pkt, server)
            out.write("ok\n")
        out.flush()


if __name__ == "__main__":
    main()
