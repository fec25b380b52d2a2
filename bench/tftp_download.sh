#!/bin/sh
# TFTP download rate: the tftp-hpa client fetches a 64 MiB file over loopback
# from our server (bench_tftp_server) and from tftp-hpa's own in.tftpd
# serving the same file from its folder with the Debian default options
# (--secure, user tftp), RUNS times each, alternating. Each download is
# compared with the file byte for byte; a mismatch or failure ends the run.
# Not run by CI. Usage: bench/tftp_download.sh [build-dir] [runs] [MiB]
# Needs Debian's tftp-hpa and tftpd-hpa (installed on demand as root).
set -eu
BUILD=${1:-build/rel}
RUNS=${2:-3}
MIB=${3:-64}
SERVER="$BUILD/bench/bench_tftp_server"
[ -x "$SERVER" ] || { echo "no $SERVER (build the bench_tftp_server target first)"; exit 1; }
command -v tftp >/dev/null 2>&1 || apt-get install -y tftp-hpa >/dev/null
[ -x /usr/sbin/in.tftpd ] || apt-get install -y tftpd-hpa >/dev/null
TMP=$(mktemp -d /tmp/lanyx_tftp_XXXXXX)
chmod 755 "$TMP"
TFTPD_PID=
cleanup() { [ -n "$TFTPD_PID" ] && kill "$TFTPD_PID" 2>/dev/null || true; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM
mkdir "$TMP/srv" && chmod 755 "$TMP/srv"
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$TMP/srv/image.bin"
chmod 644 "$TMP/srv/image.bin"
SUM=$(sha256sum <"$TMP/srv/image.bin")
BYTES=$((MIB * 1024 * 1024))
free_port() { "${PYTHON:-/usr/bin/python3}" -c 'import socket;s=socket.socket(type=socket.SOCK_DGRAM);s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
now() { date +%s.%N; }
# One download: prints the seconds it took; fails on a wrong file.
fetch() {
  rm -f "$TMP/out.bin"
  t0=$(now)
  (cd "$TMP" && tftp -m binary 127.0.0.1 "$1" -c get image.bin out.bin)
  t1=$(now)
  [ "$(stat -c %s "$TMP/out.bin")" = "$BYTES" ] || { echo "short download from port $1"; exit 1; }
  [ "$(sha256sum <"$TMP/out.bin")" = "$SUM" ] || { echo "download from port $1 differs"; exit 1; }
  echo "$t0 $t1" | awk '{printf "%.3f", $2 - $1}'
}
P1=$(free_port); P2=$(free_port)
"$SERVER" "$TMP/srv/image.bin" "$P1" "$RUNS" 600 >"$TMP/ours.log" 2>&1 </dev/null &
OURS_PID=$!
# in.tftpd serves each transfer in a child that nobody waits for, so the
# daemon's own counters miss it: with perf, the task clock of the daemon and
# all its children is counted; the children's peak memory (and, without perf,
# their processor time) is sampled every 20 ms while they run.
PERF_PID=
if command -v perf >/dev/null 2>&1 && perf stat -e task-clock true >/dev/null 2>&1; then
  perf stat -x, -e task-clock -o "$TMP/tftpd.perf" \
    /usr/sbin/in.tftpd -L -u tftp --secure -a "127.0.0.1:$P2" "$TMP/srv" >"$TMP/tftpd.log" 2>&1 </dev/null &
  PERF_PID=$!
  TFTPD_PID=
  for i in $(seq 100); do TFTPD_PID=$(pgrep -P "$PERF_PID" -x in.tftpd || true); [ -n "$TFTPD_PID" ] && break; sleep 0.05; done
  [ -n "$TFTPD_PID" ] || { echo "in.tftpd did not start"; exit 1; }
else
  /usr/sbin/in.tftpd -L -u tftp --secure -a "127.0.0.1:$P2" "$TMP/srv" >"$TMP/tftpd.log" 2>&1 </dev/null &
  TFTPD_PID=$!
fi
( while kill -0 "$TFTPD_PID" 2>/dev/null; do
    for c in $(pgrep -P "$TFTPD_PID"); do
      awk -v p="$c" '{print p, $14, $15}' "/proc/$c/stat" 2>/dev/null
      awk -v p="$c" '/VmHWM/ {print "hwm", p, $2}' "/proc/$c/status" 2>/dev/null
    done
    sleep 0.02
  done >"$TMP/samples" ) &
for i in $(seq 50); do grep -q ready "$TMP/ours.log" 2>/dev/null && break; sleep 0.1; done
sleep 0.3
echo "file: $MIB MiB, tftp-hpa client, 512-byte blocks, loopback"
i=1
while [ "$i" -le "$RUNS" ]; do
  for j in $(seq 50); do [ "$(grep -c ready "$TMP/ours.log")" -ge "$i" ] && break; sleep 0.1; done
  S1=$(fetch "$P1"); S2=$(fetch "$P2")
  echo "$S1 $S2" | awk -v m="$MIB" -v i="$i" '{a = m / $1; b = m / $2; printf "run %d ours: %.2f MB/s (%.2f s), in.tftpd: %.2f MB/s (%.2f s), ratio ours/in.tftpd: %.2f\n", i, a * 1.048576, $1, b * 1.048576, $2, a / b}'
  i=$((i + 1))
done
wait "$OURS_PID" || { echo "our server did not see every transfer done:"; cat "$TMP/ours.log"; exit 1; }
grep -E "^(transfer|cpu)" "$TMP/ours.log" | sed 's/^/ours: /'
D=$(awk '{print $14 + $15}' "/proc/$TFTPD_PID/stat")
DHWM=$(awk '/VmHWM/ {print $2}' "/proc/$TFTPD_PID/status")
kill "$TFTPD_PID"
if [ -n "$PERF_PID" ]; then wait "$PERF_PID" 2>/dev/null || true; else wait "$TFTPD_PID" 2>/dev/null || true; fi
TFTPD_PID=
sleep 0.1
awk -v hz="$(getconf CLK_TCK)" -v d="$D" -v dh="$DHWM" '
  $1 != "hwm" { u[$1] = $2; s[$1] = $3 }
  $1 == "hwm" { if ($3 > m) m = $3 }
  END { for (p in u) { U += u[p]; S += s[p]; n++ }
        printf "in.tftpd sampled: cpu %.2f s (user %.2f, sys %.2f; %d transfer children seen, daemon %.2f), max rss %d KiB (child), %d KiB (daemon)\n",
               (U + S + d) / hz, U / hz, S / hz, n, d / hz, m, dh }' "$TMP/samples"
[ -n "$PERF_PID" ] && awk -F, '$3 == "task-clock" {printf "in.tftpd counted: cpu %.2f s (perf task clock of the daemon and its transfer children)\n", $1 / 1000}' "$TMP/tftpd.perf"
exit 0
