#!/usr/bin/env python3
"""UDP relay on loopback that drops, duplicates and reorders datagrams.

Prints its port, forwards each client's datagrams to the target through a
socket of its own per client, and ends on a "RELAYQUIT" datagram, after
--max-seconds, or after 20 s without traffic; prints its counts as JSON.
"""
import argparse
import json
import random
import select
import socket
import sys
import time

ap = argparse.ArgumentParser()
ap.add_argument("--target-port", type=int, required=True)
ap.add_argument("--loss", type=float, default=0.0)
ap.add_argument("--dup", type=float, default=0.0)
ap.add_argument("--reorder", type=float, default=0.0)
ap.add_argument("--seed", type=int, default=1)
ap.add_argument("--max-seconds", type=float, default=120.0)
ap.add_argument("--tcp", action="store_true", help="forward one TCP connection instead (no loss)")
a = ap.parse_args()

if a.tcp:
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    print(lst.getsockname()[1], flush=True)
    lst.settimeout(a.max_seconds)
    c, _ = lst.accept()
    u = socket.create_connection(("127.0.0.1", a.target_port))
    peer = {c: u, u: c}
    moved = 0
    open_ = {c, u}
    while open_:
        ready, _, _ = select.select(list(open_), [], [], a.max_seconds)
        if not ready:
            break
        for s in ready:
            data = s.recv(1 << 16)
            if not data:
                open_.discard(s)
                peer[s].shutdown(socket.SHUT_WR)
                continue
            peer[s].sendall(data)
            moved += len(data)
    print(json.dumps({"tcp_bytes": moved}), flush=True)
    sys.exit(0)

rnd = random.Random(a.seed)
target = ("127.0.0.1", a.target_port)
front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
front.bind(("127.0.0.1", 0))
front.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
print(front.getsockname()[1], flush=True)

up_of = {}       # client address -> upstream socket
client_of = {}   # upstream socket -> client address
held = []        # (release time, socket, data, address)
counts = {"in": 0, "sent": 0, "dropped": 0, "duplicated": 0, "reordered": 0}
start = last = time.monotonic()


def forward(sock, data, addr):
    counts["in"] += 1
    if rnd.random() < a.loss:
        counts["dropped"] += 1
        return
    copies = 2 if rnd.random() < a.dup else 1
    if copies == 2:
        counts["duplicated"] += 1
    for _ in range(copies):
        if rnd.random() < a.reorder:
            counts["reordered"] += 1
            held.append((time.monotonic() + rnd.uniform(0.002, 0.02), sock, data, addr))
        else:
            sock.sendto(data, addr)
            counts["sent"] += 1


running = True
while running:
    now = time.monotonic()
    if now - start > a.max_seconds or now - last > 20:
        break
    socks = [front] + list(client_of.keys())
    wait = 0.005 if held else 0.2
    ready, _, _ = select.select(socks, [], [], wait)
    for s in ready:
        data, addr = s.recvfrom(65535)
        last = time.monotonic()
        if s is front:
            if data == b"RELAYQUIT":
                running = False
                break
            up = up_of.get(addr)
            if up is None:
                up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                up.bind(("127.0.0.1", 0))
                up.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
                up_of[addr] = up
                client_of[up] = addr
            forward(up, data, target)
        else:
            forward(front, data, client_of[s])
    now = time.monotonic()
    due = [h for h in held if h[0] <= now]
    held = [h for h in held if h[0] > now]
    for _, s, data, addr in due:
        s.sendto(data, addr)
        counts["sent"] += 1
print(json.dumps(counts), flush=True)
sys.exit(0)
