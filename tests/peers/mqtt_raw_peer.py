"""Raw MQTT byte peer for the broker tests.

usage: mqtt_raw_peer.py PORT STEP...
  send:HEX     write the bytes
  recv:N       read until N bytes came (2 s bound); prints "recv HEX" or
               "recv closed HEX" when the broker closed first
  wait:MS      sleep
  ping:N:MS    N times: PINGREQ, read the PINGRESP, sleep MS
  eof          read until the broker closes (10 s bound); prints "eof" or "open"
  drip:HEX:MS  write the bytes one at a time, MS apart, until the broker
               closes; prints "drip closed N" (N bytes written) or "drip done"
Each step's output is one line; the run stops by itself within 60 s.
"""
import socket
import sys
import time


def read_n(s, n, bound):
    got = b""
    end = time.monotonic() + bound
    while len(got) < n and time.monotonic() < end:
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            b = s.recv(n - len(got))
        except socket.timeout:
            break
        except OSError:
            return got, True
        if not b:
            return got, True
        got += b
    return got, False


def main():
    port = int(sys.argv[1])
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    for step in sys.argv[2:]:
        kind, _, arg = step.partition(":")
        if kind == "send":
            try:
                s.sendall(bytes.fromhex(arg))
                print("sent", flush=True)
            except OSError:
                print("send failed", flush=True)
        elif kind == "recv":
            got, closed = read_n(s, int(arg), 2.0)
            print(("recv closed " if closed else "recv ") + got.hex(), flush=True)
        elif kind == "wait":
            time.sleep(int(arg) / 1000.0)
        elif kind == "ping":
            count, ms = arg.split(":")
            ok = 0
            for _ in range(int(count)):
                s.sendall(bytes.fromhex("c000"))
                got, _ = read_n(s, 2, 2.0)
                ok += got == bytes.fromhex("d000")
                time.sleep(int(ms) / 1000.0)
            print("pings %d" % ok, flush=True)
        elif kind == "drip":
            data, _, ms = arg.partition(":")
            n = 0
            closed = False
            for b in bytes.fromhex(data):
                try:
                    s.sendall(bytes([b]))
                except OSError:
                    closed = True
                    break
                n += 1
                _, closed = read_n(s, 1 << 16, int(ms) / 1000.0)
                if closed:
                    break
            print("drip closed %d" % n if closed else "drip done", flush=True)
        elif kind == "eof":
            end = time.monotonic() + 10
            closed = False
            while time.monotonic() < end:
                s.settimeout(0.2)
                try:
                    if not s.recv(4096):
                        closed = True
                        break
                except socket.timeout:
                    continue
                except OSError:
                    closed = True
                    break
            print("eof" if closed else "open", flush=True)
    s.close()


if __name__ == "__main__":
    main()
