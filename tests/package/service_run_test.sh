#!/usr/bin/env bash
# korta@.service's command line, run as systemd runs it: the settings file
# named by EnvironmentFile= (filled from the sample) read as KEY=VALUE
# lines after the unit's Environment=, the specifiers and $$ of ExecStart=
# resolved, a clean environment with systemd's PATH, the root directory as
# the starting directory, standard input from /dev/null, the screen into a
# file (the journal), and no controlling terminal. korta runs as the unit
# has it run: an unprivileged user with the unit's supplementary groups,
# UMask=, no capabilities and no new privileges, in a mount namespace where
# everything is read-only but the directory granted to it (ProtectSystem=
# strict with ReadWritePaths=). The unit's account is not on this machine:
# nobody and nogroup stand in for it, and the directory and the device are
# granted to them as korta(1) says (a directory of the service's group
# with the set-group-ID bit; a device of the serial group). korta serves
# ncsim on a pseudo-terminal for one receive and one send, then SIGTERM
# (systemctl stop) must end it with the STOP line and an exit status the
# unit counts as success. With "watch", strace watches for the system calls
# that the unit's SystemCallFilter= leaves out: from the unit's command on,
# none may come.
#   service_run_test.sh tape|protocol-a UNIT SAMPLE_CONF KORTA NCSIM PROGRAM WORK_DIR watch|nowatch
set -euo pipefail
mode=$1 unit=$2 sample=$3 korta=$4 ncsim=$5 program=$6 work=$7 syscalls=$8
source "$(dirname "$0")/unit_env.sh"

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/journal" ] && sed 's/^/journal: /' "$work/journal" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: running korta as another user needs root"; exit 77; }
tools=(setpriv unshare)
[ "$syscalls" = watch ] && tools+=(strace cpp)
for tool in "${tools[@]}"; do
  command -v $tool >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

sim_pid="" korta_pid="" tracer_pid=""
stop_children() {
  for pid in $korta_pid $tracer_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_children EXIT

rm -rf "$work"
mkdir -p "$work/etc/korta" "$work/nc" "$work/controller/store" "$work/bin"
chmod 755 "$work" "$work/bin"
ln -s "$korta" "$work/bin/korta"
head -n 120 "$program" >"$work/controller/PROG.NC"

[ "$(unit_value "$unit" StandardInput)" = null ] || fail "the unit's standard input is not null"
[ "$(unit_value "$unit" StandardOutput)" = journal ] || fail "the unit's standard output is not the journal"

# The unit's account and what it is given.
user=$(unit_value "$unit" User) group=$(unit_value "$unit" Group)
[ -n "$user" ] && [ "$user" != root ] || fail "the unit runs as root (User=$user)"
[ -n "$group" ] && [ "$group" != root ] || fail "the unit runs in group root (Group=$group)"
serial_groups=$(unit_value "$unit" SupplementaryGroups)
[ -n "$serial_groups" ] || fail "the unit names no group for the serial device"
for g in $serial_groups; do
  getent group "$g" >/dev/null || fail "this machine has no group $g (SupplementaryGroups=)"
done
umask_value=$(unit_value "$unit" UMask)
[ "$(unit_value "$unit" ProtectSystem)" = strict ] || fail "the unit does not set ProtectSystem=strict"
[ "$(unit_value "$unit" NoNewPrivileges)" = yes ] || fail "the unit allows new privileges"
grep -qx 'CapabilityBoundingSet=' "$unit" || fail "the unit keeps capabilities"
stand_in_user=nobody stand_in_group=nogroup
getent group $stand_in_group >/dev/null || stand_in_group=nobody
stand_in_uid=$(id -u $stand_in_user) stand_in_gid=$(getent group $stand_in_group | cut -d: -f3)

# The controller, on a new pseudo-terminal.
case $mode in
tape)
  options="-s -l -b38400 -n PROG.NC"
  sim_args=(--role tape --wait-open --delay 500 --code iso --punch "$work/controller/PROG.NC"
    --delay 1000 --code auto --text "$work/controller/read.txt" --request --delay 60000)
  done_line='SEND(B) NO_SUB MODE END PROG.NC'
  ;;
protocol-a)
  options="-S -l -b38400 -n"
  cp "$work/controller/PROG.NC" "$work/nc/SERVED.NC"
  sim_args=(--role proto-a-host --buffer 16384 --store-dir "$work/controller/store"
    --serve-dir "$work/controller" --rtd PROG.NC --gtd SERVED.NC --delay 700)
  done_line='MODE END SERVED.NC'
  ;;
*) fail "no mode $mode" ;;
esac
"$ncsim" --speed 38400 --flow none --no-stdin "${sim_args[@]}" >"$work/ncsim.out" 2>"$work/ncsim.err" &
sim_pid=$!
for _ in $(seq 50); do
  [ -s "$work/ncsim.out" ] && break
  sleep 0.1
done
device=$(head -n 1 "$work/ncsim.out")
[[ $device == /dev/* ]] || fail "ncsim gave no device: $(cat "$work/ncsim.err")"

# The grants: the device to the serial group, as udev has it; the directory
# to the service's group, set-group-ID, so that what korta makes there
# stays in that group.
first_serial_group=${serial_groups%% *}
chgrp "$first_serial_group" "$device"
chmod 0660 "$device"
chgrp "$stand_in_group" "$work/nc"
chmod 2770 "$work/nc"
setpriv --reuid=$stand_in_user --regid=$stand_in_group --clear-groups test -x "$korta" ||
  fail "$stand_in_user cannot run $korta: the build tree must be readable by all"

# The instance is the device's path under /dev, escaped as systemd does.
unit_instance "${device#/dev/}"
[ "/dev/$unescaped" = "$device" ] || fail "instance $instance does not name $device"

# The settings file: the sample with this run's directory and options.
settings=$(unit_resolve "$(unit_value "$unit" EnvironmentFile)")
[[ $settings == /etc/korta/* ]] || fail "EnvironmentFile=$settings is not under /etc/korta"
settings=$work$settings
sed -e "s|^KORTA_DIRECTORY=.*|KORTA_DIRECTORY=$work/nc|" \
  -e "s|^KORTA_OPTIONS=.*|KORTA_OPTIONS=\"$options\"|" "$sample" >"$settings"
grep -q "^KORTA_OPTIONS=\"$options\"" "$settings" || fail "the sample has no KORTA_OPTIONS line"

unit_path_first=$work/bin
unit_environment "$unit" "$settings"
unit_command "$unit"

# The system calls of this machine that the unit's filter leaves out: the
# named sets of SystemCallFilter= expanded by systemd-analyze, a "~" line
# taking its sets away.
syscall_set() {
  local word
  for word in "$@"; do
    case $word in
    @*)
      syscall_set $(systemd-analyze syscall-filter --no-pager "$word" 2>/dev/null | tail -n +2 |
        sed 's/#.*//')
      ;;
    *) echo "$word" ;;
    esac
  done
}
# Sets watcher to the strace that records those calls (and execve).
watch_left_out() {
  local allowed=$work/syscalls.allowed denied=$work/syscalls.denied filter left_out
  : >"$allowed"
  : >"$denied"
  while IFS= read -r filter; do
    if [[ $filter == "~"* ]]; then
      syscall_set ${filter#"~"} >>"$denied"
    else
      syscall_set $filter >>"$allowed"
    fi
  done < <(unit_value_all "$unit" SystemCallFilter)
  [ -s "$allowed" ] || fail "the unit has no system-call filter"
  echo '#include <sys/syscall.h>' | cpp -dM | sed -n 's/^#define __NR_\([a-z0-9_]*\) .*/\1/p' |
    sort -u >"$work/syscalls.all"
  left_out=$(comm -23 "$work/syscalls.all" <(comm -23 <(sort -u "$allowed") <(sort -u "$denied")) |
    paste -sd, -)
  [ -n "$left_out" ] || fail "the unit's filter leaves out no system call"
  watcher=(strace --seccomp-bpf -f -qq -e trace="execve,$left_out" -o "$work/syscalls.seen")
}
watcher=()
[ "$syscalls" = watch ] && watch_left_out

# In the namespace: the granted directory stays writable (a bind mount of
# its own), every other mount but the kernel's API file systems becomes
# read-only; then the user, groups and limits of the unit, and its command.
sandbox='
  set -e
  dir=$1
  shift
  mount --bind "$dir" "$dir"
  while read -r _ _ _ _ point _; do
    point=$(printf "%b" "$point")
    case $point in /dev | /dev/* | /proc | /proc/* | /sys | /sys/* | "$dir") continue ;; esac
    mount -o remount,bind,ro "$point" 2>/dev/null || true
  done </proc/self/mountinfo
  if touch "$dir/../.probe" 2>/dev/null; then
    echo "the sandbox left $dir/.. writable" >&2
    exit 79
  fi
  umask "$UNIT_UMASK"
  exec "$@"'
drop=(setpriv --reuid=$stand_in_user --regid=$stand_in_group --groups="${serial_groups// /,}"
  --no-new-privs --bounding-set=-all --inh-caps=-all)
(cd / && exec setsid env UNIT_UMASK="${umask_value:-0022}" "${watcher[@]}" \
  unshare --mount --propagation private \
  bash -c "$sandbox" sandbox "$work/nc" "${drop[@]}" env -i "${environment[@]}" "${argv[@]}" \
  </dev/null >"$work/journal" 2>&1) &
tracer_pid=$!
korta_pid=""
for _ in $(seq 50); do
  korta_pid=$tracer_pid
  [ ${#watcher[@]} -eq 0 ] ||
    korta_pid=$(cat /proc/$tracer_pid/task/$tracer_pid/children 2>/dev/null | awk '{ print $1 }')
  [ -n "$korta_pid" ] && [ "$(cat /proc/$korta_pid/comm 2>/dev/null)" = korta ] && break
  kill -0 "$tracer_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$(cat /proc/$korta_pid/comm 2>/dev/null)" = korta ] || fail "the unit's command did not become korta"
[ "$(readlink /proc/$korta_pid/cwd)" = "$work/nc" ] || fail "korta does not run in KORTA_DIRECTORY"

# korta runs as the stand-in account, without any privilege, on a
# read-only root.
status=$(cat /proc/$korta_pid/status)
status_field() { sed -n "s/^$1:[[:space:]]*//p" <<<"$status" | tr -s '[:space:]' ' ' | sed 's/ $//'; }
[ "$(status_field Uid)" = "$stand_in_uid $stand_in_uid $stand_in_uid $stand_in_uid" ] ||
  fail "korta's user ids are $(status_field Uid)"
[ "$(status_field Gid)" = "$stand_in_gid $stand_in_gid $stand_in_gid $stand_in_gid" ] ||
  fail "korta's group ids are $(status_field Gid)"
for g in $serial_groups; do
  [[ " $(status_field Groups) " == *" $(getent group "$g" | cut -d: -f3) "* ]] ||
    fail "korta is not in the group $g: $(status_field Groups)"
done
for caps in CapInh CapPrm CapEff CapBnd CapAmb; do
  [ "$(status_field $caps)" = 0000000000000000 ] || fail "korta has capabilities: $caps $(status_field $caps)"
done
[ "$(status_field NoNewPrivs)" = 1 ] || fail "korta may gain privileges"
awk '$5 == "/" { print $6 }' /proc/$korta_pid/mountinfo | grep -q '^ro' ||
  fail "korta's root is not read-only"

# The controller stays on the line once korta has sent its file (a line
# whose other end goes away ends korta by itself): korta is stopped first,
# then the controller is told to end.
for _ in $(seq 600); do
  grep -q "$done_line" "$work/journal" && break
  kill -0 "$korta_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "$done_line" "$work/journal" || fail "korta did not serve both transfers in 60 s"
# The controller has all of korta's last transfer: the tape reader has
# stored the text it read, the protocol A host has korta's last answer.
controller_done() {
  case $mode in
  tape) [[ $(tr -d '\r' <"$work/controller/read.txt" 2>/dev/null) == *"$(tr -d '\r' <"$work/controller/PROG.NC")"* ]] ;;
  protocol-a) grep -q 'steps done' "$work/ncsim.out" ;;
  esac
}
for _ in $(seq 300); do
  controller_done && break
  sleep 0.1
done
kill -0 "$korta_pid" 2>/dev/null || fail "korta ended before it was stopped"

kill -TERM "$korta_pid"
set +e
wait "$tracer_pid"
code=$?
set -e
korta_pid=""
kill -TERM "$sim_pid"
wait "$sim_pid" || fail "ncsim ended with $?: $(cat "$work/ncsim.err")"
sim_pid=""
success=" 0 $(unit_value "$unit" SuccessExitStatus) "
[[ $success == *" $code "* ]] || fail "korta ended with $code; the unit counts only$success as success"
grep -q '^\*\*\* STOP \*\*\* ' "$work/journal" || fail "no STOP line on the screen"
grep -q $'\033' "$work/journal" && fail "colour went into the journal"
[ -f "$work/nc/korta.LOG" ] || fail "no korta.LOG in the working directory"
grep -q '^\*\*\* STOP \*\*\* ' "$work/nc/korta.LOG" || fail "no STOP line in the log"

# From the unit's command on (its execve), only korta's own execve may come.
if [ "$syscalls" = watch ]; then
  command_start=$(grep -n "execve(\"${argv[0]}\"" "$work/syscalls.seen" | grep -m 1 '= 0$' | cut -d: -f1)
  [ -n "$command_start" ] || fail "strace saw no execve of ${argv[0]}"
  outside=$(tail -n +$((command_start + 1)) "$work/syscalls.seen" |
    grep -Ev '^[0-9]+ +(execve\(|--- |\+\+\+ |<\.\.\. execve resumed>)' || true)
  [ -z "$outside" ] || fail "system calls the unit's filter leaves out:"$'\n'"$outside"
fi

# What was received and sent; what korta made belongs to its account and
# the directory's group, and its mode is the unit's UMask= applied.
text=$(tr -d '\r' <"$work/controller/PROG.NC")
summary=$(sed -n '/ncsim summary/,$p' "$work/ncsim.out")
case $mode in
tape)
  [[ $(tr -d '\r' <"$work/nc/PROG.NC") == *"$text"* ]] || fail "korta did not receive the program"
  [[ $(tr -d '\r' <"$work/controller/read.txt") == *"$text"* ]] || fail "korta did not send it back"
  grep -qx 'tape_reads=1' <<<"$summary" || fail "the controller read no program: $summary"
  grep -qx 'tape_parity_errors=0' <<<"$summary" || fail "parity errors: $summary"
  ;;
protocol-a)
  grep -qx 'pa_results=RTD PROG.NC:SET GTD SERVED.NC:EOD' <<<"$summary" || fail "$summary"
  [ "$(tr -d '\r' <"$work/nc/PROG.NC")" = "$text" ] || fail "korta did not receive the file"
  [ "$(cat "$work/controller/store/SERVED.NC")" = "$text" ] || fail "korta did not send the file"
  ;;
esac
want_mode=$(printf '%o' $((0666 & ~${umask_value:-0022})))
for made in PROG.NC korta.LOG; do
  [ "$(stat -c '%u:%g %a' "$work/nc/$made")" = "$stand_in_uid:$stand_in_gid $want_mode" ] ||
    fail "$made is $(stat -c '%U:%G %a' "$work/nc/$made"), not $stand_in_user:$stand_in_group $want_mode"
done
echo "korta@$instance: served ncsim as $stand_in_user:$stand_in_group (+$serial_groups)," \
  "stopped by SIGTERM with exit status $code"
