#!/usr/bin/env bash
# Builds the project and runs a print job of the bundled test chart through a
# real worker; the results land in out/ (heads.bin, job.json, preview.png,
# passes.png). Extra arguments go to ovraconv-job (see --help).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/bin/ovraconv-job --out out "$@"
