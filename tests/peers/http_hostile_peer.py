#!/usr/bin/python3
"""Hostile HTTP/1.1 clients for the HTTP server (loopback only, every loop bounded).

usage: http_hostile_peer.py MODE PORT
Prints one "key value" line per result, then "alive STATUS" for a plain GET
sent after the hostile clients are gone.

modes:
  malformed  one connection per bad request: request lines, long and many
             header lines, bad lengths and chunk sizes; each result is the
             status answered, "closed" or "reset"
  bytewise   a POST sent one byte per segment: "bytewise STATUS BODY"
  slow       500 clients sending a request a byte a second for 3 s while a
             probe GET runs each second: "slow_probe_max_ms N"
  idle       10 000 connections held open while a probe GET runs:
             "idle_connected N", "idle_probe STATUS"
  reset      resets mid-request and mid-response (50 each): "reset_done N"
  halfclose  20 requests each followed by the end of the client's stream:
             "halfclose_ok N"
  pipeline   one connection (TLS when a third argument "tls" is given) with a
             4 KiB receive buffer pipelines 2000 GETs of /mid and reads
             nothing until the server ends it: "pipeline_sent N",
             "pipeline_closed_ms N" (or "pipeline_closed_ms never" after 40 s);
             with a fourth argument "keep" it sends one more GET every 500 ms
             meanwhile (never silent, still reading nothing)
  pipeline_read  one connection pipelines 200 GETs of /mid, reads nothing for
             a second, then reads every reply: "pipeline_read N" (whole
             64 KiB replies received, in order)
  none       only the plain GET
"""
import resource
import select
import socket
import ssl
import struct
import sys
import threading
import time

PORT = int(sys.argv[2])
ADDR = ("127.0.0.1", PORT)
DEADLINE = time.time() + 50


def connect(timeout=5.0):
    s = socket.create_connection(ADDR, timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_response(s, timeout=3.0):
    """The status code of the first response, or 'closed'/'reset'/'timeout'."""
    s.settimeout(timeout)
    buf = b""
    try:
        while b"\r\n" not in buf:
            d = s.recv(65536)
            if not d:
                return "closed" if not buf else "partial"
            buf += d
    except socket.timeout:
        return "timeout"
    except ConnectionResetError:
        return "reset"
    line = buf.split(b"\r\n", 1)[0].split(b" ")
    return line[1].decode() if len(line) > 1 else "garbled"


def read_whole(s, timeout=3.0):
    """Status and body of one Content-Length framed response."""
    s.settimeout(timeout)
    buf = b""
    try:
        while b"\r\n\r\n" not in buf:
            d = s.recv(65536)
            if not d:
                return "closed", b""
            buf += d
        head, body = buf.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            k, _, v = line.partition(b":")
            if k.strip().lower() == b"content-length":
                length = int(v.strip())
        while len(body) < length:
            d = s.recv(65536)
            if not d:
                break
            body += d
        return head.split(b" ")[1].decode(), body[:length]
    except (socket.timeout, ConnectionResetError):
        return "timeout", b""


def send_all(s, data):
    try:
        s.sendall(data)
        return True
    except (BrokenPipeError, ConnectionResetError):
        return False


def probe(timeout=3.0):
    try:
        s = connect()
        s.sendall(b"GET /probe HTTP/1.1\r\nHost: x\r\n\r\n")
        st, _ = read_whole(s, timeout)
        s.close()
        return st
    except OSError:
        return "refused"


def reset_close(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def malformed():
    cases = {
        "no_version": b"GET /\r\n\r\n",
        "bad_method": b"G\x00T / HTTP/1.1\r\n\r\n",
        "only_crlf": b"\r\n\r\n",
        "spaces": b"   \r\n\r\n",
        "no_url": b"GET  HTTP/1.1\r\n\r\n",
        "long_url": b"GET /" + b"u" * 4000 + b" HTTP/1.1\r\n\r\n",
        "binary": bytes(range(256)) + b"\r\n\r\n",
        "header_64k": b"GET / HTTP/1.1\r\nX-Long: " + b"a" * 65536 + b"\r\n\r\n",
        "header_1m": b"GET / HTTP/1.1\r\nX-Long: " + b"a" * (1 << 20) + b"\r\n\r\n",
        "headers_10000": b"GET / HTTP/1.1\r\n" + b"".join(b"X-%d: v\r\n" % i for i in range(10000)) + b"\r\n",
        "length_negative": b"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nabcde",
        "length_overflow": b"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\nabc",
        "length_2pow32": b"POST / HTTP/1.1\r\nContent-Length: 4294967297\r\n\r\nabc",
        "length_junk": b"POST / HTTP/1.1\r\nContent-Length: 4WC1\r\n\r\nabcd",
        "length_and_chunked": b"POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
        "two_lengths": b"POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\nabcd",
        "chunk_not_hex": b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
        "chunk_huge": b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab\r\n0\r\n\r\n",
        "chunk_negative": b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\nab\r\n0\r\n\r\n",
        "chunk_no_crlf": b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n",
        "chunk_line_long": b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + b"e" * 5000 + b"\r\na\r\n0\r\n\r\n",
        "multipart_no_boundary": b"POST / HTTP/1.1\r\nContent-Type: multipart/form-data\r\nContent-Length: 4\r\n\r\nabcd",
    }
    results = {}

    def run(name, data):
        try:
            s = connect()
        except OSError:
            results[name] = "refused"
            return
        results[name] = read_response(s, 8.0) if send_all(s, data) else "reset"
        s.close()

    # Every case on its own connection at once: the server meets them together.
    threads = [threading.Thread(target=run, args=item) for item in cases.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.1, DEADLINE - time.time()))
    for name in cases:
        print(name, results.get(name, "unfinished"))


def bytewise():
    s = connect()
    req = b"POST /bytes HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"
    for i in range(len(req)):
        s.sendall(req[i:i + 1])
        time.sleep(0.002)
    st, body = read_whole(s)
    s.close()
    print("bytewise", st, body.decode(errors="replace"))


def slow():
    resource.setrlimit(resource.RLIMIT_NOFILE, (4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    socks = []
    for _ in range(500):
        try:
            socks.append(connect())
        except OSError:
            break
    print("slow_connected", len(socks))
    req = b"GET /slow HTTP/1.1\r\n"
    worst = 0.0
    for i in range(3):
        for s in socks:
            send_all(s, req[i:i + 1])
        t = time.time()
        st = probe()
        worst = max(worst, time.time() - t)
        if st != "200":
            print("slow_probe_status", st)
        time.sleep(max(0.0, 1.0 - (time.time() - t)))
    print("slow_probe_max_ms", int(worst * 1000))
    for s in socks:
        s.close()


def idle():
    want = 10000
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, want + 512), hard))
    socks = []
    while len(socks) < want and time.time() < DEADLINE - 12:
        try:
            socks.append(connect(10.0))
        except OSError:
            break
    print("idle_connected", len(socks))
    # Ten thousand sessions on a loaded machine (or under a sanitizer) may
    # hold up the answer for a while: the bound is generous.
    print("idle_probe", probe(15.0))
    for s in socks:
        s.close()


def reset():
    done = 0
    for i in range(50):
        s = connect()
        send_all(s, b"POST /r HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\npartial")
        time.sleep(0.005)
        reset_close(s)
        done += 1
    for i in range(50):
        s = connect()
        send_all(s, b"GET /big HTTP/1.1\r\nHost: x\r\n\r\n")
        s.settimeout(3.0)
        try:
            s.recv(1024)
        except OSError:
            pass
        reset_close(s)
        done += 1
    print("reset_done", done)


def halfclose():
    ok = 0
    for i in range(20):
        s = connect()
        s.sendall(b"GET /half%d HTTP/1.1\r\nHost: x\r\n\r\n" % i)
        s.shutdown(socket.SHUT_WR)
        st, body = read_whole(s)
        ok += 1 if st == "200" and body.startswith(b"/half%d|" % i) else 0
        s.close()
    print("halfclose_ok", ok)


def pipeline():
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    raw.settimeout(5.0)
    raw.connect(ADDR)
    s = raw
    if len(sys.argv) > 3 and sys.argv[3] == "tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        s = ctx.wrap_socket(raw, server_hostname="localhost")
    reqs = b"GET /mid HTTP/1.1\r\nHost: x\r\n\r\n" * 2000
    sent = 0
    try:
        s.sendall(reqs)
        sent = 2000
    except OSError:
        pass
    print("pipeline_sent", sent)
    sys.stdout.flush()
    # Nothing is read: the end shows as a reset or hang-up on the socket.
    start = time.time()
    mask = select.POLLERR | select.POLLHUP | getattr(select, "POLLRDHUP", 0)
    p = select.poll()
    p.register(s.fileno(), mask)
    closed = None
    keep = sys.argv[4:5] == ["keep"]
    while time.time() - start < 40:
        ev = p.poll(500 if keep else 200)
        if ev and ev[0][1] & mask:
            closed = int((time.time() - start) * 1000)
            break
        if keep:
            try:
                s.send(b"GET /mid HTTP/1.1\r\nHost: x\r\n\r\n")
            except OSError:
                closed = int((time.time() - start) * 1000)
                break
    print("pipeline_closed_ms", closed if closed is not None else "never")
    s.close()


def pipeline_read():
    s = connect(10.0)
    s.sendall(b"GET /mid HTTP/1.1\r\nHost: x\r\n\r\n" * 200)
    time.sleep(1.0)
    s.settimeout(10.0)
    buf = b""
    got = 0
    try:
        while got < 200:
            end = buf.find(b"\r\n\r\n")
            if end >= 0:
                head = buf[:end]
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    k, _, v = line.partition(b":")
                    if k.strip().lower() == b"content-length":
                        length = int(v.strip())
                if len(buf) >= end + 4 + length:
                    body = buf[end + 4:end + 4 + length]
                    if not head.startswith(b"HTTP/1.1 200") or length != 65536 or body.strip(b"m"):
                        break
                    got += 1
                    buf = buf[end + 4 + length:]
                    continue
            d = s.recv(1 << 20)
            if not d:
                break
            buf += d
    except OSError:
        pass
    print("pipeline_read", got)
    s.close()


{"none": lambda: None, "pipeline": pipeline, "pipeline_read": pipeline_read, "malformed": malformed, "bytewise": bytewise, "slow": slow, "idle": idle, "reset": reset,
 "halfclose": halfclose}[sys.argv[1]]()
time.sleep(0.2)
if sys.argv[3:4] != ["tls"]:
    print("alive", probe())
