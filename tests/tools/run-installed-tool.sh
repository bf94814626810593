#!/usr/bin/env bash
# What `cmake --install` lays out runs on its own: the installed driver
# finds the installed worker next to itself and prints a small chart.
#
#   run-installed-tool.sh CMAKE BUILD-DIR [WINE-RUN]
#
# With WINE-RUN (scripts/wine-run.sh) the build is a Windows one: its
# programs end in .exe, run under Wine, and it installs no manual pages.
set -euo pipefail

cmake=$1
build=$2
wine_run=${3:-}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

if [ -n "$wine_run" ]; then
  # Under Wine the Linux file system is drive Z:.
  out="Z:$(printf '%s' "$prefix/out" | tr / '\\')"
  "$wine_run" "$prefix/bin/ovraconv-job.exe" --chart-width 64 --chart-height 40 --chart-plates 1 --quiet \
    --out "$out" >/dev/null
else
  "$prefix/bin/ovraconv-job" --chart-width 64 --chart-height 40 --chart-plates 1 --quiet --out "$prefix/out" \
    >/dev/null
  gzip -t "$prefix/share/man/man1/ovraconv-job.1.gz" "$prefix/share/man/man1/OvraConvExe.1.gz"
fi
test -s "$prefix/out/preview.png"
