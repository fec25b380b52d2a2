#!/usr/bin/env python3
"""Loopback SMTP server for the SMTP client tests (aiosmtpd).

Prints its port on the first line, writes every accepted message to
OUT/mail-N.eml with OUT/mail-N.json (envelope, login, TLS), appends the
commands that matter to OUT/events, and stops by itself after --life seconds.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER, PASSWORD = "mailuser", "s3cret pass"

ap = argparse.ArgumentParser()
ap.add_argument("--out", required=True)
ap.add_argument("--mode", choices=["plain", "starttls", "tls"], default="plain")
ap.add_argument("--cert")
ap.add_argument("--key")
ap.add_argument("--mechs", default="LOGIN,PLAIN", help="AUTH mechanisms offered; '' for none")
ap.add_argument("--size", type=int, default=33554432)
ap.add_argument("--refuse-rcpt", default="")
ap.add_argument("--no-8bitmime", action="store_true", help="EHLO without 8BITMIME")
ap.add_argument("--port", type=int, default=0)
ap.add_argument("--life", type=float, default=120)
args = ap.parse_args()

mechs = [m for m in args.mechs.split(",") if m]
count = [0]


def event(text):
    with open(os.path.join(args.out, "events"), "a") as f:
        f.write(text + "\n")


class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        event("EHLO tls=%d" % (1 if server._tls_protocol or args.mode == "tls" else 0))
        session.host_name = hostname
        if args.no_8bitmime:
            responses = [r for r in responses if "8BITMIME" not in r]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        event("MAIL " + address + "".join(" " + o for o in mail_options))
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        event("RCPT " + address)
        if address == args.refuse_rcpt:
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        n = count[0]
        count[0] += 1
        base = os.path.join(args.out, "mail-%d" % n)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        login = getattr(session.auth_data, "login", None)
        login = login.decode() if isinstance(login, bytes) else login
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos, "login": login,
                       "tls": bool(server._tls_protocol) or args.mode == "tls"}, f)
        event("DATA %d" % n)
        return "250 Message accepted"

    async def auth_CRAM__MD5(self, server, argv):
        event("AUTH CRAM-MD5")
        challenge = b"<1896.697170952@peer.example>"
        resp = await server.challenge_auth(challenge)
        try:
            user, digest = resp.decode().split(" ", 1)
        except Exception:
            return AuthResult(success=False, handled=False)
        want = hmac.new(PASSWORD.encode(), challenge, hashlib.md5).hexdigest()
        ok = user == USER and hmac.compare_digest(digest, want)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user.encode(), b""))

    async def auth_DIGEST__MD5(self, server, argv):
        event("AUTH DIGEST-MD5")
        return AuthResult(success=False, handled=False)


def authenticator(server, session, envelope, mechanism, auth_data):
    event("AUTH " + mechanism)
    ok = auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode()
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


def main():
    ctx = None
    if args.mode != "plain":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
    exclude = [m for m in ("LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5") if m not in mechs]
    handler = Handler()

    def factory():
        kw = dict(data_size_limit=args.size, hostname="peer.example", authenticator=authenticator,
                  auth_require_tls=(args.mode == "starttls"), auth_exclude_mechanism=exclude)
        if args.mode == "starttls":
            kw["tls_context"] = ctx
        srv = SMTP(handler, **kw)
        if not mechs:
            srv._auth_methods = {}
        return srv

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", args.port, ssl=ctx if args.mode == "tls" else None))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.call_later(args.life, loop.stop)
    loop.run_forever()


main()
