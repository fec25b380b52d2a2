# Reference RTSP server for bench/rtsp_clients.sh: GStreamer's RTSP server
# library serving one shared H.264 track on 127.0.0.1:PORT; on SIGUSR1 it
# pushes PACKETS H.264 slices at RATE per second through its RTP payloader,
# one RTP packet of SIZE bytes each (as bench_rtsp_server sends), then prints
# "sent N".
# Usage: python3 gst_rtsp_server.py PORT PACKETS RATE SIZE
import base64, signal, sys
import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer

Gst.init(None)
port, packets, rate, size = (int(a) for a in sys.argv[1:5])
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch("( appsrc name=src is-live=true do-timestamp=true format=time"
                   " caps=video/x-h264,stream-format=byte-stream,alignment=nal"
                   " ! rtph264pay name=pay0 pt=96 mtu=%d aggregate-mode=none seqnum-offset=0 config-interval=0 )"
                   % (size + 100))
factory.set_shared(True)
sources = []
params = b"".join(b"\x00\x00\x00\x01" + base64.b64decode(p) for p in ("Z0IAHpWoFAFuQA==", "aM48gA=="))

def configure(factory, media):
    # SPS and PPS before any client, so the payloader knows its caps for DESCRIBE.
    sources.append(media.get_element().get_by_name("src"))
    sources[0].emit("push-buffer", Gst.Buffer.new_wrapped(params))

factory.connect("media-configure", configure)
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(str(port))
server.get_mount_points().add_factory("/live", factory)
server.attach(None)
nal = b"\x00\x00\x00\x01\x41" + b"\x55" * (size - 13)   # one non-IDR slice per packet
state = {"i": 0, "t0": 0}

def push():
    # Catches up to the packets due by now, so the rate holds whatever the tick.
    due = min(packets, (GLib.get_monotonic_time() - state["t0"]) * rate // 1000000 + 1)
    while state["i"] < due:
        i = state["i"]
        sources[0].emit("push-buffer", Gst.Buffer.new_wrapped(nal))
        state["i"] = i + 1
    if state["i"] < packets:
        return True
    print("sent %d" % packets, flush=True)
    return False

def go():
    state["t0"] = GLib.get_monotonic_time()
    GLib.timeout_add(max(1, 1000 // rate), push)
    return False

loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, go)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
print("ready", flush=True)
loop.run()
