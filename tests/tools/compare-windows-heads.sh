#!/usr/bin/env bash
# The Windows driver writes the same head data as the Linux one: both print
# the built-in chart at every resolution, with every plate in mode 3 and
# with plates in mixed modes, and their heads.bin must be equal byte for
# byte.
#
#   compare-windows-heads.sh LINUX-DRIVER WINDOWS-DRIVER.exe WINE-RUN [WINDOWS-WORKER.exe]
#
# WINE-RUN is scripts/wine-run.sh, which runs the .exe in the project's Wine
# prefix of its width. Each driver finds its own worker next to itself;
# WINDOWS-WORKER, a worker of the other width, serves the Windows driver
# instead, with both in the 64-bit prefix, which runs programs of both
# widths. The plate modes reach the worker only through the plate list of
# the installation that the driver names in the registry, so a worker that
# looks in another registry view than the driver writes prints every case
# wrong.
set -uo pipefail

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
  echo "usage: $0 linux-driver windows-driver.exe wine-run.sh [windows-worker.exe]" >&2
  exit 2
fi
linux=$1
windows=$2
wine_run=$3
worker=${4-}
for program in "$linux" "$windows" "$wine_run" ${worker:+"$worker"}; do
  [ -x "$program" ] || [ -f "$program" ] || { echo "$0: no such program: $program" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A folder of the Linux file system as a Windows program names it: under
# Wine the root is drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# Name and options of each job. Modes 1 and 2 have no nozzle windows of
# their own and are served at 900000 only.
cases=(
  "600000|--resolution 600000"
  "900000|--resolution 900000"
  "1200000|--resolution 1200000"
  "1500000|--resolution 1500000"
  "600000-mixed|--resolution 600000 --mode 3 --mode 0 --mode 5 --mode 3"
  "900000-mixed|--resolution 900000 --mode 3 --mode 0 --mode 5 --mode 3"
  "1200000-mixed|--resolution 1200000 --mode 0 --mode 3 --mode 3 --mode 7"
  "1500000-mixed|--resolution 1500000 --mode 7 --mode 3 --mode 0 --mode 3"
  "900000-borrowed|--resolution 900000 --mode 3 --mode 1 --mode 0 --mode 2"
)

wine_options=()
worker_options=()
if [ -n "$worker" ]; then
  wine_options=(--arch win64)
  worker_options=(--worker "$(windows_path "$(cd "$(dirname "$worker")" && pwd)/$(basename "$worker")")")
fi

failed=0
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  read -r -a options <<< "${entry#*|}"
  mkdir -p "$work/$name"
  if ! "$linux" "${options[@]}" --quiet --out "$work/$name/linux" >"$work/$name/linux.log" 2>&1; then
    echo "$name: the Linux driver failed:"; cat "$work/$name/linux.log"
    failed=1
    continue
  fi
  if ! "$wine_run" "${wine_options[@]}" "$windows" "${options[@]}" "${worker_options[@]}" --quiet \
      --out "$(windows_path "$work/$name/windows")" >"$work/$name/windows.log" 2>&1; then
    echo "$name: the Windows driver failed:"; cat "$work/$name/windows.log"
    failed=1
    continue
  fi
  a="$work/$name/linux/heads.bin"
  b="$work/$name/windows/heads.bin"
  size_a=$(stat -c %s "$a")
  size_b=$(stat -c %s "$b")
  if cmp -s "$a" "$b"; then
    echo "$name: heads.bin equal, $size_a bytes"
  else
    # cmp counts bytes from 1; the offset counts from 0.
    first=$(cmp "$a" "$b" 2>&1 | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p')
    if [ -n "$first" ]; then
      echo "$name: heads.bin differs first at offset $((first - 1)) (Linux $size_a bytes, Windows $size_b bytes)"
    else
      echo "$name: heads.bin differs: $(cmp "$a" "$b" 2>&1) (Linux $size_a bytes, Windows $size_b bytes)"
    fi
    failed=1
  fi
done
exit $failed
