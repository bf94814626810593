#!/bin/sh
# The manual page of the job driver against the program itself: every long
# option that --help lists must be documented in the page (as \-\-name), and
# groff must typeset the page without a warning.
# Usage: check-man-page.sh PROGRAM PAGE
set -eu
program=$1
page=$2
missing=0
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
  if ! grep -q -- "$escaped" "$page"; then
    echo "$page does not document $option" >&2
    missing=1
  fi
done
if command -v groff >/dev/null 2>&1; then
  warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1 || true)
  if [ -n "$warnings" ]; then
    echo "groff warns about $page:" >&2
    echo "$warnings" >&2
    missing=1
  fi
fi
exit $missing
