#!/usr/bin/env bash
# The Debian packages as a Debian engineer takes them, for real: cpack makes
# them from the build, and
# - lintian finds no error in any of them, nor a warning of those this
#   packaging is there to avoid (WATCHED below);
# - every package carries its copyright file and a changelog whose newest
#   entry is the package's version;
# - libraries lie in the multiarch folder only; the shared one is in the
#   package named for its SONAME, with its shlibs file and the ldconfig
#   trigger;
# - a package depends on the system package of every library its programs
#   and libraries load, and each dependency on a package of the project
#   names one that was made here, at a version it holds;
# - dpkg installs them all together into an empty root (no two of them hold
#   the same file), the installed driver prints through the installed
#   worker, and a parent builds with the installed pkg-config file against
#   the installed library and runs its job;
# - the printer package leaves its systemd unit disabled when installed,
#   keeps the administrator's choice over an upgrade and a removal, and
#   forgets it when purged.
# A build without the printer application gets its package with a stand-in
# (printer-standin/): another configure of the project, which builds
# nothing but the packages' changelog and a small program linked with the
# build's shared parent library.
#
#   check-packages.sh CMAKE CPACK BUILD_DIR SOURCE_DIR C_COMPILER MULTIARCH PARENT_LIBRARY
#
# PARENT_LIBRARY is the shared parent library the build made, which the
# stand-in links with.
set -euo pipefail

cmake=$1
cpack=$2
build=$3
source=$4
cc=$5
multiarch=$6
parent_library=$7

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

WATCHED="package-name-doesnt-match-sonames maintscript-calls-ldconfig lacks-ldconfig-trigger
  pkg-config-unavailable-for-cross-compilation maintainer-script-calls-systemctl systemd-service-in-odd-location"

step() { echo "== [${SECONDS}s] $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
# quietly LOG COMMAND...: runs the command with its output in LOG, shown
# when it fails.
quietly() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log"; fail "$*"; }
}

step "cpack makes the packages"
packages=$work/packages
quietly "$work/cpack.log" "$cpack" --config "$build/CPackConfig.cmake" -B "$packages"
if ! compgen -G "$packages/ovraconv-printer_*.deb" >/dev/null; then
    step "the printer package, around a stand-in for the printer application"
    quietly "$work/standin-configure.log" "$cmake" -S "$source" -B "$work/standin" -G Ninja \
        -DCMAKE_PROJECT_INCLUDE="$here/printer-standin/printer-standin.cmake" \
        -DOVRA_STANDIN_PARENT_LIBRARY="$parent_library" \
        -DOVRA_BUILD_TESTS=OFF -DOVRA_BUILD_BENCH=OFF -DOVRA_BUILD_TOOLS=OFF
    quietly "$work/standin-build.log" "$cmake" --build "$work/standin" \
        --target ovra_package_docs ovraconv-printer-standin
    # The tested build's library, where this build would have made its own.
    ln -s "$(dirname "$parent_library")"/libovraconv-parent.so.* "$work/standin/parent/"
    quietly "$work/standin-cpack.log" "$cpack" --config "$work/standin/CPackConfig.cmake" \
        -B "$work/standin-packages" -D CPACK_COMPONENTS_ALL=printer
    mv "$work/standin-packages"/ovraconv-printer_*.deb "$packages/"
fi

declare -A deb_of
for deb in "$packages"/*.deb "$packages"/*.ddeb; do
    [ -e "$deb" ] || continue
    deb_of[$(dpkg-deb -f "$deb" Package)]=$deb
done
version=$(dpkg-deb -f "${deb_of[ovraconv]}" Version)
for name in ovraconv ovraconv-dev ovraconv-printer; do
    [ -n "${deb_of[$name]:-}" ] || fail "no package $name among: ${!deb_of[*]}"
done
echo "made: ${!deb_of[*]}"

step "lintian: no error, and none of: $(echo $WATCHED)"
lintian --fail-on none --display-info --tag-display-limit 0 "${deb_of[@]}" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian did not run"; }
grep -v '^running with root privileges' "$work/lintian.log" || true
watched_pattern="^W: [^ ]+: ($(echo $WATCHED | tr ' ' '|'))( |$)"
if grep -E -q -e '^E: ' -e "$watched_pattern" "$work/lintian.log"; then
    fail "lintian: $(grep -E -e '^E: ' -e "$watched_pattern" "$work/lintian.log" | tr '\n' ';')"
fi

step "each package: its copyright file, and a changelog of its version"
for name in "${!deb_of[@]}"; do
    tree=$work/trees/$name
    mkdir -p "$tree"
    dpkg-deb -x "${deb_of[$name]}" "$tree"
    # A -dbgsym package's documentation is that of the package whose
    # symbols it holds.
    docs=$tree/usr/share/doc/$name
    if [ -L "$docs" ]; then
        docs=$work/trees/$(readlink "$docs")/usr/share/doc/$(readlink "$docs")
    fi
    [ -s "$docs/copyright" ] || fail "$name: no copyright file"
    head -1 "$docs/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$name: the copyright file is not machine-readable"
    zcat "$docs/changelog.gz" >"$work/changelog"
    newest=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
    [ "$newest" = "$(dpkg-deb -f "${deb_of[$name]}" Version)" ] ||
        fail "$name: version $(dpkg-deb -f "${deb_of[$name]}" Version), but the changelog's newest entry is $newest"
done

step "libraries in usr/lib/$multiarch only"
for name in "${!deb_of[@]}"; do
    misplaced=$(dpkg-deb -c "${deb_of[$name]}" | awk '{ print $6 }' |
        grep -E '^\./usr/lib/[^/]+' | grep -v -E "^\./usr/lib/($multiarch|debug|systemd)(/|$)" || true)
    [ -z "$misplaced" ] || fail "$name: outside the multiarch folder: $misplaced"
done
dev=$work/trees/ovraconv-dev/usr/lib/$multiarch
for f in libovraconv-parent.a libovraconv-parent.so pkgconfig/ovraconv-parent.pc cmake/OvraConv/OvraConvConfig.cmake; do
    [ -e "$dev/$f" ] || [ -L "$dev/$f" ] || fail "ovraconv-dev holds no usr/lib/$multiarch/$f"
done

step "the shared library: in the package named for its SONAME, with shlibs and the ldconfig trigger"
library_files=$(compgen -G "$work/trees/*/usr/lib/$multiarch/libovraconv-parent.so.*.*") ||
    fail "no package holds usr/lib/$multiarch/libovraconv-parent.so.<version>"
[ "$(echo "$library_files" | wc -l)" = 1 ] || fail "more than one package holds the library: $library_files"
library_package=$(echo "$library_files" | sed "s|^$work/trees/\([^/]*\)/.*|\1|")
soname=$(readelf -d "$library_files" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
# libfoo.so.1 is packaged as libfoo1, libfoo2.so.1 as libfoo2-1.
stem=${soname%%.so.*}
abi=${soname##*.so.}
case "$stem" in
*[0-9]) expected=$stem-$abi ;;
*) expected=$stem$abi ;;
esac
[ "$library_package" = "$expected" ] || fail "$soname is in $library_package, not in $expected"
[ -L "$work/trees/$library_package/usr/lib/$multiarch/$soname" ] || fail "$library_package has no $soname link"
control=$work/control-$library_package
dpkg-deb -e "${deb_of[$library_package]}" "$control"
grep -q -x "$stem $abi $library_package (>= $version)" "$control/shlibs" ||
    fail "$library_package: shlibs is: $(cat "$control/shlibs")"
grep -q -x 'activate-noawait ldconfig' "$control/triggers" || fail "$library_package activates no ldconfig trigger"

step "dependencies: the system's libraries by their packages, the project's packages as made here"
depends_of() { dpkg-deb -f "${deb_of[$1]}" Depends | tr ',' '\n' | sed 's/^ *//'; }
for name in "${!deb_of[@]}"; do
    [ "${name%-dbgsym}" = "$name" ] || continue
    depended=$(depends_of "$name" | awk '{ print $1 }')
    while IFS= read -r elf; do
        # The libraries it names itself, found where the loader finds them.
        for needed in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            if [ "$needed" = "$soname" ]; then
                depends_of "$name" | grep -q -x "$library_package (>= $version)" ||
                    fail "$name: ${elf#"$work/trees/$name"} loads $soname, but $name does not depend on $library_package (>= $version)"
                continue
            fi
            # (the dynamic loader itself is listed by its path alone)
            path=$(ldd "$elf" | awk -v needed="$needed" '
                $1 == needed && $2 == "=>" { print $3 }
                substr($1, 1, 1) == "/" && substr($1, length($1) - length(needed)) == "/" needed { print $1 }')
            [ -n "$path" ] || fail "$name: ${elf#"$work/trees/$name"} needs $needed, which the loader does not find"
            owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null) ||
                fail "$name: no system package holds $path"
            owner=${owner%%:*}
            echo "$depended" | grep -q -x -F "$owner" ||
                fail "$name: ${elf#"$work/trees/$name"} loads $path of $owner, which it does not depend on"
        done
    done < <(find "$work/trees/$name" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
    while read -r dependency relation wanted; do
        case "$dependency" in ovraconv* | libovraconv*) ;; *) continue ;; esac
        [ -n "${deb_of[$dependency]:-}" ] || fail "$name depends on $dependency, which is not made here"
        wanted=${wanted%)}
        relation=${relation#(}
        [ -z "$relation" ] || dpkg --compare-versions "$version" "$relation" "$wanted" ||
            fail "$name depends on $dependency ($relation $wanted), but the one made here is $version"
    done < <(depends_of "$name")
done
depends_of ovraconv-dev | grep -q -x "$library_package (= $version)" ||
    fail "ovraconv-dev does not depend on $library_package (= $version)"

step "dpkg installs every package together into an empty root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# The system's own packages are not in that root's database: their
# dependencies are taken as met. Maintainer scripts run outside the root
# with DPKG_ROOT naming it, as they must be written to allow.
in_root() {
    dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless --force-depends --force-not-root "$@"
}
mains=()
for name in "${!deb_of[@]}"; do
    [ "${name%-dbgsym}" = "$name" ] && mains+=("${deb_of[$name]}")
done
quietly "$work/install.log" in_root --install "${mains[@]}"

step "the installed driver prints through the installed worker"
quietly "$work/chart.log" env -u OVRACONV_WORKER -u OVRACONV_OBJECT_DIR -u OVRACONV_REGISTRY_ROOT \
    "$root/usr/bin/ovraconv-job" --chart-width 64 --chart-height 40 --chart-plates 1 --quiet --out "$work/chart"
[ -s "$work/chart/heads.bin" ] || fail "the installed driver wrote no head records"

step "a parent built with the installed pkg-config file runs against the installed library"
libdir=$root/usr/lib/$multiarch
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "$root/usr/share/doc/ovraconv/examples/minimal-parent.c" \
    $(pkg-config --cflags --libs ovraconv-parent) -Wl,-rpath,"$libdir" -o "$work/minimal-parent-c"
ldd "$work/minimal-parent-c" | grep -q -F "$libdir/$soname" || fail "the parent does not load the installed $soname"
quietly "$work/parent.log" env -u OVRACONV_WORKER -u OVRACONV_OBJECT_DIR -u OVRACONV_REGISTRY_ROOT \
    PATH="$root/usr/bin:$PATH" "$work/minimal-parent-c"

step "the printer's systemd unit: off when installed, the administrator's choice kept until a purge"
unit=ovraconv-printer.service
[ -f "$root/usr/lib/systemd/system/$unit" ] || fail "ovraconv-printer installs no $unit"
target=$(sed -n 's/^WantedBy= *\([^ ]*\).*/\1/p' "$root/usr/lib/systemd/system/$unit" | head -1)
[ -n "$target" ] || fail "$unit has no WantedBy: nothing to enable"
link=$root/etc/systemd/system/$target.wants/$unit
[ ! -e "$link" ] && [ ! -L "$link" ] || fail "installing the package enabled $unit"
# Enabled by hand, as systemctl enable does it.
mkdir -p "$(dirname "$link")"
ln -s "/usr/lib/systemd/system/$unit" "$link"
quietly "$work/upgrade.log" in_root --install "${deb_of[ovraconv-printer]}"
[ -L "$link" ] || fail "an upgrade disabled $unit"
quietly "$work/remove.log" in_root --remove ovraconv-printer
[ -L "$link" ] || fail "removing the package (not purging it) disabled $unit"
quietly "$work/purge.log" in_root --purge ovraconv-printer
[ ! -L "$link" ] || fail "purging the package left $unit enabled"
if compgen -G "$root/var/lib/systemd/deb-systemd-helper-enabled/*$unit*" >/dev/null; then
    fail "purging the package left deb-systemd-helper's record of $unit"
fi

echo "every package is as Debian expects it, and works installed"
