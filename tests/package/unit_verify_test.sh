#!/usr/bin/env bash
# The service units korta@.service (a serial device) and korta-net@.service
# (a network line): systemd-analyze verify finds nothing to say about
# either, as a template and as an instance, with the manual page they name
# installed; systemd-analyze security rates each at most 2.5 (the lower,
# the less the service is exposed); the two differ only in the settings of
# their line.
#   unit_verify_test.sh PACKAGING_DIR MAN_PAGE WORK_DIR
set -euo pipefail
packaging=$1 man_page=$2 work=$3
most_exposure=2.5

command -v systemd-analyze >/dev/null || { echo "SKIPPED: systemd-analyze is not installed"; exit 77; }
rm -rf "$work"
mkdir -p "$work/units" "$work/man/man1"
cp "$man_page" "$work/man/man1/"
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

for template in korta@ korta-net@; do
  case $template in
  korta@) instance=ttyUSB0 ;;
  *) instance=lathe1 ;;
  esac
  cp "$packaging/$template.service" "$work/units/$template.service"
  cp "$packaging/$template.service" "$work/units/$template$instance.service"
  for name in $template.service $template$instance.service; do
    if ! said=$(cd "$work/units" && MANPATH="$work/man" systemd-analyze verify "./$name" 2>&1); then
      fail "systemd-analyze verify $name failed: $said"
    elif [ -n "$said" ]; then
      fail "systemd-analyze verify $name says: $said"
    fi
  done
  name=$template$instance.service
  rating=$(cd "$work/units" && systemd-analyze security --offline=true --no-pager "./$name" 2>&1) ||
    fail "systemd-analyze security $name failed: $rating"
  exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\) .*/\1/p' <<<"$rating")
  if [ -z "$exposure" ]; then
    fail "systemd-analyze security gave no exposure level for $name: $rating"
  elif awk -v e="$exposure" -v most="$most_exposure" 'BEGIN { exit !(e > most) }'; then
    fail "systemd-analyze security rates $name $exposure, more than $most_exposure:"$'\n'"$rating"
  else
    echo "$name: exposure $exposure (at most $most_exposure)"
  fi
done

# The [Service] settings of both units, comments left out, but those of the
# line: the device (and no network) in one, the network (and no device) in
# the other.
line_keys='Environment|SupplementaryGroups|DeviceAllow|PrivateDevices|PrivateNetwork|IPAddressDeny|RestrictAddressFamilies'
service_settings() {
  sed -n '/^\[Service\]/,/^\[/p' "$1" | grep -E '^[A-Za-z]+=' | grep -Ev "^($line_keys)=" | sort
}
if ! differ=$(diff <(service_settings "$packaging/korta@.service") \
  <(service_settings "$packaging/korta-net@.service")); then
  fail "korta@.service and korta-net@.service differ beyond their line:"$'\n'"$differ"
fi
for key in DeviceAllow PrivateNetwork IPAddressDeny; do
  grep -q "^$key=" "$packaging/korta@.service" || fail "korta@.service sets no $key="
done
grep -qx 'PrivateDevices=yes' "$packaging/korta-net@.service" || fail "korta-net@.service keeps the devices"

exit $status
