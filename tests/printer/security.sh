#!/usr/bin/env bash
# security.sh PRINTER WORK: the printer listens on localhost unless told
# otherwise, refuses to listen further without a password or an
# authentication service, keeps its state, spool, job and device folders
# private (0700), and never lets a job's or document's name choose a path.
PRINTER=$1
WORK=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/printer-server.sh"

refused() {  # refused WHAT PATTERN ARGS...: the server must not start
  local what=$1 pattern=$2
  shift 2
  if "$PRINTER" server -o state-directory="$WORK/refused" -o server-port="$(free_port)" \
       -o log-file="$WORK/refused.log" "$@" >"$WORK/refused.out" 2>&1; then
    fail "$what: the server started"
  fi
  grep -qiE "$pattern" "$WORK/refused.out" || fail "$what: it said \"$(cat "$WORK/refused.out")\""
  echo "$what: refused: $(head -n 1 "$WORK/refused.out")"
}

# Beyond this machine without a password or an authentication service.
refused "listening on every address" "auth-service|password" -o listen-hostname=0.0.0.0
# A port that another program holds on 127.0.0.1: the server does not
# settle for ::1 alone, where clients of localhost would miss it.
coproc HOLDER { python3 -c 'import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True); sys.stdin.read()'; }
read -r held <&"${HOLDER[0]}"
holder_pid=$HOLDER_PID
refused "a port another program holds" "cannot listen on localhost port $held" -o server-port="$held"
eval "exec ${HOLDER[1]}>&-"
wait "$holder_pid" || true
# A password in a file that others may read.
printf 'secret\n' >"$WORK/password"
chmod 0644 "$WORK/password"
refused "a password file others may read" "other users" -o password-file="$WORK/password"
# A state folder planted as a link, and one that belongs to no folder.
mkdir -p "$WORK/elsewhere"
ln -s "$WORK/elsewhere" "$WORK/link"
refused "a state folder that is a link" "private folder" -o state-directory="$WORK/link"

# A state folder that was open to others is narrowed; every folder is private.
mkdir -p "$WORK/state"
chmod 0755 "$WORK/state"
chmod 0600 "$WORK/password"
start_printer -o password-file="$WORK/password"
for folder in state state/spool state/jobs state/output state/test-pages state/work; do
  mode=$(stat -c %a "$WORK/$folder")
  [ "$mode" = 700 ] || fail "$folder has mode $mode, not 700"
done
echo "state, spool, job and device folders: mode 700"
listening=$(ss -ltnH "sport = :$PORT" | awk '{print $4}' | sort -u | tr '\n' ' ')
for address in $listening; do
  case "$address" in
    127.*|\[::1\]:*) ;;
    *) fail "the server listens on $address" ;;
  esac
done
echo "listens on: $listening"

# Job and document names that try to leave the job's folder, or carry
# control bytes (on a 4 x 6 in page: the names are what counts).
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$WORK/photo.pdf" "$here/samples/photo-color.ps"
touch "$WORK/before"
job_ids=""
for names in "../../x|../../x.pdf" $'bad\x01\x1b[2Jname|doc\x07\x08name' "/etc/passwd|../../../tmp/y"; do
  job_name=${names%%|*}
  doc_name=${names#*|}
  job=$(ipptool -tv -f "$WORK/photo.pdf" -d filetype=application/pdf -d job_name="$job_name" \
          -d doc_name="$doc_name" "$URI" "$here/print-named.test" | sed -n 's/^ *job-id (integer) = //p' | head -n 1)
  [ -n "$job" ] || fail "Print-Job with names \"$job_name\" / \"$doc_name\" made no job"
  job_ids="$job_ids $job"
done
for job in $job_ids; do
  state=$(wait_job "$job")
  [ "$state" = completed ] || fail "job $job ended $state: $(job_attr "$job" job-state-message)"
  check_job_folder "$WORK/state/output/$(printf 'job-%05d' "$job")" >/dev/null || fail "job $job's files are not whole in its folder"
done
# Nothing new anywhere but below the state folder and this test's own files.
new=$(find "$WORK" /tmp -xdev -newer "$WORK/before" \( -name x -o -name x.pdf -o -name y -o -name 'bad*name' \
        -o -name 'doc*name' \) -not -path "$WORK/state/*" 2>/dev/null || true)
[ -z "$new" ] || fail "files were made outside the state folder: $new"
# The job pages show the names escaped, without their control bytes.
for job in $job_ids; do
  curl -s "http://localhost:$PORT/ovraconv/job?printer=1&job=$job" >"$WORK/page-$job.html"
  ! LC_ALL=C grep -q $'[\x01-\x08\x1b]' "$WORK/page-$job.html" || fail "job $job's page holds control bytes"
  ! LC_ALL=C grep -q $'[\x01-\x08\x1b]' "$WORK/state/output/$(printf 'job-%05d' "$job")/job.json" ||
    fail "job $job's job.json holds control bytes"
done
# A job page's picture is the job's own: a name outside the fixed few is
# not served, nor a job that does not exist.
for query in "printer=1&job=1&name=../../state/ovraconv-printer.state" "printer=1&job=1&name=job.json" \
             "printer=1&job=999&name=preview.png" "printer=1&job=1/../2&name=preview.png"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "http://localhost:$PORT/ovraconv/file?$query")
  [ "$code" = 404 ] || fail "the picture request $query got $code"
done
# A picture that is not a whole regular file (emptied, planted as a link or
# a FIFO) is refused at once, not served as an answer that never ends.
last=$(printf 'job-%05d' "${job_ids##* }")
pictures="$WORK/state/output/$last"
: >"$pictures/passes.png"
ln -sf "$WORK/password" "$pictures/plates.png"
rm "$pictures/preview.png" && mkfifo "$pictures/preview.png"
for name in passes.png plates.png preview.png; do
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 \
    "http://localhost:$PORT/ovraconv/file?printer=1&job=${job_ids##* }&name=$name" || true)
  [ "$code" = 404 ] || fail "$name of $last, not a whole regular file, got ${code:-no answer}"
done
echo "names: $(echo $job_ids | wc -w) jobs with hostile names printed into their own folders"
echo "security: passed"
