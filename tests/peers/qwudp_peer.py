#!/usr/bin/env python3
"""RUDP peer written from the packet layout: client or server scenarios
against a QWUDP endpoint on loopback. Each run is bounded and prints one
JSON line of what it saw.

  client PORT SCENARIO   scenarios: echo, crafted, reinit, flood, silent, v0..v3 (echo with that INIT version)
  server SCENARIO        prints its port first; scenarios: echo, noack, heart
"""
import json
import socket
import struct
import sys
import time

MAGIC = b"RUDP"
DATA, INIT, INIT_ACK, ACK, FIN, FIN_RET, HEART, HEART_RET, INVALID = 0, 1, 2, 4, 5, 6, 7, 8, 9
PAYLOAD = 1438


def control(ptype, version, session, code):
    return MAGIC + bytes([12, (ptype & 0x3F) | (version << 6)]) + struct.pack(">HI", session, code)


def data_packet(frag, session, seq, ack, own, code, payload, version=2):
    hl = {0: 16, 1: 20}.get(version, 28)
    head = MAGIC + bytes([hl, frag << 6]) + struct.pack(">HII", session, seq, ack)
    if hl >= 20:
        head += struct.pack(">HBB", own, version, 0)
    if hl >= 28:
        head += struct.pack(">I", code) + b"\0" * 4
    return head + payload


def parse(pkt):
    if len(pkt) < 12 or pkt[:4] != MAGIC:
        return None
    hl, tb = pkt[4], pkt[5]
    session, word = struct.unpack(">HI", pkt[6:12])
    return {"hl": hl, "type": tb & 0x3F, "flag": tb >> 6, "session": session, "word": word}


class Conn:
    """One side of a connection: numbering, ACKs, reassembly, retransmission."""

    def __init__(self, sock, addr, own, code):
        self.sock, self.addr, self.own, self.code = sock, addr, own, code
        self.remote = 0xFFFF
        self.next_seq = 0
        self.need = 0
        self.held = {}
        self.parts = []
        self.messages = []
        self.unacked = {}
        self.acking = True
        self.seen = []
        self.version = 2
        self.head_lengths = set()

    def send_message(self, payload):
        n = max(1, (len(payload) + PAYLOAD - 1) // PAYLOAD)
        for i in range(n):
            frag = 3 if n == 1 else (0 if i == 0 else (2 if i == n - 1 else 1))
            pkt = data_packet(frag, self.remote, self.next_seq, (self.need - 1) & 0xFFFFFFFF, self.own, self.code,
                              payload[i * PAYLOAD:(i + 1) * PAYLOAD], self.version)
            self.unacked[self.next_seq] = pkt
            self.sock.sendto(pkt, self.addr)
            self.next_seq += 1

    def on_packet(self, pkt):
        h = parse(pkt)
        if h is None:
            return None
        self.seen.append(h["type"])
        if h["type"] == DATA and len(pkt) >= h["hl"]:
            self.head_lengths.add(h["hl"])
            seq = h["word"]
            ack = struct.unpack(">I", pkt[12:16])[0]
            self.release(ack)
            if seq >= self.need and seq not in self.held:
                self.held[seq] = (h["flag"], pkt[h["hl"]:])
            while self.need in self.held:
                flag, body = self.held.pop(self.need)
                self.need += 1
                self.parts.append(body)
                if flag in (2, 3):
                    self.messages.append(b"".join(self.parts))
                    self.parts = []
            if self.acking:
                self.sock.sendto(control(ACK, 2, self.remote, self.code)[:12] + struct.pack(
                    ">II", seq, (self.need - 1) & 0xFFFFFFFF), self.addr)
        elif h["type"] == ACK and len(pkt) >= 20:
            self.release(struct.unpack(">I", pkt[16:20])[0])
        elif h["type"] == FIN:
            self.sock.sendto(control(FIN_RET, 2, self.remote, self.code), self.addr)
        elif h["type"] == HEART:
            pass
        return h

    def release(self, ack):
        if ack == 0xFFFFFFFF:
            return
        for s in [s for s in self.unacked if s <= ack]:
            del self.unacked[s]

    def resend(self):
        for pkt in list(self.unacked.values())[:21]:
            self.sock.sendto(pkt, self.addr)


def recv(sock, timeout):
    sock.settimeout(timeout)
    try:
        return sock.recvfrom(65535)
    except socket.timeout:
        return None, None


def pump(sock, conn, until, limit=10.0):
    end = time.monotonic() + limit
    last_resend = time.monotonic()
    while time.monotonic() < end and not until():
        pkt, _ = recv(sock, 0.05)
        if pkt is not None:
            conn.on_packet(pkt)
        if time.monotonic() - last_resend > 0.3 and conn.unacked:
            conn.resend()
            last_resend = time.monotonic()
    return until()


def connect(port, own=5, code=0x12345678, sock=None, version=2):
    sock = sock or socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    addr = ("127.0.0.1", port)
    conn = Conn(sock, addr, own, code)
    for _ in range(10):
        sock.sendto(control(INIT, version, own, code), addr)
        pkt, _ = recv(sock, 0.3)
        h = parse(pkt) if pkt else None
        if h and h["type"] == INIT_ACK and len(pkt) >= 14:
            conn.remote = struct.unpack(">H", pkt[12:14])[0]
            conn.version = h["flag"]
            return conn
    return None


def client(port, scenario):
    out = {"scenario": scenario}
    if scenario == "reinit":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        acks = []
        for _ in range(2):
            s.sendto(control(INIT, 2, 9, 0xABCDEF01), ("127.0.0.1", port))
            pkt, _ = recv(s, 1.0)
            h = parse(pkt) if pkt else None
            if h and h["type"] == INIT_ACK:
                acks.append(struct.unpack(">H", pkt[12:14])[0])
        out["init_acks"] = acks
        return out
    if scenario == "flood":
        socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(25)]
        for i, s in enumerate(socks):
            s.sendto(control(INIT, 2, 100 + i, 0x1000 + i), ("127.0.0.1", port))
        got = 0
        for s in socks:
            pkt, _ = recv(s, 0.5)
            h = parse(pkt) if pkt else None
            got += 1 if h and h["type"] == INIT_ACK else 0
        out["init_acks"] = got
        return out
    version = int(scenario[1:]) if scenario.startswith("v") else 2
    conn = connect(port, version=version)
    if conn is None:
        out["connected"] = False
        return out
    out["connected"] = True
    out["version"] = conn.version
    sock = conn.sock
    if scenario == "silent":
        end = time.monotonic() + float(sys.argv[4]) if len(sys.argv) > 4 else time.monotonic() + 5
        while time.monotonic() < end:
            pkt, _ = recv(sock, 0.1)
            if pkt:
                conn.on_packet(pkt)
        out["seen"] = conn.seen
        return out
    if scenario == "crafted":
        replies = {}
        addr = conn.addr

        def ask(name, pkt, wait=0.3, from_sock=None):
            s = from_sock or sock
            s.sendto(pkt, addr)
            got, _ = recv(s, wait)
            h = parse(got) if got else None
            replies[name] = None if h is None else {"type": h["type"], "session": h["session"], "word": h["word"]}

        ask("short", MAGIC + b"\x0c\x01\x00\x05\x12\x34\x56")
        ask("type10", control(10, 2, conn.remote, conn.code))
        ask("foreign_code", data_packet(3, conn.remote, 0, 0xFFFFFFFF, 5, 0x0BADC0DE, b"bad"))
        ask("free_handle", data_packet(3, 20000, 0, 0xFFFFFFFF, 5, 0x0BADC0DE, b"free"))
        ask("free_handle_v1", (MAGIC + bytes([20, 0xC0]) + struct.pack(">HII", 20001, 0, 0xFFFFFFFF)
                               + struct.pack(">HBB", 6, 1, 0) + b"v1"))
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        ask("other_addr", data_packet(3, conn.remote, 0, 0xFFFFFFFF, 5, conn.code, b"intruder"), from_sock=other)
        ask("far_seq", data_packet(3, conn.remote, 128, 0xFFFFFFFF, 5, conn.code, b"far"))
        ask("oversize", data_packet(3, conn.remote, 0, 0xFFFFFFFF, 5, conn.code, b"x" * 9000))
        ask("invalid_foreign", control(INVALID, 2, conn.remote, 0x0BADC0DE))
        out["replies"] = replies
        conn.seen = []
    sizes = [int(x) for x in (sys.argv[4].split(",") if len(sys.argv) > 4 else ["1", "1438", "1439", "3000"])]
    msgs = [bytes([(i * 7 + j) & 0xFF for j in range(n)]) for i, n in enumerate(sizes)]
    for m in msgs:
        conn.send_message(m)
        pump(sock, conn, lambda: not conn.unacked, 10)
    ok = pump(sock, conn, lambda: len(conn.messages) >= len(msgs), 15)
    out["echoed"] = ok and conn.messages[:len(msgs)] == msgs
    out["received"] = [len(m) for m in conn.messages]
    out["head_lengths"] = sorted(conn.head_lengths)
    for _ in range(3):
        sock.sendto(control(FIN, conn.version, conn.remote, conn.code), conn.addr)
        pkt, _ = recv(sock, 0.2)
        if pkt and parse(pkt) and parse(pkt)["type"] == FIN_RET:
            out["fin_ret"] = True
            break
    return out


def server(scenario, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)
    out = {"scenario": scenario, "inits": 0, "hearts": 0, "data": 0, "fin": 0}
    conn = None
    end = time.monotonic() + seconds
    last_tick = time.monotonic()
    while time.monotonic() < end:
        pkt, addr = recv(sock, 0.05)
        if conn is not None and time.monotonic() - last_tick > 0.05:
            last_tick = time.monotonic()
            if scenario == "noack":
                # Alive but never acknowledging: the peer's idle timer stays quiet.
                sock.sendto(control(HEART, 2, conn.remote, conn.code), conn.addr)
            elif conn.unacked:
                conn.resend()
        if pkt is None:
            continue
        if pkt == b"PEERQUIT":
            break
        h = parse(pkt)
        if h is None:
            continue
        if h["type"] == INIT:
            out["inits"] += 1
            out["init_version"] = h["flag"]
            conn = Conn(sock, addr, 3, h["word"])
            conn.remote = h["session"]
            conn.acking = scenario != "noack"
            sock.sendto(control(INIT_ACK, min(2, h["flag"]), h["session"], h["word"]) + struct.pack(">H", 3), addr)
            continue
        if conn is None:
            continue
        if h["type"] == HEART:
            out["hearts"] += 1
            continue
        if h["type"] == FIN:
            out["fin"] += 1
            sock.sendto(control(FIN_RET, 2, conn.remote, conn.code), addr)
            break
        if h["type"] == DATA:
            out["data"] += 1
        before = len(conn.messages)
        conn.on_packet(pkt)
        if scenario == "echo":
            for m in conn.messages[before:]:
                conn.send_message(m)
    out["messages"] = [len(m) for m in conn.messages] if conn else []
    return out


if __name__ == "__main__":
    if sys.argv[1] == "client":
        print(json.dumps(client(int(sys.argv[2]), sys.argv[3])), flush=True)
    else:
        print(json.dumps(server(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 10)), flush=True)
