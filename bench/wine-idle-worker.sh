#!/usr/bin/env bash
# The idle worker of the Windows build under Wine: its processor use while
# its parent sends nothing, read from Linux (Wine tells no process the times
# of another, so bench_worker.exe cannot), and the first request after an
# idle second as bench_worker.exe measures it:
#
#   OVRA_WINEPREFIX=... scripts/wine-session.sh bench/wine-idle-worker.sh build-win32 [worker.exe]
#
# The optional worker is another version's OvraConvExe.exe (a Linux path),
# for figures before and after a change. The wineserver's share is given
# beside the worker's: under Wine every wait on a timer or an object passes
# through it.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 build-win32 [OvraConvExe.exe]" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$(cd "$1" && pwd)/bin/bench_worker.exe"
if [ $# -eq 2 ]; then
  # Windows paths for the program under Wine: the Linux file system is Z:.
  OVRACONV_BENCH_WORKER="Z:$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
  export OVRACONV_BENCH_WORKER="${OVRACONV_BENCH_WORKER//\//\\}"
fi

# Processor time of a process in clock ticks: user and system.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# The worker is started with its two items only ("<parent id> <uid>"), so
# its command line is all Linux shows of it; a mark in the environment,
# which the worker inherits, tells it from the workers of other runs.
mark="OVRA_IDLE_PROBE=$$-$RANDOM"
find_worker() {
  local p
  for p in /proc/[0-9]*; do
    # Processes that end meanwhile leave nothing to read.
    if { tr '\0' ' ' < "$p/cmdline"; } 2>/dev/null | grep -qE '^[0-9]+ bench[0-9]+_[0-9]+_[0-9]+ *$' &&
       { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qx "$mark"; then
      echo "${p#/proc/}"
      return 0
    fi
  done
  return 1
}

env "$mark" "$here/scripts/wine-run.sh" "$bench" --benchmark_filter='Idle/worker' > /dev/null 2>&1 &
runner=$!
worker=""
for _ in $(seq 300); do
  worker=$(find_worker) && break
  sleep 0.1
done
if [ -z "$worker" ]; then
  echo "$0: the worker did not start" >&2
  exit 1
fi
# This session's wineserver: the one of this Wine prefix.
server=""
for p in $(pgrep -x wineserver; pgrep -x wineserver64); do
  if { tr '\0' '\n' < "/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=${WINEPREFIX:-}"; then
    server=$p
  fi
done
# The benchmark lets the worker settle for a second once it answered eReady.
sleep 1.2
hz=$(getconf CLK_TCK)
w0=$(ticks "$worker"); s0=$([ -n "$server" ] && ticks "$server" || echo 0); t0=$(date +%s%N)
sleep 1.5
w1=$(ticks "$worker"); s1=$([ -n "$server" ] && ticks "$server" || echo 0); t1=$(date +%s%N)
wait "$runner" || true
awk -v w0="$w0" -v w1="$w1" -v s0="$s0" -v s1="$s1" -v t0="$t0" -v t1="$t1" -v hz="$hz" 'BEGIN {
  seconds = (t1 - t0) / 1e9
  printf "idle worker under Wine: %.1f %% of one processor (the wineserver meanwhile: %.1f %%)\n",
         100 * (w1 - w0) / hz / seconds, 100 * (s1 - s0) / hz / seconds
}'
"$here/scripts/wine-run.sh" "$bench" --benchmark_filter='Idle/first-request' 2>/dev/null | sed -n '/^A worker waiting/,$p'
