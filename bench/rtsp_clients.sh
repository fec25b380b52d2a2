#!/bin/sh
# RTSP server under 100 RTP/UDP clients of one stream: our server
# (bench_rtsp_server) and GStreamer's RTSP server library (gst_rtsp_server.py)
# each serve the same H.264 packets (same size, same rate, same count) to the
# same Python clients (rtsp_clients.py: OPTIONS, DESCRIBE, SETUP over UDP,
# PLAY, then every RTP packet counted), RUNS times, in the same run. Any
# non-200 reply, lost or wrong packet fails the run. Prints the processor time
# (utime+stime) of each server while streaming, per client and per packet,
# its resident size, and ours against the reference; the order of the two
# servers alternates between runs, and the last lines give min/median/max of
# the ratio. Errors are printed as they happen. Not run by CI.
# Usage: bench/rtsp_clients.sh [build-dir] [runs] [clients] [seconds] [packets/s] [bytes]
# Needs Debian's gstreamer1.0-rtsp, gir1.2-gst-rtsp-server-1.0, python3-gi and
# gstreamer1.0-plugins-good (rtph264pay), installed on demand as root.
set -eu
BUILD=${1:-build/rel}
RUNS=${2:-3}
CLIENTS=${3:-100}
SECONDS_=${4:-10}
RATE=${5:-100}
SIZE=${6:-1200}
PACKETS=$((SECONDS_ * RATE))
PY=/usr/bin/python3
HERE=$(cd "$(dirname "$0")" && pwd)
SERVER="$BUILD/bench/bench_rtsp_server"
[ -x "$SERVER" ] || { echo "no $SERVER (build the bench_rtsp_server target first)"; exit 1; }
"$PY" -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null ||
  apt-get install -y gstreamer1.0-rtsp gir1.2-gst-rtsp-server-1.0 python3-gi gstreamer1.0-plugins-good >/dev/null
TMP=$(mktemp -d /tmp/lanyx_rtsp_XXXXXX)
PID=
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null || true; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM
free_port() { "$PY" -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }

# One server under the clients: NAME, then its command line (port appended by
# us). Runs in this shell, so that a failure's text reaches the terminal before
# the exit; the clients' summary line is left in $TMP/NAME.out.
serve() {
  name=$1; shift
  port=$(free_port)
  "$@" "$port" "$PACKETS" "$RATE" "$SIZE" >"$TMP/$name.log" 2>&1 </dev/null &
  PID=$!
  i=0
  until grep -q '^ready' "$TMP/$name.log"; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "$name did not start:" >&2; cat "$TMP/$name.log" >&2; exit 1; }
    sleep 0.1
  done
  "$PY" "$HERE/rtsp_clients.py" "$name" "$port" "$PID" "$CLIENTS" "$PACKETS" "$RATE" "$SIZE" >"$TMP/$name.out" ||
    { cat "$TMP/$name.out" "$TMP/$name.log" >&2; exit 1; }
  i=0
  until grep -q '^sent' "$TMP/$name.log"; do
    i=$((i + 1)); [ $i -lt 50 ] || { echo "$name did not finish sending" >&2; exit 1; }
    sleep 0.1
  done
  if grep '^sent' "$TMP/$name.log" | grep -qv ' 0 failed\|^sent [0-9]*$'; then
    echo "$name: sends failed: $(grep '^sent' "$TMP/$name.log")" >&2; exit 1
  fi
  kill "$PID"; wait "$PID" || true; PID=
}

echo "$CLIENTS clients, $PACKETS packets of $SIZE bytes at $RATE/s each, $RUNS runs"
: >"$TMP/ratios"
for run in $(seq 1 "$RUNS"); do
  if [ $((run % 2)) -eq 1 ]; then
    serve ours "$SERVER"; serve gstreamer "$PY" "$HERE/gst_rtsp_server.py"; order="ours first"
  else
    serve gstreamer "$PY" "$HERE/gst_rtsp_server.py"; serve ours "$SERVER"; order="gstreamer first"
  fi
  ours=$(cat "$TMP/ours.out")
  ref=$(cat "$TMP/gstreamer.out")
  echo "run $run ($order): $ours"
  echo "run $run ($order): $ref"
  a=$(echo "$ours" | sed 's/.*stream_cpu_s=\([0-9.]*\).*/\1/')
  b=$(echo "$ref" | sed 's/.*stream_cpu_s=\([0-9.]*\).*/\1/')
  echo "$a $b" | awk -v r="$run" '{ if ($2 > 0) printf "run %s: processor time per client, ours / gstreamer = %.2fx\n", r, $1 / $2;
                                   else printf "run %s: reference used no measurable processor time\n", r }'
  echo "$a $b" | awk '$2 > 0 { print $1 / $2 }' >>"$TMP/ratios"
done
sort -g "$TMP/ratios" | awk '{ v[NR] = $1 } END { if (NR > 0) printf "processor time per client, ours / gstreamer, min / median / max: %.2f / %.2f / %.2f\n", v[1], v[int((NR + 1) / 2)], v[NR] }'
