#!/usr/bin/env bash
# Whole-program benchmark of vesk, run by hand on the release build:
#
#   cmake --preset release && cmake --build --preset release
#   bench/replay_bench.sh [build-dir]          # default build/release
#
# Generates a 1,000,000-line JSON log (bench/vesk_loggen.cc) and times, on one core,
# `vesk -no-color`, `vesk` (colour) and, as the reference, `jq -R -c 'fromjson? // .'`
# (which, like vesk, copies lines that are not JSON instead of stopping at them), each
# writing to /dev/null, and `vesk verify` over a generated ~1 GiB unsigned audit log:
# five rounds in which they take turns, keeping each one's best time. Reports lines/s,
# MB/s, the ratio to jq and peak resident memory (/usr/bin/time %M).
# The same three replays run over a log of the shapes real logs have (`vesk_loggen varied`:
# non-ASCII text, escapes, deep nesting, arrays of objects, 20+ attributes, long messages,
# every number form, about 2% plain-text lines), since the speed depends on the shape.
# The varied log is also replayed with all CPUs free (not pinned) at -j 1 and -j 2, for
# the scaling of the parallel replay.
# Then the cost of nesting: `vesk -no-color` over lines of about 0.9 MB holding one value
# nested 999 deep, the same members side by side (two levels), and one level deeper than
# a line may be (copied unchanged); deep lines must cost about what flat ones do.
# Set BENCH_LINES, BENCH_AUDIT_BYTES or BENCH_NESTED_LINES to change the sizes,
# BENCH_KEEP=1 to keep the inputs.
set -euo pipefail

# Arithmetic with fractions, in awk (part of every Debian system, unlike bc).
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

build=${1:-build/release}
lines=${BENCH_LINES:-1000000}
auditBytes=${BENCH_AUDIT_BYTES:-1073741824}
nestedLines=${BENCH_NESTED_LINES:-10}
vesk="$build/cmd/vesk/vesk"
loggen="$build/bench/vesk_loggen"
for tool in "$vesk" "$loggen" jq /usr/bin/time taskset; do
  command -v "$tool" >/dev/null || { echo "replay_bench: $tool not found (build the release preset; scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
[[ ${BENCH_KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
log="$work/app.log"
varied="$work/varied.log"
audit="$work/audit.log"

echo "load: $(uptime)"
echo "generating $lines JSON lines and a $((auditBytes / 1048576)) MiB audit log in $work"
"$loggen" json "$lines" >"$log"
"$loggen" varied "$lines" >"$varied"
"$loggen" audit "$auditBytes" >"$audit"
logBytes=$(stat -c %s "$log")
variedBytes=$(stat -c %s "$varied")
auditSize=$(stat -c %s "$audit")
auditLines=$(wc -l <"$audit")
for shape in deep flat overdeep; do "$loggen" "$shape" "$nestedLines" >"$work/$shape.log"; done
printf '%d lines, %.1f MB, %.0f bytes a line, %d plain-text lines\n' "$lines" "$(calc "$logBytes / 1000000")" \
  "$(calc "$logBytes / $lines")" "$(grep -vc '^{' "$log" || true)"
printf 'varied: %d lines, %.1f MB, %.0f bytes a line, %d plain-text lines\n' "$lines" "$(calc "$variedBytes / 1000000")" \
  "$(calc "$variedBytes / $lines")" "$(grep -vc '^{' "$varied" || true)"

# Runs "$@" on one core (on every CPU when pinned=0) with the input on standard input and
# output to /dev/null; sets seconds and peakKiB.
pinned=1
measure() {
  local input=$1
  shift
  local start end pin=(taskset -c 0)
  [[ $pinned == 1 ]] || pin=()
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "${pin[@]}" "$@" <"$input" >/dev/null
  end=$(date +%s%N)
  seconds=$(calc "($end - $start) / 1000000000")
  peakKiB=$(tail -n 1 "$work/rss")
}

# The best time and its peak memory for each contender, by name.
declare -A bestSeconds bestPeak

# Measures one contender once and keeps its best run so far.
keepBest() {
  local name=$1 input=$2
  shift 2
  measure "$input" "$@"
  if [[ -z ${bestSeconds[$name]:-} ]] || [[ $(awk "BEGIN { print ($seconds < ${bestSeconds[$name]}) }") == 1 ]]; then
    bestSeconds[$name]=$seconds
    bestPeak[$name]=$peakKiB
  fi
}

# keepBest with every CPU of the machine free to use.
keepBestUnpinned() {
  pinned=0
  keepBest "$@"
  pinned=1
}

report() {
  local name=$1 count=$2 bytes=$3
  seconds=${bestSeconds[$name]}
  printf '%-22s %8.3f s %12.0f lines/s %9.1f MB/s %8.1f MiB peak' "$name" "$seconds" \
    "$(calc "$count / $seconds")" "$(calc "$bytes / $seconds / 1000000")" \
    "$(calc "${bestPeak[$name]} / 1024")"
}

# Best of five rounds, so that a cold cache or a neighbour does not decide a figure. The
# contenders take turns within each round: this machine's speed drifts over minutes, and
# the ratio to jq must compare runs made under the same conditions.
for _ in 1 2 3 4 5; do
  keepBest "jq (reference)" "$log" jq -R -c 'fromjson? // .'
  keepBest "vesk -no-color" "$log" "$vesk" -no-color
  keepBest "vesk (colour)" "$log" "$vesk"
  keepBest "jq, varied" "$varied" jq -R -c 'fromjson? // .'
  keepBest "vesk -no-color, varied" "$varied" "$vesk" -no-color
  keepBest "vesk (colour), varied" "$varied" "$vesk"
  for j in 1 2; do
    keepBestUnpinned "vesk -no-color -j $j, varied" "$varied" "$vesk" -no-color -j "$j"
    keepBestUnpinned "vesk (colour) -j $j, varied" "$varied" "$vesk" -j "$j"
  done
  keepBest "vesk verify" "$audit" "$vesk" verify "$audit"
  for shape in deep flat overdeep; do keepBest "vesk, $shape nesting" "$work/$shape.log" "$vesk" -no-color; done
done

# Reports jq on one log, then each vesk contender on it with its ratio to jq.
reportAgainstJq() {
  local jqName=$1 bytes=$2 name
  shift 2
  echo
  report "$jqName" "$lines" "$bytes"
  echo
  for name in "$@"; do
    report "$name" "$lines" "$bytes"
    printf '   %5.1fx jq\n' "$(calc "${bestSeconds[$jqName]} / ${bestSeconds[$name]}")"
  done
}

reportAgainstJq "jq (reference)" "$logBytes" "vesk -no-color" "vesk (colour)"
reportAgainstJq "jq, varied" "$variedBytes" "vesk -no-color, varied" "vesk (colour), varied" \
  "vesk -no-color -j 1, varied" "vesk -no-color -j 2, varied" "vesk (colour) -j 1, varied" "vesk (colour) -j 2, varied"
echo
report "vesk verify" "$auditLines" "$auditSize"
echo
echo
for shape in deep flat overdeep; do
  report "vesk, $shape nesting" "$nestedLines" "$(stat -c %s "$work/$shape.log")"
  printf '   %5.2fx flat\n' "$(calc "${bestSeconds["vesk, $shape nesting"]} / ${bestSeconds["vesk, flat nesting"]}")"
done
