#!/usr/bin/env bash
# socket-device.sh PRINTER WORK: a printer whose device is a raw socket
# (socket://127.0.0.1:PORT) streams every job's head line records to it,
# pass after pass, as heads.bin holds them; a print engine that takes them
# is played by a small listener on this machine.
PRINTER=$1
WORK=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/printer-server.sh"
start_printer

# The engine: takes one connection and keeps what comes until it closes.
engine_port=$(free_port)
python3 - "$engine_port" "$WORK/engine.bin" "$WORK/engine.ready" <<'PY' &
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(1)
open(sys.argv[3], "w").close()
server.settimeout(120)
connection, _ = server.accept()
with open(sys.argv[2], "wb") as out:
    while True:
        data = connection.recv(1 << 16)
        if not data:
            break
        out.write(data)
PY
engine=$!
until [ -e "$WORK/engine.ready" ]; do
  kill -0 "$engine" 2>/dev/null || fail "the engine did not start"
  sleep 0.05
done

system="ipp://localhost:$PORT/ipp/system"
ipptool -q -d printer_name=Engine -d device_uri="socket://127.0.0.1:$engine_port" "$system" \
  "$here/create-printer.test" || fail "Create-Printer for the socket device was refused"
URI="ipp://localhost:$PORT/ipp/print/Engine"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=letter -o "$WORK/onepage.pdf" \
  "$here/samples/onepage.ps"
job=$(submit "$WORK/onepage.pdf" application/pdf engine)
[ "$(wait_job "$job")" = completed ] || fail "the job to the engine ended $(job_attr "$job" job-state): $(job_attr "$job" job-state-message)"
# The printer closes the device once its queue is empty: the engine has
# then seen all of it.
wait "$engine" || fail "the engine failed"
heads=$(ls "$WORK"/state/jobs/printer-*/"$(printf 'job-%05d' "$job")"/heads.bin)
cmp "$heads" "$WORK/engine.bin" || fail "the engine did not get the job's heads.bin"
echo "socket device: the engine took $(stat -c %s "$WORK/engine.bin") bytes, the job's heads.bin"
