#!/usr/bin/env bash
# HTTP/2 server under load: h2load (64 connections x 10 streams) against the
# demo's listeners (--http2) and two anchors serving the same bytes from a
# folder, nginx (http2, worker_processes auto) and h2o (one thread per
# processor): h2c (prior knowledge) and h2 over TLS (ALPN), a small page and a
# 1 MiB body. All on loopback with access logs off. Not run by CI.
#
# Usage: bench/httpserver_h2load.sh [build-dir] [runs]
# Needs: h2load (nghttp2-client), nginx, h2o, curl, openssl, python3.
#
# Before timing, curl fetches / and /big from every server over both
# transports: status 200, HTTP/2 and the demo's exact bytes, or the run stops.
# Every h2load run must report all requests succeeded with status 2xx and the
# expected body bytes in its data count. Per case and server it prints
# requests per second, p99 latency (from h2load's per-request log), processor
# seconds per 100 000 requests (utime + stime of every server process), the
# demo's peak resident size, then the ratios to nginx and h2o.
set -euo pipefail
BUILD=${1:-build/release}
RUNS=${2:-3}
# Requests per run: enough for about a second or more per server, so that the first 640 streams'
# start (connections, first buffers) weighs little beside the steady state, the same for every server.
SMALL_N=${SMALL_N:-1000000}
BIG_N=${BIG_N:-30000}
NPROC=$(nproc)
H2LOAD_THREADS=${H2LOAD_THREADS:-$(( NPROC / 2 > 4 ? NPROC / 2 : 4 ))}
DEMO="$BUILD/bin/lanyx-demo"
PY=${PYTHON:-/usr/bin/python3}
[ -x "$DEMO" ] || { echo "no $DEMO (build the lanyx-demo target first)"; exit 1; }
missing=""
for tool in h2load nginx h2o curl openssl; do
  command -v $tool >/dev/null 2>&1 || [ -x /usr/sbin/$tool ] || missing="$missing $tool"
done
[ -x "$PY" ] || missing="$missing python3"
[ -z "$missing" ] || { echo "this bench needs:$missing (Debian packages nghttp2-client, nginx, h2o, curl, openssl, python3)"; exit 1; }
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
H2O=$(command -v h2o || echo /usr/sbin/h2o)
ulimit -n 65536 2>/dev/null || true

TMP=$(mktemp -d /tmp/lanyx_h2load_XXXXXX)
chmod 755 "$TMP"
DEMO_PID=""; NGINX_PID=""; H2O_PID=""
cleanup() {
  for p in $DEMO_PID $H2O_PID; do kill "$p" 2>/dev/null || true; done
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  sleep 0.5
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM
. "$(dirname "$0")/bench_proc.sh"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$TMP/key.pem" -out "$TMP/cert.pem" -days 1 -subj /CN=localhost 2>/dev/null
chmod 644 "$TMP/key.pem" "$TMP/cert.pem"
P_DEMO=$(free_port); P_DEMO_TLS=$(free_port); P_NGINX=$(free_port); P_NGINX_TLS=$(free_port)
P_H2O=$(free_port); P_H2O_TLS=$(free_port)

"$DEMO" --log-level 1 --log-dir "$TMP/demo-log" --http-port "$P_DEMO" --http-seconds 36000 --https-port "$P_DEMO_TLS" \
  --https-cert "$TMP/cert.pem" --https-key "$TMP/key.pem" --http2 >"$TMP/demo.out" 2>&1 &
DEMO_PID=$!
mkdir -p "$TMP/www"
for _ in $(seq 1 40); do curl -s --http2-prior-knowledge -o "$TMP/www/index.html" "http://127.0.0.1:$P_DEMO/" && break; sleep 0.25; done
curl -s --http2-prior-knowledge -o "$TMP/www/big" "http://127.0.0.1:$P_DEMO/big"
chmod 755 "$TMP/www" && chmod 644 "$TMP/www/"*

H2O_USER=""
[ "$(id -u)" = 0 ] && H2O_USER="user: nobody"
{ nginx_conf_head "$TMP"; cat <<CONF
http {
  access_log off;
  default_type text/html;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$P_NGINX http2; root $TMP/www; index index.html; }
  server {
    listen 127.0.0.1:$P_NGINX_TLS ssl http2;
    ssl_certificate $TMP/cert.pem; ssl_certificate_key $TMP/key.pem;
    root $TMP/www; index index.html;
  }
}
CONF
} >"$TMP/nginx.conf"
"$NGINX" -c "$TMP/nginx.conf" -p "$TMP" 2>"$TMP/nginx.start" || { cat "$TMP/nginx.start"; exit 1; }
for _ in $(seq 1 40); do [ -s "$TMP/nginx.pid" ] && break; sleep 0.1; done
NGINX_PID=$(cat "$TMP/nginx.pid")

cat >"$TMP/h2o.conf" <<CONF
num-threads: $NPROC
error-log: $TMP/h2o_error.log
$H2O_USER
http2-max-concurrent-requests-per-connection: 100
hosts:
  default:
    listen:
      host: 127.0.0.1
      port: $P_H2O
    listen:
      host: 127.0.0.1
      port: $P_H2O_TLS
      ssl:
        certificate-file: $TMP/cert.pem
        key-file: $TMP/key.pem
    paths:
      /:
        file.dir: $TMP/www
CONF
"$H2O" -c "$TMP/h2o.conf" >"$TMP/h2o.out" 2>&1 &
H2O_PID=$!

url_of() {  # server transport path
  local port
  case "$1:$2" in
    demo:h2c) port=$P_DEMO ;; demo:tls) port=$P_DEMO_TLS ;;
    nginx:h2c) port=$P_NGINX ;; nginx:tls) port=$P_NGINX_TLS ;;
    h2o:h2c) port=$P_H2O ;; h2o:tls) port=$P_H2O_TLS ;;
  esac
  if [ "$2" = tls ]; then echo "https://127.0.0.1:$port$3"; else echo "http://127.0.0.1:$port$3"; fi
}

# Same bytes, over HTTP/2, from every server before any timing.
for srv in demo nginx h2o; do
  for tr in h2c tls; do
    for path in / /big; do
      want="$TMP/www/index.html"; [ "$path" = /big ] && want="$TMP/www/big"
      got=""
      for _ in $(seq 1 40); do
        if [ "$tr" = tls ]; then opt="-k --http2"; else opt="--http2-prior-knowledge"; fi
        got=$(curl -s $opt -o "$TMP/check" -w '%{http_code} %{http_version} %{size_download}' "$(url_of $srv $tr $path)" || true)
        [ "$got" = "200 2 $(stat -c %s "$want")" ] && break
        sleep 0.25
      done
      [ "$got" = "200 2 $(stat -c %s "$want")" ] || { echo "$srv $tr $path: curl got '$got'"; exit 1; }
      cmp -s "$TMP/check" "$want" || { echo "$srv $tr $path: body differs from the demo's"; exit 1; }
    done
  done
done
echo "checked: demo, nginx and h2o answer / ($(stat -c %s "$TMP/www/index.html") bytes) and /big ($(stat -c %s "$TMP/www/big") bytes) over h2c and h2/TLS with status 200 and the same bytes"

# One h2load run: prints "rps p99ms cpu_s_per_100k"; fails on any error or short data.
measure() {  # name pid url n bodybytes
  local c0 c1 out rps p99 data
  rm -f "$TMP/h2load.log"
  c0=$(cpu_ticks "$2")
  out=$(h2load -t "$H2LOAD_THREADS" -c 64 -m 10 -n "$4" --log-file="$TMP/h2load.log" "$3" 2>&1)
  c1=$(cpu_ticks "$2")
  echo "$out" | grep -q "$4 succeeded, 0 failed, 0 errored" || { echo "$1 $3: h2load reported failures:" >&2; echo "$out" >&2; return 1; }
  echo "$out" | grep -q "status codes: $4 2xx" || { echo "$1 $3: not all 2xx:" >&2; echo "$out" >&2; return 1; }
  data=$(echo "$out" | awk '/^traffic:/ { for (i = 1; i <= NF; i++) if ($i ~ /^\(/ && $(i+1) == "data") { gsub(/[()]/, "", $i); print $i } }')
  [ "$data" = "$(( $4 * $5 ))" ] || { echo "$1 $3: data $data bytes, want $(( $4 * $5 ))" >&2; return 1; }
  rps=$(echo "$out" | awk '/^finished in/ { gsub(/,/, "", $4); print $4 }')
  p99=$(sort -n -k3 "$TMP/h2load.log" | awk '{ a[NR] = $3 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.2f", a[i] / 1000 }')
  echo "$rps $p99 $(awk -v d=$(( c1 - c0 )) -v t="$TICK" -v r="$4" 'BEGIN { printf "%.2f", d / t / r * 100000 }')"
}

echo "machine: $NPROC processors; h2load $H2LOAD_THREADS threads, 64 connections x 10 streams; nginx worker_processes auto, h2o $NPROC threads"
SMALL=$(stat -c %s "$TMP/www/index.html"); BIG=$(stat -c %s "$TMP/www/big")
for tr in h2c tls; do
  for path in / /big; do
    n=$SMALL_N; bytes=$SMALL; [ "$path" = /big ] && { n=$BIG_N; bytes=$BIG; }
    for i in $(seq 1 "$RUNS"); do
      echo 5 >/proc/"$DEMO_PID"/clear_refs 2>/dev/null || true
      # The servers' order rotates from run to run.
      order="demo nginx h2o"; [ $(( i % 3 )) -eq 2 ] && order="nginx h2o demo"; [ $(( i % 3 )) -eq 0 ] && order="h2o demo nginx"
      for srv in $order; do
        case $srv in
          demo) read -r D_RPS D_P99 D_CPU <<<"$(measure demo "$DEMO_PID" "$(url_of demo $tr $path)" $n $bytes)"
                peak=$(awk '/^VmHWM/ {print $2}' /proc/"$DEMO_PID"/status) ;;
          nginx) read -r N_RPS N_P99 N_CPU <<<"$(measure nginx "$NGINX_PID" "$(url_of nginx $tr $path)" $n $bytes)" ;;
          h2o) read -r H_RPS H_P99 H_CPU <<<"$(measure h2o "$H2O_PID" "$(url_of h2o $tr $path)" $n $bytes)" ;;
        esac
      done
      label="$tr $path run $i"
      printf "%-16s order: %s\n" "$label" "$order"
      printf "%-16s demo : %10s req/s  p99 %8s ms  cpu %6s s/100k  peak rss %d kB\n" "$label" "$D_RPS" "$D_P99" "$D_CPU" "$peak"
      printf "%-16s nginx: %10s req/s  p99 %8s ms  cpu %6s s/100k  rss %d kB\n" "$label" "$N_RPS" "$N_P99" "$N_CPU" "$(rss_kb "$NGINX_PID")"
      printf "%-16s h2o  : %10s req/s  p99 %8s ms  cpu %6s s/100k  rss %d kB\n" "$label" "$H_RPS" "$H_P99" "$H_CPU" "$(rss_kb "$H2O_PID")"
      awk -v l="$label" -v d="$D_RPS" -v n="$N_RPS" -v h="$H_RPS" -v dc="$D_CPU" -v nc="$N_CPU" -v hc="$H_CPU" 'BEGIN {
        printf "%-16s ratios: demo/nginx %.2f, demo/h2o %.2f; cpu demo/nginx %.2f, demo/h2o %.2f\n", l, d / n, d / h, dc / nc, dc / hc }'
      echo "$D_RPS $N_RPS $H_RPS $D_CPU $H_CPU" >>"$TMP/runs_${tr}_${path//\//_}"
    done
    awk -v l="$tr $path" '{ r[NR] = $1 / $3; n = NR } END {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
      printf "%-16s demo/h2o over %d runs (min / median / max): %.2f / %.2f / %.2f (target median >= 1.1)\n", l, n, r[1], r[int((n + 1) / 2)], r[n] }' "$TMP/runs_${tr}_${path//\//_}"
  done
done
