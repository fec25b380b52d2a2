"""Raw HTTP/1.1 client for the HTTP server tests (loopback only, bounded)."""
import json
import socket
import struct
import sys
import time


def read_responses(sock, count, deadline):
    """Reads count responses (Content-Length framed); returns their bodies."""
    buf = b""
    bodies = []
    while len(bodies) < count and time.time() < deadline:
        while b"\r\n\r\n" in buf and len(bodies) < count:
            head, rest = buf.split(b"\r\n\r\n", 1)
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            if len(rest) < length:
                break
            bodies.append(rest[:length].decode())
            buf = rest[length:]
        if len(bodies) >= count:
            break
        sock.settimeout(max(0.1, deadline - time.time()))
        try:
            data = sock.recv(65536)
        except socket.timeout:
            break
        if not data:
            break
        buf += data
    return bodies


def closed_within(sock, seconds):
    sock.settimeout(seconds)
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return True
    except socket.timeout:
        return False
    except OSError:
        return True


def refused(port, data):
    """Sends data, reads until the server closes; the status line and the time."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    start = time.time()
    sock.sendall(data)
    buf = b""
    closed = False
    sock.settimeout(3.0)
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                closed = True
                break
            buf += chunk
    except (socket.timeout, OSError):
        pass
    sock.close()
    return {"status": buf.split(b"\r\n", 1)[0].decode("latin-1"), "responses": buf.count(b"HTTP/1.1 "),
            "closed": closed, "seconds": round(time.time() - start, 1)}


def churn(port, count, tls_port):
    """count clients that send a request and reset at once; count plain
    requests and count refused TLS handshakes to tls_port (when not 0)."""
    import ssl
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"POST /r HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\npartial")
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    failed = 0
    if tls_port:
        ctx = ssl.create_default_context()   # the test certificate is not trusted
        deadline = time.time() + 30
        for i in range(count):
            if time.time() > deadline:
                break
            s = socket.create_connection(("127.0.0.1", tls_port), timeout=2)
            try:
                if i % 2:
                    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")   # not a ClientHello
                    if not s.recv(100).startswith(b"HTTP/"):
                        failed += 1
                else:
                    ctx.wrap_socket(s, server_hostname="localhost").close()
            except (ssl.SSLError, OSError):
                failed += 1
            s.close()
    return {"failed_handshakes": failed}


def tls_close(port, path):
    """One TLS request; the body and whether the server's close came with
    its close_notify alert (an EOF without it raises)."""
    import ssl
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)   # a bare EOF must show
    raw = socket.create_connection(("127.0.0.1", port), timeout=5)
    s = ctx.wrap_socket(raw, server_hostname="localhost", suppress_ragged_eofs=False)
    s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path.encode())
    out = {"bodies": read_responses(s, 1, time.time() + 10)}
    s.settimeout(5)
    try:
        while s.recv(65536):
            pass
        out["close_notify"] = True
    except (ssl.SSLError, OSError) as e:
        out["close_notify"] = type(e).__name__
    s.close()
    return out


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "tlsclose":
        print(json.dumps(tls_close(port, sys.argv[3])))
        return
    if mode == "refused":
        print(json.dumps(refused(port, bytes.fromhex(sys.argv[3]))))
        return
    if mode == "churn":
        print(json.dumps(churn(port, int(sys.argv[3]), int(sys.argv[4]))))
        return
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    deadline = time.time() + 10
    out = {}
    if mode == "pipeline":
        reqs = b"".join(
            b"POST /p%d HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s" % (i, len(b"body%d" % i), b"body%d" % i)
            for i in range(3))
        sock.sendall(reqs + b"GET /p3 HTTP/1.1\r\nHost: x\r\n\r\n")
        out["bodies"] = read_responses(sock, 4, deadline)
    elif mode == "keepalive":
        bodies = []
        for i in range(3):
            sock.sendall(b"GET /k%d HTTP/1.1\r\nHost: x\r\n\r\n" % i)
            bodies += read_responses(sock, 1, deadline)
        out["bodies"] = bodies
    elif mode == "bighead":
        sock.sendall(b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 11000 + b"\r\n\r\n")
        out["closed"] = closed_within(sock, 1.0)
        time.sleep(float(sys.argv[3]) if len(sys.argv) > 3 else 0)
    elif mode == "idle":
        out["closed"] = closed_within(sock, float(sys.argv[3]))
    elif mode == "reset":
        sock.sendall(b"POST /r HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\npartial")
        time.sleep(0.3)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
        print(json.dumps({"reset": True}))
        return
    elif mode == "trickle":
        # One header byte every 0.3 s for at most the given seconds.
        start = time.time()
        sock.sendall(b"GET / HTTP/1.1\r\nX-Slow: ")
        out["closed"] = False
        while time.time() - start < float(sys.argv[3]):
            try:
                sock.sendall(b"a")
            except OSError:
                out["closed"] = True
                break
            if closed_within(sock, 0.3):
                out["closed"] = True
                break
        out["seconds"] = round(time.time() - start)
    elif mode == "largeheads":
        # Heads of 9000 bytes (under the limit), sent whole: the server reads
        # each in several pieces within a moment. One request a connection.
        bodies = []
        for i in range(int(sys.argv[3])):
            c = socket.create_connection(("127.0.0.1", port), timeout=5)
            c.sendall(b"GET /s%d HTTP/1.1\r\nHost: x\r\nX-Big: %s\r\n\r\n" % (i, b"b" * 9000))
            bodies += read_responses(c, 1, deadline)
            c.close()
        out["bodies"] = bodies
    elif mode == "autoclose":
        sock.sendall(b"GET /close HTTP/1.1\r\nHost: x\r\n\r\n")
        out["bodies"] = read_responses(sock, 1, deadline)
        out["closed"] = closed_within(sock, 3.0)
    sock.close()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
