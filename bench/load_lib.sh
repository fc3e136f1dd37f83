# shellcheck shell=bash
# Machinery of the load benchmark, sourced by bench/load.sh: tools and build, starting and stopping
# the two servers, one wrk run with its CPU accounting, and the arithmetic of the report. The
# scenarios, the scratch site and the report itself are in load.sh.
#
# Before calling start_ours, start_nginx or measure, the caller sets TMP (a scratch directory),
# OURS_DIR (siteserver's working directory) and defines write_nginx_config, which writes
# $TMP/nginx/nginx.conf for a server on 127.0.0.1:$NGINX_PORT that answers GET /ping.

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
OURS_DIR=""
OURS_PID=""
NGINX_PID=""
NGINX_WORKERS=()
# Per "server scenario" key: space-separated figures, one per run. XFER is in bytes/s.
declare -A RPS=() P99=() CPU=() XFER=()

die() {
  echo "load.sh: $*" >&2
  exit 1
}

# Installs what the benchmark needs: the build tools through the repository's bootstrap when there
# is one, and wrk, nginx and curl from Debian's packages when missing.
install_tools() {
  if [[ -f "$REPO/bootstrap.sh" ]]; then
    bash "$REPO/bootstrap.sh"
  fi
  if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null || ! command -v curl >/dev/null; then
    [[ $EUID -eq 0 ]] || die "wrk, nginx or curl is missing; run as root to install them"
    # Keeps the package from starting a system-wide nginx that nothing here would stop.
    local policy=/usr/sbin/policy-rc.d created_policy=0
    if [[ ! -e $policy ]]; then
      printf '#!/bin/sh\nexit 101\n' >"$policy"
      chmod +x "$policy"
      created_policy=1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y wrk nginx-light curl
    if ((created_policy)); then rm -f "$policy"; fi
  fi
  local tool
  for tool in cmake ninja g++ wrk nginx curl; do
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

# Starts siteserver in $OURS_DIR, on the server cores.
start_ours() {
  port_in_use "$OURS_PORT" && die "port $OURS_PORT is already in use"
  (cd "$OURS_DIR" && exec taskset -c "$SERVER_CPUS" "$OURS_BIN") >"$TMP/siteserver.log" 2>&1 &
  OURS_PID=$!
  wait_until_serving "$OURS_PID" "$OURS_PORT" "$TMP/siteserver.log"
  local threads
  threads="$(awk '$1 == "Threads:" { print $2 }' "/proc/$OURS_PID/status")"
  echo "siteserver: pid $OURS_PID, $threads threads, working directory $OURS_DIR; it printed:"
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

# Starts nginx with the configuration write_nginx_config writes, on the server cores.
start_nginx() {
  port_in_use "$NGINX_PORT" && die "port $NGINX_PORT is already in use"
  mkdir -p "$TMP/nginx"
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

# The EXIT trap: stops both servers, and removes the scratch directory unless the run failed.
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

# Runs wrk once against server $2 for run $3 of scenario $1: $4 connections, GET of path $5, with
# the request header $6 when it is not empty. Records requests/s, p99 latency, CPU time per
# request and bytes/s under "$2 $1", and prints them.
measure() {
  local scenario=$1 server=$2 run=$3 conns=$4 path=$5 header=$6
  local name port pids out requests rps p99 xfer cpu user system notes
  local ticks user_before system_before user_after system_after steal_before steal
  local -a header_args=()
  [[ -n $header ]] && header_args=(-H "$header")
  name="$(server_name "$server")"
  port="$(server_port "$server")"
  mapfile -t pids < <(server_pids "$server")
  ticks="$(cpu_ticks "${pids[@]}")"
  read -r user_before system_before <<<"$ticks"
  steal_before="$(head -1 /proc/stat)"
  out="$(timeout 60 taskset -c "$WRK_CPUS" wrk -t"$WRK_THREADS" -c"$conns" -d"$DURATION" --latency \
    "${header_args[@]}" "http://127.0.0.1:$port$path")" || die "wrk failed against $name: $out"
  steal="$(steal_percent "$steal_before" "$(head -1 /proc/stat)")"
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
  # wrk prints Transfer/sec in binary units, as 512.00B, 3.20KB, 1.07GB; converted to bytes/s.
  xfer="$(awk '$1 == "Transfer/sec:" {
      v = $2; m = 1
      if (v ~ /KB$/) m = 1024; else if (v ~ /MB$/) m = 1024 ^ 2
      else if (v ~ /GB$/) m = 1024 ^ 3; else if (v ~ /TB$/) m = 1024 ^ 4
      sub(/[KMGT]?B$/, "", v)
      printf "%.0f", v * m
    }' <<<"$out")"
  [[ -n $requests && $requests -gt 0 && -n $rps && -n $p99 && -n $xfer ]] ||
    die "no figures from wrk against $name: $out"
  # Microseconds per request: all, then user and system apart (the latter mostly loopback TCP).
  read -r cpu user system < <(awk -v u=$((user_after - user_before)) \
    -v s=$((system_after - system_before)) -v hz="$CLK_TCK" -v n="$requests" \
    'BEGIN { k = 1e6 / hz / n; printf "%.2f %.2f %.2f\n", (u + s) * k, u * k, s * k }')
  notes="$(grep -E 'Socket errors|Non-2xx' <<<"$out" | sed 's/^ *//' | paste -sd ';' -)" || true
  RPS["$server $scenario"]+=" $rps"
  P99["$server $scenario"]+=" $p99"
  CPU["$server $scenario"]+=" $cpu"
  XFER["$server $scenario"]+=" $xfer"
  printf '  %-9s run %d/%d  %-10s %7s req/s  %9s/s  p99 %7s ms  CPU/req %7s µs' \
    "$scenario" "$run" "$REPEATS" "$name" "$rps" "$(human_bytes "$xfer")" "$p99" "$cpu"
  printf ' (user %s, system %s)  steal %s %%  %s\n' "$user" "$system" "$steal" "$notes"
}

# Prints the share of the machine's CPU time that the host took away (steal) between two "cpu"
# lines of /proc/stat, $1 and $2, in percent. On a shared virtual machine a run with much steal
# measures the host more than the servers.
steal_percent() {
  awk -v a="$1" -v b="$2" 'BEGIN {
      split(a, x, " "); split(b, y, " "); total = 0
      for (i = 2; i <= 9; i++) total += y[i] - x[i]  # user ... steal; guest time is in user
      printf "%.1f", (total > 0 ? 100 * (y[9] - x[9]) / total : 0)
    }'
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

# Prints the byte count $1 in binary units: 812 B, 3.2 KiB, 1.07 GiB.
human_bytes() {
  awk -v v="$1" 'BEGIN {
      split("B KiB MiB GiB TiB", unit, " ")
      for (i = 1; v >= 1024 && i < 5; i++) v /= 1024
      printf (i == 1 ? "%.0f %s" : "%.2f %s"), v, unit[i]
    }'
}
