#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Runs a command (a test run, typically) with one wineserver kept for its
# whole length:
#
#   scripts/wine-session.sh ctest --test-dir build-win32 -j 2
#
# It sets up the project's Wine prefix if needed (see wine-run.sh), starts a
# persistent wineserver, runs the command and stops the server afterwards,
# also when the command fails or the session is interrupted. Without it,
# each Windows program of a test run starts and stops a server of its own,
# which costs seconds per program.
#
# The exit status is the command's.
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/wine-run.sh"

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
