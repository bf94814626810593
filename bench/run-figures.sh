#!/usr/bin/env bash
# Every figure of docs/performance.md in one run, and with a second build
# the same figures of that version beside them, taken in turns so that both
# see the same machine:
#
#   bench/run-figures.sh build-perf [previous-build] > figures.txt
#
# Each build is a Release build with benchmarks (see bench/README.md); the
# previous one only needs bench_kernel and OvraConvExe, since its worker is
# driven by this build's bench_worker (OVRACONV_BENCH_WORKER), from the same
# two parents: for it only the round trips and the idle worker are measured
# (the in-process store and carry-over tables are this build's code either
# way). ROUNDS (default 2) sets how often each program runs per build;
# REPETITIONS (default 3) the repetitions of each benchmark in a run, of
# which the tables keep the fastest.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 build [previous-build]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
previous=""
if [ $# -eq 2 ]; then
  previous=$(cd "$2" && pwd)
fi
rounds=${ROUNDS:-2}
repetitions=${REPETITIONS:-3}

machine() {
  echo "== $1, $(date -u +%FT%TZ), load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
}

# The kernel's figures come from each build's own bench_kernel; the worker's
# from this build's bench_worker, driving each build's worker.
kernel() {
  machine "bench_kernel of $1"
  "$1/bin/bench_kernel" --benchmark_repetitions="$repetitions" 2>/dev/null | sed -n '/^One pass/,$p'
}
worker() {
  machine "bench_worker driving the worker of $1"
  local only=()
  if [ "$1" != "$build" ]; then
    only=(--benchmark_filter='RoundTrip|Idle')
  fi
  OVRACONV_BENCH_WORKER="$1/bin/OvraConvExe" "$build/bin/bench_worker" "${only[@]}" \
    --benchmark_repetitions="$repetitions" 2>/dev/null | sed -n '/^Store \(of one line set\|round trip\)/,$p'
}

for round in $(seq "$rounds"); do
  echo "#### round $round of $rounds"
  for version in "$build" ${previous:+"$previous"}; do
    kernel "$version"
    worker "$version"
  done
done
