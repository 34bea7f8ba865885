#!/usr/bin/env bash
# Answer size and peak memory of one read_audit_log call of vesk-mcp, run by hand on the
# release build:
#
#   cmake --preset release && cmake --build build/release --target vesk-mcp mcp_read_loggen
#   bench/mcp_read_bench.sh [build-dir]        # default build/release
#
# The logs, from bench/mcp_read_loggen:
#   deep-attrs   200 entries whose attrs nest 998 arrays deep (what appends may send)
#   deep-line    one entry of about 40 KB nested 20,000 deep, written straight into the file
#   large        about 90 MiB of the usual entries (BENCH_LARGE_BYTES changes it)
# Each log is read whole by a fresh server (one request on its standard input); the
# answer's bytes and the server's peak resident memory (/usr/bin/time %M) are printed.
# VESK_MCP names another vesk-mcp to measure (an older build, to compare);
# BENCH_MAX_ANSWER passes -max-answer; BENCH_KEEP=1 keeps the logs.
set -euo pipefail

build=${1:-build/release}
loggen="$build/bench/mcp_read_loggen"
server=${VESK_MCP:-$build/cmd/vesk-mcp/vesk-mcp}
largeBytes=${BENCH_LARGE_BYTES:-94371840}
for tool in "$loggen" "$server" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "mcp_read_bench: $tool not found (build the release preset)" >&2; exit 1; }
done
flags=()
[[ -n ${BENCH_MAX_ANSWER:-} ]] && flags=(-max-answer "$BENCH_MAX_ANSWER")

work=$(mktemp -d)
[[ ${BENCH_KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
"$loggen" nested 998 200 >"$work/deep-attrs.log"
"$loggen" nested 20000 1 >"$work/deep-line.log"
"$loggen" audit "$largeBytes" >"$work/large.log"

printf '%-11s %12s %14s %14s %s\n' log "log bytes" "answer bytes" "peak RSS KiB" "seconds"
for name in deep-attrs deep-line large; do
  log="$work/$name.log"
  request='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_audit_log","arguments":{"path":"'"$log"'"}}}'
  start=$(date +%s.%N)
  status=0
  printf '%s\n' "$request" | /usr/bin/time -f '%M' -o "$work/rss" "$server" "${flags[@]}" >"$work/answer" 2>"$work/err" ||
    status=$?
  end=$(date +%s.%N)
  peak=$(tail -1 "$work/rss")
  [[ $status == 0 ]] || peak="$peak (exit $status: $(head -c 200 "$work/err"))"
  printf '%-11s %12d %14d %14s %.2f\n' "$name" "$(stat -c %s "$log")" "$(stat -c %s "$work/answer")" "$peak" \
    "$(awk "BEGIN { print $end - $start }")"
done
