#!/usr/bin/env bash
# Links a DOS program, makes the MZ file and prints its segment totals.
# When the link fails because data outgrows its segment, lists the largest
# static objects, so that it is plain what has to shrink.
# usage: dos_link.sh LD OBJCOPY SCRIPT STACK-BYTES OUT.EXE OBJECT...
set -uo pipefail
ld=$1
objcopy=$2
script=$3
stack_size=$4
exe=$5
shift 5
elf=${exe%.*}.elf
map=${exe%.*}.map

if ! "$ld" -m elf_i386 -nostdlib --defsym KORTA_STACK_SIZE="$stack_size" -T "$script" \
    --no-check-sections --gc-sections \
    -Map="$map" -o "$elf" "$@" 2>"$elf.err"; then
  grep -v 'relocation truncated to fit' "$elf.err" | grep -v 'additional relocation overflows' |
    grep -v ': in function' >&2
  if grep -q 'larger than one 64 KB segment' "$elf.err"; then
    total=$(size -A "$@" | awk '$1 ~ /^\.(bss|data|rodata)/ { sum += $2 } END { print sum }')
    echo "$(basename "$exe"): the objects hold $total bytes of static data; the largest:" >&2
    nm -A -S -C "$@" 2>/dev/null | awk '$3 ~ /^[bBdDrR]$/' | sort -k2,2r | head -15 |
      while read -r where size _ name; do
        object=$(basename "${where%%:*}" .o)
        printf '  %6d  %s in %s\n' "$((16#$size))" "${name#(anonymous namespace)::}" "$object" >&2
      done
  fi
  rm -f "$elf"
  exit 1
fi
"$objcopy" -O binary -j .header -j .text -j .data "$elf" "$exe" || exit 1

symbol() {
  echo $((16#$(nm "$elf" | awk -v name="$1" '$3 == name { print $1 }')))
}
code=$(symbol __code_size)
data_file=$(symbol __data_file_size)
bss=$(($(symbol __bss_end) - $(symbol __bss_start)))
data=$(symbol __data_size)
stack=$((data - $(symbol __bss_end)))
printf '%s: %d bytes; code %d of 65536; data %d of 65536 (constants and data %d, zeroed %d, stack %d)\n' \
  "$(basename "$exe")" "$(stat -c %s "$exe")" "$code" "$data" "$data_file" "$bss" "$stack"
