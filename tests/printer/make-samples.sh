#!/usr/bin/env bash
# make-samples.sh URI OUT: PWG raster samples for ipp-everywhere.test in OUT,
# made with Ghostscript's PWG raster output from the PostScript pages in
# samples/, for every resolution and 8-bit raster type the printer at URI
# reports, with the file names the test looks for.
set -euo pipefail
uri=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
attrs=$(ipptool -tv "$uri" get-printer-attributes.test)
resolutions=$(sed -n 's/^ *pwg-raster-document-resolution-supported (.*) = //p' <<<"$attrs" | tr ',' ' ')
types=$(sed -n 's/^ *pwg-raster-document-type-supported (.*) = //p' <<<"$attrs" | tr ',' ' ')
[ -n "$resolutions" ] && [ -n "$types" ] || { echo "the printer reports no PWG raster resolutions or types" >&2; exit 1; }

render() {  # render DPI TYPE SOURCE SIZE NAME
  local dpi=$1 type=$2 source=$3 size=$4 name=$5 cs
  case "$type" in
    sgray_8) cs=18 ;;
    srgb_8) cs=19 ;;
    cmyk_8) cs=6 ;;
    *) return 0 ;;  # a type the test has samples for, but this printer lacks
  esac
  local folder="$out/pwg-raster-samples-${dpi}dpi/${type/_/-}"
  mkdir -p "$folder"
  local paper=()
  [ -n "$size" ] && paper=(-sPAPERSIZE="$size" -dFIXEDMEDIA)
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -r"$dpi" -dcupsColorSpace=$cs -dcupsBitsPerColor=8 \
    "${paper[@]}" -o "$folder/$name-${type/_/-}-${dpi}dpi.pwg" "$here/samples/$source" 2>&1 | grep -v '^INFO:' || true
}

grep -o 'pwg-raster-samples-[^ ]*\.pwg' /usr/share/cups/ipptool/ipp-everywhere.test | sort -u | while read -r f; do
  mkdir -p "$out/$(dirname "$f")"
  : >"$out/$f"
done
# One Ghostscript per processor at a time: the renders are independent.
slots=$(nproc)
for r in $resolutions; do
  dpi=${r%dpi}
  for t in $types; do
    for sample in "photo-color.ps||color.jpg-4x6" "photo-gray.ps||gray.jpg-4x6" "document.ps|a4|document-a4" \
                  "document.ps|letter|document-letter" "onepage.ps|a4|onepage-a4" "onepage.ps|letter|onepage-letter"; do
      IFS='|' read -r source size name <<<"$sample"
      while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n; done
      render "$dpi" "$t" "$source" "$size" "$name" &
    done
  done
done
wait
