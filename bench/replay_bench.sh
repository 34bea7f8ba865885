#!/usr/bin/env bash
# Whole-program benchmark of vesk, run by hand on the release build:
#
#   cmake --preset release && cmake --build --preset release
#   bench/replay_bench.sh [build-dir]          # default build/release
#
# Generates a 1,000,000-line JSON log (bench/vesk_loggen.cc) and times, on one core,
# `vesk -no-color`, `vesk` (colour) and, as the reference, `jq -R -c 'fromjson? // .'`
# (which, like vesk, copies lines that are not JSON instead of stopping at them), each
# writing to /dev/null. Then `vesk verify` over a generated ~1 GiB unsigned audit log.
# Reports lines/s, MB/s, the ratio to jq and peak resident memory (/usr/bin/time %M).
# Set BENCH_LINES or BENCH_AUDIT_BYTES to change the sizes, BENCH_KEEP=1 to keep the inputs.
set -euo pipefail

# Arithmetic with fractions, in awk (part of every Debian system, unlike bc).
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

build=${1:-build/release}
lines=${BENCH_LINES:-1000000}
auditBytes=${BENCH_AUDIT_BYTES:-1073741824}
vesk="$build/cmd/vesk/vesk"
loggen="$build/bench/vesk_loggen"
for tool in "$vesk" "$loggen" jq /usr/bin/time taskset; do
  command -v "$tool" >/dev/null || { echo "replay_bench: $tool not found (build the release preset; scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
[[ ${BENCH_KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
log="$work/app.log"
audit="$work/audit.log"

echo "generating $lines JSON lines and a $((auditBytes / 1048576)) MiB audit log in $work"
"$loggen" json "$lines" >"$log"
"$loggen" audit "$auditBytes" >"$audit"
logBytes=$(stat -c %s "$log")
auditSize=$(stat -c %s "$audit")
auditLines=$(wc -l <"$audit")
printf '%d lines, %.1f MB, %.0f bytes a line, %d plain-text lines\n' "$lines" "$(calc "$logBytes / 1000000")" \
  "$(calc "$logBytes / $lines")" "$(grep -vc '^{' "$log" || true)"

# Runs "$@" on one core with the input on standard input and output to /dev/null; sets
# seconds and peakKiB.
measure() {
  local input=$1
  shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" taskset -c 0 "$@" <"$input" >/dev/null
  end=$(date +%s%N)
  seconds=$(calc "($end - $start) / 1000000000")
  peakKiB=$(tail -n 1 "$work/rss")
}

# Best of three, so that a cold cache or a neighbour does not decide the figure.
best() {
  local input=$1
  shift
  local bestSeconds=0 bestPeak=0 i
  for i in 1 2 3; do
    measure "$input" "$@"
    if [[ $bestSeconds == 0 ]] || [[ $(awk "BEGIN { print ($seconds < $bestSeconds) }") == 1 ]]; then
      bestSeconds=$seconds
      bestPeak=$peakKiB
    fi
  done
  seconds=$bestSeconds
  peakKiB=$bestPeak
}

report() {
  local name=$1 count=$2 bytes=$3
  printf '%-22s %8.3f s %12.0f lines/s %9.1f MB/s %8.1f MiB peak' "$name" "$seconds" \
    "$(calc "$count / $seconds")" "$(calc "$bytes / $seconds / 1000000")" \
    "$(calc "$peakKiB / 1024")"
}

echo
best "$log" jq -R -c 'fromjson? // .'
jqSeconds=$seconds
report "jq (reference)" "$lines" "$logBytes"
echo
for mode in "-no-color" ""; do
  best "$log" "$vesk" $mode
  report "vesk ${mode:-(colour)}" "$lines" "$logBytes"
  printf '   %5.1fx jq\n' "$(calc "$jqSeconds / $seconds")"
done
best "$audit" "$vesk" verify "$audit"
report "vesk verify" "$auditLines" "$auditSize"
echo
