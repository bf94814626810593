#!/usr/bin/env bash
# What a parent's developer does with an installed OvraConv, for real:
# install the project into a temporary prefix; check that every installed
# header compiles on its own and that the shared library exports only the
# public API under its SONAME; build both minimal parents from the installed
# examples against the installed package, with CMake and with pkg-config;
# run each as an installed parent would (the worker found on the PATH, or
# named by OVRACONV_WORKER); and compare the records they collect with those
# of the installed job driver for the same page.
#
#   build-parent-from-install.sh BUILD_DIR C_COMPILER CXX_COMPILER [EXTRA_FLAGS]
#
# EXTRA_FLAGS go to every compile and link (the sanitizer build passes its
# sanitizers, which the installed libraries were built with).
set -euo pipefail

build=$1
cc=$2
cxx=$3
extra=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
warnings="-Wall -Wextra -Werror"

step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
examples=$prefix/share/doc/ovraconv/examples
for f in "$prefix/bin/OvraConvExe" "$prefix/bin/ovraconv-job" "$examples/minimal-parent.cpp" \
    "$examples/minimal-parent.c" "$examples/CMakeLists.txt" "$prefix/share/doc/ovraconv/parent-guide.md"; do
    [ -e "$f" ] || fail "the install holds no $f"
done

step "each installed header compiles alone, against the installed headers only"
for header in "$prefix"/include/ovraconv/*.h; do
    name=$(basename "$header")
    echo "#include <ovraconv/$name>" >"$work/one.cpp"
    # shellcheck disable=SC2086
    $cxx -std=c++20 $warnings $extra -fsyntax-only -I"$prefix/include" "$work/one.cpp" || fail "$name in C++"
done
for name in parent.h wire.h export.h; do
    echo "#include <ovraconv/$name>" >"$work/one.c"
    for standard in c99 c11; do
        # shellcheck disable=SC2086
        $cc -std=$standard $warnings $extra -fsyntax-only -I"$prefix/include" "$work/one.c" ||
            fail "$name in C ($standard)"
    done
done

step "build the examples with CMake (find_package(OvraConv))"
cmake -S "$examples" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$warnings $extra" -DCMAKE_CXX_FLAGS="$warnings $extra" \
    -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$work/cmake.log" || { cat "$work/cmake.log"; fail "configure"; }
cmake --build "$work/with-cmake" >"$work/build.log" || { cat "$work/build.log"; fail "build"; }

step "build the examples with pkg-config (ovraconv-parent.pc)"
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name ovraconv-parent.pc)")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir ovraconv-parent)
# shellcheck disable=SC2046,SC2086
$cc -std=c11 $warnings $extra "$examples/minimal-parent.c" $(pkg-config --cflags --libs ovraconv-parent) \
    -Wl,-rpath,"$libdir" -o "$work/pc-minimal-parent-c"
# shellcheck disable=SC2046,SC2086
$cxx -std=c++20 $warnings $extra "$examples/minimal-parent.cpp" $(pkg-config --cflags --libs ovraconv-parent) \
    -Wl,-rpath,"$libdir" -o "$work/pc-minimal-parent"

step "the shared library: its SONAME, and nothing exported but the public API"
library=$libdir/libovraconv-parent.so.2
[ -e "$library" ] || fail "no $library"
readelf -d "$library" | grep -q 'Library soname: \[libovraconv-parent.so.2\]' || fail "the SONAME is not libovraconv-parent.so.2"
foreign=$(nm -D --defined-only "$library" | awk '{ print $3 }' | c++filt |
    grep -v -e '^ovc_' -e '^ovraconv::' -e '^typeinfo for ovraconv::' -e '^typeinfo name for ovraconv::' \
        -e '^vtable for ovraconv::' -e '^OVRACONV_PARENT_' || true)
[ -z "$foreign" ] || fail "the shared library exports more than its API: $foreign"

parents=("$work/with-cmake/minimal-parent" "$work/with-cmake/minimal-parent-c" "$work/pc-minimal-parent"
    "$work/pc-minimal-parent-c")

step "run each without arguments, finding the worker on the PATH"
for parent in "${parents[@]}"; do
    env -u OVRACONV_WORKER -u OVRACONV_OBJECT_DIR -u OVRACONV_REGISTRY_ROOT PATH="$prefix/bin:$PATH" "$parent" ||
        fail "$parent"
done

step "the same page through the examples and the job driver"
# An installation whose plate list puts plates 0 and 1 in mode 3, so that
# the page prints.
install=$work/install
mkdir -p "$install/Setting" "$work/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Calder"
printf '<BlkList><Plate color="0" mode="3"/><Plate color="1" mode="3"/></BlkList>\n' >"$install/Setting/BlkList.xml"
echo "$install" >"$work/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Calder/InstallDir"
index=0
for parent in "${parents[@]}"; do
    env -u OVRACONV_OBJECT_DIR OVRACONV_REGISTRY_ROOT="$work/registry" OVRACONV_WORKER="$prefix/bin/OvraConvExe" \
        "$parent" "$work/heads-$index.bin" "$work/page-$index-" || fail "$parent with the installation"
    index=$((index + 1))
done
for plate in 0 1; do
    cmp -s "$work/page-0-$plate.pgm" "$work/page-3-$plate.pgm" || fail "the C and C++ examples print other pages"
done
"$prefix/bin/ovraconv-job" --plate "$work/page-0-0.pgm" --plate "$work/page-0-1.pgm" --install-dir "$install" \
    --resolution 600000 --interleave 2 --pitch 1 --pass-step 529 --line-offset -2116 \
    --quiet --out "$work/driver" >/dev/null || fail "the job driver"
[ -n "$(tr -d '\0' <"$work/driver/heads.bin" | head -c 1)" ] || fail "the driver's records hold no drop"
for index in 0 1 2 3; do
    cmp "$work/heads-$index.bin" "$work/driver/heads.bin" || fail "${parents[$index]}: records other than the driver's"
done
echo "every parent built from the install printed the driver's records"
