#!/usr/bin/env bash
# SIP benchmark on loopback: sipp sends OPTIONS at a fixed rate, then calls
# (INVITE, ACK, BYE) at a fixed rate, to our user agent (bench_sip_agent,
# answering 200) and to sipp's own UAS (the anchor) in the same run.
# Per target: transactions/s, failed transactions, mean response time (sipp's
# statistics count whole milliseconds), the target's processor seconds and
# peak resident size, and processor time per transaction against the
# anchor's (the rate is sipp's fixed rate on both, so the processor time is
# the figure that compares). Processor time is counted on both sides alike
# over the client run only (from the process's own counters just before and
# just after it), so neither side's start-up, idle time or shutdown is in
# it. A run fails when any transaction fails or when
# our agent's counts differ from what sipp completed. The order alternates
# from run to run; the last lines give min/median/max.
# Usage: bench/sip_sipp.sh [build-dir] [runs] [options/s] [seconds] [calls/s]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/rel}"
runs="${2:-3}"
orate="${3:-3000}"
secs="${4:-10}"
crate="${5:-30}"
agent="$build/bench/bench_sip_agent"
[ -x "$agent" ] || { echo "missing $agent (build the tree first)"; exit 2; }
command -v sipp >/dev/null || { echo "sipp missing (apt-get install sip-tester)"; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
cpu_of() { awk '{printf "%.2f", ($14+$15)/100}' "/proc/$1/stat"; }

# sipp client run against 127.0.0.1:$1 with scenario args $2, rate $3, count $4;
# prints "ok fail tps rt_ms" from its statistics file.
client() {
  local port=$1 scen=$2 rate=$3 count=$4 dir
  dir="$(mktemp -d -p "$work")"
  (cd "$dir" && timeout -k 2 $((secs * 3 + 30)) sipp $scen 127.0.0.1:"$port" -i 127.0.0.1 -p "$(free_port)" \
      -r "$rate" -m "$count" -l "$count" -nostdin -trace_stat -stf stat.csv -fd 1000 -recv_timeout 5000 \
      >/dev/null 2>&1 || true)
  python3 - "$dir/stat.csv" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1]), delimiter=';'))
h, last = rows[0], rows[-1]
v = lambda n: last[h.index(n)]
ok, fail = int(v('SuccessfulCall(C)')), int(v('FailedCall(C)'))
el = v('ElapsedTime(C)').split(':')
secs = int(el[0]) * 3600 + int(el[1]) * 60 + int(el[2]) + (int(el[3]) / 1e6 if len(el) == 4 else 0)
rt = v('ResponseTime1(C)').split(':')
rt_ms = (int(rt[0]) * 3600 + int(rt[1]) * 60 + int(rt[2])) * 1000 + int(rt[3]) / 1000 if len(rt) == 4 else 0
print(ok, fail, round(ok / secs, 1) if secs else 0, round(rt_ms, 3))
PY
}

status=0
: >"$work/cpu_ratios"
# Our agent under one sipp client run: sets ok fail tps rt cpu.
run_ours() {
  local port apid nopt ninv ncon nclo arss
  port=$(free_port)
  "$agent" "$port" $((secs + 8)) > "$work/agent.out" 2>&1 &
  apid=$!
  for _ in $(seq 1 100); do grep -q ready "$work/agent.out" && break; sleep 0.05; done
  c0=$(cpu_of "$apid")
  read -r ok fail tps rt <<<"$(client "$port" "$scen" "$rate" "$count")"
  c1=$(cpu_of "$apid")
  wait "$apid" || status=1
  read -r _ nopt _ ninv _ ncon _ nclo <<<"$(grep '^options' "$work/agent.out")"
  cpu=$(python3 -c "print('%.2f' % ($c1 - $c0))")
  arss=$(awk '/^cpu/{print $(NF-1)}' "$work/agent.out")
  echo "run $run $kind ours:   ok $ok failed $fail tps $tps rt_ms $rt cpu_s $cpu rss_kib $arss (agent saw options $nopt calls $ncon/$nclo)"
  [ "$fail" = 0 ] && [ "$ok" = "$count" ] || status=1
  if [ "$kind" = options ]; then [ "$nopt" = "$ok" ] || status=1; else [ "$ncon" = "$ok" ] && [ "$nclo" = "$ok" ] || status=1; fi
}
# sipp's own UAS under the same client run: sets ok2 fail2 tps2 rt2 cpu2.
run_anchor() {
  local port spid srss
  port=$(free_port)
  (cd "$work" && exec sipp $anchor_scen -i 127.0.0.1 -p "$port" -nostdin >/dev/null 2>&1) &
  spid=$!
  sleep 0.5
  c0=$(cpu_of "$spid")
  read -r ok2 fail2 tps2 rt2 <<<"$(client "$port" "$scen" "$rate" "$count")"
  cpu2=$(python3 -c "print('%.2f' % ($(cpu_of "$spid") - $c0))")
  srss=$(awk '/VmHWM/{print $2}' "/proc/$spid/status")
  kill "$spid" 2>/dev/null; wait "$spid" 2>/dev/null || true
  echo "run $run $kind anchor: ok $ok2 failed $fail2 tps $tps2 rt_ms $rt2 cpu_s $cpu2 rss_kib $srss"
  [ "$fail2" = 0 ] && [ "$ok2" = "$count" ] || status=1
}
for run in $(seq 1 "$runs"); do
  for kind in options calls; do
    if [ "$kind" = options ]; then
      rate=$orate; count=$((orate * secs)); scen="-sf $root/bench/sipp_options.xml"
      anchor_scen="-sf $root/bench/sipp_options_uas.xml"
    else
      rate=$crate; count=$((crate * secs)); scen="-sn uac"; anchor_scen="-sn uas"
    fi
    # The order alternates from run to run.
    if [ $((run % 2)) -eq 1 ]; then run_ours; run_anchor; else run_anchor; run_ours; fi
    python3 -c "
ours = $cpu * 1e6 / $ok if $ok else 0
anchor = $cpu2 * 1e6 / $ok2 if $ok2 else 0
print('run $run $kind: tps ours/anchor %.2f; processor us per transaction ours %.1f, anchor %.1f, ratio %.2f' % ($tps / $tps2 if $tps2 else 0, ours, anchor, ours / anchor if anchor else 0))
open('$work/cpu_ratios', 'a').write('$kind %f\n' % (ours / anchor if anchor else 0))"
  done
done
python3 - "$work/cpu_ratios" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
for kind in ("options", "calls"):
    v = sorted(float(r[1]) for r in rows if r[0] == kind)
    if v:
        print("%s: processor time per transaction, ours / sipp UAS (min / median / max): %.2f / %.2f / %.2f" % (kind, v[0], v[len(v) // 2], v[-1]))
PY
exit $status
