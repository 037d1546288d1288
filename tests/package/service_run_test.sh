#!/usr/bin/env bash
# korta@.service's command line, run as systemd runs it: the settings file
# named by EnvironmentFile= (filled from the sample) read as KEY=VALUE
# lines, the specifiers and $$ of ExecStart= resolved, a clean environment
# with systemd's PATH, the root directory as the starting directory,
# standard input from /dev/null, the screen into a file (the journal), and
# no controlling terminal. korta serves ncsim on a pseudo-terminal for one
# receive and one send, then SIGTERM (systemctl stop) must end it with the
# STOP line and an exit status the unit counts as success.
#   service_run_test.sh tape|protocol-a UNIT SAMPLE_CONF KORTA NCSIM PROGRAM WORK_DIR
set -euo pipefail
mode=$1 unit=$2 sample=$3 korta=$4 ncsim=$5 program=$6 work=$7

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/journal" ] && sed 's/^/journal: /' "$work/journal" >&2
  exit 1
}

sim_pid="" korta_pid=""
stop_children() {
  for pid in $korta_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_children EXIT

rm -rf "$work"
mkdir -p "$work/etc/korta" "$work/nc" "$work/controller/store" "$work/bin"
ln -s "$korta" "$work/bin/korta"
head -n 120 "$program" >"$work/controller/PROG.NC"

# The last value of a key of the unit.
unit_value() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
[ "$(unit_value StandardInput)" = null ] || fail "the unit's standard input is not null"
[ "$(unit_value StandardOutput)" = journal ] || fail "the unit's standard output is not the journal"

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

# The instance is the device's path under /dev, escaped as systemd does;
# %I is the instance unescaped.
if command -v systemd-escape >/dev/null; then
  instance=$(systemd-escape --path "/${device#/dev/}")
  unescaped=$(systemd-escape --unescape "$instance")
else
  instance=$(sed 's/-/\\x2d/g; s|/|-|g' <<<"${device#/dev/}")
  unescaped=${device#/dev/}
fi
[ "/dev/$unescaped" = "$device" ] || fail "instance $instance does not name $device"
resolve() {
  local text=${1//%i/$instance}
  printf '%s' "${text//%I/$unescaped}"
}

# The settings file: the sample with this run's directory and options.
settings=$(resolve "$(unit_value EnvironmentFile)")
[[ $settings == /etc/korta/* ]] || fail "EnvironmentFile=$settings is not under /etc/korta"
settings=$work$settings
sed -e "s|^KORTA_DIRECTORY=.*|KORTA_DIRECTORY=$work/nc|" \
  -e "s|^KORTA_OPTIONS=.*|KORTA_OPTIONS=\"$options\"|" "$sample" >"$settings"
grep -q "^KORTA_OPTIONS=\"$options\"" "$settings" || fail "the sample has no KORTA_OPTIONS line"

# Read as systemd reads an environment file: KEY=VALUE lines, comments and
# blank lines skipped, one pair of enclosing quotes taken off.
environment=(PATH="$work/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
while IFS= read -r line; do
  [[ $line =~ ^[[:space:]]*([#\;].*)?$ ]] && continue
  key=${line%%=*} value=${line#*=}
  [[ $value =~ ^\"(.*)\"$ || $value =~ ^\'(.*)\'$ ]] && value=${BASH_REMATCH[1]}
  environment+=("$key=$value")
done <"$settings"

command_line=$(resolve "$(unit_value ExecStart)")
command_line=${command_line//\$\$/\$}
eval "argv=($command_line)"

(cd / && exec setsid env -i "${environment[@]}" "${argv[@]}" </dev/null >"$work/journal" 2>&1) &
korta_pid=$!
for _ in $(seq 50); do
  [ "$(cat /proc/$korta_pid/comm 2>/dev/null)" = korta ] && break
  sleep 0.1
done
[ "$(cat /proc/$korta_pid/comm 2>/dev/null)" = korta ] || fail "the unit's command did not become korta"
[ "$(readlink /proc/$korta_pid/cwd)" = "$work/nc" ] || fail "korta does not run in KORTA_DIRECTORY"

# The controller stays on the line once korta has sent its file (a line
# whose other end goes away ends korta by itself): korta is stopped first,
# then the controller is told to end.
for _ in $(seq 600); do
  grep -q "$done_line" "$work/journal" && break
  kill -0 "$korta_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "$done_line" "$work/journal" || fail "korta did not serve both transfers in 60 s"
sleep 0.7
kill -0 "$korta_pid" 2>/dev/null || fail "korta ended before it was stopped"

kill -TERM "$korta_pid"
set +e
wait "$korta_pid"
code=$?
set -e
korta_pid=""
kill -TERM "$sim_pid"
wait "$sim_pid" || fail "ncsim ended with $?: $(cat "$work/ncsim.err")"
sim_pid=""
success=" 0 $(unit_value SuccessExitStatus) "
[[ $success == *" $code "* ]] || fail "korta ended with $code; the unit counts only$success as success"
grep -q '^\*\*\* STOP \*\*\* ' "$work/journal" || fail "no STOP line on the screen"
grep -q $'\033' "$work/journal" && fail "colour went into the journal"
[ -f "$work/nc/korta.LOG" ] || fail "no korta.LOG in the working directory"
grep -q '^\*\*\* STOP \*\*\* ' "$work/nc/korta.LOG" || fail "no STOP line in the log"

# What was received and sent.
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
echo "korta@$instance: served ncsim, stopped by SIGTERM with exit status $code"
