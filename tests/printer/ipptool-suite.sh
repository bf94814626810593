#!/usr/bin/env bash
# ipptool-suite.sh PRINTER WORK: CUPS's own IPP tests against a running
# ovraconv-printer: get-printer-attributes.test, print-job.test and
# ipp-2.0.test as they come, and ipp-everywhere.test from a copy beside PWG
# raster samples at every resolution and type the printer reports. No
# print test may be skipped for want of a sample, and every job printed must
# have completed with whole files in the device folder, where each is
# checked and removed as it comes (the suite prints some 200 jobs).
PRINTER=$1
WORK=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/printer-server.sh"
tests=/usr/share/cups/ipptool

start_printer
reap_jobs
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=letter -o "$WORK/onepage.pdf" \
  "$here/samples/onepage.ps"

status=0
run() {  # run NAME ARGS...: one test file; its summary line per test
  local name=$1
  shift
  local started=$SECONDS
  if ipptool -t "$@" >"$WORK/$name.out" 2>&1; then
    echo "$name: passed ($(grep -c '\[PASS\]' "$WORK/$name.out") tests, $((SECONDS - started)) s)"
  else
    echo "$name: FAILED"
    grep -B1 -A6 '\[FAIL\]' "$WORK/$name.out" | head -n 60
    status=1
  fi
}

run get-printer-attributes "$URI" "$tests/get-printer-attributes.test"
run print-job -f "$WORK/onepage.pdf" "$URI" "$tests/print-job.test"
run ipp-2.0 -f "$WORK/onepage.pdf" "$URI" "$tests/ipp-2.0.test"

"$here/make-samples.sh" "$URI" "$WORK/everywhere"
cp "$tests/ipp-everywhere.test" "$WORK/everywhere/"
cp "$tests"/ipp-2.0.test "$WORK/everywhere/"
(cd "$WORK/everywhere" && run ipp-everywhere "$URI" ipp-everywhere.test)
out="$WORK/ipp-everywhere.out"
printed=$(grep -c '^ *Print .*\[PASS\]' "$out" || true)
echo "ipp-everywhere: $printed print tests passed, $(grep -c '\[SKIP\]' "$out" || true) skipped for what the printer lacks"
[ "$printed" -gt 0 ] || { echo "no print test of ipp-everywhere.test ran"; status=1; }

# Every job the tests printed ended as completed, except those the tests
# cancel or send without a document on purpose.
wait_idle
reaped_all
aborted=$(grep -c 'Aborted, job-impressions' "$WORK/printer.log" || true)
echo "jobs aborted: $aborted"
grep -B2 'Aborted, job-impressions' "$WORK/printer.log" | head -n 20 || true
exit $status
