#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Runs a command (a test run, typically) with one wineserver kept for its
# whole length:
#
#   scripts/wine-session.sh [--arch win32|win64] ctest --preset win32
#
# It sets up the project's Wine prefix of that width if needed (see
# wine-run.sh; win32 when --arch is not given), starts a persistent
# wineserver for it, runs the command and stops the server afterwards, also
# when the command fails or the session is interrupted. Without it, each
# Windows program of a test run starts and stops a server of its own, which
# costs seconds per program.
#
# The exit status is the command's.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine-run.sh"

arch=win32
if [ "${1-}" = --arch ]; then
  arch=${2-}
  shift 2 || true
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--arch win32|win64] command [arguments...]" >&2
  exit 2
fi
ovra_wine_use "$arch" || exit 2
ovra_wine_fix_layout "$0" --arch "$arch" "$@" ||
  echo "$0: address randomization stays on here (setarch -R is refused): now and then a Windows program may fail to start" >&2

stop_server() {
  wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ovra_wine_prepare || { echo "$0: cannot set up the Wine prefix $WINEPREFIX" >&2; exit 125; }
ovra_wine_start_server || true   # a server already running serves as well
ovra_wine_start_services

"$@"
