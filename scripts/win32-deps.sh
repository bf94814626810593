#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Sets up everything the 32-bit Windows build needs: the i686 MinGW-w64
# compilers and Wine from Debian's packages, and the libraries of the build,
# compiled from Debian's source packages into one prefix as static libraries:
# Xerces-C, Highway, GoogleTest/GoogleMock, libpng, libtiff, CLI11 and Google
# Benchmark.
#
#   scripts/win32-deps.sh
#
# Environment:
#   OVRA_WIN32_PREFIX  where the libraries go (/opt/ovraconv-win32); the
#                      toolchain file reads the same variable
#   OVRA_WIN32_WORK    sources and build trees, removed after a good build
#                      (/var/tmp/ovraconv-win32-build)
#   OVRA_WIN32_JOBS    compile jobs (the number of cores)
#   OVRA_WIN32_FORCE=1 build again even when the prefix is up to date
#
# The prefix carries a stamp of what built it (this script, the toolchain file
# and the compiler's version); a run that finds a matching stamp and the
# packages installed does nothing. The prefix is emptied before a build, and
# the stamp is written last, so a build that was cut short is done again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
toolchain="$repo/cmake/toolchain-i686-w64-mingw32.cmake"

prefix="${OVRA_WIN32_PREFIX:-/opt/ovraconv-win32}"
work="${OVRA_WIN32_WORK:-/var/tmp/ovraconv-win32-build}"
jobs="${OVRA_WIN32_JOBS:-$(nproc)}"
stamp="$prefix/.ovraconv-win32-stamp"

# What the library builds need, and Wine, which only the tests need: it is
# installed while the libraries build.
build_packages=(
  g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest
  cmake ninja-build dpkg-dev xz-utils bzip2
)
wine_packages=(wine wine32:i386)
# Debian source packages built here.
sources=(xerces-c highway libpng1.6 tiff benchmark cli11)

log() { printf '== %s\n' "$*" >&2; }
die() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; exit 1; }

case "$prefix" in
  /*) ;;
  *) die "OVRA_WIN32_PREFIX must be an absolute path: $prefix" ;;
esac
[ "$prefix" != / ] || die "OVRA_WIN32_PREFIX must not be /"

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
  local f out822=/etc/apt/sources.list.d/ovraconv-win32-src.sources
  local outlist=/etc/apt/sources.list.d/ovraconv-win32-src.list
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
    printf '# Source indexes for scripts/win32-deps.sh (apt-get source).\n%s\n' "$deb822" >"$out822"
  fi
  if [ -n "$oneline" ]; then
    printf '# Source indexes for scripts/win32-deps.sh (apt-get source).\n%s\n' "$oneline" >"$outlist"
  fi
}

# Makes apt ready (the i386 architecture for wine32, deb-src entries for
# apt-get source, fresh indexes) and installs the packages that are missing
# of those named.
install_packages() {
  local missing update=0
  mapfile -t missing < <(missing_packages "$@")
  if [ "$(id -u)" -ne 0 ]; then
    if [ ${#missing[@]} -gt 0 ] || ! dpkg --print-foreign-architectures | grep -qx i386 || ! have_deb_src; then
      die "run as root: it adds the i386 architecture and deb-src entries, and installs: ${missing[*]:-nothing}"
    fi
    return 0
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "adding the i386 architecture (for wine32)"
    dpkg --add-architecture i386
    update=1
  fi
  if ! have_deb_src; then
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

# Installs Wine and sets up the Wine prefix of the tests (scripts/wine-run.sh),
# which takes a while the first time.
install_wine() {
  local t=$SECONDS
  install_packages "${wine_packages[@]}"
  . "$here/wine-run.sh"
  ovra_wine_prepare || die "cannot set up the Wine prefix $WINEPREFIX"
  log "wine and its prefix: $((SECONDS - t)) s"
}

# ---------------------------------------------------------------------------
# The stamp

compiler_version() { dpkg-query -W -f='${Version}' g++-mingw-w64-i686-posix 2>/dev/null; }

recipe() {
  printf 'recipe %s\n' "$(cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum | cut -d' ' -f1)"
  printf 'compiler %s\n' "$(compiler_version)"
}

up_to_date() {
  [ "${OVRA_WIN32_FORCE:-0}" != 1 ] || return 1
  [ -f "$stamp" ] || return 1
  [ -z "$(missing_packages "${build_packages[@]}")" ] || return 1
  [ "$(grep -E '^(recipe|compiler) ' "$stamp")" = "$(recipe)" ]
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
      -DOVRA_WIN32_PREFIX="$prefix" \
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

build_xerces() {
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
    printf '# Written by scripts/win32-deps.sh: libtiff (static) with its zlib.\n'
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

if up_to_date; then
  log "$prefix is up to date (recipe $(sed -n 's/^recipe //p' "$stamp" | cut -c1-12))"
  if [ -n "$(missing_packages "${wine_packages[@]}")" ]; then
    install_wine
  fi
  exit 0
fi

t_apt=$SECONDS
install_packages "${build_packages[@]}"
log "build packages: $((SECONDS - t_apt)) s"

# Empty the prefix and the work folder, but only ones that this script made.
for d in "$prefix" "$work"; do
  if [ -e "$d" ] && [ -n "$(ls -A "$d" 2>/dev/null)" ] && [ ! -e "$d/.ovraconv-win32" ]; then
    die "$d exists and was not made by this script; remove it, or choose another folder"
  fi
done
rm -rf "$prefix" "$work"
mkdir -p "$prefix" "$work/logs" "$work/src" "$work/build"
touch "$prefix/.ovraconv-win32" "$work/.ovraconv-win32"

t0=$SECONDS
(install_wine >"$work/logs/wine.log" 2>&1 || touch "$work/wine.failed") &
pid_wine=$!

log "building into $prefix ($jobs jobs)"
# Downloads in the background, all at once: the time goes on waiting for the
# archive, not on the cores. Each build waits for its own source.
for s in "${sources[@]}"; do
  (fetch_source "$s" || touch "$work/src/$s.failed") &
done

# Two lanes of builds side by side, each allowed every core: while one is in
# a configure step (Xerces-C's alone runs about 300 checks, one at a time),
# the other compiles. The libraries do not depend on one another (libpng and
# libtiff need only the sysroot's zlib). Xerces-C is about half of the work,
# so it has a lane to itself.
lane_a() { build_xerces; }
lane_b() { build_googletest; build_benchmark; build_tiff; build_highway; build_libpng; build_cli11; }
lane_a & pid_a=$!
lane_b & pid_b=$!
failed=0
wait "$pid_a" || failed=1
wait "$pid_b" || failed=1
wait "$pid_wine"
wait   # the downloads
[ "$failed" -eq 0 ] || die "the build failed"
log "libraries: $((SECONDS - t0)) s"
cat "$work/logs/wine.log" >&2
[ ! -e "$work/wine.failed" ] || die "installing Wine failed; see above"

{
  recipe
  for s in "${sources[@]}"; do
    printf 'source %s %s\n' "$s" "$(source_version "$s")"
  done
  printf 'source googletest %s\n' "$(dpkg-query -W -f='${Version}' googletest)"
} >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
[ "${OVRA_WIN32_KEEP_WORK:-0}" = 1 ] || rm -rf "$work"
log "$prefix is ready"
