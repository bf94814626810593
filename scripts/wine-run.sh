#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's own Wine prefix of
# the program's width:
#
#   scripts/wine-run.sh [--arch win32|win64] program.exe [arguments...]
#
# It serves as CMAKE_CROSSCOMPILING_EMULATOR of both Windows builds (see
# cmake/mingw-w64.cmake). Its exit status is the program's exit code modulo
# 256 (a return of -3 is 253). No display is needed, Wine prints nothing of
# its own, and it never offers to install Mono or Gecko.
#
# Two prefixes, each made on first use (about 15 s; parallel first uses wait
# for one another):
#   OVRA_WINEPREFIX    the 32-bit one (WINEARCH=win32), default ~/.cache/ovraconv/wine32
#   OVRA_WINEPREFIX64  the 64-bit one (WINEARCH=win64, run by wine64), default
#                      ~/.cache/ovraconv/wine64; where the machine runs 32-bit
#                      programs it runs 32-bit Windows programs beside 64-bit ones
# The program's own header says which one it runs in (a 32-bit .exe in the
# 32-bit prefix, a 64-bit one in the 64-bit prefix); --arch win64 runs a
# 32-bit program in the 64-bit prefix instead, beside 64-bit ones.
#
# A test run should go through scripts/wine-session.sh, which keeps one
# wineserver for the whole run; without it every program starts a server of
# its own.
#
# Sourced, the script only defines the functions below: ovra_wine_arch_of,
# ovra_wine_use ARCH (sets the environment for that prefix), ovra_wine_prepare,
# ovra_wine_start_server, ovra_wine_start_services, ovra_wine_fixed_layout and
# ovra_wine_fix_layout.

export WINEDEBUG="${OVRA_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

ovra_wine_cache="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/ovraconv"

# win32 or win64, read off a Windows program's PE header (its Machine field);
# nothing when the file is not one.
ovra_wine_arch_of() {
  local pe machine
  pe="$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')"
  [ -n "$pe" ] || return 1
  machine="$(od -An -tx2 -j$((pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')"
  case "$machine" in
    014c) echo win32 ;;
    8664) echo win64 ;;
    *) return 1 ;;
  esac
}

# Sets the environment (WINEPREFIX, WINEARCH, the loader ovra_wine) for the
# prefix of ARCH.
ovra_wine_use() {
  case "$1" in
    win32)
      export WINEPREFIX="${OVRA_WINEPREFIX:-$ovra_wine_cache/wine32}"
      export WINEARCH=win32
      ovra_wine=wine
      ;;
    win64)
      export WINEPREFIX="${OVRA_WINEPREFIX64:-$ovra_wine_cache/wine64}"
      export WINEARCH=win64
      # Debian's `wine` takes the 32-bit loader whenever it is installed,
      # and a machine may have it installed and not run it.
      ovra_wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
      ;;
    *)
      echo "wine-run.sh: no such Windows width: $1 (win32 or win64)" >&2
      return 2
      ;;
  esac
}

# Makes the prefix once; the marker file is written only after wineboot has
# finished, so a prefix whose set-up was cut short is set up again.
ovra_wine_prepare() {
  [ -e "$WINEPREFIX/.ovraconv-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")" || return 1
  (
    flock 9
    [ -e "$WINEPREFIX/.ovraconv-ready" ] && exit 0
    "$ovra_wine" wineboot --init </dev/null >/dev/null 2>&1 || exit 1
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
  "$ovra_wine" cmd /c exit 0 </dev/null >/dev/null 2>&1
}

# Wine as Debian ships it has no preloader to hold its fixed Windows areas
# before the C library sets up. Linux puts a new process's heap anywhere in
# the gigabyte above the 64-bit loader (at 0x7d000000), and now and then the
# heap lies over the shared user data at 0x7ffe0000: the process ends before
# it starts ("failed to map the shared user data"), and its parent's
# CreateProcess fails with "Internal error". Once in thousands of starts, and
# a test run makes thousands. So Wine runs with address randomization off,
# which every process inherits from the one that starts it.
#
# True when this shell runs with address randomization off.
ovra_wine_fixed_layout() {
  local personality
  personality="$(cat /proc/self/personality 2>/dev/null)" || return 1
  (((0x$personality & 0x0040000) != 0))   # ADDR_NO_RANDOMIZE
}

# Runs the script again as "$@" with address randomization off, unless it is
# off already or the system refuses it (then it returns, and the caller goes
# on as it is).
ovra_wine_fix_layout() {
  ovra_wine_fixed_layout && return 0
  [ -z "${OVRA_WINE_RELAID-}" ] || return 1
  setarch "$(uname -m)" -R true 2>/dev/null || return 1
  OVRA_WINE_RELAID=1 exec setarch "$(uname -m)" -R "$@"
}

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  return 0
fi

usage() {
  echo "usage: $0 [--arch win32|win64] program.exe [arguments...]" >&2
  exit 2
}
arch=""
if [ "${1-}" = --arch ]; then
  [ $# -ge 2 ] || usage
  arch=$2
  shift 2
fi
[ $# -ge 1 ] || usage
if [ -z "$arch" ]; then
  arch="$(ovra_wine_arch_of "$1")" || arch=win32   # not a file here: Wine finds it (a name on its path)
fi
ovra_wine_use "$arch" || exit 2
ovra_wine_fix_layout "$0" --arch "$arch" "$@" || true   # refused: run as it is

ovra_wine_prepare || { echo "$0: cannot set up the Wine prefix $WINEPREFIX" >&2; exit 125; }
# The server that the loader would start itself, and the background programs
# that it starts, would keep this program's output open after it ends.
if ovra_wine_start_server 3; then
  ovra_wine_start_services
fi
exec "$ovra_wine" "$@"
