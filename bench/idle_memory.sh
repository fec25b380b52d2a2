#!/usr/bin/env bash
# Idle memory per held connection, on loopback: IDLE connections (default
# 10 000; for WebSocket WS_IDLE, default 4000, as its server's table holds
# 4096 sessions) are brought to their idle state and held, and each row gives
# the growth of resident size per held connection, (held - before) / connections,
# for the demo and for its anchor (nginx: master and workers together). Every
# round runs in a freshly started server, so memory freed by an earlier round
# does not hide a later one's growth. Rows:
#   HTTP/1.1   one GET / answered, then idle keep-alive; anchor: nginx
#   HTTP/2     h2c by prior knowledge: preface, SETTINGS, one GET / answered,
#              then idle; anchor: nginx (listen ... http2)
#   WebSocket  the demo's WebSocket listener after the opening handshake
#              (101), then idle; anchor: the echo bench's libwebsockets
#              server (bench/lws_echo_server, when built), and nginx's
#              HTTP/1.1 keep-alive row (nginx has no WebSocket endpoint)
# For the demo also its resident size 10 s after the clients closed, against
# its size before. Used by httpserver_wrk.sh; not run by CI.
#
# Usage: bench/idle_memory.sh [build-dir]
# Needs: nginx, curl, python3 (Debian packages of those names); a hard
# open-file limit of at least IDLE + 200.
set -euo pipefail
BUILD=${1:-build/release}
IDLE=${IDLE:-10000}
# The WebSocket server's session table holds 4096 sessions.
WS_IDLE=${WS_IDLE:-$(( IDLE < 4000 ? IDLE : 4000 ))}
HERE="$(cd "$(dirname "$0")" && pwd)"
DEMO="$BUILD/bin/lanyx-demo"
LWS="$BUILD/bench/lws_echo_server"
PY=${PYTHON:-/usr/bin/python3}
[ -x "$DEMO" ] || { echo "no $DEMO (build the lanyx-demo target first)"; exit 1; }
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || { echo "this bench needs nginx (Debian package)"; exit 1; }
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" -ge $(( IDLE + 200 )) ] || { echo "open-file limit $(ulimit -n) is below $(( IDLE + 200 ))"; exit 1; }

TMP=$(mktemp -d /tmp/lanyx_idle_XXXXXX)
chmod 755 "$TMP"
SERVER_PID=""
stop_server() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ -n "$SERVER_PID" ] && while kill -0 "$SERVER_PID" 2>/dev/null; do sleep 0.1; done
  SERVER_PID=""
}
trap 'stop_server; rm -rf "$TMP"' EXIT INT TERM
. "$HERE/bench_proc.sh"

start_demo() {  # sets SERVER_PID, P_HTTP, P_WS
  P_HTTP=$(free_port); P_WS=$(free_port)
  rm -rf "$TMP/demo-log"
  "$DEMO" --log-level 1 --log-dir "$TMP/demo-log" --http-port "$P_HTTP" --http-seconds 36000 --http2 \
    --ws-port "$P_WS" >"$TMP/demo.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 1 40); do curl -s -o /dev/null "http://127.0.0.1:$P_HTTP/" && return 0; sleep 0.25; done
  echo "demo did not answer: $(cat "$TMP/demo.out")"; exit 1
}

start_nginx() {  # sets SERVER_PID (the master), P_HTTP, P_H2
  P_HTTP=$(free_port); P_H2=$(free_port)
  { nginx_conf_head "$TMP"; cat <<CONF
http {
  access_log off;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$P_HTTP; location = / { return 200 "idle\n"; } }
  server { listen 127.0.0.1:$P_H2 http2; location = / { return 200 "idle\n"; } }
}
CONF
  } >"$TMP/nginx.conf"
  rm -f "$TMP/nginx.pid"
  "$NGINX" -c "$TMP/nginx.conf" -p "$TMP" 2>>"$TMP/nginx_error.log"
  for _ in $(seq 1 40); do [ -s "$TMP/nginx.pid" ] && break; sleep 0.1; done
  SERVER_PID=$(cat "$TMP/nginx.pid")
  for _ in $(seq 1 40); do curl -s -o /dev/null "http://127.0.0.1:$P_HTTP/" && return 0; sleep 0.25; done
  echo "nginx did not answer"; exit 1
}

start_lws() {  # sets SERVER_PID, P_WS
  P_WS=$(free_port)
  "$LWS" "$P_WS" >"$TMP/lws.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 1 40); do grep -q ready "$TMP/lws.out" 2>/dev/null && return 0; sleep 0.1; done
  echo "lws_echo_server did not start: $(cat "$TMP/lws.out")"; exit 1
}

# One round against the running server: prints "before held after10" in kB.
round() {  # port mode connections
  sleep 1
  local r0 rh r10 job
  r0=$(rss_kb "$SERVER_PID")
  "$PY" "$HERE/http_idle_clients.py" "$1" "$3" 4 "$2" >"$TMP/idle.out" 2>&1 &
  job=$!
  for _ in $(seq 1 900); do
    grep -q "^held\|bad reply" "$TMP/idle.out" 2>/dev/null && break
    kill -0 "$job" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "^held $3" "$TMP/idle.out" || { echo "$2 idle clients on port $1 failed: $(cat "$TMP/idle.out")" >&2; exit 1; }
  rh=$(rss_kb "$SERVER_PID")
  wait "$job"
  sleep 10
  r10=$(rss_kb "$SERVER_PID")
  echo "$r0 $rh $r10"
}

per_conn() { awk -v a="$1" -v b="$2" -v c="$3" 'BEGIN { printf "%.2f", (b - a) / c }'; }

declare -A GROWTH
for row in h1 h2c ws; do
  start_demo
  port=$P_HTTP; n=$IDLE
  [ "$row" = ws ] && { port=$P_WS; n=$WS_IDLE; }
  out=$(round "$port" "$row" "$n") || exit 1
  read -r b h a <<<"$out"
  stop_server
  GROWTH[demo_$row]=$(per_conn "$b" "$h" "$n")
  echo "demo  $row: $n connections: rss $b -> held $h -> 10 s after close $a kB: ${GROWTH[demo_$row]} kB per held connection, after/before $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
done
for row in h1 h2c; do
  start_nginx
  port=$P_HTTP; [ "$row" = h2c ] && port=$P_H2
  out=$(round "$port" "$row" "$IDLE") || exit 1
  read -r b h a <<<"$out"
  stop_server
  GROWTH[nginx_$row]=$(per_conn "$b" "$h" "$IDLE")
  echo "nginx $row: $IDLE connections: rss $b -> held $h kB: ${GROWTH[nginx_$row]} kB per held connection"
done
GROWTH[lws_ws]="-"
if [ -x "$LWS" ]; then
  start_lws
  out=$(round "$P_WS" ws "$WS_IDLE") || exit 1
  read -r b h a <<<"$out"
  stop_server
  GROWTH[lws_ws]=$(per_conn "$b" "$h" "$WS_IDLE")
  echo "lws   ws: $WS_IDLE connections: rss $b -> held $h kB: ${GROWTH[lws_ws]} kB per held connection"
fi
echo "$IDLE idle connections ($WS_IDLE for WebSocket), growth per held connection (kB; target demo <= 2):"
printf "  HTTP/1.1   demo %6s  nginx %6s\n" "${GROWTH[demo_h1]}" "${GROWTH[nginx_h1]}"
printf "  HTTP/2     demo %6s  nginx %6s\n" "${GROWTH[demo_h2c]}" "${GROWTH[nginx_h2c]}"
printf "  WebSocket  demo %6s  libwebsockets %6s  nginx %6s (its HTTP/1.1 keep-alive)\n" "${GROWTH[demo_ws]}" "${GROWTH[lws_ws]}" "${GROWTH[nginx_h1]}"
