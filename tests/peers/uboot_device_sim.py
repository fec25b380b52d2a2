"""Devices in boot-loader mode for the U-Boot responder tests, run inside a
network namespace: each device socket is bound to the device side of a veth
pair, announces itself to the responder and counts the replies it receives.

Usage: uboot_device_sim.py SERVER_IP DEVICE_IFACE DEVICE_IP
Reads one command a line from stdin, answers with one line on stdout:
  open NAME PORT             a device on DEVICE_IFACE, UDP port PORT, member
                             of 239.255.255.239                       -> "ok"
  announce NAME MAC [LEN [MAGIC]]
                             announcement (226 bytes, or its first LEN; MAGIC
                             replaces "QVWS")                          -> "ok"
  many NAME PREFIX COUNT     COUNT announcements, MACs PREFIX (4 bytes) and
                             a 2-byte counter from 0                   -> "ok"
  confirm NAME MAC           confirmation                              -> "ok"
  autoconfirm NAME MAC N     confirm MAC on its N-th reply (0: never)  -> "ok"
  replies NAME MS            waits MS, then "replies COUNT" followed by the
                             fields of the last reply: "dst= mac= a1= a2= port=
                             len= cmd= total= rest0=" (rest0 1: the other bytes
                             are zero)
  quit
Stops by itself 120 s after its last command.
"""
import select
import socket
import struct
import sys
import threading
import time

SO_BINDTODEVICE = 25
IP_PKTINFO = 8
GROUP = "239.255.255.239"
UBOOT_PORT = 3802


def announcement(mac, port, dev_ip, length=None, magic=b"QVWS"):
    body = bytearray(214)
    body[0:6] = mac
    body[6] = 0x5A
    body[8:32] = bytes(range(0xA0, 0xA0 + 24))
    text_b = b"text-b-" + mac.hex().encode()
    body[32:32 + len(text_b)] = text_b
    body[80:84] = socket.inet_aton(dev_ip)
    body[84:86] = struct.pack("!H", port)
    text_c = b"text-c-" + mac.hex().encode()
    body[86:86 + len(text_c)] = text_c
    pkt = struct.pack("!I", 226) + magic + bytes([1, 0, 0, 0]) + bytes(body)
    return pkt if length is None else pkt[:length]


class Device:
    def __init__(self, port, iface, dev_ip, server):
        self.server = server
        self.lock = threading.Lock()
        self.replies = []
        self.auto = {}
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, SO_BINDTODEVICE, iface.encode())
        s.bind(("0.0.0.0", port))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(GROUP) + socket.inet_aton(dev_ip))
        s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        self.sock = s
        self.port = port
        self.stop = False
        threading.Thread(target=self.receive, daemon=True).start()

    def receive(self):
        while not self.stop:
            r, _, _ = select.select([self.sock], [], [], 0.2)
            if not r:
                continue
            data, anc, _, _ = self.sock.recvmsg(2048, 256)
            dst = "?"
            for level, kind, d in anc:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                    dst = socket.inet_ntoa(d[8:12])
            with self.lock:
                self.replies.append((dst, data))
                if len(data) >= 18:
                    mac = data[12:18]
                    n = sum(1 for _, d in self.replies if d[12:18] == mac)
                    if self.auto.get(mac) == n:
                        self.send(struct.pack("!I", 32) + b"QVWS" + bytes([3, 0, 0, 0]) + mac + bytes(14))

    def send(self, pkt):
        self.sock.sendto(pkt, (self.server, UBOOT_PORT))


def describe(dst, d):
    if len(d) < 30:
        return "dst=%s len=%d" % (dst, len(d))
    rest = d[9:12] + d[18:20] + d[30:]
    return "dst=%s mac=%s a1=%s a2=%s port=%d len=%d cmd=%d total=%d magic=%s rest0=%d" % (
        dst, d[12:18].hex(), socket.inet_ntoa(d[20:24]), socket.inet_ntoa(d[24:28]),
        struct.unpack("!H", d[28:30])[0], len(d), d[8], struct.unpack("!I", d[0:4])[0],
        d[4:8].decode("latin-1"), 1 if not any(rest) else 0)


def main():
    server, iface, dev_ip = sys.argv[1], sys.argv[2], sys.argv[3]
    devices = {}
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 120)
        if not ready:
            return
        line = sys.stdin.readline()
        if not line:
            return
        w = line.split()
        if not w:
            continue
        if w[0] == "quit":
            return
        name = w[1]
        if w[0] == "open":
            devices[name] = Device(int(w[2]), iface, dev_ip, server)
            answer = "ok"
        elif w[0] == "announce":
            d = devices[name]
            length = int(w[3]) if len(w) > 3 else None
            magic = w[4].encode() if len(w) > 4 else b"QVWS"
            d.send(announcement(bytes.fromhex(w[2]), d.port, dev_ip, length, magic))
            answer = "ok"
        elif w[0] == "many":
            d = devices[name]
            for i in range(int(w[3])):
                d.send(announcement(bytes.fromhex(w[2]) + struct.pack("!H", i), d.port, dev_ip))
            answer = "ok"
        elif w[0] == "confirm":
            devices[name].send(struct.pack("!I", 32) + b"QVWS" + bytes([3, 0, 0, 0]) + bytes.fromhex(w[2]) + bytes(14))
            answer = "ok"
        elif w[0] == "autoconfirm":
            d = devices[name]
            with d.lock:
                d.auto[bytes.fromhex(w[2])] = int(w[3])
            answer = "ok"
        elif w[0] == "replies":
            time.sleep(int(w[2]) / 1000.0)
            d = devices[name]
            with d.lock:
                answer = "replies %d" % len(d.replies)
                if d.replies:
                    answer += " " + describe(*d.replies[-1])
        else:
            answer = "unknown"
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
