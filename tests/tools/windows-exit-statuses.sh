#!/usr/bin/env bash
# How the Windows programs end under Wine, run after run: the driver prints
# a small chart through a real worker RUNS times (JOBS at once), and every
# run is checked three ways:
#
#   - the driver's exit status as this shell sees it, which is the Wine
#     process's own: 0, or 139 when that process died by SIGSEGV on its
#     way out, after its Windows exit code had been set;
#   - the worker's exit code as its parent saw it: the driver fails a job
#     whose worker did not end with 0 after eEnd, and says so;
#   - core files: a Wine process that dies leaves one in its current folder
#     (the worker's is the driver's), where the system writes them there.
#
#   windows-exit-statuses.sh [--runs N] [--jobs J] BUILD-DIR...
#
# Each BUILD-DIR is a Windows build (build-win32, build-win64); its width is
# read off its driver, and its runs go through one wineserver of that
# width's Wine prefix (scripts/wine-session.sh). Exit status 0 when every
# run of every build ended cleanly.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scripts="$(cd "$here/../../scripts" && pwd)"
runs=200
jobs=4
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "usage: $0 [--runs N] [--jobs J] build-dir..." >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--runs N] [--jobs J] build-dir..." >&2; exit 2; }

# shellcheck source=../../scripts/wine-run.sh
. "$scripts/wine-run.sh"

cores_looked_for=1
case "$(cat /proc/sys/kernel/core_pattern 2>/dev/null)" in
  core*) ;;
  *) cores_looked_for=0 ;;   # a pipe to a collector, or a folder elsewhere
esac

# One run in folder $1 of driver $2 (arguments after them: wine-run's own):
# writes "<driver status> <worker seen ending badly: 0/1> <core files>".
one_run() {
  local folder=$1 driver=$2 status worker_bad=0 cores
  shift 2
  mkdir -p "$folder"
  (
    cd "$folder" || exit 99
    ulimit -c unlimited 2>/dev/null
    "$scripts/wine-run.sh" "$@" "$driver" --chart-width 64 --chart-height 40 --chart-plates 1 --quiet \
      --out "Z:$(printf '%s' "$folder/out" | tr / '\\')" >"$folder/driver.log" 2>&1
  )
  status=$?
  grep -q "the worker ended with exit status" "$folder/driver.log" && worker_bad=1
  cores=$(find "$folder" -maxdepth 1 -name 'core*' -type f | wc -l)
  echo "$status $worker_bad $cores" >"$folder/result"
}
export -f one_run
export scripts

failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for build in "$@"; do
  driver="$(cd "$build/bin" 2>/dev/null && pwd)/ovraconv-job.exe"
  arch="$(ovra_wine_arch_of "$driver")" || { echo "$build: no Windows driver at $driver" >&2; failed=1; continue; }
  started=$SECONDS
  mkdir -p "$work/$arch"
  seq "$runs" | "$scripts/wine-session.sh" --arch "$arch" \
    xargs -P "$jobs" -I{} bash -c 'one_run "$1/{}" "$2"' _ "$work/$arch" "$driver"
  driver_clean=0 driver_died=0 worker_clean=0 core_files=0
  declare -A statuses=()
  for result in "$work/$arch"/*/result; do
    read -r status worker_bad cores <"$result"
    statuses[$status]=$((${statuses[$status]:-0} + 1))
    [ "$status" -ne 0 ] || driver_clean=$((driver_clean + 1))
    [ "$status" -ne 139 ] || driver_died=$((driver_died + 1))
    [ "$worker_bad" -ne 0 ] || worker_clean=$((worker_clean + 1))
    core_files=$((core_files + cores))
  done
  summary=""
  for status in "${!statuses[@]}"; do summary+=" ${statuses[$status]}x$status"; done
  unset statuses
  echo "$arch: $runs runs in $((SECONDS - started)) s, $jobs at once"
  echo "  driver ended with 0 in $driver_clean of $runs runs (exit statuses:$summary; died by SIGSEGV: $driver_died)"
  echo "  worker ended with 0 after eEnd in $worker_clean of $runs runs, as the driver saw it"
  if [ "$cores_looked_for" -eq 1 ]; then
    echo "  core files left by a Wine process that died: $core_files"
  else
    echo "  core files not looked for: the system's core_pattern does not write them into the current folder"
  fi
  if [ "$driver_clean" -ne "$runs" ] || [ "$worker_clean" -ne "$runs" ] || [ "$core_files" -ne 0 ]; then
    failed=1
  fi
done
exit $failed
