#!/usr/bin/env python3
"""Secure-link device written from the frame layout: suite hello ("DMSC")
with an RSA-1024 key exchange, then AES-128-ECB command frames ("DMBD"),
over plain UDP or over a reliable-UDP connection (the RUDP peer's Conn).
Each run is bounded and prints one JSON line of what it saw.

  udp HOST PORT SCENARIO       scenarios: full, idle, confirmed, rekey
  qwudp PORT SCENARIO          full over a reliable-UDP connection (PORT may be a lossy relay)

The owner on the other side echoes every payload as command 0x55, except:
"DESTROY" (ends the session), "STATUS100" (refreshes the peer, echoed),
"SETTOKEN:" + 16 bytes (the owner sets that token, answers "OK"), "SILENT".
"""
import json
import os
import socket
import struct
import sys
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

HEAD = 52
ECHO_CMD = 0x55


def ecb(key, data, enc):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.encryptor() if enc else c.decryptor()
    return op.update(data) + op.finalize()


def hello(ptype, flags=(1, 1, 1), enc_key=b"", head_len=36):
    h = b"DMSC" + struct.pack(">HBB", head_len, 0, ptype) + struct.pack(">IIII", flags[0], flags[1], flags[2], 0)
    h += b"\0" * 12
    if ptype == 1:
        h += struct.pack(">H", len(enc_key)) + enc_key
    return h


def parse_hello(r):
    if r is None or len(r) < 36 or r[:4] != b"DMSC":
        return None
    hl, ver, pt = struct.unpack(">HBB", r[4:8])
    status = struct.unpack(">I", r[20:24])[0]
    out = {"len": len(r), "head_len": hl, "version": ver, "type": pt, "status": status,
           "flags": r[8:20].hex(), "reserved_zero": r[24:36] == b"\0" * 12}
    if len(r) >= 38:
        n = struct.unpack(">H", r[36:38])[0]
        out["key_len"] = n
        out["der"] = r[38:38 + n]
    return out


def frame(key, payload, command, seq, token, info=0, extra=0, param=0, encrypted=True):
    body = payload + b"\0" * (16 - len(payload) % 16) if payload else b""
    enc = ecb(key, body, True) if (encrypted and body) else body
    tok = ecb(key, token, True) if encrypted else token
    head = b"DMBD" + struct.pack(">IIBBBBIIII", HEAD + len(enc), len(payload), HEAD, 4, info, extra, seq, 0, command,
                                 param)
    return head + tok + b"\0" * 4 + enc


def parse_frame(key, r):
    if r is None or len(r) < HEAD or r[:4] != b"DMBD":
        return None
    length, dlen, hl, ver, info, extra, seq, _, cmd, param = struct.unpack(">IIBBBBIIII", r[4:32])
    tok = ecb(key, r[32:48], False)
    body = ecb(key, r[hl:length], False) if length > hl else b""
    return {"length": length, "data_len": dlen, "head_len": hl, "version": ver, "seq": seq, "cmd": cmd,
            "param": param, "token": tok, "data": body[:dlen], "wire_len": len(r)}


class Udp:
    def __init__(self, host, port):
        fam = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.s = socket.socket(fam, socket.SOCK_DGRAM)
        self.s.bind((host, 0))
        self.addr = (host, port)

    def send(self, b):
        self.s.sendto(b, self.addr)

    def recv(self, timeout=2.0):
        self.s.settimeout(timeout)
        try:
            return self.s.recvfrom(65535)[0]
        except socket.timeout:
            return None

    def close(self):
        self.s.close()

    def renew(self):
        return self


class Qw:
    def __init__(self, port, own=5):
        import qwudp_peer
        self.port, self.own = port, own
        self.p = qwudp_peer
        # A new connection needs an INIT of its own (same bytes count as a repeat).
        self.conn = qwudp_peer.connect(port, own=own, code=0x12345678 + own)
        if self.conn is None:
            raise RuntimeError("no connection")

    def send(self, b):
        self.conn.send_message(b)
        self.p.pump(self.conn.sock, self.conn, lambda: not self.conn.unacked, 10)

    def recv(self, timeout=2.0):
        if self.p.pump(self.conn.sock, self.conn, lambda: len(self.conn.messages) > 0, timeout):
            return self.conn.messages.pop(0)
        return None

    def close(self):
        for _ in range(3):
            self.conn.sock.sendto(self.p.control(self.p.FIN, self.conn.version, self.conn.remote, self.conn.code),
                                  self.conn.addr)
            pkt, _ = self.p.recv(self.conn.sock, 0.2)
            h = self.p.parse(pkt) if pkt else None
            if h and h["type"] == self.p.FIN_RET:
                break

    def renew(self):
        # A destroyed session closed its connection: connect anew.
        self.close()
        return Qw(self.port, self.own + 1)


def key_exchange(t, out):
    t.send(hello(0))
    h0 = parse_hello(t.recv())
    if h0 is None:
        out["hello0"] = None
        return None
    der = h0.pop("der", b"")
    pub = serialization.load_der_public_key(der)
    h0["rsa_bits"] = pub.key_size
    out["hello0"] = h0
    link_key = os.urandom(16)
    t.send(hello(1, enc_key=pub.encrypt(link_key, padding.PKCS1v15())))
    h1 = parse_hello(t.recv())
    out["hello1"] = h1
    return link_key if h1 and h1["status"] == 200 else None


class Device:
    def __init__(self, t, key, token):
        self.t, self.key, self.token, self.seq = t, key, token, 0x100

    def tok(self, base=None):
        base = base or self.token
        return base[:12] + struct.pack(">I", self.seq)

    def ask(self, payload, command=7, token=None, wait=2.0, **kw):
        self.seq += 1
        self.t.send(frame(self.key, payload, command, self.seq, self.tok(token), **kw))
        return parse_frame(self.key, self.t.recv(wait))


def echo_ok(d, sent, r, token):
    return (r is not None and r["data"] == sent and r["cmd"] == ECHO_CMD and r["token"][:12] == token[:12]
            and r["length"] == HEAD + (len(sent) // 16 + 1) * 16 * (1 if sent else 0) and r["wire_len"] == r["length"]
            and r["data_len"] == len(sent) and r["version"] == 4 and r["head_len"] == HEAD)


def full(t):
    out = {}
    # A hello with a flag bit clear still gets the 36-byte status-100 reply.
    t.send(hello(0, flags=(1, 0, 1)))
    out["hello_flag2"] = {k: v for k, v in (parse_hello(t.recv()) or {}).items() if k != "der"}
    key = key_exchange(t, out)
    if key is None:
        return out
    T1 = b"DEVICE-TOKEN"
    d = Device(t, key, T1 + b"\0\0\0\0")
    echoes = []
    for n in (0, 16, 20, 1000):
        sent = bytes((i * 7 + n) & 0xFF for i in range(n))
        sent = sent.replace(b"D", b"d").replace(b"S", b"s")
        r = d.ask(sent)
        echoes.append({"n": n, "ok": echo_ok(d, sent, r, T1), "length": r and r["length"],
                       "seq_in_token": r is not None and r["token"][12:] == struct.pack(">I", r["seq"])})
    out["echo"] = echoes
    r = d.ask(b"INFO-PAYLOAD", command=7, info=1, extra=0x5A, param=0xABCD)
    if r is not None and len(r["data"]) >= 280:
        b = r["data"]
        cmd, seq, param = struct.unpack("<III", b[4:16])
        out["info"] = {"len": len(b), "magic": b[:4].decode(), "cmd": cmd, "seq_ok": seq == d.seq, "param": param,
                       "extra": b[20], "token_ok": b[21:33] == T1, "version": b[277], "rest": b[280:].decode(),
                       "zeros": b[16:20] == b"\0" * 4 and b[33:277] == b"\0" * 244}
    else:
        out["info"] = None
    r = d.ask(b"HB", command=4097)
    out["heartbeat"] = r is not None and r["data"] == b"HB"
    r = d.ask(b"WRONG", token=b"OTHER-TOKEN!" + b"\0" * 4, wait=0.5)
    out["wrong_token_answered"] = r is not None
    r = d.ask(b"AFTER")
    out["after_wrong"] = r is not None and r["data"] == b"AFTER"
    T2 = b"OWNER-TOKEN2"
    r = d.ask(b"SETTOKEN:" + T2 + b"\0\0\0\0")
    out["settoken_reply"] = r is not None and r["data"] == b"OK" and r["token"][:12] == T2
    r = d.ask(b"OLD", wait=0.5)
    out["old_token_answered"] = r is not None
    r = d.ask(b"NEW", token=T2 + b"\0\0\0\0")
    out["new_token"] = r is not None and r["data"] == b"NEW" and r["token"][:12] == T2
    r = d.ask(b"STATUS100", token=T2 + b"\0\0\0\0")
    out["status100"] = r is not None and r["data"] == b"STATUS100"
    r = d.ask(b"DESTROY", token=T2 + b"\0\0\0\0", wait=0.5)
    out["destroy_answered"] = r is not None
    # The next hello meets a new session: keys and token start afresh.
    t = t.renew()
    key2 = key_exchange(t, {})
    out["rekeyed_after_destroy"] = key2 is not None
    if key2 is not None:
        d2 = Device(t, key2, b"FRESH-TOKEN3\0\0\0\0")
        r = d2.ask(b"AGAIN")
        out["fresh_session"] = r is not None and r["data"] == b"AGAIN"
    out["_t"] = t
    return out


def idle(t, confirm):
    out = {}
    key = key_exchange(t, out)
    if key is None:
        return out
    d = Device(t, key, b"IDLE-TOKEN-1\0\0\0\0")
    r = d.ask(b"STATUS100" if confirm else b"PING")
    out["answered"] = r is not None
    return out


def rekey(t):
    out = {}
    key = key_exchange(t, out)
    d = Device(t, key, b"REKEY-TOKEN1\0\0\0\0")
    r = d.ask(b"ONE")
    out["first"] = r is not None and r["data"] == b"ONE"
    # A restarted device re-keys from the same address.
    key2 = key_exchange(t, {})
    d.key = key2
    r = d.ask(b"TWO")
    out["second"] = r is not None and r["data"] == b"TWO"
    return out


def main():
    if sys.argv[1] == "udp":
        t = Udp(sys.argv[2], int(sys.argv[3]))
        scen = sys.argv[4]
    else:
        t = Qw(int(sys.argv[2]))
        scen = sys.argv[3]
    if scen == "full":
        out = full(t)
        t = out.pop("_t", t)
    elif scen in ("idle", "confirmed"):
        out = idle(t, scen == "confirmed")
    else:
        out = rekey(t)
    if isinstance(t, Udp):
        out["local_port"] = t.s.getsockname()[1]
    t.close()
    print(json.dumps(out, sort_keys=True), flush=True)


if __name__ == "__main__":
    main()
