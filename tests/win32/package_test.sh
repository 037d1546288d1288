#!/usr/bin/env bash
# The Windows ZIP holds korta.exe and its README, and korta.exe needs no
# DLL beyond those every Windows has.
#
# usage: package_test.sh ZIP OBJDUMP WORK-DIR
set -u
zip=$1
objdump=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failed=0
cmake -E tar xf "$zip" || { echo "FAILED: cannot unpack $zip"; exit 1; }
top=$(basename "$zip" .zip)
for f in korta.exe README.txt; do
  [ -s "$top/$f" ] || { echo "FAILED: $top/$f missing"; failed=1; }
done
[ $failed -eq 0 ] || exit 1
grep -q $'\r$' "$top/README.txt" || { echo "FAILED: README.txt is not a DOS text"; failed=1; }
system_dlls='^(kernel32|advapi32|msvcrt|user32|ws2_32|winmm|ntdll)\.dll$'
while read -r dll; do
  echo "imports $dll"
  [[ ${dll,,} =~ $system_dlls ]] || { echo "FAILED: korta.exe needs $dll"; failed=1; }
done < <("$objdump" -p "$top/korta.exe" | awk '/DLL Name:/ { print $3 }')
exit $failed
