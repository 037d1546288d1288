#!/usr/bin/env bash
# systemd-analyze verify finds nothing to say about korta@.service, for the
# template and for an instance, with the manual page it names installed.
#   unit_verify_test.sh UNIT MAN_PAGE WORK_DIR
set -euo pipefail
unit=$1 man_page=$2 work=$3

command -v systemd-analyze >/dev/null || { echo "SKIPPED: systemd-analyze is not installed"; exit 77; }
rm -rf "$work"
mkdir -p "$work/units" "$work/man/man1"
cp "$unit" "$work/units/korta@.service"
cp "$unit" "$work/units/korta@ttyUSB0.service"
cp "$man_page" "$work/man/man1/"
status=0
for name in korta@.service korta@ttyUSB0.service; do
  if ! said=$(cd "$work/units" && MANPATH="$work/man" systemd-analyze verify "./$name" 2>&1); then
    echo "FAIL: systemd-analyze verify $name failed: $said" >&2
    status=1
  elif [ -n "$said" ]; then
    echo "FAIL: systemd-analyze verify $name says: $said" >&2
    status=1
  fi
done
exit $status
