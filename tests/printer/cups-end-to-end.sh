#!/usr/bin/env bash
# cups-end-to-end.sh PRINTER JOB-DRIVER WORK: CUPS prints to the printer.
# A cupsd of the test's own (private configuration and spool, a loopback
# port) adds the printer driverless (lpadmin -m everywhere), lp prints the
# bundled test page as a PDF, and once the job has completed the heads.bin
# in the printer's device folder is byte for byte what ovraconv-job writes
# for the document the printer received, with the printer's settings.
PRINTER=$1
DRIVER=$2
WORK=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" != 0 ]; then
  # cupsd runs its filters and backends as the lp user, which only root can.
  echo "cupsd with filters needs root; as $(id -un) this test does not run"
  exit 77
fi
source "$here/printer-server.sh"
start_printer -o keep-documents=true

# CUPS's own folders lie outside the work folder: filters and backends run
# as lp, which may not pass through the folders above a clone (under /root,
# say). They are kept with the work folder's files when the test fails.
cups=$(mktemp -d /tmp/ovraconv-cups.XXXXXX) || fail "cannot make a folder for cupsd"
chmod 0755 "$cups"
mkdir -p "$cups/etc/ppd" "$cups/spool/tmp" "$cups/cache" "$cups/state" "$cups/log"
# Filters and backends run as lp: they may read the spool and nothing else.
chgrp -R lp "$cups/spool" "$cups/cache" "$cups/state" 2>/dev/null || true
chmod 0770 "$cups/spool" "$cups/spool/tmp" "$cups/cache" "$cups/state"
cups_port=$(free_port)
cat >"$cups/cupsd.conf" <<CONF
Listen 127.0.0.1:$cups_port
LogLevel info
WebInterface No
Printcap $cups/printcap
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Location /admin>
  Order allow,deny
  Allow 127.0.0.1
</Location>
CONF
cat >"$cups/cups-files.conf" <<CONF
ServerRoot $cups/etc
RequestRoot $cups/spool
TempDir $cups/spool/tmp
CacheDir $cups/cache
StateDir $cups/state
AccessLog $cups/log/access_log
ErrorLog $cups/log/error_log
PageLog $cups/log/page_log
CONF
cp "$cups/cupsd.conf" "$cups/etc/cupsd.conf"
cp "$cups/cups-files.conf" "$cups/etc/cups-files.conf"
/usr/sbin/cupsd -f -c "$cups/etc/cupsd.conf" -s "$cups/etc/cups-files.conf" &
cupsd_pid=$!
stop_cupsd() {
  kill -TERM "$cupsd_pid" 2>/dev/null && wait "$cupsd_pid" || true
  if [ -n "$passed" ]; then
    rm -rf "$cups"
  else
    echo "cupsd's folders are kept in $cups" >&2
  fi
}
passed=
at_exit stop_cupsd
export CUPS_SERVER="127.0.0.1:$cups_port"
tries=0
until lpstat -r 2>/dev/null | grep -q "is running"; do
  tries=$((tries + 1))
  [ "$tries" -lt 300 ] || fail "cupsd did not start: $(tail -n 5 "$cups/log/error_log" 2>/dev/null)"
  kill -0 "$cupsd_pid" 2>/dev/null || fail "cupsd ended at start-up"
  sleep 0.1
done

lpadmin -p ovraconv -E -v "$URI" -m everywhere || fail "lpadmin -m everywhere failed"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=letter -dFIXEDMEDIA -o "$WORK/test-page.pdf" \
  "$here/../../tools/docs/test-page.ps"

started=$(date +%s%N)
request=$(lp -d ovraconv "$WORK/test-page.pdf" | sed -n 's/^request id is \([^ ]*\) .*/\1/p')
[ -n "$request" ] || fail "lp did not queue the job"
# Until CUPS has the job as completed and the printer's job has ended.
tries=0
until lpstat -W completed -o ovraconv | grep -q "^$request "; do
  tries=$((tries + 1))
  [ "$tries" -lt 1200 ] || fail "CUPS did not complete $request: $(tail -n 5 "$cups/log/error_log")"
  sleep 0.1
done
state=$(wait_job 1)
ended=$(date +%s%N)
[ "$state" = completed ] || fail "the printer's job ended $state: $(job_attr 1 job-state-message)"
ms=$(( (ended - started) / 1000000 ))
echo "CUPS end to end: $request completed in $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s"

job="$WORK/state/output/job-00001"
[ -s "$job/heads.bin" ] || fail "no heads.bin in $job"
document=$(ls "$job"/document.* | head -n 1)
echo "the printer received: ${document##*/} ($(head -c 8 "$document" | tr -cd '[:print:]'))"
# The printer's settings, as its job.json has them.
read -r resolution halftone < <(python3 -c '
import json, sys
j = json.load(open(sys.argv[1]))
print(j["geometry"]["resolution"], j["page"]["halftone"])' "$job/job.json")
dpi=$(case "$resolution" in 600000) echo 150 ;; 900000) echo 180 ;; 1200000) echo 300 ;; 1500000) echo 360 ;; esac)
case "$document" in
  *.pdf)
    gs -q -dSAFER -dBATCH -dNOPAUSE -dNOINTERPOLATE -sDEVICE=pamcmyk32 -r"$dpi" -o "$WORK/page.pam" "$document" ;;
  *) fail "the printer received $document, not a PDF" ;;
esac
"$DRIVER" --page "$WORK/page.pam" --resolution "$resolution" --halftone "$halftone" --out "$WORK/driver" -q \
  >/dev/null || fail "ovraconv-job failed on the document"
cmp "$job/heads.bin" "$WORK/driver/heads.bin" || fail "heads.bin differs from ovraconv-job's"
echo "heads.bin: $(stat -c %s "$job/heads.bin") bytes, the same as ovraconv-job writes"
passed=1
