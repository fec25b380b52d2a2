"""UDTP client for the tests, written from the protocol's wire format.

usage: udtp_client.py FAMILY PORT SCENARIO [key=value ...]
  FAMILY 4 (127.0.0.1) or 6 (::1); PORT the server's.
  fetch     target= session= [ranges=] [timeout=] [drop=N] [rounds=N] [pad=N] out=FILE
            request, collect the pass, ask for what is missing with a higher
            CSeq until complete, write the merged bytes to FILE, acknowledge
            and count what still arrives afterwards
  silent    target= session= timeout=MS*N [answer=1] [pad=N]
            request and never answer; with answer=1 ask once for the last
            datagram's bytes again after the first pass, then stay silent
  amplify   raw=hex [seconds=S]               send one datagram, never answer,
            count datagrams and bytes that come back within S seconds
  sources   target= count=N [seconds=S]       N sockets send one request each and
            never answer; counts what comes back within S seconds, then closes
  nothing   target= session= [raw=hex]        request (or send raw bytes) and count replies
  parallel  target= out=FILE                  two clients fetch target at once (FILE.0, FILE.1)
Prints one JSON object. Stops by itself (every wait is bounded).
"""
import json
import socket
import sys
import threading
import time


def parse_reply(d):
    sep = d.find(b"\r\n\r\n")
    if sep < 0:
        return None
    head = d[:sep].decode("latin-1").split("\r\n")
    r = {"status": head[0], "content": d[sep + 4:], "sent_all": False}
    for line in head[1:]:
        if line == "Sent-All: yes":
            r["sent_all"] = True
        elif ": " in line:
            k, v = line.split(": ", 1)
            r[k] = v
    cr = r.get("Content-Range", "")
    if cr.startswith("bytes "):
        span, total = cr[6:].split("/")
        a, b = span.split("-")
        r["first"], r["last"], r["length"] = int(a), int(b), int(total)
    r["cseq"] = int(r.get("CSeq", "-1"))
    return r


class Client:
    def __init__(self, fam, port):
        self.host = "::1" if fam == "6" else "127.0.0.1"
        self.sock = socket.socket(socket.AF_INET6 if fam == "6" else socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.addr = (self.host, port)
        self.got = {}      # first byte -> content
        self.length = None
        self.ctype = None
        self.seen_cseq = []

    def send(self, text):
        self.sock.sendto(text if isinstance(text, bytes) else text.encode(), self.addr)

    def request(self, target, session, cseq, ranges=None, timeout=None, pad=0):
        t = "GET %s UDTP/1.0\r\nSession: %s\r\nCSeq: %d\r\n" % (target, session, cseq)
        if pad:
            t += "X-Pad: %s\r\n" % ("p" * pad)
        if ranges is not None:
            t += "Range: bytes=%s\r\n" % ranges
        if timeout is not None:
            t += "Timeout: %s\r\n" % timeout
        t += "Sent-All: yes\r\n\r\n"
        self.send(t)

    def ack(self, session):
        self.send("ACK UDTP/1.0\r\nSession: %s\r\nRecv-All: yes\r\n\r\n" % session)

    def collect(self, idle=1.5, drop=0, limit=30.0):
        """Replies of one pass: until the end-of-sending datagram or idle seconds of silence."""
        replies = []
        deadline = time.monotonic() + limit
        self.sock.settimeout(idle)
        n = 0
        while time.monotonic() < deadline:
            try:
                d, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                break
            r = parse_reply(d)
            if r is None:
                continue
            n += 1
            replies.append(r)
            if not (drop and n % drop == 0):
                self.keep(r)
            if r["sent_all"]:
                break
        return replies

    def keep(self, r):
        if "first" in r:
            self.got[r["first"]] = r["content"]
            self.length = r["length"]
            self.ctype = r.get("Content-Type")
            self.seen_cseq.append(r["cseq"])

    def segments(self):
        segs = []
        for a in sorted(self.got):
            b = a + len(self.got[a]) - 1
            if segs and a <= segs[-1][1] + 1:
                segs[-1][1] = max(segs[-1][1], b)
            else:
                segs.append([a, b])
        return segs

    def merged(self):
        out = bytearray()
        covered = -1
        for a in sorted(self.got):
            c = self.got[a]
            if a + len(c) - 1 <= covered:
                continue
            skip = max(0, covered + 1 - a)
            out += c[skip:]
            covered = a + len(c) - 1
        return bytes(out)


def wanted(ranges, length):
    """The byte spans a range list asks for, as the server normalises them."""
    if not ranges:
        return [[0, length - 1]]
    spans = []
    for tok in ranges.split(","):
        tok = tok.strip()
        if not tok:
            continue
        if tok.startswith("-"):
            tok = "0" + tok
        a, _, b = tok.partition("-")
        a = int(a)
        b = int(b) if b else 0
        if b == 0 or b >= length:
            b = length - 1
        if b >= a:
            spans.append([a, b])
    return spans


def missing(spans, got_segs):
    miss = []
    for a, b in spans:
        pos = a
        for s, e in got_segs:
            if e < pos or s > b:
                continue
            if s > pos:
                miss.append([pos, s - 1])
            pos = max(pos, e + 1)
        if pos <= b:
            miss.append([pos, b])
    return miss


def fetch(fam, port, opts, out=None):
    c = Client(fam, port)
    session, target = opts.get("session", "s1"), opts["target"]
    ranges, timeout = opts.get("ranges"), opts.get("timeout")
    c.request(target, session, 1, ranges, timeout, int(opts.get("pad", "0")))
    first = c.collect(drop=int(opts.get("drop", "0")))
    result = {"datagrams": len(first), "rounds": 0, "retrans_cseq": [], "extra_after_ack": 0}
    if first:
        h = first[0]
        result["status"] = h["status"]
        result["type"] = h.get("Content-Type")
        result["session"] = h.get("Session")
        result["sent_all_in_pass"] = sum(1 for r in first if r["sent_all"])
        result["max_content"] = max(len(r["content"]) for r in first)
    cseq = 1
    while c.length is not None and result["rounds"] < int(opts.get("rounds", "8")):
        miss = missing(wanted(ranges, c.length), c.segments())
        if not miss:
            break
        cseq += 1
        result["rounds"] += 1
        c.request(target, session, cseq, ", ".join("%d-%d" % (a, b) for a, b in miss), timeout)
        more = c.collect()
        result["retrans_cseq"] += sorted(set(r["cseq"] for r in more))
    result["length"] = c.length
    result["segments"] = c.segments()
    c.ack(session)
    c.sock.settimeout(float(opts.get("after", "1.2")))
    try:
        while True:
            c.sock.recvfrom(65536)
            result["extra_after_ack"] += 1
    except socket.timeout:
        pass
    with open(out or opts["out"], "wb") as f:
        f.write(c.merged())
    return result


def silent(fam, port, opts):
    c = Client(fam, port)
    wait_ms, waits = (int(x) for x in opts["timeout"].split("*"))
    session = opts.get("session", "quiet")
    c.request(opts["target"], session, 1, opts.get("ranges"), opts["timeout"], int(opts.get("pad", "0")))
    first = c.collect()
    if opts.get("answer") == "1" and first and "first" in first[-1]:
        last = first[-1]
        c.request(opts["target"], session, 2, "%d-%d" % (last["first"], last["last"]), opts["timeout"])
        c.collect()
    times = []
    c.sock.settimeout(wait_ms / 1000.0 * 3)
    deadline = time.monotonic() + wait_ms / 1000.0 * (waits + 3)
    while time.monotonic() < deadline:
        try:
            d, _ = c.sock.recvfrom(65536)
        except socket.timeout:
            break
        r = parse_reply(d)
        if r and r["sent_all"]:
            times.append(time.monotonic())
    gaps = [int((b - a) * 1000) for a, b in zip(times, times[1:])]
    return {"datagrams": len(first), "resends": len(times), "gaps_ms": gaps}


def nothing(fam, port, opts):
    c = Client(fam, port)
    if "raw" in opts:
        c.send(bytes.fromhex(opts["raw"]))
    else:
        c.request(opts["target"], opts["session"], 1, opts.get("ranges"), opts.get("timeout"))
    c.sock.settimeout(1.0)
    n = 0
    try:
        while True:
            c.sock.recvfrom(65536)
            n += 1
    except socket.timeout:
        pass
    return {"datagrams": n}


def amplify(fam, port, opts):
    c = Client(fam, port)
    raw = bytes.fromhex(opts["raw"])
    c.send(raw)
    n = size = 0
    deadline = time.monotonic() + float(opts.get("seconds", "8"))
    c.sock.settimeout(0.5)
    while time.monotonic() < deadline:
        try:
            d, _ = c.sock.recvfrom(65536)
        except socket.timeout:
            continue
        n += 1
        size += len(d)
    return {"sent": len(raw), "datagrams": n, "bytes": size}


def sources(fam, port, opts):
    import select
    n = int(opts["count"])
    socks = []
    sent = 0
    for i in range(n):
        c = Client(fam, port)
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
        t = "GET %s UDTP/1.0\r\nSession: src%d\r\nCSeq: 1\r\nSent-All: yes\r\n\r\n" % (opts["target"], i)
        c.send(t)
        sent += len(t)
        c.sock.setblocking(False)
        socks.append(c.sock)
    poller = select.poll()
    by_fd = {}
    for s in socks:
        poller.register(s, select.POLLIN)
        by_fd[s.fileno()] = s
    got = size = 0
    deadline = time.monotonic() + float(opts.get("seconds", "6"))
    while time.monotonic() < deadline:
        for fd, _ in poller.poll(200):
            s = by_fd[fd]
            try:
                while True:
                    d = s.recv(65536)
                    got += 1
                    size += len(d)
            except BlockingIOError:
                pass
    for s in socks:
        s.close()
    return {"sources": n, "sent": sent, "datagrams": got, "bytes": size}


def parallel(fam, port, opts):
    results = [None, None]

    def one(i):
        o = dict(opts)
        o["session"] = "p%d" % i
        results[i] = fetch(fam, port, o, "%s.%d" % (opts["out"], i))

    ts = [threading.Thread(target=one, args=(i,)) for i in range(2)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    return {"clients": results}


def main():
    fam, port, scenario = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    opts = dict(a.split("=", 1) for a in sys.argv[4:])
    fn = {"fetch": fetch, "silent": silent, "nothing": nothing, "parallel": parallel, "amplify": amplify,
          "sources": sources}[scenario]
    print(json.dumps(fn(fam, port, opts)), flush=True)


if __name__ == "__main__":
    main()
