# Sourced by the printer's tests: starts a real ovraconv-printer server on a
# free loopback port with a state folder of its own, waits until it answers
# IPP, and stops it when the test ends.
#   PRINTER    the ovraconv-printer program
#   WORK       the test's own folder (made empty)

set -euo pipefail

: "${PRINTER:?}" "${WORK:?}"
rm -rf "$WORK"
mkdir -p "$WORK"
export TMPDIR="$WORK"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_printer [-o NAME=VALUE...]: the server's state in $WORK/state, its
# log in $WORK/printer.log; sets PORT, URI (the default printer), SERVER_PID.
start_printer() {
  PORT=$(free_port)
  "$PRINTER" server -o state-directory="$WORK/state" -o server-port="$PORT" -o log-level=info \
    -o log-file="$WORK/printer.log" "$@" >"$WORK/server.out" 2>&1 &
  SERVER_PID=$!
  URI="ipp://localhost:$PORT/ipp/print/OvraConv"
  # Until the port answers IPP (or the server has ended).
  local tries=0
  until ipptool -q -T 2 "$URI" get-printer-attributes.test 2>/dev/null; do
    if ! kill -0 "$SERVER_PID" 2>/dev/null; then
      echo "the printer server ended at start-up:" >&2
      cat "$WORK/server.out" >&2
      return 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
      echo "the printer server did not answer on port $PORT" >&2
      return 1
    fi
    sleep 0.1
  done
}

stop_printer() {
  if [ -n "${SERVER_PID:-}" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID"
    wait "$SERVER_PID" || true
  fi
  SERVER_PID=
}
trap stop_printer EXIT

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
