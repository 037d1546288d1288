#!/usr/bin/env bash
# Prints the segment totals of the linked DOS program.
# usage: dos_size.sh KORTA.ELF KORTA.EXE
set -euo pipefail
elf=$1
exe=$2
symbol() {
  local value
  value=$(nm "$elf" | awk -v name="$1" '$3 == name { print $1 }')
  echo $((16#$value))
}
code=$(symbol __code_size)
data_file=$(symbol __data_file_size)
bss=$(($(symbol __bss_end) - $(symbol __bss_start)))
data=$(symbol __data_size)
stack=$((data - $(symbol __bss_end)))
printf '%s: %d bytes; code %d of 65536; data %d of 65536 (constants and data %d, zeroed %d, stack %d)\n' \
  "$(basename "$exe")" "$(stat -c %s "$exe")" "$code" "$data" "$data_file" "$bss" "$stack"
