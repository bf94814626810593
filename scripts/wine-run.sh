#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's own Wine prefix:
#
#   scripts/wine-run.sh program.exe [arguments...]
#
# It serves as CMAKE_CROSSCOMPILING_EMULATOR of the Windows build (see
# cmake/toolchain-i686-w64-mingw32.cmake). Its exit status is the program's
# exit code modulo 256 (a return of -3 is 253). No display is needed, Wine
# prints nothing of its own, and it never offers to install Mono or Gecko.
#
# The prefix is OVRA_WINEPREFIX, by default ~/.cache/ovraconv/wine32: a 32-bit
# prefix, made on first use (about 15 s; parallel first uses wait for one
# another). A test run should go through scripts/wine-session.sh, which keeps
# one wineserver for the whole run; without it every program starts a server
# of its own.
#
# Sourced, the script only sets the environment and defines the functions
# below (ovra_wine_prepare, ovra_wine_start_server, ovra_wine_start_services).

export WINEPREFIX="${OVRA_WINEPREFIX:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/ovraconv/wine32}"
export WINEARCH=win32
export WINEDEBUG="${OVRA_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Makes the prefix once; the marker file is written only after wineboot has
# finished, so a prefix whose set-up was cut short is set up again.
ovra_wine_prepare() {
  [ -e "$WINEPREFIX/.ovraconv-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")" || return 1
  (
    flock 9
    [ -e "$WINEPREFIX/.ovraconv-ready" ] && exit 0
    wine wineboot --init </dev/null >/dev/null 2>&1 || exit 1
    # wineboot returns before the server has written the registry out.
    timeout 60 wineserver -w
    touch "$WINEPREFIX/.ovraconv-ready"
  ) 9>"${WINEPREFIX%/}.lock"
}

# Starts a wineserver for the prefix, with its output closed, unless one is
# running already (a second one refuses to start). $1: how many seconds it
# stays after its last client; none means until `wineserver -k`. True when it
# started one.
ovra_wine_start_server() {
  wineserver "-p${1-}" </dev/null >/dev/null 2>&1
}

# The first program of a new server also starts Wine's own background
# processes (services.exe, explorer.exe, ...), which inherit that program's
# stdout and stderr and keep them open until the server ends: whoever reads
# the output (ctest, $(...)) would wait seconds for it. A throwaway program
# with its output closed starts them instead.
ovra_wine_start_services() {
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1
}

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  return 0
fi

if [ $# -lt 1 ]; then
  echo "usage: $0 program.exe [arguments...]" >&2
  exit 2
fi

ovra_wine_prepare || { echo "$0: cannot set up the Wine prefix $WINEPREFIX" >&2; exit 125; }
# The server that the loader would start itself, and the background programs
# that it starts, would keep this program's output open after it ends.
if ovra_wine_start_server 3; then
  ovra_wine_start_services
fi
exec wine "$@"
