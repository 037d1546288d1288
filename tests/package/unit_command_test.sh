#!/usr/bin/env bash
# The command line of korta@.service and korta-net@.service, run as systemd
# runs it (the unit's Environment=, then the settings file, a clean
# environment, the root directory to start in) with a stand-in korta that
# writes down where it runs and what it gets: the line is the instance's
# device unless KORTA_LINE names another line, the network unit takes the
# line from KORTA_LINE alone, file names in the options reach korta as
# written, and settings that name no directory to enter, or no line, end
# the start with exit status 78 before korta runs.
#   unit_command_test.sh PACKAGING_DIR WORK_DIR
set -euo pipefail
packaging=$1 work=$2
source "$(dirname "$0")/unit_env.sh"

rm -rf "$work"
mkdir -p "$work/bin" "$work/nc" "$work/etc/korta"
record=$work/record
cat >"$work/bin/korta" <<EOF
#!/bin/sh
{ pwd; for word in "\$@"; do echo "\$word"; done; } >"$record"
EOF
chmod +x "$work/bin/korta"
: >"$work/nc/A.NC"
unit_path_first=$work/bin
status=0

# unit, instance (as the unit is started), settings, then the exit status
# and, for 0, what korta got: its directory and its words, one a line.
cases=(
  "korta@|ttyUSB0|KORTA_DIRECTORY=$work/nc
KORTA_OPTIONS=\"-s -l -b9600 -d PROG.NC\"|0|$work/nc
-s
-l
-b9600
-d
PROG.NC
--line=/dev/ttyUSB0"
  "korta@|serial/by-id/usb-FTDI_X-if00|KORTA_DIRECTORY=$work/nc
KORTA_OPTIONS=-S|0|$work/nc
-S
--line=/dev/serial/by-id/usb-FTDI_X-if00"
  "korta@|ttyUSB0|KORTA_DIRECTORY=\"$work/nc\"
KORTA_LINE=/dev/serial/by-id/usb-FTDI_Y
KORTA_OPTIONS=\"-r *.NC\"|0|$work/nc
-r
*.NC
--line=/dev/serial/by-id/usb-FTDI_Y"
  "korta-net@|lathe1|KORTA_DIRECTORY=$work/nc
KORTA_LINE=rfc2217://192.168.0.20:4001
KORTA_OPTIONS=\"-s -l -b9600 -d PROG.NC\"|0|$work/nc
-s
-l
-b9600
-d
PROG.NC
--line=rfc2217://192.168.0.20:4001"
  "korta-net@|lathe2|KORTA_DIRECTORY=$work/nc
KORTA_LINE='tcp://nc-gateway:4002'
KORTA_OPTIONS=-S|0|$work/nc
-S
--line=tcp://nc-gateway:4002"
  "korta-net@|lathe1|KORTA_DIRECTORY=$work/nc
KORTA_OPTIONS=-S|78|"
  "korta@|ttyUSB0|KORTA_OPTIONS=-S|78|"
  "korta@|ttyUSB0|KORTA_DIRECTORY=$work/none
KORTA_OPTIONS=-S|78|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -d '' template name settings want_code want <<<"$row" || true
  want=${want%$'\n'}
  unit=$packaging/$template.service
  unit_instance "$name"
  file=$work$(unit_resolve "$(unit_value "$unit" EnvironmentFile)")
  printf '%s\n' "$settings" >"$file"
  unit_environment "$unit" "$file"
  unit_command "$unit"
  rm -f "$record"
  set +e
  (cd / && exec env -i "${environment[@]}" "${argv[@]}" </dev/null >"$work/said" 2>&1)
  code=$?
  set -e
  what="$template$instance with $(tr '\n' ' ' <<<"$settings")"
  if [ "$code" != "$want_code" ]; then
    echo "FAIL: $what: exit status $code, not $want_code: $(cat "$work/said")" >&2
    status=1
  elif [ "$want_code" = 0 ] && [ "$(cat "$record" 2>/dev/null)" != "$want" ]; then
    echo "FAIL: $what: korta got" $'\n'"$(cat "$record" 2>/dev/null)"$'\n'"not"$'\n'"$want" >&2
    status=1
  elif [ "$want_code" != 0 ] && [ -e "$record" ]; then
    echo "FAIL: $what: korta ran" >&2
    status=1
  fi
done
exit $status
