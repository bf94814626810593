# Sourced by the printer's tests: starts a real ovraconv-printer server on a
# free loopback port with a state folder of its own, waits until it answers
# IPP, and stops it when the test ends. A test that passes leaves only its
# logs and pictures in WORK; one that fails leaves everything there.
#   PRINTER    the ovraconv-printer program
#   WORK       the test's own folder (made empty), in the build folder

set -euo pipefail

: "${PRINTER:?}" "${WORK:?}"
printer_tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK"
export TMPDIR="$WORK"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# await_server LOOKS COMMAND...: looks every 50 ms until COMMAND succeeds
# (0), the server has ended (1) or LOOKS looks have failed (2).
await_server() {
  local most=$1 looks=0
  shift
  until "$@"; do
    kill -0 "$SERVER_PID" 2>/dev/null || return 1
    looks=$((looks + 1))
    [ "$looks" -le "$most" ] || return 2
    sleep 0.05
  done
}
listening() { grep -q "Listening for connections on '127.0.0.1:$PORT'" "$WORK/printer.log" 2>/dev/null; }
answers_ipp() { ipptool -q -T 2 "$URI" get-printer-attributes.test 2>/dev/null; }

# start_printer [-o NAME=VALUE...]: the server's state in $WORK/state, its
# log in $WORK/printer.log; sets PORT, URI (the default printer), SERVER_PID.
# A port is free only until someone binds it: another test's server may take
# the one picked here first. The server is ours once its own log says it
# listens on the port; one that could not bind it ends, and another port is
# picked. Only then is IPP asked, so no other server's answer counts.
start_printer() {
  local attempt status
  for attempt in 1 2 3 4 5; do
    PORT=$(free_port)
    rm -f "$WORK/printer.log"
    "$PRINTER" server -o state-directory="$WORK/state" -o server-port="$PORT" -o log-level=info \
      -o log-file="$WORK/printer.log" "$@" >"$WORK/server.out" 2>&1 &
    SERVER_PID=$!
    status=0
    await_server 600 listening || status=$?
    [ "$status" != 0 ] || break
    [ "$status" = 1 ] || { echo "the printer server did not listen on port $PORT" >&2; return 1; }
    wait "$SERVER_PID" || true
    grep -q "cannot listen on" "$WORK/server.out" || break
    echo "port $PORT was taken before the server bound it; another one" >&2
  done
  URI="ipp://localhost:$PORT/ipp/print/OvraConv"
  status=0
  await_server 600 answers_ipp || status=$?
  case "$status" in
    1) echo "the printer server ended at start-up:" >&2; cat "$WORK/server.out" >&2; return 1 ;;
    2) echo "the printer server did not answer on port $PORT" >&2; return 1 ;;
  esac
}

stop_printer() {
  if [ -n "${SERVER_PID:-}" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID"
    wait "$SERVER_PID" || true
  fi
  SERVER_PID=
}

# at_exit FUNCTION: run when the test ends, before the server is stopped
# (the test's own servers and watchers).
exit_actions=()
at_exit() { exit_actions+=("$1"); }

# What a passing test leaves: its logs, the answers it saw and its pictures
# (the job page's screenshot). Folders and documents go.
tidy_work() {
  find "$WORK" -mindepth 1 -maxdepth 1 ! -name '*.log' ! -name '*.out' ! -name '*.png' -exec rm -rf {} +
}

end_test() {
  local status=$?
  local action
  for action in "${exit_actions[@]}"; do
    "$action" || true
  done
  stop_printer
  if [ "$status" = 0 ]; then
    tidy_work
  else
    echo "the test's files are kept in $WORK" >&2
  fi
}
trap end_test EXIT

# job_attr JOB-ID ATTRIBUTE: the attribute's value, as ipptool shows it.
job_attr() {
  ipptool -tv -d job_id="$1" "$URI" "$(dirname "${BASH_SOURCE[0]}")/get-job.test" 2>/dev/null |
    sed -n "s/^ *$2 ([^)]*) = //p" | head -n 1
}

# wait_job JOB-ID: until the job has ended (completed, canceled, aborted);
# prints its state.
wait_job() {
  local state tries=0
  for (( ; ; )); do
    state=$(job_attr "$1" job-state)
    case "$state" in
      completed|canceled|aborted) echo "$state"; return 0 ;;
    esac
    tries=$((tries + 1))
    if [ "$tries" -gt 1200 ]; then
      echo "job $1 did not end (state: $state)" >&2
      return 1
    fi
    sleep 0.1
  done
}

# wait_idle: until the printer has no job waiting or printing.
wait_idle() {
  local attrs tries=0
  for (( ; ; )); do
    attrs=$(ipptool -tv "$URI" get-printer-attributes.test 2>/dev/null)
    if grep -q '^ *printer-state (enum) = idle' <<<"$attrs" && grep -q '^ *queued-job-count (integer) = 0' <<<"$attrs"; then
      return 0
    fi
    tries=$((tries + 1))
    [ "$tries" -le 1200 ] || fail "the printer did not become idle"
    sleep 0.1
  done
}

# submit FILE FORMAT [NAME]: prints the new job's id.
submit() {
  ipptool -tv -f "$1" -d filetype="$2" -d job_name="${3:-test}" "$URI" \
    "$(dirname "${BASH_SOURCE[0]}")/print.test" 2>/dev/null | sed -n 's/^ *job-id (integer) = //p' | head -n 1
}

fail() {
  echo "FAIL: $*" >&2
  echo "--- printer log (last lines)" >&2
  tail -n 30 "$WORK/printer.log" >&2 || true
  exit 1
}

# check_job_folder FOLDER: a completed job's files are all there and its
# heads.bin is as long as its job.json says; prints the job's head bytes.
check_job_folder() {
  python3 "$printer_tests/job_files.py" check "$1"
}

# done_with_job JOB-ID: checks the completed job's folder in the device
# folder and removes it, so that a test of many jobs keeps a few at a time.
done_with_job() {
  local folder
  folder="$WORK/state/output/$(printf 'job-%05d' "$1")"
  check_job_folder "$folder" >/dev/null || fail "job $1's files are not whole"
  rm -rf "$folder"
}

# reap_jobs: from now on, each job folder the default printer's device puts
# in place (a rename of the whole folder) is checked and removed at once,
# and its name and head bytes written to $WORK/reaped.log. For tests that
# print more jobs than the disk should hold at once.
reap_jobs() {
  local output="$WORK/state/output"
  : >"$WORK/reaped.log"
  mkfifo "$WORK/reaper.fifo"
  inotifywait -m -e moved_to --format '%f' "$output" >"$WORK/reaper.fifo" 2>"$WORK/reaper.log" &
  WATCH_PID=$!
  python3 "$printer_tests/job_files.py" reap "$output" "$WORK/reaped.log" <"$WORK/reaper.fifo" 2>>"$WORK/reaper.log" &
  REAPER_PID=$!
  at_exit stop_reaper
  # Until the watch is set (a job put in place before it is caught by the
  # last sweep, in stop_reaper).
  local until=$((SECONDS + 30))
  until grep -q 'Watches established' "$WORK/reaper.log"; do
    kill -0 "$WATCH_PID" 2>/dev/null && [ "$SECONDS" -lt "$until" ] ||
      fail "the job folder watch did not start: $(cat "$WORK/reaper.log")"
    sleep 0.05
  done
}

# stop_reaper: ends the watch (the reaper takes the names it has left, then
# its input ends) and reaps what the watch did not see.
stop_reaper() {
  [ -n "${REAPER_PID:-}" ] || return 0
  kill -TERM "$WATCH_PID" 2>/dev/null || true
  wait "$WATCH_PID" 2>/dev/null || true
  wait "$REAPER_PID" 2>/dev/null || true
  REAPER_PID=
  ls "$WORK/state/output" | python3 "$printer_tests/job_files.py" reap "$WORK/state/output" "$WORK/reaped.log" \
    2>>"$WORK/reaper.log"
}

# reaped_all: every job the server completed was reaped with whole files.
reaped_all() {
  stop_reaper
  local completed reaped
  completed=$(sed -n 's/.*\[Job \([0-9]*\)\] Completed, job-impressions.*/\1/p' "$WORK/printer.log" | sort -n | tr '\n' ' ')
  reaped=$(sed -n 's/^job-0*\([0-9]*\) .*/\1/p' "$WORK/reaped.log" | sort -n | tr '\n' ' ')
  [ "$completed" = "$reaped" ] ||
    fail "completed jobs: $completed; with whole files in the device folder: $reaped ($(tail -n 5 "$WORK/reaper.log"))"
  echo "device folder: $(wc -l <"$WORK/reaped.log") completed jobs, each with the heads.bin its job.json gives"
}
