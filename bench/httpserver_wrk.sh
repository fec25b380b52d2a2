#!/usr/bin/env bash
# HTTP server under load: wrk against the demo's listener and against two
# anchors serving the same bytes: nginx (worker_processes auto) answering from
# memory with `return 200`, as the demo answers from memory, and h2o (one
# thread per processor) serving the same bytes from a file, all on loopback
# with access logs off. Not run by CI.
#
# Usage: bench/httpserver_wrk.sh [build-dir] [seconds] [runs]
# Needs: wrk, nginx, h2o, curl, python3 (Debian packages of those names); run
# as root or with a hard open-file limit of at least 12000.
#
# Before timing, curl fetches / from each server: status 200, the same body
# byte for byte and the same Content-Type, or the run stops; the size of each
# server's reply head is printed beside it. Within a run the servers' order
# rotates. Each wrk run fails the script on any non-2xx/3xx
# reply or socket error. For 64 and 1000 connections it prints, per server:
# requests per second, p99 latency, processor seconds per 100 000 requests
# (utime + stime from /proc/PID/stat of every server process), and for the
# demo its resident size before, at peak and 10 s after the run; then the
# ratios, and min/median/max over the runs. Last, bench/idle_memory.sh: 10 000
# idle HTTP/1.1, HTTP/2 and WebSocket connections, the growth of resident size
# per held connection of the demo and of nginx, and the demo's size 10 s after
# they close.
set -euo pipefail
BUILD=${1:-build/release}
SECS=${2:-10}
RUNS=${3:-3}
IDLE=${IDLE:-10000}
NPROC=$(nproc)
WRK_THREADS=${WRK_THREADS:-$(( NPROC / 2 > 4 ? NPROC / 2 : 4 ))}
HERE="$(cd "$(dirname "$0")" && pwd)"
DEMO="$BUILD/bin/lanyx-demo"
PY=${PYTHON:-/usr/bin/python3}
[ -x "$DEMO" ] || { echo "no $DEMO (build the lanyx-demo target first)"; exit 1; }
missing=""
for tool in wrk nginx h2o curl; do
  command -v $tool >/dev/null 2>&1 || [ -x /usr/sbin/$tool ] || missing="$missing $tool"
done
[ -x "$PY" ] || missing="$missing python3"
[ -z "$missing" ] || { echo "this bench needs:$missing (Debian packages of the same names)"; exit 1; }
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
H2O=$(command -v h2o || echo /usr/sbin/h2o)
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" -ge $(( IDLE + 200 )) ] || { echo "open-file limit $(ulimit -n) is below $(( IDLE + 200 ))"; exit 1; }

TMP=$(mktemp -d /tmp/lanyx_wrk_XXXXXX)
chmod 755 "$TMP"
DEMO_PID=""; NGINX_PID=""; H2O_PID=""
cleanup() {
  for p in $DEMO_PID $H2O_PID; do kill "$p" 2>/dev/null || true; done
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  sleep 0.5
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM
. "$HERE/bench_proc.sh"
P_DEMO=$(free_port); P_NGINX=$(free_port); P_H2O=$(free_port)

"$DEMO" --log-level 1 --log-dir "$TMP/demo-log" --http-port "$P_DEMO" --http-seconds 36000 >"$TMP/demo.out" 2>&1 &
DEMO_PID=$!
for _ in $(seq 1 40); do curl -s -o "$TMP/index.html" "http://127.0.0.1:$P_DEMO/" && break; sleep 0.25; done
mkdir -p "$TMP/www" && cp "$TMP/index.html" "$TMP/www/index.html"
chmod 755 "$TMP/www" && chmod 644 "$TMP/www/index.html"

# The demo's page as an nginx string: backslash and quote escaped, '$' through a variable.
NGINX_BODY=$("$PY" -c 'import sys; b = open(sys.argv[1], encoding="latin-1").read(); print(b.replace("\\", "\\\\").replace("\"", "\\\"").replace("$", "${dollar}") + "|", end="")' "$TMP/index.html")
NGINX_BODY=${NGINX_BODY%|}   # the bar keeps the page's last newline through the substitution
DEMO_TYPE=$(curl -s -o /dev/null -w '%{content_type}' "http://127.0.0.1:$P_DEMO/")
H2O_USER=""
[ "$(id -u)" = 0 ] && H2O_USER="user: nobody"
{ nginx_conf_head "$TMP"; cat <<CONF
http {
  access_log off;
  default_type "$DEMO_TYPE";
  keepalive_requests 1000000;
  geo \$dollar { default "$"; }
  server { listen 127.0.0.1:$P_NGINX; location = / { return 200 "$NGINX_BODY"; } }
}
CONF
} >"$TMP/nginx.conf"
"$NGINX" -c "$TMP/nginx.conf" -p "$TMP"
for _ in $(seq 1 40); do [ -s "$TMP/nginx.pid" ] && break; sleep 0.1; done
NGINX_PID=$(cat "$TMP/nginx.pid")

cat >"$TMP/h2o.conf" <<CONF
num-threads: $NPROC
error-log: $TMP/h2o_error.log
$H2O_USER
listen:
  host: 127.0.0.1
  port: $P_H2O
hosts:
  default:
    paths:
      /:
        file.dir: $TMP/www
CONF
"$H2O" -c "$TMP/h2o.conf" >"$TMP/h2o.out" 2>&1 &
H2O_PID=$!

# Same bytes from every server before any timing.
WANT=$(stat -c %s "$TMP/index.html")
for name in demo:$P_DEMO nginx:$P_NGINX h2o:$P_H2O; do
  port=${name#*:}
  got=""
  for _ in $(seq 1 40); do
    got=$(curl -s -o "$TMP/check.html" -D "$TMP/check.head" -w '%{http_code} %{size_download}' "http://127.0.0.1:$port/" || true)
    [ "$got" = "200 $WANT" ] && break
    sleep 0.25
  done
  [ "$got" = "200 $WANT" ] || { echo "${name%%:*}: curl got '$got', want '200 $WANT'"; exit 1; }
  cmp -s "$TMP/check.html" "$TMP/index.html" || { echo "${name%%:*}: body differs from the demo's"; exit 1; }
  type=$(curl -s -o /dev/null -w '%{content_type}' "http://127.0.0.1:$port/")
  [ "$type" = "$DEMO_TYPE" ] || { echo "${name%%:*}: Content-Type '$type', the demo's is '$DEMO_TYPE'"; exit 1; }
  echo "${name%%:*}: reply head $(stat -c %s "$TMP/check.head") bytes: $(tr -d '\r' <"$TMP/check.head" | sed '1d;/^$/d' | cut -d: -f1 | paste -sd, -)"
done
echo "checked: demo, nginx and h2o answer / with status 200 and the same $WANT bytes"

hwm_kb() { awk '/^VmHWM/ {print $2}' /proc/"$1"/status; }
to_ms() { awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.2f", n }'; }

# One wrk run: prints "rps p99ms requests cpu_s_per_100k"; fails on errors.
measure() {  # name pid port conns
  local c0 c1 out rps p99 reqs
  c0=$(cpu_ticks "$2")
  out=$(wrk -t"$WRK_THREADS" -c"$4" -d"${SECS}s" --latency "http://127.0.0.1:$3/" 2>&1)
  c1=$(cpu_ticks "$2")
  if echo "$out" | grep -qE "Non-2xx|Socket errors"; then
    echo "$1 with $4 connections: wrk reported errors:" >&2
    echo "$out" | grep -E "Non-2xx|Socket errors" >&2
    return 1
  fi
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(to_ms "$(echo "$out" | awk '$1=="99%" {print $2}')")
  reqs=$(echo "$out" | awk '/requests in/ {print $1}')
  [ -n "$reqs" ] && [ "$reqs" -gt 0 ] || { echo "$1: wrk counted no request" >&2; echo "$out" >&2; return 1; }
  echo "$rps $p99 $reqs $(awk -v d=$(( c1 - c0 )) -v t="$TICK" -v r="$reqs" 'BEGIN { printf "%.2f", d / t / r * 100000 }')"
}

echo "machine: $NPROC processors; wrk $WRK_THREADS threads, ${SECS} s a run; nginx worker_processes auto, h2o $NPROC threads"
# Min / median / max of a column of numbers.
mmm() { sort -g | awk -v f="${1:-%.2f}" '{ v[NR] = $1 } END { printf f " / " f " / " f, v[1], v[int((NR + 1) / 2)], v[NR] }'; }
SERVERS=(demo nginx h2o)
for CONNS in 64 1000; do
  : >"$TMP/runs_$CONNS"
  for i in $(seq 1 "$RUNS"); do
    r0=$(rss_kb "$DEMO_PID")
    echo 5 >/proc/"$DEMO_PID"/clear_refs 2>/dev/null || true
    AFTER_JOB=""
    order=""
    for k in 0 1 2; do
      name=${SERVERS[$(( (i - 1 + k) % 3 ))]}
      order="$order $name"
      case $name in
        demo)
          read -r D_RPS D_P99 D_REQ D_CPU <<<"$(measure demo "$DEMO_PID" "$P_DEMO" "$CONNS")"
          peak=$(hwm_kb "$DEMO_PID")
          ( sleep 10; rss_kb "$DEMO_PID" >"$TMP/rss_after" ) &
          AFTER_JOB=$! ;;
        nginx) read -r N_RPS N_P99 N_REQ N_CPU <<<"$(measure nginx "$NGINX_PID" "$P_NGINX" "$CONNS")" ;;
        h2o) read -r H_RPS H_P99 H_REQ H_CPU <<<"$(measure h2o "$H2O_PID" "$P_H2O" "$CONNS")" ;;
      esac
    done
    wait "$AFTER_JOB"
    r1=$(cat "$TMP/rss_after")
    echo "$CONNS conns run $i order:$order"
    printf "%4d conns run %d  demo : %9s req/s  p99 %7s ms  cpu %5s s/100k  rss %d -> peak %d -> 10 s after %d kB\n" \
      "$CONNS" "$i" "$D_RPS" "$D_P99" "$D_CPU" "$r0" "$peak" "$r1"
    printf "%4d conns run %d  nginx: %9s req/s  p99 %7s ms  cpu %5s s/100k\n" "$CONNS" "$i" "$N_RPS" "$N_P99" "$N_CPU"
    printf "%4d conns run %d  h2o  : %9s req/s  p99 %7s ms  cpu %5s s/100k\n" "$CONNS" "$i" "$H_RPS" "$H_P99" "$H_CPU"
    echo "$D_RPS $D_P99 $D_CPU $N_RPS $N_P99 $N_CPU $H_RPS $H_P99 $H_CPU" >>"$TMP/runs_$CONNS"
    awk -v c="$CONNS" -v i="$i" -v d="$D_RPS" -v n="$N_RPS" -v h="$H_RPS" -v dp="$D_P99" -v np="$N_P99" -v hp="$H_P99" \
        -v dc="$D_CPU" -v nc="$N_CPU" 'BEGIN {
      best = (n > h) ? n : h; bp = (np < hp) ? np : hp
      printf "%4d conns run %d  ratios: demo/nginx %.2f, demo/h2o %.2f, demo/faster %.2f; p99 demo %.2f vs best %.2f ms; cpu demo/nginx %.2f\n",
        c, i, d / n, d / h, d / best, dp, bp, dc / nc }'
  done
  col() { awk -v k="$1" '{ print $k }' "$TMP/runs_$CONNS" | mmm "${2:-%.2f}"; }
  ratio() { awk -v a="$1" -v b="$2" '{ print $a / $b }' "$TMP/runs_$CONNS" | mmm; }
  faster() { awk '{ best = ($4 > $7) ? $4 : $7; print $1 / best }' "$TMP/runs_$CONNS" | mmm; }
  echo "$CONNS conns over $RUNS runs (min / median / max):"
  echo "  req/s   demo $(col 1 %.0f); nginx $(col 4 %.0f); h2o $(col 7 %.0f)"
  echo "  p99 ms  demo $(col 2); nginx $(col 5); h2o $(col 8)"
  echo "  cpu s/100k requests  demo $(col 3); nginx $(col 6); h2o $(col 9)"
  echo "  ratios  demo/nginx $(ratio 1 4); demo/h2o $(ratio 1 7); demo/faster $(faster)"
done

ERRS=$(cat "$TMP"/demo-log/* 2>/dev/null | grep -c "\[ERR\]" || true)
echo "demo error-log lines over the load runs: $ERRS"
# Idle connections held, per connection, in fresh servers of their own.
IDLE=$IDLE bash "$HERE/idle_memory.sh" "$BUILD"
