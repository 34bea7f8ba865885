#!/usr/bin/env bash
# Whole-program benchmark of vesk verify with one and two threads, run by hand on the
# release build:
#
#   cmake --preset release && cmake --build --preset release
#   bench/verify_bench.sh [build-dir]          # default build/release
#   bench/verify_bench.sh [build-dir] memory   # peak memory on hostile logs instead
#
# memory: logs of BENCH_HOSTILE_BYTES (default 200 MB) in each shape of verify_probe
# hostile (lines near the longest allowed, many long lines, a huge last line, blank
# and empty lines, deep nesting), each verified with -j 1, 2, 8, 64, 256 and 1000, plain
# and -strict; it prints the peak resident memory that /usr/bin/time -v reports, which
# must stay within 64 MiB whatever -j.
#
# Unsigned: a ~1 GiB log from bench/vesk_loggen; `openssl dgst -sha256` over the same file
# is the reference. Signed: a log from bench/verify_probe, checked with -pubkey; the
# reference is verify_probe's single-core Ed25519 rate, measured in the same run. Each
# contender runs BENCH_ROUNDS times (default 3) in turn, keeping its best time and that
# run's peak resident memory (/usr/bin/time %M); other work on the machine only ever slows
# a run down, so take more rounds when it is busy. BENCH_AUDIT_BYTES and
# BENCH_SIGNED_ENTRIES change the sizes, BENCH_KEEP=1 keeps the inputs.
set -euo pipefail

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

build=${1:-build/release}

# Prints one line per shape and thread count: the peak resident memory, plain and strict.
memoryFigures() {
  local probe="$build/bench/verify_probe" vesk="$build/cmd/vesk/vesk" bytes=${BENCH_HOSTILE_BYTES:-200000000}
  local shape threads strict peak line
  work=$(mktemp -d)  # global, for the trap that removes it
  trap 'rm -rf "$work"' EXIT
  for shape in near-limit long huge-last blank empty nested; do
    "$probe" hostile "$shape" "$bytes" >"$work/$shape.log"
    for threads in 1 2 8 64 256 1000; do
      line=$(printf '%-10s -j %-4s' "$shape" "$threads")
      for strict in "" -strict; do
        /usr/bin/time -v -o "$work/time" "$vesk" verify $strict -j "$threads" "$work/$shape.log" >/dev/null || true
        peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
        line+=$(printf '  %-7s %6.1f MiB' "${strict:-plain}" "$(awk "BEGIN { print $peak / 1024 }")")
      done
      echo "$line"
    done
    rm -f "$work/$shape.log"
  done
}

if [[ ${2:-} == memory ]]; then
  memoryFigures
  exit 0
fi

auditBytes=${BENCH_AUDIT_BYTES:-1073741824}
signedEntries=${BENCH_SIGNED_ENTRIES:-200000}
rounds=${BENCH_ROUNDS:-3}
vesk="$build/cmd/vesk/vesk"
loggen="$build/bench/vesk_loggen"
probe="$build/bench/verify_probe"
for tool in "$vesk" "$loggen" "$probe" openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "verify_bench: $tool not found (build the release preset)" >&2; exit 1; }
done

work=$(mktemp -d)
[[ ${BENCH_KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
audit="$work/audit.log"
signed="$work/signed.log"
echo "generating a $((auditBytes / 1048576)) MiB unsigned log and $signedEntries signed entries in $work"
"$loggen" audit "$auditBytes" >"$audit"
"$probe" signed "$signedEntries" "$work/k.pub" >"$signed"
echo "load before: $(uptime)"

declare -A bestSeconds bestPeak

# Runs one contender once; keeps its best time and that run's peak memory.
keepBest() {
  local name=$1
  shift
  local start end seconds peakKiB
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null
  end=$(date +%s.%N)
  seconds=$(calc "$end - $start")
  peakKiB=$(tail -1 "$work/rss")
  if [[ -z ${bestSeconds[$name]:-} ]] || [[ $(awk "BEGIN { print ($seconds < ${bestSeconds[$name]}) }") == 1 ]]; then
    bestSeconds[$name]=$seconds
    bestPeak[$name]=$peakKiB
  fi
}

for ((round = 1; round <= rounds; ++round)); do
  keepBest "openssl dgst -sha256" openssl dgst -sha256 "$audit"
  keepBest "verify -j 1" "$vesk" verify -j 1 "$audit"
  keepBest "verify -j 2" "$vesk" verify -j 2 "$audit"
  keepBest "verify -pubkey -j 1" "$vesk" verify -j 1 -pubkey "$work/k.pub" "$signed"
  keepBest "verify -pubkey -j 2" "$vesk" verify -j 2 -pubkey "$work/k.pub" "$signed"
done
rate=$("$probe" rate 3)
echo "load after: $(uptime)"

size=$(stat -c %s "$audit")
mbps() { calc "$size / ${bestSeconds[$1]} / 1000000"; }
printf '%-24s %8.1f MB/s  %6.1f MiB peak\n' "openssl dgst -sha256" "$(mbps "openssl dgst -sha256")" \
  "$(calc "${bestPeak["openssl dgst -sha256"]} / 1024")"
for name in "verify -j 1" "verify -j 2"; do
  printf '%-24s %8.1f MB/s  %6.1f MiB peak  %5.2f of openssl\n' "$name" "$(mbps "$name")" \
    "$(calc "${bestPeak[$name]} / 1024")" "$(calc "${bestSeconds["openssl dgst -sha256"]} / ${bestSeconds[$name]}")"
done
printf '%-24s %8d verifications/s\n' "libsodium, one core" "$rate"
for name in "verify -pubkey -j 1" "verify -pubkey -j 2"; do
  perSecond=$(calc "$signedEntries / ${bestSeconds[$name]}")
  printf '%-24s %8.0f entries/s      %6.1f MiB peak  %5.2fx libsodium one core\n' "$name" "$perSecond" \
    "$(calc "${bestPeak[$name]} / 1024")" "$(calc "$perSecond / $rate")"
done
