#!/usr/bin/env bash
# How the job driver's time grows with the page: Ghostscript renders the test
# page repeated down a banner 10000 pixels across (tools/docs/test-page.ps,
# CMYK), and the driver reads it from the pipe with --halftone diffuse:
#
#   gs -sDEVICE=pamcmyk32 ... -o - banner.ps | ovraconv-job --page - --halftone diffuse
#
# For each page length it prints Ghostscript's own time (to /dev/null, and
# into a pipe that cat empties at once: writing to /dev/null copies nothing,
# so the second is the pace any reader of its pipe can have), the
# whole pipe's time and its time per line, the job's own time per line (from
# the page's header to the files in place, job.json: the pipe less what the
# renderer takes before its first line), the driver's peak resident set, the
# worker's share (job.json), and the pipe against the larger of the
# renderer's time and the worker's share, with either time of the renderer.
# The renderer's own pace changes with the page's length (its start, its
# bands), and the pipe's time per line with it; so the driver also reads a
# generated page of the same length from a pipe: one test page of the banner
# (12941 lines, a letter page's height at this width), rendered once and
# repeated down the page by a writer that only copies it, which is what the
# banner is; the writer's own pace into a pipe is given beside it. Where Gutenprint's CUPS filter is
# installed (Debian printer-driver-gutenprint), the same page at the same
# size (10000 pixels across, a CUPS raster at 720 dpi for an Epson Stylus
# Pro 7900) goes through rastertogutenprint beside it; otherwise it says so.
#
#   bench/driver-pipe.sh [BUILD] [LINES...]     default: build, 5000 15000 45000 135000
#   REPEAT=3 bench/driver-pipe.sh build-perf    the fastest of three runs of each
#   PEER=no bench/driver-pipe.sh ...             without Gutenprint's filter
#
# Needs gs and GNU time (/usr/bin/time). Files go to a temporary folder
# (heads.bin of 135000 lines is 2.1 GB), removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(5000 15000 45000 135000)
repeat=${REPEAT:-1}
driver=$build/bin/ovraconv-job
filter=/usr/lib/cups/filter/rastertogutenprint.5.3
ppdDriver=/usr/lib/cups/driver/gutenprint.5.3

for tool in gs /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "driver-pipe.sh: $tool is missing (Debian: ghostscript, time)" >&2; exit 1; }
done
[ -x "$driver" ] || { echo "driver-pipe.sh: no driver at $driver (build the ovraconv-job target)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/driver-pipe.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/objects"
export OVRACONV_OBJECT_DIR=$work/objects

# The test page repeated down a banner of LINES lines, 10000 pixels across at DPI.
banner() {
  awk -v l="$1" -v d="$2" -v src=tools/docs/test-page.ps 'BEGIN {
    w = 10000 / d * 72; s = w / 612; h = l / d * 72; c = int(h / (792 * s)); if (c * 792 * s < h) c++
    print "%!PS"; print "/realshowpage /showpage load def /showpage {} def"
    for (k = 0; k < c; k++) {
      printf "gsave 0 %.4f translate %.6f dup scale\n", h - 792 * s * (k + 1), s
      while ((getline line < src) > 0) if (line !~ /^%%/) print line
      close(src); print "grestore"
    }
    print "realshowpage" }'
}

# Seconds of wall time, the fastest of $repeat runs of the command. The
# previous run's outputs are removed before the clock starts: freeing a
# heads.bin of gigabytes from the page cache takes a good part of a second,
# and is no part of the run that follows it.
fastest() {
  local best=""
  for ((i = 0; i < repeat; i++)); do
    local start end took
    rm -rf "$work/out"
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
  done
  echo "$best"
}

dpi=1176.4706  # 10000 pixels across a letter page
gsPam() { gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pamcmyk32 -g10000x"$1" -r$dpi -dFIXEDMEDIA "${@:2}"; }
gsIntoPipe() { gsPam "$1" -o - "$work/page.ps" | cat >/dev/null; }

runDriver() {
  gsPam "$1" -o - "$work/page.ps" |
    /usr/bin/time -f "%M" -o "$work/driver-rss" "$driver" --page - --halftone diffuse --out "$work/out" --quiet \
      >"$work/driver.txt" 2>"$work/driver-notes.txt"
}

# The generated page: a PAM header for $1 lines, then the rendered chunk of
# $chunkLines lines (the header cut off) over and over, the last one cut short.
chunkLines=12941
generated() {
  printf 'P7\nWIDTH 10000\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n' "$1"
  local left=$1
  while [ "$left" -ge $chunkLines ]; do
    cat "$work/chunk.raw"
    left=$((left - chunkLines))
  done
  if [ "$left" -gt 0 ]; then head -c $((left * 40000)) "$work/chunk.raw"; fi
}
generatedIntoPipe() { generated "$1" | cat >/dev/null; }
runDriverGenerated() {
  generated "$1" | "$driver" --page - --halftone diffuse --out "$work/out" --quiet >/dev/null 2>&1
}
banner $chunkLines $dpi >"$work/page.ps"
gsPam $chunkLines -o "$work/chunk.pam" "$work/page.ps"
# The PAM header ends with the line ENDHDR.
headerBytes=$(head -c 512 "$work/chunk.pam" | awk '{ n += length($0) + 1 } /^ENDHDR$/ { print n; exit }')
tail -c +$((headerBytes + 1)) "$work/chunk.pam" >"$work/chunk.raw"
rm "$work/chunk.pam"
[ "$(stat -c %s "$work/chunk.raw")" -eq $((chunkLines * 40000)) ] || {
  echo "driver-pipe.sh: the rendered chunk is not $chunkLines lines of 10000 CMYK pixels" >&2
  exit 1
}

gutenprint=""
if [ "${PEER:-yes}" = no ]; then
  :
elif [ -x "$filter" ] && [ -x "$ppdDriver" ]; then
  "$ppdDriver" cat gutenprint.5.3://escp2-7900/expert >"$work/7900.ppd"
  gutenprint=yes
else
  echo "Gutenprint's CUPS filter is not installed (Debian printer-driver-gutenprint): its columns stay empty" >&2
fi

runGutenprint() {
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -dcupsColorSpace=6 -dcupsBitsPerColor=8 -dcupsColorOrder=0 -r720 \
    -g10000x"$1" -dFIXEDMEDIA -o - "$work/page720.ps" 2>/dev/null |
    PPD=$work/7900.ppd /usr/bin/time -f "%M" -o "$work/filter-rss" "$filter" 1 bench page 1 \
      "ColorModel=CMYK Resolution=720dpi PageSize=Custom.1000x$(($1 / 10))" >/dev/null 2>"$work/filter.txt"
}

echo "$(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')), load $(cut -d' ' -f1-3 /proc/loadavg); fastest of $repeat"
echo
echo "| page (10000 wide) | Ghostscript alone | into a pipe | \`gs \| ovraconv-job\` | per line | the job per line | driver peak memory | worker's share | pipe / max(gs, worker) | the same, gs into a pipe | generated page into a pipe | the driver on it | per line | Gutenprint's filter | its peak memory |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for lines in "${sizes[@]}"; do
  banner "$lines" $dpi >"$work/page.ps"
  alone=$(fastest gsPam "$lines" -o /dev/null "$work/page.ps")
  piped=$(fastest gsIntoPipe "$lines")
  pipe=$(fastest runDriver "$lines")
  rss=$(cat "$work/driver-rss")
  share=$(sed -n 's/.*"workerShareSeconds": \([0-9.e+-]*\).*/\1/p' "$work/out/job.json")
  total=$(sed -n 's/.*"totalSeconds": \([0-9.e+-]*\).*/\1/p' "$work/out/job.json")
  perLine=$(awk -v t="$pipe" -v l="$lines" 'BEGIN { printf "%.1f us", t / l * 1e6 }')
  jobPerLine=$(awk -v t="$total" -v l="$lines" 'BEGIN { printf "%.1f us", t / l * 1e6 }')
  ratio=$(awk -v p="$pipe" -v g="$alone" -v w="$share" 'BEGIN { m = g > w ? g : w; printf "%.2f", p / m }')
  pipedRatio=$(awk -v p="$pipe" -v g="$piped" -v w="$share" 'BEGIN { m = g > w ? g : w; printf "%.2f", p / m }')
  genPiped=$(fastest generatedIntoPipe "$lines")
  genPipe=$(fastest runDriverGenerated "$lines")
  genPerLine=$(awk -v t="$genPipe" -v l="$lines" 'BEGIN { printf "%.1f us", t / l * 1e6 }')
  gp="-"; gpRss="-"
  if [ -n "$gutenprint" ]; then
    banner "$lines" 720 >"$work/page720.ps"
    gp="$(fastest runGutenprint "$lines") s"
    gpRss="$(($(cat "$work/filter-rss") / 1024)) MB"
  fi
  printf "| %d lines (%d MB) | %s s | %s s | %s s | %s | %s | %d MB | %.2f s | %s | %s | %s s | %s s | %s | %s | %s |\n" \
    "$lines" $((lines * 40000 / 1000000)) "$alone" "$piped" "$pipe" "$perLine" "$jobPerLine" $((rss / 1024)) "$share" \
    "$ratio" "$pipedRatio" "$genPiped" "$genPipe" "$genPerLine" "$gp" "$gpRss"
done
