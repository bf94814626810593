#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Sets up what a Windows build needs, for one width: the MinGW-w64 compilers
# and Wine from Debian's packages, and the libraries of the build, compiled
# from Debian's source packages into one prefix per width as static
# libraries: Xerces-C, Highway, libpng, libtiff and CLI11 for the programs,
# GoogleTest/GoogleMock and Google Benchmark for the tests and benchmarks.
#
#   scripts/windows-deps.sh win32|win64 [--programs-only]
#
# win32 is i686-w64-mingw32, win64 x86_64-w64-mingw32. --programs-only sets
# up what the worker, the driver and the parent library link and no Wine:
# enough to build them on a machine that cannot run their tests.
#
# Wine is set up only as far as the machine runs it (scripts/check-32bit.sh):
# for win32 Wine's 32-bit loader, where 32-bit programs run; for win64
# wine64, and beside it the 32-bit loader where 32-bit programs run, so that
# the 64-bit prefix runs programs of both widths side by side. A Wine that
# cannot be set up fails the run, but only after the libraries' stamp is
# written: the next run does not build them again for it.
#
# Environment:
#   OVRA_WIN32_PREFIX    where the 32-bit libraries go (/opt/ovraconv-win32);
#   OVRA_WIN64_PREFIX    where the 64-bit ones go (/opt/ovraconv-win64); the
#                        toolchain files read the same variables
#   OVRA_WINDOWS_WORK    sources and build trees, removed after a good build
#                        (/var/tmp/ovraconv-<width>-build)
#   OVRA_WINDOWS_JOBS    compile jobs (the number of cores)
#   OVRA_WINDOWS_FORCE=1 build again even when the prefix is up to date
#   OVRA_WINDOWS_KEEP_WORK=1 keep the work folder
#   OVRA_WINEPREFIX, OVRA_WINEPREFIX64  the Wine prefixes (scripts/wine-run.sh)
#
# The prefix carries a stamp of what built it (this script, the toolchain
# files and the compiler's version) and of each library in it; a run that
# finds a matching stamp with every library it needs does nothing but Wine.
# One that needs more libraries than the stamp lists builds only those into
# the prefix; one whose recipe differs empties the prefix first. The stamp is
# written last, so a build that was cut short is done again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"

log() { printf '== %s\n' "$*" >&2; }
die() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; exit 1; }
usage() { echo "usage: $0 win32|win64 [--programs-only]" >&2; exit 2; }

arch="${1-}"
shift || true
programs_only=0
case "${1-}" in
  --programs-only) programs_only=1; shift ;;
  "") ;;
  *) usage ;;
esac
[ $# -eq 0 ] || usage
case "$arch" in
  win32)
    triple=i686-w64-mingw32
    prefix_name=OVRA_WIN32_PREFIX
    prefix="${OVRA_WIN32_PREFIX:-/opt/ovraconv-win32}"
    compiler_package=g++-mingw-w64-i686-posix
    ;;
  win64)
    triple=x86_64-w64-mingw32
    prefix_name=OVRA_WIN64_PREFIX
    prefix="${OVRA_WIN64_PREFIX:-/opt/ovraconv-win64}"
    compiler_package=g++-mingw-w64-x86-64-posix
    ;;
  *) usage ;;
esac
toolchain="$repo/cmake/toolchain-$triple.cmake"
work="${OVRA_WINDOWS_WORK:-/var/tmp/ovraconv-$arch-build}"
jobs="${OVRA_WINDOWS_JOBS:-$(nproc)}"
stamp="$prefix/.ovraconv-$arch-stamp"
marker=".ovraconv-$arch"   # in a folder this script made, and so may empty

# What the library builds need.
build_packages=(
  "$compiler_package" libz-mingw-w64-dev
  cmake ninja-build dpkg-dev xz-utils bzip2
)
# The libraries, by the names of their builds below; what the programs link,
# and what only the tests and benchmarks do.
program_libraries=(xerces-c highway libpng tiff cli11)
test_libraries=(googletest benchmark)
# The Debian source package of each library (GoogleTest comes as sources in
# Debian's googletest package).
declare -A source_of=(
  [xerces-c]=xerces-c [highway]=highway [libpng]=libpng1.6 [tiff]=tiff
  [cli11]=cli11 [benchmark]=benchmark
)

wanted=("${program_libraries[@]}")
[ "$programs_only" -eq 1 ] || wanted+=("${test_libraries[@]}")

case "$prefix" in
  /*) ;;
  *) die "$prefix_name must be an absolute path: $prefix" ;;
esac
[ "$prefix" != / ] || die "$prefix_name must not be /"

# ---------------------------------------------------------------------------
# Debian packages

# missing_packages PACKAGE...: those of them that are not installed.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
      printf '%s\n' "$p"
  done
}

# True when some apt source already has source indexes (deb-src).
have_deb_src() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && grep -qE '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # An enabled stanza whose Types name deb-src.
    awk 'BEGIN { RS = ""; found = 0 }
         /(^|\n)Types:[^\n]*deb-src/ && !/(^|\n)Enabled:[[:space:]]*no/ { found = 1 }
         END { exit !found }' "$f" && return 0
  done
  return 1
}

# Writes deb-src entries beside the Debian archive's deb entries, in the
# form that each of them uses. Other repositories are left alone: they may
# have no sources at all, and apt-get update would fail on them.
add_deb_src() {
  local f out822=/etc/apt/sources.list.d/ovraconv-windows-src.sources
  local outlist=/etc/apt/sources.list.d/ovraconv-windows-src.list
  local deb822="" oneline=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    deb822+="$(awk '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; enabled = "yes"; rest = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          key = tolower(line); sub(/:.*/, "", key)
          val = line; sub(/^[^:]*:[ \t]*/, "", val)
          if (key == "types") { types = val; continue }
          if (key == "architectures") continue
          if (key == "enabled") enabled = tolower(val)
          if (key == "uris") uris = val
          rest = rest line "\n"
        }
        if (enabled == "no") next
        if (types !~ /(^|[ \t])deb([ \t]|$)/) next
        if (uris !~ /\/debian(-security)?\/?([ \t]|$)/) next
        printf "Types: deb-src\n%s\n", rest
      }' "$f")"$'\n'
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    oneline+="$(awk '
      /^[ \t]*deb[ \t]/ {
        line = $0; sub(/^[ \t]*deb/, "deb-src", line)
        # the URI is the first word that is not an [option] block
        rest = $0; sub(/^[ \t]*deb[ \t]+(\[[^]]*\][ \t]+)?/, "", rest)
        split(rest, w, /[ \t]+/)
        if (w[1] ~ /\/debian(-security)?\/?$/) print line
      }' "$f")"$'\n'
  done
  deb822="$(printf '%s' "$deb822" | sed '/./,$!d')"
  oneline="$(printf '%s' "$oneline" | sed '/^$/d')"
  [ -n "$deb822$oneline" ] || die "no Debian archive entry in the apt sources to add deb-src entries for"
  if [ -n "$deb822" ]; then
    printf '# Source indexes for scripts/windows-deps.sh (apt-get source).\n%s\n' "$deb822" >"$out822"
  fi
  if [ -n "$oneline" ]; then
    printf '# Source indexes for scripts/windows-deps.sh (apt-get source).\n%s\n' "$oneline" >"$outlist"
  fi
}

# Makes apt ready and installs the packages that are missing of those
# named: the i386 architecture when one of them is an i386 package, deb-src
# entries for apt-get source when $need_sources is 1, fresh indexes.
install_packages() {
  local missing update=0 i386=0
  mapfile -t missing < <(missing_packages "$@")
  printf '%s\n' "$@" | grep -q ':i386$' && i386=1
  if [ "$(id -u)" -ne 0 ]; then
    if [ ${#missing[@]} -gt 0 ] ||
       { [ "$i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; } ||
       { [ "${need_sources:-0}" -eq 1 ] && ! have_deb_src; }; then
      die "run as root: it adds the i386 architecture and deb-src entries as needed, and installs: ${missing[*]:-nothing}"
    fi
    return 0
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ "$i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "adding the i386 architecture (for wine32)"
    dpkg --add-architecture i386
    update=1
  fi
  if [ "${need_sources:-0}" -eq 1 ] && ! have_deb_src; then
    log "adding deb-src entries"
    add_deb_src
    update=1
  fi
  if [ ${#missing[@]} -gt 0 ] && [ "${apt_updated:-0}" -eq 0 ]; then
    update=1
  fi
  if [ "$update" -eq 1 ]; then
    log "apt-get update"
    apt-get update -qq
    apt_updated=1
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    apt-get install -y -qq --no-install-recommends -o Dpkg::Use-Pty=0 "${missing[@]}" >/dev/null
  fi
}

# Installs the Wine that this machine runs for the width and sets up its
# Wine prefix (scripts/wine-run.sh), which takes a while the first time.
# Where the width needs 32-bit programs and the machine does not run them,
# it says so and sets up nothing.
set_up_wine() {
  local t=$SECONDS packages=(wine) runs32 why
  why="$("$here/check-32bit.sh")" && runs32=1 || runs32=0
  log "$why"
  case "$arch" in
    win32)
      if [ "$runs32" -eq 0 ]; then
        log "no Wine for the 32-bit programs: this machine does not run them"
        return 0
      fi
      packages+=(wine32:i386)
      ;;
    win64)
      packages+=(wine64)
      [ "$runs32" -eq 0 ] || packages+=(wine32:i386)
      ;;
  esac
  install_packages "${packages[@]}"
  . "$here/wine-run.sh"
  ovra_wine_use "$arch"
  ovra_wine_prepare || { log "cannot set up the Wine prefix $WINEPREFIX"; return 1; }
  log "wine and its prefix ($WINEPREFIX): $((SECONDS - t)) s"
}

# ---------------------------------------------------------------------------
# The stamp: "recipe", "compiler" and one "library NAME VERSION" line per
# library in the prefix.

compiler_version() { dpkg-query -W -f='${Version}' "$compiler_package" 2>/dev/null; }

recipe() {
  printf 'recipe %s\n' "$(cat "${BASH_SOURCE[0]}" "$repo/cmake/mingw-w64.cmake" "$toolchain" | sha256sum | cut -d' ' -f1)"
  printf 'compiler %s\n' "$(compiler_version)"
}

# True when the prefix was built by this recipe and compiler.
same_recipe() {
  [ "${OVRA_WINDOWS_FORCE:-0}" != 1 ] || return 1
  [ -f "$stamp" ] || return 1
  [ "$(grep -E '^(recipe|compiler) ' "$stamp")" = "$(recipe)" ]
}

# The libraries that the stamp lists.
stamped_libraries() {
  [ -f "$stamp" ] && sed -n 's/^library \([^ ]*\) .*/\1/p' "$stamp"
}

# Of the wanted libraries, those that the prefix does not have.
libraries_to_build() {
  local have lib
  if same_recipe; then
    have=" $(stamped_libraries | tr '\n' ' ') "
  else
    have=" "
  fi
  for lib in "${wanted[@]}"; do
    case "$have" in
      *" $lib "*) ;;
      *) printf '%s\n' "$lib" ;;
    esac
  done
}

# ---------------------------------------------------------------------------
# Sources

# Fetches and unpacks one source package into $work/src/PKG, newest version
# first; an older one is taken when the archive no longer holds the newest
# (a mirror or snapshot can list versions that it does not have). The
# version taken goes to $work/src/PKG.version, written last.
fetch_source() {
  local pkg="$1" v versions sorted=() placed i
  mapfile -t versions < <(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  [ ${#versions[@]} -gt 0 ] || die "apt-cache showsrc $pkg: no source package (deb-src entries missing?)"
  # Newest first, in Debian's order.
  for v in "${versions[@]}"; do
    placed=0
    for i in "${!sorted[@]}"; do
      if dpkg --compare-versions "$v" gt "${sorted[$i]}"; then
        sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
        placed=1
        break
      fi
    done
    [ "$placed" -eq 1 ] || sorted+=("$v")
  done
  mkdir -p "$work/src/$pkg"
  for v in "${sorted[@]}"; do
    if (cd "$work/src/$pkg" && apt-get source -qq "$pkg=$v") >>"$work/logs/fetch-$pkg.log" 2>&1; then
      printf '%s\n' "$v" >"$work/src/$pkg.version"
      return 0
    fi
    rm -rf "${work:?}/src/$pkg"/*
  done
  die "apt-get source $pkg failed for every version (${sorted[*]}); see $work/logs/fetch-$pkg.log"
}

# Waits until fetch_source PKG (run in the background) is done.
wait_source() {
  while [ ! -e "$work/src/$1.version" ]; do
    [ ! -e "$work/src/$1.failed" ] || die "fetching the source of $1 failed"
    sleep 0.2
  done
}

source_version() { cat "$work/src/$1.version"; }

srcdir() {
  wait_source "$1"
  find "$work/src/$1" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# ---------------------------------------------------------------------------
# Builds

# cmake_build NAME SOURCE_DIR OPT ["TARGET..."] -- CMAKE_ARGS...
# OPT is the optimisation flag of the release build: -O2, or -O1 for the big
# libraries whose own speed does not matter to the project (Xerces-C parses a
# few small files, GoogleTest runs tests, Google Benchmark times code compiled
# elsewhere) and that take most of the build time. WIN32_LEAN_AND_MEAN keeps
# <windows.h> to its core: the whole of it costs about a second per file
# that includes it (every file of libtiff does).
cmake_build() {
  local name="$1" src="$2" opt="$3" logf="$work/logs/$1.log" targets=()
  shift 3
  if [ "${1-}" != -- ]; then read -r -a targets <<<"$1"; shift; fi
  shift
  local t0=$SECONDS
  {
    cmake -S "$src" -B "$work/build/$name" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -D"$prefix_name"="$prefix" \
      -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_INSTALL_LIBDIR=lib \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS_RELEASE="$opt -DNDEBUG -DWIN32_LEAN_AND_MEAN" \
      -DCMAKE_CXX_FLAGS_RELEASE="$opt -DNDEBUG -DWIN32_LEAN_AND_MEAN" \
      -DBUILD_SHARED_LIBS=OFF \
      -DBUILD_TESTING=OFF \
      -Wno-dev "$@" &&
      cmake --build "$work/build/$name" -j "$jobs" ${targets[@]:+--target "${targets[@]}"} &&
      cmake --install "$work/build/$name"
  } >"$logf" 2>&1 || {
    tail -n 40 "$logf" >&2
    die "$name failed; the whole log is $logf"
  }
  log "$name: $((SECONDS - t0)) s"
}

build_xerces_c() {
  local src
  src="$(srcdir xerces-c)"
  # Only the library: its samples, tests and documentation would be built
  # and installed by the same install step.
  sed -i -E '/^add_subdirectory\((doc|tests|samples)\)/d' "$src/CMakeLists.txt"
  cmake_build xerces-c "$src" -O1 xerces-c -- \
    -Dnetwork=OFF -Dtranscoder=windows -Dmessage-loader=inmemory \
    -Dmutex-manager=windows -Dxmlch-type=char16_t
}

build_highway() {
  # hwy_test is installed with hwy whatever the options say.
  cmake_build highway "$(srcdir highway)" -O2 "hwy hwy_test" -- \
    -DHWY_ENABLE_CONTRIB=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_TESTS=OFF \
    -DHWY_ENABLE_INSTALL=ON -DHWY_WARNINGS_ARE_ERRORS=OFF
}

build_googletest() {
  cmake_build googletest /usr/src/googletest -O1 -- \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_libpng() {
  cmake_build libpng "$(srcdir libpng1.6)" -O2 -- \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_FILES=ON \
    -DZLIB_USE_STATIC_LIBS=ON
}

build_tiff() {
  cmake_build tiff "$(srcdir tiff)" -O2 -- \
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Dtiff-deprecated=OFF -Dtiff-opengl=OFF -Dcxx=OFF -Dsphinx=OFF \
    -Dzlib=ON -Dlibdeflate=OFF -Dpixarlog=OFF \
    -Djpeg=OFF -Dold-jpeg=OFF -Djpeg12=OFF -Djbig=OFF -Dlerc=OFF \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF
  write_tiff_config "$(source_version tiff)"
}

build_benchmark() {
  local version
  version="$(source_version benchmark)"
  version="${version%%-*}"   # the upstream part of the Debian version
  cmake_build benchmark "$(srcdir benchmark)" -O1 "benchmark benchmark_main" -- \
    -DGIT_VERSION="$version" \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_INSTALL_DOCS=OFF \
    -DBENCHMARK_ENABLE_LTO=OFF -DBENCHMARK_ENABLE_ASSEMBLY_TESTS=OFF
}

build_cli11() {
  cmake_build cli11 "$(srcdir cli11)" -O2 -- \
    -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF \
    -DCLI11_INSTALL=ON -DCLI11_SINGLE_FILE=OFF
}

# libtiff installs its exported target (TIFF::tiff, in lib/cmake/tiff) but no
# package config for it, so find_package(TIFF) would go to CMake's FindTIFF,
# whose TIFF::TIFF does not bring zlib along to a static link. This config
# makes find_package(TIFF) give a TIFF::TIFF that does.
write_tiff_config() {
  local debver="$1" version dir="$prefix/lib/cmake/TIFF"
  version="${debver%%-*}"
  mkdir -p "$dir"
  {
    printf '# Written by scripts/windows-deps.sh: libtiff (static) with its zlib.\n'
    printf 'set(TIFF_VERSION "%s")\n' "$version"
    cat <<'EOF'
include(CMakeFindDependencyMacro)
set(ZLIB_USE_STATIC_LIBS ON)
find_dependency(ZLIB)
if(NOT TARGET CMath::CMath)
  # libtiff's export names it; MinGW's maths live in the C runtime.
  add_library(CMath::CMath INTERFACE IMPORTED)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../tiff/TiffTargets.cmake")
get_filename_component(_tiff_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET TIFF::TIFF)
  add_library(TIFF::TIFF INTERFACE IMPORTED)
  set_target_properties(TIFF::TIFF PROPERTIES
    INTERFACE_LINK_LIBRARIES TIFF::tiff
    INTERFACE_INCLUDE_DIRECTORIES "${_tiff_prefix}/include")
endif()
# The variables of CMake's FindTIFF.
set(TIFF_INCLUDE_DIR "${_tiff_prefix}/include")
set(TIFF_INCLUDE_DIRS "${TIFF_INCLUDE_DIR}")
set(TIFF_LIBRARIES TIFF::TIFF)
set(TIFF_VERSION_STRING "${TIFF_VERSION}")
unset(_tiff_prefix)
EOF
  } >"$dir/TIFFConfig.cmake"
  {
    printf 'set(PACKAGE_VERSION "%s")\n' "$version"
    cat <<'EOF'
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF
  } >"$dir/TIFFConfigVersion.cmake"
}

# ---------------------------------------------------------------------------

# The version of LIB that went into the prefix, for its stamp line.
library_version() {
  if [ "$1" = googletest ]; then
    dpkg-query -W -f='${Version}' googletest
  else
    source_version "${source_of[$1]}"
  fi
}

mapfile -t to_build < <(libraries_to_build)
[ "$programs_only" -eq 1 ] || want_wine=1

if [ ${#to_build[@]} -eq 0 ] && [ -z "$(missing_packages "${build_packages[@]}")" ]; then
  log "$prefix is up to date (recipe $(sed -n 's/^recipe //p' "$stamp" | cut -c1-12))"
  [ "${want_wine:-0}" -eq 0 ] || set_up_wine
  exit
fi

t_apt=$SECONDS
packages=("${build_packages[@]}")
printf ' %s ' "${to_build[@]}" | grep -q ' googletest ' && packages+=(googletest)
need_sources=0
for lib in "${to_build[@]}"; do
  [ "$lib" = googletest ] || need_sources=1
done
install_packages "${packages[@]}"
log "build packages: $((SECONDS - t_apt)) s"

# A prefix of another recipe is emptied; either way only a prefix and a work
# folder that this script made.
keep=()
if same_recipe; then
  mapfile -t keep < <(stamped_libraries)
fi
for d in "$prefix" "$work"; do
  if [ -e "$d" ] && [ -n "$(ls -A "$d" 2>/dev/null)" ] && [ ! -e "$d/$marker" ]; then
    die "$d exists and was not made by this script; remove it, or choose another folder"
  fi
done
[ ${#keep[@]} -gt 0 ] || rm -rf "$prefix"
rm -rf "$work"
mkdir -p "$prefix" "$work/logs" "$work/src" "$work/build"
touch "$prefix/$marker" "$work/$marker"

t0=$SECONDS
if [ "${want_wine:-0}" -eq 1 ]; then
  (set_up_wine >"$work/logs/wine.log" 2>&1 || touch "$work/wine.failed") &
  pid_wine=$!
fi

log "building ${to_build[*]} into $prefix ($jobs jobs)"
# Downloads in the background, all at once: the time goes on waiting for the
# archive, not on the cores. Each build waits for its own source.
for lib in "${to_build[@]}"; do
  [ "$lib" != googletest ] || continue
  s="${source_of[$lib]}"
  (fetch_source "$s" || touch "$work/src/$s.failed") &
done

# Two lanes of builds side by side, each allowed every core: while one is in
# a configure step (Xerces-C's alone runs about 300 checks, one at a time),
# the other compiles. The libraries do not depend on one another (libpng and
# libtiff need only the sysroot's zlib). Xerces-C is about half of the work,
# so it has a lane to itself.
build_each() {
  local lib
  for lib in "$@"; do
    printf ' %s ' "${to_build[@]}" | grep -q " $lib " || continue
    "build_${lib//-/_}"
  done
}
lane_a() { build_each xerces-c; }
lane_b() { build_each googletest benchmark tiff highway libpng cli11; }
lane_a & pid_a=$!
lane_b & pid_b=$!
failed=0
wait "$pid_a" || failed=1
wait "$pid_b" || failed=1
[ -z "${pid_wine-}" ] || wait "$pid_wine"
wait   # the downloads
[ "$failed" -eq 0 ] || die "the build failed"
log "libraries: $((SECONDS - t0)) s"

{
  recipe
  [ ${#keep[@]} -eq 0 ] || grep '^library ' "$stamp"
  for lib in "${to_build[@]}"; do
    printf 'library %s %s\n' "$lib" "$(library_version "$lib")"
  done
} >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
[ "${OVRA_WINDOWS_KEEP_WORK:-0}" = 1 ] || rm -rf "$work/src" "$work/build"
log "$prefix is ready"

if [ -n "${pid_wine-}" ]; then
  cat "$work/logs/wine.log" >&2
  if [ -e "$work/wine.failed" ]; then
    die "setting up Wine failed (see above); the libraries are ready and will not be built again for it"
  fi
fi
[ "${OVRA_WINDOWS_KEEP_WORK:-0}" = 1 ] || rm -rf "$work"
