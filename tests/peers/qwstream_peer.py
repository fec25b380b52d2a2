#!/usr/bin/env python3
"""QW stream peer written from the packet layout, as client or server.

client: connects to --port, streams --frames frames of --size bytes (pairs
swapped with --reorder, each sent twice with --dup), retransmits what the
acknowledgements report missing, prints "streamed <accepted link>", sends a
heartbeat, collects upper data for --upper-wait seconds, sends a fin and
prints a JSON report.

server: prints its port, answers one new link with link number 77, acknowledges
every stream packet, drops the first copy of the sequence numbers in --drop,
answers heartbeats; after --frames frames sends one upper-data message and a
fin, and prints a JSON report once the fin is answered or --max-seconds pass.
"""
import argparse
import hashlib
import json
import socket
import struct
import sys
import time

ap = argparse.ArgumentParser()
ap.add_argument("mode", choices=["client", "server"])
ap.add_argument("--port", type=int, default=0)
ap.add_argument("--frames", type=int, default=20)
ap.add_argument("--size", type=int, default=1000)
ap.add_argument("--window", type=int, default=25)
ap.add_argument("--reorder", action="store_true")
ap.add_argument("--dup", action="store_true")
ap.add_argument("--drop", default="")
ap.add_argument("--upper-wait", type=float, default=3.0)
ap.add_argument("--max-seconds", type=float, default=30.0)
a = ap.parse_args()


def payload(seq, size):
    return bytes(((seq * 7 + i * 13) & 0xFF) for i in range(size))


def u16(b, o):
    return struct.unpack_from("!H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("!I", b, o)[0]


def ack_entries(b):
    n = u16(b, 10)
    return [u32(b, 12 + 4 * i) for i in range(n)] if len(b) >= 12 + 4 * n else None


def run_client():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(0.05)
    dst = ("127.0.0.1", a.port)
    code = int(time.time() * 1000) & 0xFFFFFFFF
    my_link = 4321
    report = {"code": code, "my_link": my_link, "upper": [], "acks": 0, "bad_acks": 0}
    new_link = struct.pack("!HBBHHIIII", 16, 5, 0, my_link, 0, 0, 0x00100000, code, a.window)
    assert len(new_link) == 24
    accepted = None
    end = time.time() + a.max_seconds
    while accepted is None and time.time() < end:
        s.sendto(new_link, dst)
        try:
            b, _ = s.recvfrom(65536)
        except socket.timeout:
            continue
        if len(b) >= 20 and b[2] == 6 and u16(b, 6) == my_link and u32(b, 16) == code:
            accepted = u16(b, 4)
            report["reply_len"] = len(b)
            report["reply_len_field"] = u16(b, 0)
    report["accepted"] = accepted
    if accepted is None:
        print(json.dumps(report), flush=True)
        return

    def data(seq, retrans=0):
        p = payload(seq, a.size)
        return struct.pack("!HBBHHII", 16, 3, retrans, accepted, len(p), seq, seq) + p

    order = list(range(a.frames))
    if a.reorder:
        for i in range(0, len(order) - 1, 2):
            order[i], order[i + 1] = order[i + 1], order[i]
    need = 0
    for seq in order:
        s.sendto(data(seq), dst)
        if a.dup:
            s.sendto(data(seq), dst)
    last_progress = time.time()
    while need < a.frames and time.time() < end:
        try:
            b, _ = s.recvfrom(65536)
        except socket.timeout:
            b = None
        if b is not None and len(b) >= 12 and b[2] == 4:
            e = ack_entries(b)
            if e is None or u16(b, 4) != my_link or u32(b, 6) != code or len(e) < 2:
                report["bad_acks"] += 1
                continue
            report["acks"] += 1
            if e[1] > need:
                need = e[1]
                last_progress = time.time()
            for m in e[2:]:
                s.sendto(data(m, 1), dst)
        elif b is not None and b[2] == 9:
            report["upper"].append(b[10:].hex())
        if time.time() - last_progress > 0.1 and need < a.frames:
            for seq in range(need, a.frames):
                s.sendto(data(seq, 1), dst)
            last_progress = time.time()
    report["acked"] = need
    print("streamed %d" % accepted, flush=True)
    s.sendto(struct.pack("!HBBHHI", 12, 0, 0, accepted, 0, code), dst)
    up_end = time.time() + a.upper_wait
    report["heart_ret"] = 0
    while time.time() < up_end:
        try:
            b, _ = s.recvfrom(65536)
        except socket.timeout:
            continue
        if len(b) == 12 and b[2] == 1 and u16(b, 4) == my_link:
            report["heart_ret"] += 1
        elif len(b) > 10 and b[2] == 9 and u16(b, 4) == my_link and u32(b, 6) == code:
            report["upper"].append(b[10:].hex())
    fin = struct.pack("!HBBH6xI", 16, 7, 0, accepted, code)
    report["fin_ret"] = False
    for _ in range(5):
        s.sendto(fin, dst)
        t = time.time() + 0.3
        while time.time() < t and not report["fin_ret"]:
            try:
                b, _ = s.recvfrom(65536)
            except socket.timeout:
                continue
            if len(b) >= 16 and b[2] == 8 and u16(b, 4) == my_link and u32(b, 12) == code:
                report["fin_ret"] = True
        if report["fin_ret"]:
            break
    print(json.dumps(report), flush=True)


def run_server():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", a.port))
    s.settimeout(0.05)
    print(s.getsockname()[1], flush=True)
    drop = set(int(x) for x in a.drop.split(",") if x)
    report = {"frames": 0, "retrans_flags": [], "dups": 0, "hearts": 0, "fin_ret": False, "bad": 0}
    client = None
    peer_link = None
    code = None
    got = {}
    need = 0
    max_seq = -1
    digest = hashlib.sha256()
    upper_sent = False
    fin_sent_at = 0.0
    fin_tries = 0
    end = time.time() + a.max_seconds
    while time.time() < end:
        if upper_sent and not report["fin_ret"] and time.time() - fin_sent_at > 0.3 and fin_tries < 5:
            s.sendto(struct.pack("!HBBH6xI", 16, 7, 0, peer_link, code), client)
            fin_sent_at = time.time()
            fin_tries += 1
        if report["fin_ret"]:
            break
        try:
            b, addr = s.recvfrom(65536)
        except socket.timeout:
            continue
        if len(b) < 4:
            continue
        t = b[2]
        if t == 5:
            report["new_link"] = {"len": len(b), "len_field": u16(b, 0), "mark": u32(b, 12),
                                  "window": u32(b, 20), "link": u16(b, 4)}
            client, peer_link, code = addr, u16(b, 4), u32(b, 16)
            s.sendto(struct.pack("!HBBHH8xI", 16, 6, 0, 77, peer_link, code), addr)
        elif t == 3 and client is not None:
            if u16(b, 4) != 77 or u16(b, 6) != len(b) - 16 or u32(b, 8) != u32(b, 12):
                report["bad"] += 1
                continue
            seq = u32(b, 8)
            if seq in drop:
                drop.discard(seq)
                continue
            if b[3] == 1:
                report["retrans_flags"].append(seq)
            if seq < need or seq in got:
                report["dups"] += 1
            else:
                got[seq] = b[16:]
            max_seq = max(max_seq, seq)
            while need in got:
                p = got.pop(need)
                if p != payload(need, len(p)):
                    report["bad"] += 1
                digest.update(p)
                need += 1
                report["frames"] += 1
            missing = [x for x in range(need + 1, max_seq + 1) if x not in got][:8]
            e = [max(max_seq, 0), need] + missing
            s.sendto(struct.pack("!HBBHIH", 12 + 4 * len(e), 4, 0, peer_link, code, len(e)) +
                     b"".join(struct.pack("!I", x) for x in e), client)
            if need >= a.frames and not upper_sent:
                s.sendto(struct.pack("!HBBHI", 10, 9, 0, peer_link, code) + b"upper-from-peer", client)
                upper_sent = True
        elif t == 0 and client is not None:
            report["hearts"] += 1
            s.sendto(struct.pack("!HBBHHI", 12, 1, 0, peer_link, 0, code), client)
        elif t == 7 and client is not None:
            report["fin_from_client"] = True
            s.sendto(struct.pack("!HBBH6xI", 16, 8, 0, peer_link, code), client)
        elif t == 8 and client is not None:
            report["fin_ret"] = u32(b, 12) == code
    report["digest"] = digest.hexdigest()
    print(json.dumps(report), flush=True)


if a.mode == "client":
    run_client()
else:
    run_server()
sys.exit(0)
