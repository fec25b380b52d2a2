#!/usr/bin/env python3
"""Loopback FTP server for the FTP upload tests (pyftpdlib).

Serves ROOT to user ftpuser / ftppass with write rights, answers
"OPTS UTF8 ON/OFF" with 200, prints its port first and stops after --life s."""
import argparse
import logging
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

ap = argparse.ArgumentParser()
ap.add_argument("root")
ap.add_argument("--life", type=float, default=120)
args = ap.parse_args()
logging.basicConfig(level=logging.CRITICAL)


class Handler(FTPHandler):
    def ftp_OPTS(self, line):
        if line.upper() in ("UTF8 ON", "UTF8 OFF", "UTF8"):
            self.respond("200 Always in UTF8 mode.")
        else:
            super().ftp_OPTS(line)


Handler.proto_cmds = dict(FTPHandler.proto_cmds)
auth = DummyAuthorizer()
auth.add_user("ftpuser", "ftppass", args.root, perm="elradfmwMT")
Handler.authorizer = auth
Handler.passive_ports = None
server = FTPServer(("127.0.0.1", 0), Handler)
server.max_cons = 64
print(server.socket.getsockname()[1], flush=True)
threading.Timer(args.life, server.close_all).start()
server.serve_forever(timeout=0.2, handle_exit=True)
