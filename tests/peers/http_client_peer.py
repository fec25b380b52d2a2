"""HTTP/1.1 server for the HTTP client tests (loopback only, ends by itself).

Prints "PORT <port> PID <pid>" and serves until killed or --limit seconds.
Paths: /digest (MD5 or SHA-256, qop auth or none), /basic, /echo-auth,
/host, /close-body, /multipart, /slow, /reset, /upload, /hostile-*, /port,
/raw?case= (exact bytes, the connection kept), /chunked-big; HEAD answers
with a Content-Length and no body (/digest answers HEAD too, heads only)."""
import argparse
import base64
import hashlib
import http.server
import os
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse

USER, PASSWORD, REALM = "user", "secret", "lanyx-realm"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_raw(self, status, headers, body=b"", close=False):
        head = "HTTP/1.1 %d X\r\n" % status
        for k, v in headers:
            head += "%s: %s\r\n" % (k, v)
        head += "Content-Length: %d\r\n" % len(body)
        if close:
            head += "Connection: close\r\n"
            self.close_connection = True
        else:
            head += "Connection: keep-alive\r\n"
        self.wfile.write(head.encode() + b"\r\n" + (b"" if self.command == "HEAD" else body))
        self.wfile.flush()

    def read_body(self):
        n = int(self.headers.get("Content-Length", "0"))
        data = b""
        while len(data) < n:
            chunk = self.rfile.read(min(65536, n - len(data)))
            if not chunk:
                break
            data += chunk
        return data

    def digest(self, query):
        alg = query.get("alg", ["MD5"])[0]
        qop = query.get("qop", ["auth"])[0]
        h = (lambda s: hashlib.sha256(s.encode()).hexdigest()) if alg == "SHA-256" else \
            (lambda s: hashlib.md5(s.encode()).hexdigest())
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Digest "):
            fields = {}
            for part in auth[7:].split(","):
                k, _, v = part.strip().partition("=")
                fields[k] = v.strip('"')
            ha1 = h("%s:%s:%s" % (USER, REALM, PASSWORD))
            ha2 = h("%s:%s" % (self.command, fields.get("uri", "")))
            if qop == "auth":
                want = h("%s:%s:%s:%s:auth:%s" % (ha1, fields.get("nonce"), fields.get("nc"), fields.get("cnonce"), ha2))
            else:
                want = h("%s:%s:%s" % (ha1, fields.get("nonce"), ha2))
            if fields.get("response") == want and fields.get("uri") == self.path and fields.get("nonce") == self.server.nonce:
                self.read_body()
                self.send_raw(200, [("Content-Type", "text/plain")], ("ok digest %s" % fields.get("algorithm")).encode())
                return
        self.read_body()
        chal = 'Digest realm="%s", nonce="%s"' % (REALM, self.server.nonce)
        if qop == "auth":
            chal += ', qop="auth"'
        chal += ', algorithm="%s"' % alg
        self.send_raw(401, [("WWW-Authenticate", chal)], b"denied")

    def pattern(self, n, seed):
        period = bytes((i * 7 + seed) % 251 for i in range(251))
        return (period * (n // 251 + 1))[:n]

    def handle_one(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        p = url.path
        self.server.log.append((self.command, self.path, self.headers.get("Authorization", "none")))
        if self.command == "HEAD" and not p.startswith("/digest"):
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1234\r\n\r\n")
            self.wfile.flush()
            return
        if p == "/port":
            return self.send_raw(200, [], str(self.client_address[1]).encode())
        if p == "/raw":
            # Replies byte for byte as given; the connection stays open for the next request.
            case = query.get("case", [""])[0]
            port = str(self.client_address[1]).encode()
            body = b"Connection: close\r\nHTTP/1.0 200 OK\r\nContent-Type: multipart/x\r\nport " + port
            raw = {
                "204": [b"HTTP/1.1 204 No Content\r\n\r\n"],
                "304-length": [b"HTTP/1.1 304 Not Modified\r\nETag: \"e1\"\r\nContent-Length: 1234\r\n\r\n"],
                "304-chunked": [b"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"],
                "interim": [b"HTTP/1.1 100 Continue\r\n\r\n", b"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\nHTTP/1.1 200 OK\r\n",
                            b"Content-Length: 5\r\n\r\nhello"],
                "fields-in-body": [b"HTTP/1.1 200 OK\r\nconnection: Keep-Alive\r\nContent-Length: %d\r\n\r\n" % len(body), body],
            }[case]
            for piece in raw:
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(0.02)
            return
        if p == "/chunked-big":
            # A body of n pattern bytes in chunks of changing sizes, written in pieces.
            n = int(query.get("n", ["1000"])[0])
            body = self.pattern(n, 13)
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n")
            at, k = 0, 0
            while at < n:
                size = min(n - at, (k * 7919) % 70001 + 1)
                self.wfile.write(b"%x\r\n" % size + body[at:at + size] + b"\r\n")
                at += size
                k += 1
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return
        if p.startswith("/digest"):
            return self.digest(query)
        if p == "/basic":
            want = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            self.read_body()
            if self.headers.get("Authorization") == want:
                return self.send_raw(200, [], b"ok basic")
            return self.send_raw(401, [("WWW-Authenticate", 'Basic realm="%s"' % REALM)], b"denied")
        if p == "/echo-auth":
            self.read_body()
            return self.send_raw(200, [], self.headers.get("Authorization", "none").encode())
        if p == "/host":
            return self.send_raw(200, [], self.headers.get("Host", "").encode())
        if p == "/close-body":
            n = int(query.get("n", ["100"])[0])
            body = bytes((i * 7 + 3) % 251 for i in range(n))
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
            for i in range(0, n, 65536):
                self.wfile.write(body[i:i + 65536])
            self.wfile.flush()
            self.close_connection = True
            return
        if p == "/multipart":
            b = "lanyxBoundary7"
            parts = [("a", "text/plain", b"first part"), ("b", "application/octet-stream", bytes(range(256)) * 4),
                     ("c", "text/plain", b"third")]
            self.wfile.write(("HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=%s\r\nConnection: close\r\n\r\n" % b).encode())
            for name, ctype, data in parts:
                self.wfile.write(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\nContent-Type: %s\r\n\r\n" % (b, name, ctype)).encode())
                self.wfile.write(data + b"\r\n")
                self.wfile.flush()
                time.sleep(0.05)
            self.wfile.write(("--%s--\r\n" % b).encode())
            self.wfile.flush()
            self.close_connection = True
            return
        if p == "/slow":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: keep-alive\r\n\r\n0123456789")
            self.wfile.flush()
            time.sleep(float(query.get("s", ["6"])[0]))
            self.close_connection = True
            return
        if p == "/reset":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: keep-alive\r\n\r\n" + b"x" * 1000)
            self.wfile.flush()
            time.sleep(0.2)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            return
        if p == "/upload":
            data = self.read_body()
            with open(os.path.join(self.server.folder, "upload.bin"), "wb") as f:
                f.write(data)
            with open(os.path.join(self.server.folder, "upload.head"), "w") as f:
                f.write(str(self.headers))
            return self.send_raw(200, [], ("%d %s" % (len(data), hashlib.sha256(data).hexdigest())).encode())
        if p == "/chunked":
            # Chunks written one byte at a time, then trailer lines.
            body = b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in [b"hello ", b"chunked ", b"x" * 5000, b"world"])
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n")
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                if i < 40:
                    self.wfile.flush()
                    time.sleep(0.002)
            self.wfile.write(b"0\r\nX-Trailer: t\r\n\r\n")
            self.wfile.flush()
            return
        if p == "/upgrade/package/query/":
            code = urllib.parse.parse_qs(self.read_body().decode()).get("firmwareCode", [""])[0]
            self.server.log.append(("PKG", code, self.headers.get("Content-Type", "")))
            if code == "none":
                body = b'{"resultCode":"-4"}'
            elif code == "zero":
                body = b'{"resultCode":"0"}'
            else:
                body = ('{"resultCode":"0","firmwareCode":"%s","packageUrl":"http://pkg.example/%s.bin"}' % (code, code)).encode()
            return self.send_raw(200, [("Content-Type", "application/json")], body)
        if p == "/log":
            lines = "\n".join("%s %s %s" % e for e in self.server.log[:-1])
            return self.send_raw(200, [], lines.encode())
        hostile = {
            "/hostile-cl-max": b"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n",
            "/hostile-cl-huge": b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
            "/hostile-cl-text": b"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
            "/hostile-chunk-overflow": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nabc\r\n",
            "/hostile-chunk-big": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7FFFFFFF\r\nabc",
            "/hostile-not-http": b"SSH-2.0-OpenSSH_9.2\r\nX: y\r\n\r\n",
            "/hostile-nul-head": b"HTTP/1.1 200 OK\r\nX: a\x00b\r\nContent-Length: 2\r\n\r\nok",
        }
        if p in hostile:
            self.wfile.write(hostile[p])
            self.wfile.flush()
            time.sleep(0.5)
            self.close_connection = True
            return
        if p == "/hostile-long-header":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Long: ")
            try:
                for _ in range(16):
                    self.wfile.write(b"a" * 65536)
                self.wfile.write(b"\r\n\r\n")
            except OSError:
                pass
            self.close_connection = True
            return
        self.send_raw(404, [], b"no such path")

    def do_GET(self):
        self.handle_one()

    def do_POST(self):
        self.handle_one()

    def do_PUT(self):
        self.handle_one()

    def do_DELETE(self):
        self.handle_one()

    def do_HEAD(self):
        self.handle_one()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--folder", default="/tmp")
    ap.add_argument("--limit", type=float, default=120)
    a = ap.parse_args()
    srv = Server(("127.0.0.1", 0), Handler)
    srv.folder = a.folder
    srv.nonce = base64.b16encode(os.urandom(12)).decode().lower()
    srv.log = []
    threading.Timer(a.limit, srv.shutdown).start()
    print("PORT %d PID %d" % (srv.server_address[1], os.getpid()), flush=True)
    srv.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    main()
