#!/usr/bin/env bash
# web-interface.sh PRINTER WORK: the job page in a real browser. The printer
# prints the bundled test page; headless Chromium goes from the printer's
# page to the job and finds its preview loaded. The screenshot is kept as
# WORK/job-page.png.
PRINTER=$1
WORK=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/printer-server.sh"
start_printer
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=letter -dFIXEDMEDIA -o "$WORK/test-page.pdf" \
  "$here/../../tools/docs/test-page.ps"
job=$(submit "$WORK/test-page.pdf" application/pdf "test page")
[ "$(wait_job "$job")" = completed ] || fail "the test page did not print"
/usr/bin/python3 "$here/web_job_page.py" "http://localhost:$PORT/OvraConv" "$WORK/job-page.png"
# The test page the browser asked for: the nozzle check, printed as a job.
next=$((job + 1))
[ "$(wait_job "$next")" = completed ] || fail "the test page ended $(job_attr "$next" job-state): $(job_attr "$next" job-state-message)"
echo "test page: job $next, $(job_attr "$next" job-name), completed"
