#!/usr/bin/env python3
"""Prints what a received mail holds, one 'key=value' a line, for the SMTP client tests:
headers, the text part and, per attachment, its decoded file name, size and SHA-256."""
import email
import email.header
import email.policy
import hashlib
import sys

raw = open(sys.argv[1], "rb").read()
msg = email.message_from_bytes(raw, policy=email.policy.compat32)
for h in ("From", "To", "Cc", "Bcc", "Subject", "Disposition-Notification-To", "MIME-Version"):
    if msg[h] is not None:
        print("%s=%s" % (h, msg[h]))
# RFC 2047 decoding by the standard parser: dec-Subject, dec-From ...
for h in ("From", "To", "Cc", "Subject"):
    if msg[h] is not None:
        print("dec-%s=%s" % (h, str(email.header.make_header(email.header.decode_header(msg[h]))).replace("\n", " ")))
print("multipart=%d" % msg.is_multipart())
print("content-type=%s" % msg.get_content_type())
parts = msg.get_payload() if msg.is_multipart() else [msg]
for i, p in enumerate(parts):
    name = p.get_param("name")
    if name is None:
        body = p.get_payload(decode=True) or b""
        print("charset=%s" % p.get_content_charset())
        print("cte=%s" % p.get("Content-Transfer-Encoding", ""))
        print("body=%s" % body.hex())
        continue
    decoded = "".join(t.decode(c or "ascii") if isinstance(t, bytes) else t
                      for t, c in email.header.decode_header(name))
    fname = "".join(t.decode(c or "ascii") if isinstance(t, bytes) else t
                    for t, c in email.header.decode_header(p.get_param("filename", header="content-disposition")))
    data = p.get_payload(decode=True) or b""
    print("attach=%s|%s|%d|%s" % (decoded, fname, len(data), hashlib.sha256(data).hexdigest()))
    print("rawname=%s" % name)
