"""An HTTP/2 client (prior knowledge, python3-h2) that sends one malformed request between two good ones.

Usage: h2_malformed_client.py PORT CASE
Stream 1 is a good GET; stream 3 is the case; stream 5 a good GET once stream 3 is answered or reset.
Prints what the server answered, in order of arrival:
  s1=STATUS  s5=STATUS  the good requests' replies
  s3=STATUS:BODY        the case's reply when it was served
  rst=STREAM:CODE       an RST_STREAM from the server
  goaway=CODE           the server's GOAWAY error code
  closed                the server closed the connection
Gives up after 8 s.
"""
import socket
import sys
import time

import h2.config
import h2.connection
import h2.events

BASE = [(":method", "GET"), (":scheme", "http"), (":path", "/"), (":authority", "localhost")]
POST = [(":method", "POST"), (":scheme", "http"), (":path", "/up"), (":authority", "localhost")]


def without(name):
    return [f for f in BASE if f[0] != name]


# Each case: the header list of stream 3, DATA to send after it (None: END_STREAM on HEADERS), trailers.
CASES = {
    "no_path": (without(":path"), None, None),
    "no_method": (without(":method"), None, None),
    "no_scheme": (without(":scheme"), None, None),
    "empty_path": ([(":method", "GET"), (":scheme", "http"), (":path", ""), (":authority", "localhost")], None, None),
    "two_paths": (BASE + [(":path", "/again")], None, None),
    "upper_case_name": (BASE + [("X-Upper", "1")], None, None),
    "connection_field": (BASE + [("connection", "keep-alive")], None, None),
    "transfer_encoding": (BASE + [("transfer-encoding", "chunked")], None, None),
    "te_gzip": (BASE + [("te", "gzip")], None, None),
    "te_trailers": (BASE + [("te", "trailers")], None, None),
    "unknown_pseudo": (BASE + [(":protocol", "websocket")], None, None),
    "pseudo_after_regular": ([(":method", "GET"), (":scheme", "http"), ("user-agent", "x"), (":path", "/"),
                              (":authority", "localhost")], None, None),
    "value_with_newline": (BASE + [("x-a", "1\nx-b: 2")], None, None),
    "length_above_data": (POST + [("content-length", "10")], b"abc", None),
    "length_below_data": (POST + [("content-length", "2")], b"abc", None),
    "length_without_data": (POST + [("content-length", "5")], None, None),
    "length_matches": (POST + [("content-length", "3")], b"abc", None),
    "length_two_values": (POST + [("content-length", "3"), ("content-length", "4")], b"abc", None),
    "length_before_trailers": (POST + [("content-length", "10")], b"abc", [("x-t", "1")]),
    "pseudo_in_trailers": (POST, b"abc", [(":path", "/x")]),
    "trailers_ok": (POST, b"abc", [("x-checksum", "1")]),
}

# :method GET, :scheme http, :path /, :authority localhost from the static table (no dynamic table use).
RAW_REQUEST = bytes([0x82, 0x86, 0x84, 0x01, 9]) + b"localhost"


def raw_headers(stream, block=RAW_REQUEST):
    n = len(block)
    return bytes([n >> 16 & 255, n >> 8 & 255, n & 255, 1, 0x5]) + stream.to_bytes(4, "big") + block


def main():
    port, case = int(sys.argv[1]), sys.argv[2]
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.settimeout(0.2)
    config = h2.config.H2Configuration(client_side=True, header_encoding="utf-8", validate_outbound_headers=False,
                                       normalize_outbound_headers=False, validate_inbound_headers=False)
    conn = h2.connection.H2Connection(config=config)
    conn.initiate_connection()
    conn.send_headers(1, BASE, end_stream=True)
    s.sendall(conn.data_to_send())
    events, bodies, status = [], {}, {}
    stage = 0   # 0: waiting for stream 1; 1: case sent; 2: stream 5 sent
    deadline = time.time() + 8
    done = False

    def next_stage():
        nonlocal stage
        stage += 1
        if stage == 1:
            if case == "lower_stream":
                # Stream 5 is opened and answered first; stream 3 comes after it.
                conn.send_headers(5, BASE, end_stream=True)
                s.sendall(conn.data_to_send())
                return
            headers, data, trailers = CASES[case]
            conn.send_headers(3, headers, end_stream=data is None)
            if data is not None:
                conn.send_data(3, data, end_stream=trailers is None)
            if trailers is not None:
                conn.send_headers(3, trailers, end_stream=True)
        elif stage == 2:
            if case == "lower_stream":
                s.sendall(raw_headers(3))
                return
            conn.send_headers(5, BASE, end_stream=True)
        s.sendall(conn.data_to_send())

    while time.time() < deadline and not done:
        try:
            chunk = s.recv(1 << 16)
        except socket.timeout:
            continue
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            events.append("closed")
            break
        for ev in conn.receive_data(chunk):
            if isinstance(ev, h2.events.ResponseReceived):
                status[ev.stream_id] = dict(ev.headers).get(":status", "?")
                bodies[ev.stream_id] = b""
            elif isinstance(ev, h2.events.DataReceived):
                bodies[ev.stream_id] = bodies.get(ev.stream_id, b"") + ev.data
                conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
            elif isinstance(ev, h2.events.StreamEnded):
                sid = ev.stream_id
                if sid == 3:
                    events.append("s3=%s:%s" % (status.get(sid), bodies.get(sid, b"").decode(errors="replace")))
                else:
                    events.append("s%d=%s" % (sid, status.get(sid)))
                if (sid == 1 and stage == 0) or (sid == 3 and stage == 1) or (sid == 5 and stage == 1 and case == "lower_stream"):
                    next_stage()
                elif sid == 5:
                    done = True
            elif isinstance(ev, h2.events.StreamReset):
                events.append("rst=%d:%d" % (ev.stream_id, ev.error_code))
                if ev.stream_id == 3 and stage == 1:
                    next_stage()
            elif isinstance(ev, h2.events.ConnectionTerminated):
                events.append("goaway=%d" % ev.error_code)
        pending = conn.data_to_send()
        if pending:
            s.sendall(pending)
    print(" ".join(events))


main()
