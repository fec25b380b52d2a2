"""An HTTP/2 client (prior knowledge) that completes one request, then sends a hostile frame or flood.

Usage: h2_hostile_client.py PORT CASE
Prints one line of what the server answered, in order of arrival:
  s1=STATUS:BYTES   stream 1's reply (status from the first header byte, body bytes)
  s3=STATUS:BYTES   a request sent after the case (only for cases the connection survives)
  rst=STREAM:CODE   an RST_STREAM from the server
  goaway=CODE       the server's GOAWAY error code
  pings=N settings=N  acknowledgements counted
  held=BYTES        (case small_window) body bytes sent before the client opened its windows
  closed            the server closed the connection
Gives up after 8 s.
"""
import socket
import sys
import time


def frame(ftype, flags, stream, payload=b""):
    n = len(payload)
    return bytes([n >> 16 & 255, n >> 8 & 255, n & 255, ftype, flags]) + stream.to_bytes(4, "big") + payload


# :method GET, :scheme http, :path /, :authority localhost (static indexes, one literal).
REQUEST = bytes([0x82, 0x86, 0x84, 0x01, 9]) + b"localhost"
END_STREAM, END_HEADERS = 0x1, 0x4


def request(stream, block=REQUEST):
    return frame(1, END_STREAM | END_HEADERS, stream, block)


def case_bytes(name):
    if name == "oversized":       # DATA above SETTINGS_MAX_FRAME_SIZE (16384)
        return frame(0, 0, 1, b"x" * 16385), False
    if name == "endless_block":   # HEADERS whose CONTINUATION frames never end the block
        return frame(1, END_STREAM, 3, REQUEST) + b"".join(frame(9, 0, 3, b"\x40" * 16384) for _ in range(5)), False
    if name == "index_past_table":
        return request(3, bytes([0x82, 0x86, 0xFF, 0x80, 0x01])), False   # index 255: past static + empty dynamic
    if name == "huffman_padding":  # literal value, Huffman, 8 bits of padding (RFC 7541 5.2)
        return request(3, bytes([0x82, 0x86, 0x84, 0x01, 0x82, 0x1F, 0xFF])), False
    if name == "window_overflow":  # connection window past 2^31-1
        return frame(8, 0, 0, (0x7FFFFFFF).to_bytes(4, "big")), False
    if name == "data_unopened":    # DATA on a stream no HEADERS opened
        return frame(0, END_STREAM, 5, b"abc"), False
    if name == "stream_window_overflow":  # stream 3 opened (no END_STREAM), its window pushed past 2^31-1
        return (frame(1, END_HEADERS, 3, REQUEST) + frame(8, 0, 3, (0x7FFFFFFF).to_bytes(4, "big"))
                + request(5)), True
    if name == "ping_flood":
        return b"".join(frame(6, 0, 0, i.to_bytes(8, "big")) for i in range(10000)) + request(3), True
    if name == "settings_flood":
        return b"".join(frame(4, 0, 0) for _ in range(10000)) + request(3), True
    raise SystemExit("unknown case " + name)


def main():
    port, case = int(sys.argv[1]), sys.argv[2]
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.settimeout(0.3)
    if case == "small_window":
        # A 1000-byte stream window: the server must stop there until the client opens it.
        big = bytes([0x82, 0x86, 0x04, 0x04]) + b"/big" + bytes([0x01, 9]) + b"localhost"
        s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, (4).to_bytes(2, "big") + (1000).to_bytes(4, "big"))
                  + request(1, big))
        hostile, survives = b"", False
    else:
        s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0) + request(1))
        hostile, survives = case_bytes(case)
    after = 5 if case == "stream_window_overflow" else 3
    events, bodies, status = [], {}, {}
    pings = settings = 0
    data, pos, sent = b"", 0, False
    deadline = time.time() + 8
    done = False
    last_data, opened = time.time(), False
    while time.time() < deadline and not done:
        try:
            chunk = s.recv(1 << 16)
        except socket.timeout:
            if case == "small_window" and not opened and bodies.get(1) and time.time() - last_data > 0.5:
                opened = True
                events.append("held=%d" % bodies[1])
                s.sendall(frame(8, 0, 1, (0x7FFFFFFF - 1000).to_bytes(4, "big"))
                          + frame(8, 0, 0, (0x7FFFFFFF - 65535).to_bytes(4, "big")))
            continue
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            events.append("closed")
            break
        data += chunk
        while len(data) >= pos + 9:
            n = int.from_bytes(data[pos:pos + 3], "big")
            if len(data) < pos + 9 + n:
                break
            ftype, flags = data[pos + 3], data[pos + 4]
            stream = int.from_bytes(data[pos + 5:pos + 9], "big") & 0x7FFFFFFF
            payload = data[pos + 9:pos + 9 + n]
            pos += 9 + n
            if ftype == 4 and flags & 1:
                settings += 1
            elif ftype == 4:
                s.sendall(frame(4, 1, 0))
            elif ftype == 6 and flags & 1:
                pings += 1
            elif ftype == 1:
                status[stream] = {0x88: "200", 0x8D: "404"}.get(payload[0], "?") if payload else "?"
                bodies[stream] = 0
            elif ftype == 0:
                bodies[stream] = bodies.get(stream, 0) + len(payload)
                last_data = time.time()
            elif ftype == 3:
                events.append("rst=%d:%d" % (stream, int.from_bytes(payload[:4], "big")))
            elif ftype == 7:
                events.append("goaway=%d" % int.from_bytes(payload[4:8], "big"))
            if ftype in (0, 1) and flags & END_STREAM:
                events.append("s%d=%s:%d" % (stream, status.get(stream, "?"), bodies.get(stream, 0)))
                if stream == 1 and case == "small_window":
                    done = True
                if stream == 1 and not sent:
                    sent = True
                    s.sendall(hostile)
                if stream == after and survives:
                    done = True
    if case.endswith("flood"):
        events.append("pings=%d settings=%d" % (pings, settings))
    print(" ".join(events))


main()
