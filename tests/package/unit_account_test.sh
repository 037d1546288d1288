#!/usr/bin/env bash
# The account korta@.service and korta-net@.service run as: systemd-sysusers
# makes it from the package's sysusers.d file in an empty root, a system
# user that cannot log in, in the group the units name.
#   unit_account_test.sh PACKAGING_DIR WORK_DIR
set -euo pipefail
packaging=$1 work=$2

[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: systemd-sysusers --root needs root"; exit 77; }
command -v systemd-sysusers >/dev/null || { echo "SKIPPED: systemd-sysusers is not installed"; exit 77; }
rm -rf "$work"
mkdir -p "$work/root/etc"
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

made=$(systemd-sysusers --root="$work/root" "$packaging/korta.sysusers" 2>&1) ||
  { echo "FAIL: systemd-sysusers failed: $made" >&2; exit 1; }
for unit in korta@ korta-net@; do
  user=$(sed -n 's/^User=//p' "$packaging/$unit.service")
  group=$(sed -n 's/^Group=//p' "$packaging/$unit.service")
  entry=$(grep "^$user:" "$work/root/etc/passwd" || true)
  if [ -z "$entry" ]; then
    fail "the sysusers file makes no user \"$user\" ($unit.service's User=)"
    continue
  fi
  gid=$(grep "^$group:" "$work/root/etc/group" | cut -d: -f3 || true)
  [ -n "$gid" ] && [ "$(cut -d: -f4 <<<"$entry")" = "$gid" ] ||
    fail "$user's group is not \"$group\" ($unit.service's Group=): $entry"
  uid=$(cut -d: -f3 <<<"$entry")
  [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "$user is no system user: $entry"
  [[ $(cut -d: -f7 <<<"$entry") == */nologin ]] || fail "$user can log in: $entry"
done
[ $status -ne 0 ] || echo "account: $entry"
exit $status
