# Process figures shared by the server benchmark scripts (sourced; needs PY set to a python3).

free_port() { "$PY" -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
pids_of() { echo "$1 $(cat /proc/"$1"/task/*/children 2>/dev/null)"; }
TICK=$(getconf CLK_TCK)
cpu_ticks() {  # utime + stime of a process and its children, in clock ticks
  local t=0 p rest
  for p in $(pids_of "$1"); do
    rest=$(sed 's/.*) //' /proc/"$p"/stat 2>/dev/null) || continue
    set -- $rest
    t=$(( t + ${12} + ${13} ))
  done
  echo $t
}
rss_kb() {  # resident size of a process and its children, kB
  local t=0 p
  for p in $(pids_of "$1"); do
    t=$(( t + $(awk '/^VmRSS/ {print $2}' /proc/"$p"/status 2>/dev/null || echo 0) ))
  done
  echo $t
}
nginx_conf_head() {  # the main context every bench nginx.conf shares: workers, limits, pid and error log in $1
  [ "$(id -u)" = 0 ] && echo "user nobody nogroup;"
  printf 'worker_processes auto;\nworker_rlimit_nofile 65536;\npid %s/nginx.pid;\nerror_log %s/nginx_error.log;\nevents { worker_connections 4096; }\n' "$1" "$1"
}
