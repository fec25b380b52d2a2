# RTSP clients for bench/rtsp_clients.sh: N clients of one stream each do
# OPTIONS, DESCRIBE, SETUP (RTP over UDP) and PLAY, then signal the server
# (SIGUSR1) to stream and count every RTP packet. Fails (exit 1) on any non-200
# reply, a lost, repeated or wrong-sized packet, or a time-out. Prints the
# server's processor seconds (utime+stime from /proc) while streaming and
# during the setups, and its resident size.
# Usage: python3 rtsp_clients.py NAME PORT SERVER_PID CLIENTS PACKETS RATE SIZE
import os, re, selectors, signal, socket, sys, time

name, port, pid, clients, packets, rate, size = sys.argv[1], *(int(a) for a in sys.argv[2:8])
url = "rtsp://127.0.0.1:%d/live" % port
tick = os.sysconf("SC_CLK_TCK")

def cpu():
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def rss_kib():
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

def fail(why):
    print("%s: FAIL: %s" % (name, why), flush=True)
    sys.exit(1)

class Client:
    def __init__(self):
        self.tcp = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""
        self.cseq = 0
        self.session = None
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        while True:                                   # an even RTP port and its RTCP neighbour
            self.rtp.bind(("127.0.0.1", 0))
            p = self.rtp.getsockname()[1]
            self.rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                if p % 2 == 0:
                    self.rtcp.bind(("127.0.0.1", p + 1))
                    break
            except OSError:
                pass
            self.rtcp.close()
            self.rtp.close()
            self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.rtp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.rtp.setblocking(False)
        self.seen = set()

    def request(self, method, target, extra=""):
        self.cseq += 1
        head = "%s %s RTSP/1.0\r\nCSeq: %d\r\n" % (method, target, self.cseq)
        if self.session:
            head += "Session: %s\r\n" % self.session
        self.tcp.sendall((head + extra + "\r\n").encode())
        while b"\r\n\r\n" not in self.buf:
            more = self.tcp.recv(65536)
            if not more:
                fail("%s: connection closed" % method)
            self.buf += more
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        head = head.decode("latin-1")
        m = re.search(r"(?im)^content-length:\s*(\d+)", head)
        n = int(m.group(1)) if m else 0
        while len(self.buf) < n:
            more = self.tcp.recv(65536)
            if not more:
                fail("%s: body cut short" % method)
            self.buf += more
        body, self.buf = self.buf[:n].decode("latin-1"), self.buf[n:]
        if not head.startswith("RTSP/1.0 200"):
            fail("%s answered %s" % (method, head.splitlines()[0]))
        if not re.search(r"(?im)^cseq:\s*%d\s*$" % self.cseq, head):
            fail("%s: wrong CSeq" % method)
        return head, body

    def start(self):
        self.request("OPTIONS", url)
        head, sdp = self.request("DESCRIBE", url, "Accept: application/sdp\r\n")
        m = re.search(r"(?im)^content-base:\s*(\S+)", head)
        base = m.group(1) if m else url
        controls = re.findall(r"(?m)^a=control:(\S+)", sdp.split("m=video", 1)[-1])
        if "m=video" not in sdp or not controls:
            fail("SDP without a video track: %r" % sdp)
        c = controls[0]
        track = c if c.startswith("rtsp://") else base.rstrip("/") + "/" + c
        p = self.rtp.getsockname()[1]
        head, _ = self.request("SETUP", track, "Transport: RTP/AVP;unicast;client_port=%d-%d\r\n" % (p, p + 1))
        self.session = re.search(r"(?im)^session:\s*([^;\s]+)", head).group(1)
        self.request("PLAY", url, "Range: npt=0-\r\n")

    def drain(self):
        while True:
            try:
                d = self.rtp.recv(65536)
            except BlockingIOError:
                return
            if len(d) < 12 or d[0] >> 6 != 2 or (d[1] & 0x7F) != 96:
                continue                              # not one of the stream's RTP packets
            if len(d) > 12 and d[12] & 0x1F in (7, 8):
                continue                              # parameter sets a payloader may send first
            if len(d) != size:
                fail("packet of %d bytes, expected %d" % (len(d), size))
            seq = d[2] << 8 | d[3]
            if seq in self.seen:
                fail("packet %d repeated" % seq)
            self.seen.add(seq)

cpu0 = cpu()
group = [Client() for _ in range(clients)]
for c in group:
    c.start()
cpu1 = cpu()
sel = selectors.DefaultSelector()
for c in group:
    sel.register(c.rtp, selectors.EVENT_READ, c)
os.kill(pid, signal.SIGUSR1)
done = 0
deadline = time.monotonic() + packets / rate + 10
while done < clients and time.monotonic() < deadline:
    for key, _ in sel.select(0.5):
        c = key.data
        before = len(c.seen)
        c.drain()
        if before < packets <= len(c.seen):
            done += 1
cpu2 = cpu()
rss = rss_kib()
short = [len(c.seen) for c in group if len(c.seen) != packets]
if short:
    fail("%d of %d clients short of %d packets (got e.g. %s)" % (len(short), clients, packets, short[:5]))
for c in group:
    c.request("TEARDOWN", url)
    c.tcp.close()
stream = cpu2 - cpu1
print("%s stream_cpu_s=%.2f setup_cpu_s=%.2f per_client_ms=%.2f per_packet_us=%.2f rss_kib=%d"
      % (name, stream, cpu1 - cpu0, stream * 1000 / clients, stream * 1e6 / (clients * packets), rss), flush=True)
