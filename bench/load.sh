#!/usr/bin/env bash
# Load benchmark of siteserver beside nginx, over loopback only.
#
# Scenarios, each measured with wrk in 3 runs of 5 s per server, the two servers taking turns:
#   ping-64, ping-1000  GET /ping at 64 and at 1000 concurrent keep-alive connections;
#   file-2k, file-64k, file-1m  GET of a 2 KiB, a 64 KiB and a 1 MiB file of random bytes;
#   listing    GET of the listing page of a 50-entry directory without index.html;
#   range-1    GET of one byte range (200000 bytes) of the 1 MiB file, answered with 206;
#   range-3    GET of three byte ranges of it, answered with 206 and a multipart/byteranges body;
#   home       GET / : siteserver renders the home page from components/index.html on every
#              request (parse, escape, execute); nginx serves that page rendered once, as a file;
# all but the ping ones at 64 connections, from a scratch site the script creates, whose
# components/index.html is a copy of the repository's site/components/index.html. siteserver runs
# with that site as its working directory and nginx serves the same assets/ directory under
# /assets/ and, at /, the body siteserver sent for GET / once before timing. Before timing, curl
# checks that both servers send the same bytes for each URL but /ping.
#
# The report gives the medians of requests/s, bytes/s, p99 latency and CPU time per request
# (user+system time of all the server's processes over the run, from /proc/PID/stat, divided by
# the requests wrk counted), and the ratios siteserver/nginx next to their targets. Each run's line
# also gives the share of the machine's CPU time the host took away during it (steal, from
# /proc/stat): on a shared virtual machine, runs with much steal say little about the servers. Then it measures
# the resident memory siteserver keeps per idle keep-alive connection, with bench/idle_connections
# holding 10000 of them open.
#
# Run (as root, from anywhere): bash bench/load.sh [SCENARIO ...]
# With names (of the scenarios above, or "idle" for the memory figure), only those are measured.
# It installs wrk, nginx-light and curl when missing, builds siteserver in Release into
# build-release/, runs siteserver on port 3000 and nginx on 127.0.0.1:8080 (both with one worker
# per core), and stops both when it exits, whatever the outcome. About six minutes once the build
# is done. The machinery is in bench/load_lib.sh.
set -euo pipefail

# shellcheck source=bench/load_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/load_lib.sh"

readonly IDLE_COUNT=10000
readonly TARGET_RPS_RATIO=1.0   # siteserver/nginx requests/s, at least.
# siteserver/nginx requests/s on the home page, at least: siteserver renders it per request, nginx
# only sends a file.
readonly TARGET_HOME_RPS_RATIO=0.8
readonly TARGET_CPU_RATIO=0.7   # siteserver/nginx CPU time per request on /ping, at most.
readonly TARGET_BYTES_RATIO=1.0 # siteserver/nginx bytes/s on the 1 MiB file, at least.
readonly TARGET_IDLE_KIB=20     # siteserver KiB per idle connection, at most.

readonly BIG_SIZE=1048576  # The 1 MiB file, which the range scenarios read too.
readonly LIST_ENTRIES=50
readonly RANGE_1="1000-200999"
readonly RANGE_3="0-9999,500000-509999,1000000-1009999"

# The scenarios in the order they run and are reported, each with its connections, path, request
# header (empty for none), title, the figures with a target: "rps cpu" for requests/s and CPU
# per request, "rps" for requests/s alone, "bytes" for bytes/s alone, and optionally the
# requests/s target when it is not TARGET_RPS_RATIO.
SCENARIOS=(ping-64 ping-1000 file-2k file-64k file-1m listing range-1 range-3 home)
MEASURE_IDLE=1
declare -A S_CONNS=() S_PATH=() S_HEADER=() S_TITLE=() S_GOALS=() S_RPS_TARGET=()
scenario() {
  S_CONNS[$1]=$2
  S_PATH[$1]=$3
  S_HEADER[$1]=$4
  S_TITLE[$1]=$5
  S_GOALS[$1]=$6
  S_RPS_TARGET[$1]=${7:-$TARGET_RPS_RATIO}
}
scenario ping-64 64 /ping "" "GET /ping, 64 connections" "rps cpu"
scenario ping-1000 1000 /ping "" "GET /ping, 1000 connections" "rps cpu"
scenario file-2k 64 /assets/2k.bin "" "GET of a 2 KiB file, 64 connections" rps
scenario file-64k 64 /assets/64k.bin "" "GET of a 64 KiB file, 64 connections" rps
scenario file-1m 64 /assets/1m.bin "" "GET of a 1 MiB file, 64 connections" bytes
scenario listing 64 /assets/list/ "" "GET of a $LIST_ENTRIES-entry directory listing, 64 connections" rps
scenario range-1 64 /assets/1m.bin "Range: bytes=$RANGE_1" \
  "GET of the 1 MiB file, Range: bytes=$RANGE_1, 64 connections" rps
scenario range-3 64 /assets/1m.bin "Range: bytes=$RANGE_3" \
  "GET of the 1 MiB file, Range: bytes=$RANGE_3, 64 connections" rps
scenario home 64 / "" \
  "GET / : siteserver renders the home page, nginx sends it as a file; 64 connections" rps \
  "$TARGET_HOME_RPS_RATIO"

# The home page as siteserver rendered it for one GET / before timing (render_home); nginx
# serves this file at /.
RENDERED_HOME=""

# Creates the scratch site in $TMP/site: assets/ with the three files of random bytes and the
# listing directory assets/list/ (45 small files and 5 subdirectories, no index.html), and
# components/index.html copied from the repository's site, the page GET / renders. nginx's workers
# run as another user, so the tree is world-readable.
make_site() {
  local site="$TMP/site" i
  mkdir -p "$site/assets/list" "$site/components"
  cp "$REPO/site/components/index.html" "$site/components/index.html"
  head -c 2048 /dev/urandom >"$site/assets/2k.bin"
  head -c 65536 /dev/urandom >"$site/assets/64k.bin"
  head -c "$BIG_SIZE" /dev/urandom >"$site/assets/1m.bin"
  for ((i = 1; i <= LIST_ENTRIES; i++)); do
    if ((i <= 5)); then
      mkdir "$site/assets/list/$(printf 'folder-%02d' "$i")"
    else
      head -c $((i * 100)) /dev/urandom >"$site/assets/list/$(printf 'entry-%02d.txt' "$i")"
    fi
  done
  chmod -R a+rX "$TMP"
  OURS_DIR="$site"
}

# Fetches GET / from siteserver once into $TMP/home/index.html, the static copy of the home page
# that nginx serves at /. Called after start_ours and before start_nginx.
render_home() {
  local status
  mkdir -p "$TMP/home"
  RENDERED_HOME="$TMP/home/index.html"
  status="$(curl -sS --noproxy '*' --max-time 10 -o "$RENDERED_HOME" -w '%{http_code}' \
    "http://127.0.0.1:$OURS_PORT/")" || die "siteserver: curl failed on /"
  [[ $status == 200 ]] || die "siteserver: GET / answered $status, expected 200"
  [[ -s $RENDERED_HOME ]] || die "siteserver: GET / sent an empty body"
  chmod -R a+rX "$TMP/home"
  echo "Home page rendered by siteserver for nginx: $(stat -c %s "$RENDERED_HOME") bytes in $RENDERED_HOME"
}

# Called by start_nginx. As many workers as siteserver has threads, GET /ping answered from the
# configuration with the same body, the scratch site's assets/ under /assets/, and at / (that URL
# alone) the home page siteserver rendered. try_files maps / to the file in the same location;
# an alias to a file does not work for a URL ending in "/", which nginx takes for a directory.
write_nginx_config() {
  cat >"$TMP/nginx/nginx.conf" <<EOF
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
    location /assets/ {
      alias $TMP/site/assets/;
      sendfile on;
      autoindex on;
    }
    location = / {
      root $TMP/home;
      default_type text/html;
      sendfile on;
      try_files /index.html =404;
    }
  }
}
EOF
}

# Prints the value of header $2 (any case) in the header dump $1, the last one if several.
header_value() {
  awk -v name="$(tr '[:upper:]' '[:lower:]' <<<"$2")" -F': *' \
    'tolower($1) == name { v = $2; sub(/\r$/, "", v) } END { print v }' "$1"
}

# Prints bytes $2 to $3 (inclusive) of file $1.
slice() {
  dd if="$1" iflag=skip_bytes,count_bytes skip="$2" count=$(($3 - $2 + 1)) status=none
}

# Sets the caller's variable problem to $1 unless it already names one: the first problem found.
note() {
  [[ -n $problem ]] || problem=$1
}

# Fetches scenario $1's URL from server $2 into $TMP/check/$2-$1.{head,body} and checks the
# answer: status, Content-Length equal to the body's size (or chunked, for the listing and the
# home page, which siteserver streams once they outgrow its response buffer), and a body that
# matches the site. Prints the status and the body's size, or dies with what was wrong.
check_answer() {
  local scenario=$1 server=$2 name status length size problem="" base type
  local file="$TMP/site${S_PATH[$scenario]}"
  local -a header_args=()
  [[ -n ${S_HEADER[$scenario]} ]] && header_args=(-H "${S_HEADER[$scenario]}")
  name="$(server_name "$server")"
  base="$TMP/check/$server-$scenario"
  mkdir -p "$TMP/check"
  status="$(curl -sS --noproxy '*' --max-time 10 -o "$base.body" -D "$base.head" -w '%{http_code}' \
    "${header_args[@]}" "http://127.0.0.1:$(server_port "$server")${S_PATH[$scenario]}")" ||
    die "$name: curl failed on ${S_PATH[$scenario]}"
  length="$(header_value "$base.head" Content-Length)"
  size="$(stat -c %s "$base.body")"
  # A listing page or the home page may come chunked; everything else must have a Content-Length.
  if [[ ($scenario != listing && $scenario != home) || -n $length ]]; then
    [[ $length == "$size" ]] || note "Content-Length '$length' but a body of $size bytes"
  elif [[ "$(header_value "$base.head" Transfer-Encoding)" != chunked ]]; then
    note "neither Content-Length nor chunked transfer coding"
  fi
  case $scenario in
    file-*)
      [[ $status == 200 ]] || note "status $status, expected 200"
      cmp -s "$base.body" "$file" || note "the body is not the file's bytes"
      ;;
    home)
      # siteserver renders the page anew for each request: this second rendering must match the
      # one nginx serves.
      [[ $status == 200 ]] || note "status $status, expected 200"
      cmp -s "$base.body" "$RENDERED_HOME" || note "the body is not the rendered home page"
      ;;
    listing)
      [[ $status == 200 ]] || note "status $status, expected 200"
      local entry
      for entry in "$file"*; do
        entry="$(basename "$entry")"
        grep -qF "$entry" "$base.body" || note "the page does not name $entry"
      done
      ;;
    range-1)
      [[ $status == 206 ]] || note "status $status, expected 206"
      [[ "$(header_value "$base.head" Content-Range)" == "bytes $RANGE_1/$BIG_SIZE" ]] ||
        note "Content-Range is not bytes $RANGE_1/$BIG_SIZE"
      cmp -s "$base.body" <(slice "$file" "${RANGE_1%-*}" "${RANGE_1#*-}") ||
        note "the body is not bytes $RANGE_1 of the file"
      ;;
    range-3)
      [[ $status == 206 ]] || note "status $status, expected 206"
      type="$(header_value "$base.head" Content-Type)"
      [[ $type == multipart/byteranges\;*boundary=* ]] ||
        note "Content-Type '$type' is not multipart/byteranges with a boundary"
      [[ -n $problem ]] || note "$(check_parts "$base.body" "$file")"
      ;;
  esac
  [[ -z $problem ]] || die "$name, ${S_PATH[$scenario]} ${S_HEADER[$scenario]}: $problem (answer in $base.*)"
  echo "$status $size"
}

# Checks that the multipart body $1 has one part per range of RANGE_3, each with its Content-Range
# header and the file $2's bytes of that range after the part's header block. Prints what is wrong,
# or nothing.
check_parts() {
  local body=$1 file=$2 range first last at start blank
  local -a blanks
  # Offsets of every blank line (\r\n\r\n); the first after a part's Content-Range ends its header.
  mapfile -d '' -t blanks < <(LC_ALL=C grep -aboPz '\r\n\r\n' "$body" || true)
  for range in ${RANGE_3//,/ }; do
    first=${range%-*}
    last=${range#*-}
    at="$(LC_ALL=C grep -aboi -m1 "Content-Range: bytes $range/$BIG_SIZE" "$body" | cut -d: -f1)" ||
      true
    [[ -n $at ]] || { echo "no part with Content-Range: bytes $range/$BIG_SIZE"; return; }
    start=""
    for blank in "${blanks[@]}"; do
      blank=${blank%%:*}
      if ((blank > at)); then
        start=$((blank + 4))
        break
      fi
    done
    [[ -n $start ]] || { echo "the part of bytes $range has no end of its header"; return; }
    cmp -s <(slice "$body" "$start" $((start + last - first))) <(slice "$file" "$first" "$last") ||
      { echo "the part of bytes $range does not hold the file's bytes"; return; }
  done
}

# Checks every scenario's URL but /ping on both servers before anything is timed.
verify_static() {
  echo
  echo "Checking each URL on both servers with curl:"
  local scenario ours nginx note
  for scenario in "${SCENARIOS[@]}"; do
    [[ $scenario == ping-* ]] && continue
    ours="$(check_answer "$scenario" ours)"
    nginx="$(check_answer "$scenario" nginx)"
    note="same bytes"
    case $scenario in
      listing) note="each page names all $LIST_ENTRIES entries; the markup differs" ;;
      range-3) note="each part holds the file's bytes; boundaries and part headers differ" ;;
      home)
        # Both already match the rendering nginx serves; compared directly all the same.
        cmp -s "$TMP/check/ours-home.body" "$TMP/check/nginx-home.body" ||
          die "/: the two servers' bodies differ (answers in $TMP/check/)"
        note="same bytes (siteserver renders them per request, nginx sends the file)"
        ;;
      *) [[ ${ours#* } == "${nginx#* }" ]] || die "${S_PATH[$scenario]}: body lengths differ" ;;
    esac
    printf '  %-9s %-16s %s  siteserver %s (%s bytes), nginx %s (%s bytes): %s\n' "$scenario" \
      "${S_PATH[$scenario]}" "${S_HEADER[$scenario]:+(${S_HEADER[$scenario]})}" "${ours% *}" \
      "${ours#* }" "${nginx% *}" "${nginx#* }" "$note"
  done
}

run_load() {
  echo
  echo "Warming up both servers (2 s each) ..."
  local server scenario run
  for server in ours nginx; do
    timeout 30 taskset -c "$WRK_CPUS" wrk -t"$WRK_THREADS" -c64 -d2s \
      "http://127.0.0.1:$(server_port "$server")/ping" >/dev/null
  done
  echo "Runs (wrk -t$WRK_THREADS, $DURATION each):"
  for scenario in "${SCENARIOS[@]}"; do
    for ((run = 1; run <= REPEATS; run++)); do
      for server in ours nginx; do
        measure "$scenario" "$server" "$run" "${S_CONNS[$scenario]}" "${S_PATH[$scenario]}" \
          "${S_HEADER[$scenario]}"
        sleep 0.5  # Lets the server close the previous run's connections.
      done
    done
  done
}

# One line per target, printed again at the end: "scenario|figure|siteserver|nginx|ratio|target|verdict".
SUMMARY=()

report_load() {
  local scenario server rps p99 cpu xfer rps_ratio cpu_ratio xfer_ratio line rps_target
  echo
  echo "Results: medians of $REPEATS runs; $CORES cores: servers on cores $SERVER_CPUS, one" \
    "worker per core each; wrk -t$WRK_THREADS on cores $WRK_CPUS"
  for scenario in "${SCENARIOS[@]}"; do
    echo
    echo "$scenario: ${S_TITLE[$scenario]}"
    printf '  %-12s %12s %14s %14s %18s\n' server requests/s bytes/s "p99 latency" "CPU per request"
    declare -A med_rps=() med_cpu=() med_xfer=()
    for server in ours nginx; do
      rps="$(median "${RPS["$server $scenario"]}")"
      p99="$(median "${P99["$server $scenario"]}")"
      cpu="$(median "${CPU["$server $scenario"]}")"
      xfer="$(median "${XFER["$server $scenario"]}")"
      med_rps[$server]=$rps
      med_cpu[$server]=$cpu
      med_xfer[$server]=$xfer
      printf '  %-12s %12s %12s/s %11s ms %15s µs\n' "$(server_name "$server")" "$rps" \
        "$(human_bytes "$xfer")" "$p99" "$cpu"
    done
    rps_ratio="$(ratio "${med_rps[ours]}" "${med_rps[nginx]}")"
    cpu_ratio="$(ratio "${med_cpu[ours]}" "${med_cpu[nginx]}")"
    xfer_ratio="$(ratio "${med_xfer[ours]}" "${med_xfer[nginx]}")"
    if [[ ${S_GOALS[$scenario]} == *rps* ]]; then
      rps_target=${S_RPS_TARGET[$scenario]}
      line="$(verdict "$rps_ratio" ">=" "$rps_target")"
      printf '  siteserver/nginx requests/s:      %5s   (target >= %s: %s)\n' "$rps_ratio" \
        "$rps_target" "$line"
      SUMMARY+=("$scenario|requests/s|${med_rps[ours]}|${med_rps[nginx]}|$rps_ratio|>= $rps_target|$line")
    else
      printf '  siteserver/nginx requests/s:      %5s\n' "$rps_ratio"
    fi
    if [[ ${S_GOALS[$scenario]} == *bytes* ]]; then
      line="$(verdict "$xfer_ratio" ">=" "$TARGET_BYTES_RATIO")"
      printf '  siteserver/nginx bytes/s:         %5s   (target >= %s: %s)\n' "$xfer_ratio" \
        "$TARGET_BYTES_RATIO" "$line"
      SUMMARY+=("$scenario|bytes/s|$(human_bytes "${med_xfer[ours]}")/s|$(human_bytes "${med_xfer[nginx]}")/s|$xfer_ratio|>= $TARGET_BYTES_RATIO|$line")
    fi
    if [[ ${S_GOALS[$scenario]} == *cpu* ]]; then
      line="$(verdict "$cpu_ratio" "<=" "$TARGET_CPU_RATIO")"
      printf '  siteserver/nginx CPU per request: %5s   (target <= %s: %s)\n' "$cpu_ratio" \
        "$TARGET_CPU_RATIO" "$line"
      SUMMARY+=("$scenario|CPU/request, us|${med_cpu[ours]}|${med_cpu[nginx]}|$cpu_ratio|<= $TARGET_CPU_RATIO|$line")
    else
      printf '  siteserver/nginx CPU per request: %5s\n' "$cpu_ratio"
    fi
  done
}

# Measures siteserver's memory per idle keep-alive connection. The server is restarted first, so
# that memory its allocator kept from the earlier runs does not absorb part of the growth.
run_idle() {
  echo
  echo "Idle keep-alive connections: $IDLE_COUNT to siteserver, each after one GET /ping"
  stop_ours
  start_ours >/dev/null
  local out per_conn open line
  out="$(timeout 30 "$IDLE_BIN" --count "$IDLE_COUNT" --request --pid "$OURS_PID" \
    --port "$OURS_PORT")" || die "idle_connections failed: $out"
  awk '{ print "  " $0 }' <<<"$out"
  open="$(awk -F': ' '$1 == "connections open" { print $2 }' <<<"$out")"
  per_conn="$(awk -F': ' '$1 == "rss per connection" { print $2 + 0 }' <<<"$out")"
  [[ -n $per_conn ]] || die "idle_connections printed no memory figure"
  line="$(verdict "$per_conn" "<=" "$TARGET_IDLE_KIB")"
  printf '  siteserver KiB per idle connection: %s   (target <= %s: %s)\n' "$per_conn" \
    "$TARGET_IDLE_KIB" "$line"
  SUMMARY+=("idle|KiB/connection|$per_conn|-|-|<= $TARGET_IDLE_KIB|$line")
  if [[ $open != "$IDLE_COUNT" ]]; then
    echo "  warning: only $open of $IDLE_COUNT connections stayed open"
  fi
}

report_summary() {
  local row
  local -a f
  echo
  echo "Summary of the targets"
  printf '  %-10s %-15s %14s %14s %6s %8s  %s\n' scenario figure siteserver nginx ratio target verdict
  for row in "${SUMMARY[@]}"; do
    IFS='|' read -r -a f <<<"$row"
    printf '  %-10s %-15s %14s %14s %6s %8s  %s\n' "${f[@]}"
  done
}

# Narrows SCENARIOS and MEASURE_IDLE to the names given on the command line, if any.
choose_scenarios() {
  (($# > 0)) || return 0
  local name
  local -a chosen=()
  MEASURE_IDLE=0
  for name in "$@"; do
    if [[ $name == idle ]]; then
      MEASURE_IDLE=1
    elif [[ -n ${S_TITLE[$name]+set} ]]; then
      chosen+=("$name")
    else
      die "no scenario named '$name'; the names are: ${SCENARIOS[*]} idle"
    fi
  done
  SCENARIOS=("${chosen[@]}")
}

main() {
  choose_scenarios "$@"
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  TMP="$(mktemp -d /tmp/siteserver-load.XXXXXX)"
  # Room for 10000 client connections in idle_connections and as many in siteserver, which
  # inherits this limit; root may raise the hard limit too.
  ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
  install_tools
  build
  make_site
  start_ours
  render_home
  start_nginx
  verify_static
  run_load
  report_load
  if ((MEASURE_IDLE)); then run_idle; fi
  report_summary
}

main "$@"
