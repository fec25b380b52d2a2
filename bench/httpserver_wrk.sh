#!/bin/sh
# HTTP server throughput: wrk with 64 keep-alive connections against the demo's
# listener and against nginx serving the same bytes, both on loopback.
# Not run by CI. Usage: bench/httpserver_wrk.sh [build-dir] [seconds] [runs]
# Installs wrk and nginx on demand (needs apt-get and root).
# Both servers get the same number of worker threads: the library's completion
# workers (2 per processor + 2, fixed by the library) and as many nginx worker
# processes (WORKERS overrides the nginx side only). Both log errors only (the
# demo at level 1, nginx without access log).
# wrk runs with half as many threads as there are processors (at least 4;
# WRK_THREADS overrides): fewer make the client the limit on loopback, and the
# figures then measure wrk. Each run prints how busy wrk's threads were.
set -eu
BUILD=${1:-build/release}
SECS=${2:-10}
RUNS=${3:-1}
LIB_WORKERS=$(( $(nproc) * 2 + 2 ))
WORKERS=${WORKERS:-$LIB_WORKERS}
WRK_THREADS=${WRK_THREADS:-$(( $(nproc) / 2 > 4 ? $(nproc) / 2 : 4 ))}
CONNS=64
DEMO="$BUILD/bin/lanyx-demo"
[ -x "$DEMO" ] || { echo "no $DEMO (build the lanyx-demo target first)"; exit 1; }
for tool in wrk nginx; do
  command -v $tool >/dev/null 2>&1 || [ -x /usr/sbin/$tool ] || apt-get install -y $tool >/dev/null
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
TMP=$(mktemp -d /tmp/lanyx_wrk_XXXXXX)
free_port() { "${PYTHON:-/usr/bin/python3}" -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
P1=$(free_port); P2=$(free_port)
"$DEMO" --log-level 1 --log-dir "$TMP/demo-log" --http-port "$P1" --http-seconds $((SECS * 2 * RUNS + 30)) >"$TMP/demo.log" 2>&1 &
DEMO_PID=$!
cleanup() { kill "$DEMO_PID" 2>/dev/null || true; [ -f "$TMP/nginx.pid" ] && kill "$(cat "$TMP/nginx.pid")" 2>/dev/null || true; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM
for i in 1 2 3 4 5 6 7 8 9 10; do curl -s -o "$TMP/index.html" "http://127.0.0.1:$P1/" && break; sleep 0.5; done
mkdir -p "$TMP/www" && cp "$TMP/index.html" "$TMP/www/index.html"
cat >"$TMP/nginx.conf" <<CONF
worker_processes $WORKERS;
pid $TMP/nginx.pid;
error_log $TMP/nginx_error.log;
events { worker_connections 1024; }
http {
  access_log off;
  default_type text/html;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$P2; root $TMP/www; index index.html; }
}
CONF
"$NGINX" -c "$TMP/nginx.conf" -p "$TMP"
sleep 0.5
TIME=$(command -v /usr/bin/time || true)
run() {
  if [ -n "$TIME" ]; then
    "$TIME" -f "WRK_CPU %U %S" wrk -t"$WRK_THREADS" -c$CONNS -d"${SECS}s" --latency "$1" 2>&1
  else
    wrk -t"$WRK_THREADS" -c$CONNS -d"${SECS}s" --latency "$1" 2>&1
  fi
}
busy() { echo "$1" | awk -v t="$WRK_THREADS" -v s="$SECS" '/^WRK_CPU/ {printf ", wrk threads %.0f%% busy", ($2 + $3) * 100 / (t * s)}'; }
rps() { echo "$1" | awk '/Requests\/sec/ {print $2}'; }
p99() { echo "$1" | awk '$1=="99%" {print $2}'; }
echo "worker threads: lanyx-demo $LIB_WORKERS completion workers, nginx $WORKERS workers; wrk $WRK_THREADS threads, $CONNS connections, ${SECS} s"
i=1
while [ "$i" -le "$RUNS" ]; do
  OUT1=$(run "http://127.0.0.1:$P1/"); OUT2=$(run "http://127.0.0.1:$P2/")
  R1=$(rps "$OUT1"); R2=$(rps "$OUT2")
  echo "run $i lanyx-demo: ${R1} req/s, p99 $(p99 "$OUT1")$(busy "$OUT1")"
  echo "run $i nginx ($WORKERS workers): ${R2} req/s, p99 $(p99 "$OUT2")$(busy "$OUT2")"
  awk -v a="$R1" -v b="$R2" 'BEGIN { if (b > 0) printf "run '"$i"' ratio lanyx/nginx: %.2f\n", a / b }'
  i=$((i + 1))
done
