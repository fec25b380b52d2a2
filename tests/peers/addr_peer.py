"""Canonical address texts as the system's own converters give them.

Reads one address text per argument and prints, per line, the text that
inet_ntop gives for inet_pton of it (IPv6 when it contains ':'), or ERR.
"""
import socket
import sys

for text in sys.argv[1:]:
    family = socket.AF_INET6 if ":" in text else socket.AF_INET
    try:
        print(socket.inet_ntop(family, socket.inet_pton(family, text)))
    except OSError:
        print("ERR")
