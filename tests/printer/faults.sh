#!/usr/bin/env bash
# faults.sh PRINTER WORK: what a printer must survive. A truncated PWG
# raster, a JPEG that claims more rows than it holds, a PDF Ghostscript
# refuses, a job cancelled while its worker prints, a worker killed while
# it prints, and 40 jobs at once: each ends in the right state with a
# message, leaves no worker and no job-area name behind and touches no other
# job's files, memory stays bounded and the server keeps serving.
PRINTER=$1
WORK=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/printer-server.sh"
export OVRACONV_OBJECT_DIR="$WORK/objects"
mkdir -p "$OVRACONV_OBJECT_DIR"
start_printer
output="$WORK/state/output"

gs_to() {  # gs_to DEVICE OUT SOURCE [ARGS...]
  local device=$1 out=$2 source=$3
  shift 3
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$device" "$@" -o "$out" "$here/samples/$source" 2>&1 | grep -v '^INFO:' || true
}

workers() {  # the server's worker processes
  pgrep -P "$SERVER_PID" -x OvraConvExe | tr '\n' ' ' || true
}

# Nothing of a job that did not complete: no worker, no job-area name, no
# files or partial folder in the device folder.
assert_clean() {
  local job=$1 what=$2
  [ -z "$(workers)" ] || fail "$what: a worker still runs: $(workers)"
  [ -z "$(ls -A "$OVRACONV_OBJECT_DIR" | grep -v '^OvraConv$' || true)" ] ||
    fail "$what: job-area names left: $(ls -A "$OVRACONV_OBJECT_DIR")"
  local name
  name=$(printf 'job-%05d' "$job")
  [ ! -e "$output/$name" ] || fail "$what: $output/$name was left"
  [ -z "$(ls -A "$output" | grep '\.partial$' || true)" ] || fail "$what: a partial folder was left"
}

expect_end() {  # expect_end JOB STATE MESSAGE-PATTERN WHAT REASON
  local state message reasons
  state=$(wait_job "$1")
  message=$(job_attr "$1" job-state-message)
  reasons=$(job_attr "$1" job-state-reasons)
  [ "$state" = "$2" ] || fail "$4: job $1 ended $state ($message), not $2"
  grep -qiE "$3" <<<"$message" || fail "$4: job $1's message \"$message\" does not say /$3/"
  grep -q "$5" <<<"$reasons" || fail "$4: job $1's reasons \"$reasons\" do not hold $5"
  echo "$4: $state ($reasons): $message"
}

# A first job whose files no fault may touch.
gs_to pdfwrite "$WORK/onepage.pdf" onepage.ps -sPAPERSIZE=letter
first=$(submit "$WORK/onepage.pdf" application/pdf first)
[ "$(wait_job "$first")" = completed ] || fail "the first job did not complete"
first_files=$(cd "$output/$(printf 'job-%05d' "$first")" && sha256sum ./*)

# A PWG raster cut off in the middle of its page.
gs_to pwgraster "$WORK/page.pwg" onepage.ps -sPAPERSIZE=letter -r300 -dcupsColorSpace=6 -dcupsBitsPerColor=8
head -c $(( $(stat -c %s "$WORK/page.pwg") / 2 )) "$WORK/page.pwg" >"$WORK/cut.pwg"
# PAPPL reads a raster from the request as it prints it, and waits for the
# rest of a cut page until the client closes the request: ipptool gives up
# on the answer after 3 s and closes it. The job is then found by its name.
ipptool -q -T 3 -f "$WORK/cut.pwg" -d filetype=image/pwg-raster -d job_name=cut "$URI" "$here/print.test" || true
job=$(ipptool -tv "$URI" "$here/get-jobs.test" | awk '/job-name \(.*\) = / {name = $NF} /job-id \(integer\)/ && name == "cut" {print $NF; name = ""}')
[ -n "$job" ] || fail "the truncated raster made no job"
expect_end "$job" aborted "cut short" "truncated PWG raster" document-format-error
assert_clean "$job" "truncated PWG raster"

# A page wider than the head (14 in).
gs_to pwgraster "$WORK/wide.pwg" onepage.ps -dDEVICEWIDTHPOINTS=1008 -dDEVICEHEIGHTPOINTS=144 -dFIXEDMEDIA -r150 \
  -dcupsColorSpace=18 -dcupsBitsPerColor=8
job=$(submit "$WORK/wide.pwg" image/pwg-raster wide)
expect_end "$job" aborted "at most 13 in" "page too wide for the head" document-format-error
assert_clean "$job" "page too wide for the head"

# A JPEG whose header claims four times the rows its data holds.
gs_to jpeg "$WORK/photo.jpg" photo-color.ps -r150
python3 - "$WORK/photo.jpg" "$WORK/lying.jpg" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
i = 2
while data[i + 1] not in (0xC0, 0xC1, 0xC2):
    i += 2 + struct.unpack('>H', data[i + 2:i + 4])[0]
height = struct.unpack('>H', data[i + 5:i + 7])[0]
data[i + 5:i + 7] = struct.pack('>H', height * 4)
open(sys.argv[2], 'wb').write(data)
PY
job=$(submit "$WORK/lying.jpg" image/jpeg lying)
expect_end "$job" aborted "damaged or cut short" "JPEG that lies about its size" document-format-error
assert_clean "$job" "JPEG that lies about its size"

# A PDF that Ghostscript refuses.
printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >> endobj\ntrailer << /Root 1 0 R >>\n%%%%EOF\n' \
  >"$WORK/broken.pdf"
job=$(submit "$WORK/broken.pdf" application/pdf broken)
expect_end "$job" aborted "Ghostscript|no page" "PDF that Ghostscript refuses" document-format-error
assert_clean "$job" "PDF that Ghostscript refuses"

# A long job, cancelled once its worker has made its job area.
gs_to pdfwrite "$WORK/long.pdf" long.ps -sPAPERSIZE=letter
worker_started() {  # until the job's area exists and its worker runs
  local until=$((SECONDS + 120))
  until ls "$OVRACONV_OBJECT_DIR" | grep -q '^OvraConvMem_' && [ -n "$(workers)" ]; do
    [ "$SECONDS" -lt "$until" ] || fail "the worker of job $1 did not start"
  done
}
job=$(ipptool -tv -f "$WORK/long.pdf" -d filetype=application/pdf -d job_name=long \
  "$URI" "$here/print.test" 2>/dev/null | sed -n 's/^ *job-id (integer) = //p' | head -n 1)
worker_started "$job"
ipptool -q -d job_id="$job" "$URI" "$here/cancel.test" || fail "Cancel-Job was refused"
[ "$(wait_job "$job")" = canceled ] || fail "the cancelled job ended $(job_attr "$job" job-state)"
echo "cancelled mid-job: canceled"
assert_clean "$job" "cancelled mid-job"

# The same job, its worker killed while it prints: stopped as soon as it
# is seen (so that it cannot end first), then killed.
job=$(submit "$WORK/long.pdf" application/pdf killed)
until=$((SECONDS + 120))
until stopped=$(workers) && [ -n "$stopped" ] && kill -STOP $stopped 2>/dev/null; do
  [ "$SECONDS" -lt "$until" ] || fail "the worker of job $job did not start"
done
kill -KILL $stopped
expect_end "$job" aborted "worker" "worker killed mid-job" aborted-by-system
assert_clean "$job" "worker killed mid-job"

# 40 jobs at once from 10 clients, small JPEG and PDF pages, so that jobs
# end while others arrive (PAPPL then may start a job twice): every one
# completes once, in a folder of its own with whole files. The printer takes
# them one at a time; each is checked and removed once it has completed, so
# that the disk holds a few at a time.
gs_to jpeg "$WORK/small.jpg" photo-gray.ps -r100
gs_to pdfwrite "$WORK/small.pdf" photo-color.ps -dDEVICEWIDTHPOINTS=144 -dDEVICEHEIGHTPOINTS=144 -dFIXEDMEDIA
pids=()
for client in $(seq 1 10); do
  for i in 1 2 3 4; do
    if [ $((i % 2)) = 0 ]; then file="$WORK/small.jpg" type=image/jpeg; else file="$WORK/small.pdf" type=application/pdf; fi
    submit "$file" "$type" "many-$client-$i" >"$WORK/many-$client-$i.id"
  done &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
for id in "$WORK"/many-*.id; do
  [ -n "$(cat "$id")" ] || fail "job $(basename "$id" .id) was not accepted"
done
for job in $(sort -n "$WORK"/many-*.id); do
  [ "$(wait_job "$job")" = completed ] ||
    fail "job $job of the 40 ended $(job_attr "$job" job-state): $(job_attr "$job" job-state-message)"
  done_with_job "$job"
done
echo "40 jobs at once: completed ($(grep -c 'started a second time' "$WORK/printer.log" || true) started twice by PAPPL)"
assert_clean 0 "40 jobs at once"

# The first job's files are as they were, memory stayed bounded, and the
# server still serves.
[ "$(cd "$output/$(printf 'job-%05d' "$first")" && sha256sum ./*)" = "$first_files" ] ||
  fail "the first job's files were touched"
peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$SERVER_PID/status")
echo "server's peak memory: $((peak / 1024)) MiB"
[ "$peak" -lt $((1536 * 1024)) ] || fail "the server's peak memory of $((peak / 1024)) MiB is past 1.5 GiB"
ipptool -q "$URI" get-printer-attributes.test || fail "the server no longer answers"
state=$(ipptool -tv "$URI" get-printer-attributes.test | sed -n 's/^ *printer-state (enum) = //p')
[ "$state" = idle ] || fail "the printer is $state after the faults, not idle"
echo "faults: passed"
