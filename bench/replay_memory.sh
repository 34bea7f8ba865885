#!/usr/bin/env bash
# Peak memory of vesk's replay on hostile input, run by hand on the release build:
#
#   cmake --preset release && cmake --build --preset release
#   bench/replay_memory.sh [build-dir]          # default build/release
#
# Generates the shapes of bench/hostile_loggen.h (lines at the line limit: one long
# message, control characters that show as four bytes each, some 87,000 attributes, a
# nested object as wide, nesting as deep as allowed, and 3 MiB lines that are never
# decoded), BENCH_HOSTILE_LINES lines of each (default 30, about 30 MiB), and a log of
# the shapes real logs have for comparison. Each is replayed, output to /dev/null, by
# `vesk -j J` for J in 1 2 8 64 1000 (vesk renders on at most as many workers as there
# are CPUs) and by bench/replay_probe with W workers for W in 8 64 1000, whatever the
# CPUs, as on a machine with that many. Reports the peak resident memory of each run
# (/usr/bin/time %M) in MiB and exits 1 when one exceeds BENCH_RSS_LIMIT_MIB (default 64).
# Set BENCH_KEEP=1 to keep the inputs.
set -euo pipefail

build=${1:-build/release}
lines=${BENCH_HOSTILE_LINES:-30}
limit=${BENCH_RSS_LIMIT_MIB:-64}
vesk="$build/cmd/vesk/vesk"
loggen="$build/bench/vesk_loggen"
probe="$build/bench/replay_probe"
for tool in "$vesk" "$loggen" "$probe" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "replay_memory: $tool not found (build the release preset)" >&2; exit 1; }
done

work=$(mktemp -d)
[[ ${BENCH_KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT

shapes=(long controls members nested deep overlong)
for shape in "${shapes[@]}"; do "$loggen" "hostile-$shape" "$lines" >"$work/$shape.log"; done
"$loggen" varied 100000 >"$work/varied.log"
echo "load: $(uptime)"
echo "CPUs this process may use: $(nproc); inputs in $work"

# Runs "$@" over the input with output to /dev/null; prints its peak in MiB.
peakMiB() {
  local input=$1
  shift
  /usr/bin/time -f '%M' -o "$work/rss" "$@" <"$input" >/dev/null 2>/dev/null || true
  echo $(($(tail -n 1 "$work/rss") / 1024))
}

printf '%-10s' input
for j in 1 2 8 64 1000; do printf '%9s' "-j $j"; done
for w in 8 64 1000; do printf '%12s' "probe $w"; done
echo
over=0
for input in "${shapes[@]}" varied; do
  printf '%-10s' "$input"
  for j in 1 2 8 64 1000; do
    mib=$(peakMiB "$work/$input.log" "$vesk" -j "$j")
    printf '%9s' "$mib"
    ((mib <= limit)) || over=1
  done
  for w in 8 64 1000; do
    mib=$(peakMiB "$work/$input.log" "$probe" "$w")
    printf '%12s' "$mib"
    ((mib <= limit)) || over=1
  done
  echo
done
echo "(peak resident memory in MiB; limit $limit MiB)"
exit "$over"
