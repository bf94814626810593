#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
# As root it uses apt-get; otherwise it names the packages and stops.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libxerces-c-dev libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev zlib1g-dev libisal-dev libtiff-dev libcli11-dev libhwy-dev
  dpkg-dev file lintian
  # The printer application and its tests: PAPPL, JPEG, Ghostscript for
  # PDF, CUPS's ipptool and scheduler with its filters, a browser and its
  # driver for the web pages, a watch on the device folder for the tests of
  # many jobs.
  libpappl-dev libjpeg-dev ghostscript cups-ipp-utils cups-daemon cups-client cups-filters
  chromium chromium-driver python3-selenium curl iproute2 procps inotify-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
