#!/usr/bin/env bash
# Load benchmark of siteserver beside nginx, over loopback only.
#
# Measures GET /ping at 64 and at 1000 concurrent keep-alive connections with wrk: 3 runs of 5 s
# per server and scenario, the two servers taking turns, reporting the medians of requests/s, p99
# latency and CPU time per request (user+system time of all the server's processes over the run,
# from /proc/PID/stat, divided by the requests wrk counted), and the ratios siteserver/nginx next
# to their targets. Then measures the resident memory siteserver keeps per idle keep-alive
# connection, with bench/idle_connections holding 10000 of them open.
#
# Run (as root, from anywhere): bash bench/load.sh
# It installs wrk and nginx-light when missing, builds siteserver in Release into build-release/,
# runs siteserver on port 3000 and nginx on 127.0.0.1:8080 (both with one worker per core), and
# stops both when it exits, whatever the outcome. About two minutes once the build is done.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"  # nginx is in /usr/sbin.

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly REPO
readonly BUILD="$REPO/build-release"
readonly OURS_BIN="$BUILD/siteserver"
readonly IDLE_BIN="$BUILD/bench/idle_connections"
readonly OURS_PORT=3000  # siteserver always listens there.
readonly NGINX_PORT=8080
readonly DURATION=5s
readonly REPEATS=3
readonly SCENARIOS=(64 1000)
readonly IDLE_COUNT=10000
readonly TARGET_RPS_RATIO=1.0  # siteserver/nginx requests/s, at least.
readonly TARGET_CPU_RATIO=0.7  # siteserver/nginx CPU time per request, at most.
readonly TARGET_IDLE_KIB=20    # siteserver KiB per idle connection, at most.

CORES="$(nproc)"
readonly CORES
# The servers and wrk run on disjoint halves of the cores, so that neither server's workers take
# turns with the load generator: each server gets the same cores and one worker per core (our
# server counts the cores it may run on), wrk the rest, one thread per core.
readonly SERVER_CORES=$(((CORES > 1 ? CORES : 2) / 2))
readonly SERVER_CPUS="0-$((SERVER_CORES - 1))"
readonly WRK_CPUS="$((SERVER_CORES < CORES ? SERVER_CORES : 0))-$((CORES - 1))"
readonly WRK_THREADS=$((CORES - SERVER_CORES > 0 ? CORES - SERVER_CORES : 1))
CLK_TCK="$(getconf CLK_TCK)"
readonly CLK_TCK

TMP=""
OURS_PID=""
NGINX_PID=""
NGINX_WORKERS=()
# Per "server connections" key: space-separated figures, one per run.
declare -A RPS=() P99=() CPU=()

die() {
  echo "load.sh: $*" >&2
  exit 1
}

# Installs what the benchmark needs: the build tools through the repository's bootstrap when there
# is one, and wrk and nginx from Debian's packages when missing.
install_tools() {
  if [[ -f "$REPO/bootstrap.sh" ]]; then
    bash "$REPO/bootstrap.sh"
  fi
  if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null; then
    [[ $EUID -eq 0 ]] || die "wrk or nginx is missing; run as root to install them"
    # Keeps the package from starting a system-wide nginx that nothing here would stop.
    local policy=/usr/sbin/policy-rc.d created_policy=0
    if [[ ! -e $policy ]]; then
      printf '#!/bin/sh\nexit 101\n' >"$policy"
      chmod +x "$policy"
      created_policy=1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y wrk nginx-light
    if ((created_policy)); then rm -f "$policy"; fi
  fi
  local tool
  for tool in cmake ninja g++ wrk nginx; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
  done
}

# Builds siteserver and idle_connections in Release.
build() {
  echo "Building siteserver and idle_connections (Release) in $BUILD ..."
  if ! { cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$BUILD" --target siteserver idle_connections; } >"$TMP/build.log" 2>&1; then
    tail -n 40 "$TMP/build.log" >&2
    die "build failed (log above)"
  fi
  [[ -x $OURS_BIN ]] || die "no binary at $OURS_BIN"
  [[ -x $IDLE_BIN ]] || die "no binary at $IDLE_BIN"
}

# Succeeds if process $1 exists and has not exited (a zombie has exited).
alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [[ ${stat:0:1} != Z ]]
}

# Succeeds if GET /ping on 127.0.0.1:$1 answers with status 200.
ping_ok() {
  (
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf 'GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' >&3
    read -r -t 2 status_line <&3
    [[ $status_line == "HTTP/1.1 200 "* ]]
  ) 2>/dev/null
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits up to 10 s for the server of process $1 to answer on port $2; $3 is its log.
wait_until_serving() {
  local pid=$1 port=$2 log=$3 i
  for ((i = 0; i < 100; i++)); do
    alive "$pid" || { tail -n 20 "$log" >&2; die "server on port $port exited at start-up"; }
    if ping_ok "$port"; then return 0; fi
    sleep 0.1
  done
  tail -n 20 "$log" >&2
  die "nothing answered GET /ping on port $port within 10 s"
}

start_ours() {
  port_in_use "$OURS_PORT" && die "port $OURS_PORT is already in use"
  (cd "$REPO/site" && exec taskset -c "$SERVER_CPUS" "$OURS_BIN") >"$TMP/siteserver.log" 2>&1 &
  OURS_PID=$!
  wait_until_serving "$OURS_PID" "$OURS_PORT" "$TMP/siteserver.log"
  local threads
  threads="$(awk '$1 == "Threads:" { print $2 }' "/proc/$OURS_PID/status")"
  echo "siteserver: pid $OURS_PID, $threads threads; it printed:"
  sed 's/^/  /' "$TMP/siteserver.log"
}

# Stops process $1 (one of this script's children): SIGTERM, then SIGKILL after 5 s.
stop_child() {
  local pid=$1 i
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    alive "$pid" || break
    sleep 0.1
  done
  if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

stop_ours() {
  stop_child "$OURS_PID"
  OURS_PID=""
}

write_nginx_config() {
  mkdir -p "$TMP/nginx"
  cat >"$TMP/nginx/nginx.conf" <<EOF
# The peer for siteserver: as many workers as siteserver has threads, and GET /ping answered
# from the configuration with the same body.
daemon off;
master_process on;
worker_processes $SERVER_CORES;
worker_rlimit_nofile 65536;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log warn;

events {
  worker_connections 16384;
}

http {
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 5s;

  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = /ping {
      default_type text/plain;
      return 200 "pong";
    }
  }
}
EOF
}

start_nginx() {
  port_in_use "$NGINX_PORT" && die "port $NGINX_PORT is already in use"
  write_nginx_config
  taskset -c "$SERVER_CPUS" nginx -p "$TMP/nginx" -e "$TMP/nginx/error.log" -c "$TMP/nginx/nginx.conf" \
    >"$TMP/nginx/stdout.log" 2>&1 &
  NGINX_PID=$!
  wait_until_serving "$NGINX_PID" "$NGINX_PORT" "$TMP/nginx/error.log"
  local i
  for ((i = 0; i < 50; i++)); do
    mapfile -t NGINX_WORKERS < <(pgrep -P "$NGINX_PID")
    ((${#NGINX_WORKERS[@]} >= SERVER_CORES)) && break
    sleep 0.1
  done
  echo "nginx: master pid $NGINX_PID, ${#NGINX_WORKERS[@]} workers"
}

stop_nginx() {
  [[ -n $NGINX_PID ]] || return 0
  stop_child "$NGINX_PID"
  # Workers outlive a master killed with SIGKILL; end the ones this run started.
  local pid
  for pid in "${NGINX_WORKERS[@]}"; do
    if alive "$pid" && [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == nginx ]]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  NGINX_PID=""
  NGINX_WORKERS=()
}

cleanup() {
  local status=$?
  trap - EXIT
  stop_ours
  stop_nginx
  if ((status != 0)) && [[ -n $TMP ]]; then
    echo "load.sh failed; logs kept in $TMP" >&2
  elif [[ -n $TMP ]]; then
    rm -rf "$TMP"
  fi
  exit "$status"
}

# Prints the processes of server $1 (ours or nginx): nginx's master and all its workers.
server_pids() {
  if [[ $1 == ours ]]; then
    echo "$OURS_PID"
  else
    echo "$NGINX_PID"
    pgrep -P "$NGINX_PID" || true
  fi
}

# Prints the user and the system clock ticks used so far by the processes given as arguments
# (fields 14 and 15 of /proc/PID/stat, which for a process cover all of its threads).
cpu_ticks() {
  local user=0 system=0 pid stat fields
  for pid in "$@"; do
    stat="$(cat "/proc/$pid/stat")" || die "process $pid is gone"
    stat="${stat##*) }"  # Fields from the third on; the second may contain spaces.
    read -r -a fields <<<"$stat"
    user=$((user + fields[11]))
    system=$((system + fields[12]))
  done
  echo "$user $system"
}

server_name() {
  if [[ $1 == ours ]]; then echo siteserver; else echo nginx; fi
}

server_port() {
  if [[ $1 == ours ]]; then echo "$OURS_PORT"; else echo "$NGINX_PORT"; fi
}

# Runs wrk with $3 connections against server $1 for run $2 and records its figures.
measure() {
  local server=$1 run=$2 conns=$3 name port pids out requests rps p99 cpu user system notes
  local ticks user_before system_before user_after system_after
  name="$(server_name "$server")"
  port="$(server_port "$server")"
  mapfile -t pids < <(server_pids "$server")
  ticks="$(cpu_ticks "${pids[@]}")"
  read -r user_before system_before <<<"$ticks"
  out="$(timeout 60 taskset -c "$WRK_CPUS" wrk -t"$WRK_THREADS" -c"$conns" -d"$DURATION" --latency \
    "http://127.0.0.1:$port/ping")" || die "wrk failed against $name: $out"
  mapfile -t pids < <(server_pids "$server")
  ticks="$(cpu_ticks "${pids[@]}")"
  read -r user_after system_after <<<"$ticks"
  requests="$(awk '/ requests in / { print $1 }' <<<"$out")"
  rps="$(awk '$1 == "Requests/sec:" { printf "%.0f", $2 }' <<<"$out")"
  # wrk prints latencies as 812.00us, 1.23ms or 2.01s; converted to ms.
  p99="$(awk '$1 == "99%" {
      v = $2
      if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 }
      else if (v ~ /ms$/) { sub(/ms$/, "", v) }
      else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 }
      printf "%.3f", v
    }' <<<"$out")"
  [[ -n $requests && $requests -gt 0 && -n $rps && -n $p99 ]] ||
    die "no figures from wrk against $name: $out"
  # Microseconds per request: all, then user and system apart (the latter mostly loopback TCP).
  read -r cpu user system < <(awk -v u=$((user_after - user_before)) \
    -v s=$((system_after - system_before)) -v hz="$CLK_TCK" -v n="$requests" \
    'BEGIN { k = 1e6 / hz / n; printf "%.2f %.2f %.2f\n", (u + s) * k, u * k, s * k }')
  notes="$(grep -E 'Socket errors|Non-2xx' <<<"$out" | sed 's/^ *//' | paste -sd ';' -)" || true
  RPS["$server $conns"]+=" $rps"
  P99["$server $conns"]+=" $p99"
  CPU["$server $conns"]+=" $cpu"
  printf '  %4d connections, run %d/%d, %-10s %7s req/s  p99 %6s ms  CPU/req %6s µs' \
    "$conns" "$run" "$REPEATS" "$name" "$rps" "$p99" "$cpu"
  printf ' (user %s, system %s)  %s\n' "$user" "$system" "$notes"
}

# Prints the median of the space-separated numbers in $1.
median() {
  tr -s ' ' '\n' <<<"$1" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Prints "met" if "$1 $2 $3" holds (e.g. 1.2 >= 1.0), else "missed".
verdict() {
  awk -v a="$1" -v op="$2" -v b="$3" \
    'BEGIN { ok = (op == ">=") ? (a >= b) : (a <= b); print ok ? "met" : "missed" }'
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}

run_load() {
  echo
  echo "Warming up both servers (2 s each) ..."
  local server conns run
  for server in ours nginx; do
    timeout 30 taskset -c "$WRK_CPUS" wrk -t"$WRK_THREADS" -c64 -d2s "http://127.0.0.1:$(server_port "$server")/ping" \
      >/dev/null
  done
  echo "Runs (wrk -t$WRK_THREADS, $DURATION each):"
  for conns in "${SCENARIOS[@]}"; do
    for ((run = 1; run <= REPEATS; run++)); do
      for server in ours nginx; do
        measure "$server" "$run" "$conns"
        sleep 0.5  # Lets the server close the previous run's connections.
      done
    done
  done
}

report_load() {
  local conns server rps p99 cpu rps_ratio cpu_ratio
  echo
  echo "Results: medians of $REPEATS runs; $CORES cores: servers on cores $SERVER_CPUS, one" \
    "worker per core each; wrk -t$WRK_THREADS on cores $WRK_CPUS"
  for conns in "${SCENARIOS[@]}"; do
    echo
    echo "$conns connections"
    printf '  %-12s %12s %14s %18s\n' server requests/s "p99 latency" "CPU per request"
    declare -A med_rps=() med_cpu=()
    for server in ours nginx; do
      rps="$(median "${RPS["$server $conns"]}")"
      p99="$(median "${P99["$server $conns"]}")"
      cpu="$(median "${CPU["$server $conns"]}")"
      med_rps[$server]=$rps
      med_cpu[$server]=$cpu
      printf '  %-12s %12s %11s ms %15s µs\n' "$(server_name "$server")" "$rps" "$p99" "$cpu"
    done
    rps_ratio="$(ratio "${med_rps[ours]}" "${med_rps[nginx]}")"
    cpu_ratio="$(ratio "${med_cpu[ours]}" "${med_cpu[nginx]}")"
    printf '  siteserver/nginx requests/s:      %5s   (target >= %s: %s)\n' "$rps_ratio" \
      "$TARGET_RPS_RATIO" "$(verdict "$rps_ratio" ">=" "$TARGET_RPS_RATIO")"
    printf '  siteserver/nginx CPU per request: %5s   (target <= %s: %s)\n' "$cpu_ratio" \
      "$TARGET_CPU_RATIO" "$(verdict "$cpu_ratio" "<=" "$TARGET_CPU_RATIO")"
  done
}

# Measures siteserver's memory per idle keep-alive connection. The server is restarted first, so
# that memory its allocator kept from the 1000-connection runs does not absorb part of the growth.
run_idle() {
  echo
  echo "Idle keep-alive connections: $IDLE_COUNT to siteserver, each after one GET /ping"
  stop_ours
  start_ours >/dev/null
  local out per_conn open
  out="$(timeout 30 "$IDLE_BIN" --count "$IDLE_COUNT" --request --pid "$OURS_PID" \
    --port "$OURS_PORT")" || die "idle_connections failed: $out"
  awk '{ print "  " $0 }' <<<"$out"
  open="$(awk -F': ' '$1 == "connections open" { print $2 }' <<<"$out")"
  per_conn="$(awk -F': ' '$1 == "rss per connection" { print $2 + 0 }' <<<"$out")"
  [[ -n $per_conn ]] || die "idle_connections printed no memory figure"
  printf '  siteserver KiB per idle connection: %s   (target <= %s: %s)\n' "$per_conn" \
    "$TARGET_IDLE_KIB" "$(verdict "$per_conn" "<=" "$TARGET_IDLE_KIB")"
  if [[ $open != "$IDLE_COUNT" ]]; then
    echo "  warning: only $open of $IDLE_COUNT connections stayed open"
  fi
}

main() {
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  TMP="$(mktemp -d /tmp/siteserver-load.XXXXXX)"
  # Room for 10000 client connections in idle_connections and as many in siteserver, which
  # inherits this limit; root may raise the hard limit too.
  ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
  install_tools
  build
  start_ours
  start_nginx
  run_load
  report_load
  run_idle
}

main "$@"
