#!/usr/bin/env bash
# Says whether this machine runs 32-bit x86 programs, which the 32-bit
# Windows build needs for its tests: Wine's 32-bit loader is one. Some
# kernels answer "Exec format error" to every 32-bit program (built without
# IA-32 emulation, or started with ia32_emulation=0), and a machine of the
# same kind may be either from one boot to the next, so the answer comes
# from running one, never from the machine's name or packages.
#
#   scripts/check-32bit.sh
#
# Exit status 0 when they run, 1 when they do not; one line on standard
# output says which and why. The probe is a 96-byte static 32-bit ELF program
# that only ends with status 42 (no library, no loader, nothing installed);
# it runs from a folder where a copy of the machine's own `true` runs, so a
# folder mounted noexec is not taken for a kernel without 32-bit support.
#
# OVRA_ASSUME_NO_32BIT=1 makes the answer "no" without asking the kernel,
# to try on this machine what happens on one without 32-bit support; the
# line says that the answer was forced.
set -uo pipefail

if [ "${OVRA_ASSUME_NO_32BIT:-0}" = 1 ]; then
  echo "32-bit programs: FORCED to \"do not run\" by OVRA_ASSUME_NO_32BIT=1 (the kernel was not asked)"
  exit 1
fi

# The program: ELF header, one loadable segment of the whole file at
# 0x08048000, and at its entry `mov eax, 1; mov ebx, 42; int 0x80` (exit 42).
write_probe() {
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00'
  printf '\x00\x00\x00\x00'
  printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'
  printf '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'
  printf '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80'
}

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
native_true="$(command -v true)"
[ "$native_true" != true ] || native_true=/bin/true   # the builtin: take the program

work=""
trap '[ -z "$work" ] || rm -rf "$work"' EXIT
for base in "${TMPDIR:-/tmp}" /var/tmp "$here/.."; do
  [ -d "$base" ] && [ -w "$base" ] || continue
  work="$(mktemp -d "$base/ovraconv-32bit-check.XXXXXX" 2>/dev/null)" || { work=""; continue; }
  cp "$native_true" "$work/native" && chmod 700 "$work/native"
  if "$work/native" 2>/dev/null; then
    break
  fi
  rm -rf "$work"
  work=""
done
if [ -z "$work" ]; then
  echo "32-bit programs: cannot tell, no folder here lets a program run (all noexec?); taken as \"do not run\""
  exit 1
fi

write_probe >"$work/probe32"
chmod 700 "$work/probe32"
error="$("$work/probe32" 2>&1)"
status=$?
if [ "$status" -eq 42 ]; then
  echo "32-bit programs: run on this machine"
  exit 0
fi
error="${error##*: }"   # bash's "...: cannot execute binary file: Exec format error" -> the reason
echo "32-bit programs: do not run on this machine (a 32-bit program ended with status $status${error:+: $error})"
exit 1
