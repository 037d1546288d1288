#!/usr/bin/env bash
# Runs one DOS command line in DOSBox, headless, and waits for it to end.
#
# usage: dosbox_run.sh DIR "COMMAND LINE" [SERIAL-PORT | client:PORT | dummy]
# DIR is mounted as drive C: and is the current directory. The command runs
# from RUN.BAT, which writes its ERRORLEVEL (0 to 9, else "high") to
# C:\RC.TXT. With SERIAL-PORT, COM1 is a null modem that listens on that
# TCP port of this machine; a peer must connect before the command starts
# sending (DOSBox drops what is sent before); with client:PORT DOSBox
# connects to that port as it starts, before the command runs; "dummy"
# gives a COM1 with nothing attached. DOSBox does not leave by
# itself: once RC.TXT is there the line gets a second to drain and DOSBox is
# ended. Exits 0 when RC.TXT appeared, 1 when DOSBox timed out.
# DOSBOX_NULLMODEM adds options to the null modem (such as txdelay:1, the
# milliseconds it gathers characters before sending them on; 12 unless set).
set -u
dir=$(cd "$1" && pwd)
command=$2
serial=${3:-}
limit=${DOSBOX_TIMEOUT:-60}

rm -f "$dir/RC.TXT"
{
  printf '@ECHO OFF\r\n%s\r\n' "$command"
  for code in 9 8 7 6 5 4 3 2 1; do
    printf 'IF ERRORLEVEL %d GOTO E%d\r\n' "$code" "$code"
  done
  printf 'ECHO 0>RC.TXT\r\nGOTO END\r\n'
  for code in 9 8 7 6 5 4 3 2 1; do
    printf ':E%d\r\nIF ERRORLEVEL 10 GOTO HIGH\r\nECHO %d>RC.TXT\r\nGOTO END\r\n' "$code" "$code"
  done
  printf ':HIGH\r\nECHO high>RC.TXT\r\n:END\r\n'
} >"$dir/RUN.BAT"

case "$serial" in
  "") serial_line="serial1=disabled" ;;
  dummy) serial_line="serial1=dummy" ;;
  client:*) serial_line="serial1=nullmodem server:127.0.0.1 port:${serial#client:} transparent:1 ${DOSBOX_NULLMODEM:-}" ;;
  *) serial_line="serial1=nullmodem port:$serial transparent:1 ${DOSBOX_NULLMODEM:-}" ;;
esac
cat >"$dir/dosbox.conf" <<CONF
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[serial]
$serial_line
serial2=disabled
[dos]
# DOSBox has no FILES= setting: its file table is large enough for the
# files KORTA.EXE keeps open together (FILES=30 in CONFIG.SYS on DOS).
xms=true
ems=false
umb=true
[autoexec]
mount c "$dir"
c:
RUN.BAT
CONF

SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$dir/dosbox.conf" \
  >"$dir/dosbox.out" 2>&1 </dev/null &
pid=$!
echo "$pid" >"$dir/dosbox.pid"

status=1
for _ in $(seq $((limit * 10))); do
  if [ -s "$dir/RC.TXT" ]; then
    status=0
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ $status -eq 0 ] && sleep 1
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ $status -eq 0 ] || echo "dosbox_run: no exit code after ${limit}s" >&2
exit $status
