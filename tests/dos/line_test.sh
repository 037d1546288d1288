#!/usr/bin/env bash
# End-to-end runs of KORTA.EXE in DOSBox against ncsim playing the NC
# controller on COM1 (DOSBox's null modem, joined to ncsim by tcpbridge).
#
# usage: line_test.sh CASE KORTA.EXE NCSIM TCPBRIDGE WORK-DIR
# Each case sets up the DOS directory, the controller's script and the
# korta command line, runs them, and checks the exit code, the log, the
# bytes the controller received and the files korta wrote.
set -u
case_name=$1
exe=$2
ncsim=$3
bridge=$4
work=$5
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/dos"
dos=$work/dos
cp "$exe" "$dos/KORTA.EXE"

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# Bytes of a text with even parity added in bit 7 (the ISO tape code).
iso_encode() {
  local byte bits v
  for byte in $(printf '%s' "$1" | od -An -tu1 -v); do
    bits=0
    for ((v = byte; v > 0; v >>= 1)); do bits=$((bits + (v & 1))); done
    ((bits % 2)) && byte=$((byte | 128))
    printf '%02x' "$byte"
  done
}

# Checks that every byte of a file has even parity; prints the bytes with
# bit 7 cleared.
iso_decode_checked() {
  local byte bits v odd=0
  for byte in $(od -An -tu1 -v "$1"); do
    bits=0
    for ((v = byte; v > 0; v >>= 1)); do bits=$((bits + (v & 1))); done
    ((bits % 2)) && odd=$((odd + 1))
    printf "\\x$(printf '%02x' $((byte & 127)))"
  done
  [ $odd -eq 0 ] || echo "<$odd bytes with odd parity>"
}

# A protocol A frame as hexadecimal bytes: the check field (the sum of
# every byte from the token to the ETX, "%02X"), the token, the data field
# (with even parity for DAT) and ETX.
pa_frame() {  # token, data text
  local body sum=0 byte
  if [ "$1" = DAT ]; then
    body=$(printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n')$(iso_encode "${2:-}")03
  else
    body=$(printf '%s%s' "$1" "${2:-}" | od -An -tx1 -v | tr -d ' \n')03
  fi
  for byte in $(sed 's/../& /g' <<<"$body"); do sum=$(((sum + 16#$byte) % 256)); done
  printf '%s%s' "$(printf '%02X' $sum | od -An -tx1 -v | tr -d ' \n')" "$body"
}

# The byte count of frames given as hexadecimal.
hex_len() { echo $((${#1} / 2)); }

# Starts the bridge; sets port and pty.
bridge_start() {
  "$bridge" --duration=120 >"$work/bridge.out" 2>&1 &
  bridge_pid=$!
  for _ in $(seq 50); do
    grep -q '^pty ' "$work/bridge.out" 2>/dev/null && break
    sleep 0.1
  done
  port=$(awk '$1 == "port" { print $2 }' "$work/bridge.out")
  pty=$(awk '$1 == "pty" { print $2 }' "$work/bridge.out")
}

# Starts ncsim on the bridge with the given options.
ncsim_start() {
  "$ncsim" --device "$pty" --speed 9600 --format 8N2 --no-stdin "$@" \
    >"$work/ncsim.out" 2>"$work/ncsim.err" &
  ncsim_pid=$!
}

controller_start() {
  bridge_start
  ncsim_start "$@"
}

# Gives the controller a few seconds to finish its script, then ends it
# (it writes its summary and the stored bytes as it ends).
controller_stop() {
  for _ in $(seq 30); do
    kill -0 "$ncsim_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$ncsim_pid" 2>/dev/null
  wait "$ncsim_pid" 2>/dev/null
  kill "$bridge_pid" 2>/dev/null
  wait "$bridge_pid" 2>/dev/null
}

korta_run() {  # command line, serial setting
  DOSBOX_TIMEOUT=60 "$here/dosbox_run.sh" "$dos" "$1" "$2" || { fail "korta did not end"; return 1; }
}

summary() {  # key: its value in the controller's summary
  awk -F= -v key="$1" '$1 == key { print $2 }' "$work/ncsim.out"
}

expect_exit() {
  local rc
  rc=$(tr -d '\r\n ' <"$dos/RC.TXT" 2>/dev/null)
  [ "$rc" = "$1" ] || fail "exit code ${rc:-none}, expected $1"
}

expect_log_line() {
  tr -d '\r' <"$dos/KORTA.LOG" | grep -qF -- "$1" || fail "log lacks: $1"
}

# Every line of the log ends with CR LF and no escape sequence is in it.
expect_log_text() {
  local log=$dos/KORTA.LOG
  [ -s "$log" ] || { fail "no log"; return; }
  local lines crlf
  lines=$(tr -cd '\n' <"$log" | wc -c)
  crlf=$(grep -c $'\r$' "$log")
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "log lines without CR LF ($crlf of $lines)"
  grep -q $'\e' "$log" && fail "escape sequence in the log"
  [ "$(tail -c 2 "$log" | od -An -tx1 | tr -d ' ')" = "0d0a" ] || fail "log does not end with CR LF"
}

# A part program of n blocks, DOS text.
program_text() {  # name, blocks
  printf '%%\nO%s\n' "$1"
  for ((i = 1; i <= $2; ++i)); do printf 'N%04d G01 X%d.0 Y-%d.5 F300\n' "$i" "$i" "$i"; done
  printf 'M30\n%%\n'
}

# Symbol values of KORTA.EXE's link.
elf_symbol() { echo $((16#$(nm "${exe%.*}.elf" | awk -v name="$1" '$3 == name { print $1 }'))); }

# Sets the figures of the stack measurement and puts STACK.EXE and the
# pattern for KORTA.EXE's stack into the DOS directory.
stack_probe_prepare() {
  code_size=$(elf_symbol __code_size)
  probe_paras=$((16 + $(elf_symbol __code_paras)))  # the PSP, then the code
  bss_end=$(elf_symbol __bss_end)
  stack_top=$(elf_symbol __stack_top)
  cp "$(dirname "$exe")/STACK.EXE" "$dos/STACK.EXE"
  head -c $((stack_top - bss_end)) /dev/zero | tr '\0' '\245' >"$dos/STACK.PAT"
}

# The saved data segment must begin with KORTA.EXE's constants (so it was
# taken from the right place); the stack must have kept a margin of its
# pattern untouched at its bottom.
stack_check() {
  local dump=$dos/DATA.BIN margin=512
  [ "$(stat -c %s "$dump" 2>/dev/null)" = "$stack_top" ] || { fail "no data segment saved"; return; }
  cmp -s -n 1024 <(tail -c +$((32 + code_size + 1)) "$dos/KORTA.EXE") "$dump" ||
    { fail "the saved memory is not KORTA.EXE's data segment"; return; }
  local untouched
  untouched=$(tail -c +$((bss_end + 1)) "$dump" | od -An -v -tu1 | tr -s ' ' '\n' | grep -v '^$' |
    awk '$1 != 165 { print NR - 1; found = 1; exit } END { if (!found) print NR }')
  echo "stack used at depth 16: $((stack_top - bss_end - untouched)) of $((stack_top - bss_end)) bytes"
  [ "$untouched" -ge "$margin" ] || fail "less than $margin bytes of the stack left untouched ($untouched)"
}

case "$case_name" in
  send_iso_dc)
    # Protocol B send, ISO, DC flow: korta waits for the first DC1, and the
    # controller's small buffer makes it send DC3 and DC1 on the way.
    # The controller's one DC1 must come after korta has opened COM1: it
    # starts once the batch is about to run korta.
    program_text 1234 40 | sed 's/$/\r/' >"$dos/O1234"
    bridge_start
    korta_run $'ECHO ready>READY.TXT\r\nKORTA.EXE -b9600 -d O1234' "client:$port" &
    run_pid=$!
    for _ in $(seq 300); do
      [ -e "$dos/READY.TXT" ] && break
      sleep 0.1
    done
    ncsim_start --flow dc --start-delay 1500 --buffer 256 --high 32 --low 8 \
      --drain-cps 400 --store "$work/received.bin" --duration 60000
    wait "$run_pid" || failed=1
    controller_stop
    expect_exit 0
    expect_log_line "KORTA42 IBM-PC  9600bps INIT."
    expect_log_line "PROTOCOL-B MODE  MODE"
    expect_log_line "END OF KRT"
    expect_log_text
    expected=$(printf '%%\n(O1234)\n'; program_text 1234 40 | sed 1d)
    received=$(iso_decode_checked "$work/received.bin")
    [ "$received" = "$expected" ] || {
      fail "controller received other text"
      diff <(printf '%s\n' "$expected") <(printf '%s\n' "$received") | head -10
    }
    # The emulated link carries characters in bursts, so more than a real
    # line's arrive after a DC3; a korta that ignored DC3 would still
    # overflow the 256-byte buffer many times over.
    [ "$(summary dc3_sent)" -ge 1 ] || fail "the controller never had to stop korta"
    [ "$(summary rx_overflow)" = 0 ] || fail "the controller's buffer overflowed: DC3 not obeyed"
    ;;
  restart_iso)
    # A restart from N0030: the DOS program scans, shows and sends "%", the
    # name comment, the program's O line, the preamble and the blocks from
    # N0030 on.
    program_text 1234 40 | sed 's/$/\r/' >"$dos/O1234"
    bridge_start
    korta_run $'ECHO ready>READY.TXT\r\nKORTA.EXE -b9600 -d --from=N30 --confirm-restart O1234' \
      "client:$port" &
    run_pid=$!
    for _ in $(seq 300); do
      [ -e "$dos/READY.TXT" ] && break
      sleep 0.1
    done
    ncsim_start --flow dc --start-delay 1500 --store "$work/received.bin" --duration 60000
    wait "$run_pid" || failed=1
    controller_stop
    expect_exit 0
    expect_log_line "RESTART O1234 FROM LINE 32:"
    expect_log_line "  G00 G90 X29. Y-29.5 (POSITION FROM LINE 31)"
    expect_log_line "*** RESTART *** --confirm-restart"
    expect_log_line "END OF KRT"
    expect_log_text
    # The scratch copy the restart went out from is gone.
    ls "$dos" | grep -qi '^KORTA.*\.SNP$' && fail "a scratch copy was left"
    expected=$(printf '%%\n(O1234)\nO1234\nG40 (RESTART)\nF300 (FROM LINE 31)\n'
      printf 'G00 G90 X29. Y-29.5 (POSITION FROM LINE 31)\nG01 (FROM LINE 31)\n'
      program_text 1234 40 | sed -n '/^N0030/,$p')
    received=$(iso_decode_checked "$work/received.bin")
    [ "$received" = "$expected" ] || {
      fail "controller received other text"
      diff <(printf '%s\n' "$expected") <(printf '%s\n' "$received") | head -10
    }
    ;;
  receive_detect)
    # Protocol B receive, the options written the DOS way with "/": leader
    # and noise before the first ISO "%", the code found from it, the file
    # stored as DOS text up to the stop code, without the blank tape after
    # it. It goes into a new file beside the old RECV.NC, committed to the
    # disk and put in its place (the old one deleted, the new one renamed);
    # nothing else is left behind.
    printf 'old program\r\n' >"$dos/RECV.NC"
    program=$(printf '%%\nO0007\nG00 X1.0\nM30\n%%')
    controller_start --flow dc --obey --step-timeout 20000 --wait-open \
      --send-hex "00 00 00 41 42 $(iso_encode "$program") 00 00 00" --duration 60000
    korta_run 'KORTA.EXE /b9600 /d /r RECV.NC' "client:$port"
    controller_stop
    expect_exit 0
    expect_log_line "ISO CODE DEFINE"
    expect_log_line "RECV(B) START RECV.NC"
    expect_log_line "RECV(B) END RECV.NC"
    expect_log_text
    cmp -s <(printf '%%\r\nO0007\r\nG00 X1.0\r\nM30\r\n%%') "$dos/RECV.NC" || {
      fail "received file differs"
      od -c "$dos/RECV.NC" | head
    }
    ls "$dos" | grep -qi 'KORTA.*TMP' && fail "a new file was left beside it"
    ;;
  protocol_a_send)
    # -g: the handshake, RTD with the name, one DAT block per GTD, EOD,
    # the closing SYN; the controller answers each frame as it arrives.
    printf 'G01 X1.0\r\nM30\r\n' >"$dos/PA1.NC"
    syn=$(pa_frame SYN)
    rdy=$(pa_frame RDY)
    rtd=$(pa_frame RTD PA1.NC)
    dat=$(pa_frame DAT $'G01 X1.0\nM30\n')
    eod=$(pa_frame EOD)
    gtd=$(pa_frame GTD)
    controller_start --flow none --step-timeout 20000 --store "$work/received.bin" \
      --wait-rx 6 --send-hex "$syn" --wait-rx 12 --send-hex "$syn" \
      --wait-rx 18 --send-hex "$rdy" --wait-rx $((18 + $(hex_len "$rtd"))) --send-hex "$gtd" \
      --wait-rx $((18 + $(hex_len "$rtd$dat"))) --send-hex "$gtd" \
      --wait-rx $((18 + $(hex_len "$rtd$dat$eod$syn"))) --duration 1000
    korta_run 'KORTA.EXE -b9600 -g PA1.NC' "client:$port"
    controller_stop
    expect_exit 0
    expect_log_line "PROTOCOL-A  MODE"
    expect_log_line " open send file PA1.NC 15Byte"
    expect_log_line "GTD< END OF DATA EOD>PA1.NC"
    expect_log_text
    [ "$(od -An -tx1 -v "$work/received.bin" | tr -d ' \n')" = \
      "$(tr 'A-F' 'a-f' <<<"$syn$syn$rdy$rtd$dat$eod$syn")" ] || {
      fail "the frames korta sent differ"
      od -c "$work/received.bin" | head -12
    }
    ;;
  protocol_a_receive_refused)
    # -R of a file the controller does not have (it answers RST): the local
    # copy stays as it was and the run ends with code 1.
    printf 'kept\r\n' >"$dos/GOT.NC"
    syn=$(pa_frame SYN)
    rdy=$(pa_frame RDY)
    gtd=$(pa_frame GTD GOT.NC)
    controller_start --flow none --step-timeout 20000 \
      --wait-rx 6 --send-hex "$syn" --wait-rx 12 --send-hex "$syn" \
      --wait-rx 18 --send-hex "$rdy" --wait-rx $((18 + $(hex_len "$gtd"))) \
      --send-hex "$(pa_frame RST)" --wait-rx $((18 + $(hex_len "$gtd$syn"))) --duration 1000
    korta_run 'KORTA.EXE -b9600 -R GOT.NC' "client:$port"
    controller_stop
    expect_exit 1
    expect_log_line "GET UNK<SYN> close file GOT.NC 0Byte"
    cmp -s <(printf 'kept\r\n') "$dos/GOT.NC" || fail "the local copy changed"
    ls "$dos" | grep -qi 'KORTA.*TMP' && fail "a new file was left behind"
    ;;
  protocol_a_receive)
    # -R: the handshake, GTD with the name, the controller's DAT stored with
    # its parity bits cleared as DOS text, EOD answered with SYN.
    syn=$(pa_frame SYN)
    rdy=$(pa_frame RDY)
    gtd=$(pa_frame GTD GOT.NC)
    controller_start --flow none --step-timeout 20000 --store "$work/received.bin" \
      --wait-rx 6 --send-hex "$syn" --wait-rx 12 --send-hex "$syn" \
      --wait-rx 18 --send-hex "$rdy" --wait-rx $((18 + $(hex_len "$gtd"))) \
      --send-hex "$(pa_frame DAT $'%\nO0042\nG00 Z5.0\n')" \
      --wait-rx $((18 + $(hex_len "$gtd$(pa_frame GTD)"))) --send-hex "$(pa_frame EOD)" \
      --wait-rx $((18 + $(hex_len "$gtd$(pa_frame GTD)$syn$syn"))) --duration 1000
    korta_run 'KORTA.EXE -b9600 -R GOT.NC' "client:$port"
    controller_stop
    expect_exit 0
    expect_log_line "GET FILE END EOD<SYN>"
    expect_log_line " close file GOT.NC 20Byte"
    expect_log_text
    cmp -s <(printf '%%\r\nO0042\r\nG00 Z5.0\r\n') "$dos/GOT.NC" || {
      fail "received file differs"
      od -c "$dos/GOT.NC" | head
    }
    [ "$(od -An -tx1 -v "$work/received.bin" | tr -d ' \n')" = \
      "$(tr 'A-F' 'a-f' <<<"$syn$syn$rdy$gtd$(pa_frame GTD)$syn$syn")" ] || {
      fail "the frames korta sent differ"
      od -c "$work/received.bin" | head -12
    }
    ;;
  nesting_16 | nesting_17)
    # Sub-program calls nested as deep as the expansion allows (16 called
    # files below the top-level one, all open together) reach the
    # controller inlined; one level more is refused as a loop by the check
    # before the send, the run ending failed with nothing sent. Each called
    # file gets its header and loses its "%" lines and its M99.
    depth=${case_name#nesting_}
    printf '%%\r\nO0100\r\nG00 X0\r\n(C P1001)\r\nM30\r\n%%\r\n' >"$dos/O0100"
    expected=$(printf '%%\n(O0100)\nO0100\nG00 X0\n')
    for ((level = 1; level <= depth; ++level)); do
      name=$(printf 'P10%02d' "$level")
      call=""
      ((level < depth)) && call=$(printf '(C P10%02d)\r\n' $((level + 1)))
      printf '%%\r\nG01 X%d.0\r\n%sM99\r\n%%\r\n' "$level" "$call" >"$dos/$name"
      expected+=$(printf '\nN%s \n(%s-001)\nG01 X%d.0' "${name:2}" "$name" "$level")
    done
    expected+=$(printf '\nM30\n%%')
    # At depth 16 the stack is measured too: STACK.EXE lays a pattern over
    # it before the run and saves the data segment after a run that ended
    # with 0 (its own exit code is then the one checked).
    command='KORTA.EXE -b9600 -d O0100'
    if [ "$depth" = 16 ]; then
      stack_probe_prepare
      command=$(printf 'STACK fill %d %d STACK.PAT\r\n%s\r\nIF NOT ERRORLEVEL 1 STACK dump %d 0 %d DATA.BIN' \
        "$probe_paras" "$bss_end" "$command" "$probe_paras" "$stack_top")
    fi
    bridge_start
    korta_run "ECHO ready>READY.TXT"$'\r\n'"$command" "client:$port" &
    run_pid=$!
    for _ in $(seq 300); do
      [ -e "$dos/READY.TXT" ] && break
      sleep 0.1
    done
    ncsim_start --flow dc --start-delay 1500 --store "$work/received.bin" --duration 60000
    wait "$run_pid" || failed=1
    controller_stop
    expect_log_text
    # The scratch copy the send went out from is gone.
    ls "$dos" | grep -qi '^KORTA.*\.SNP$' && fail "a scratch copy was left"
    if [ "$depth" = 16 ]; then
      expect_exit 0
      expect_log_line " CLOSE P1016"
      expect_log_line " _END_ O0100"
      stack_check
      received=$(iso_decode_checked "$work/received.bin")
      [ "$received" = "$expected" ] || {
        fail "controller received other text"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$received") | head -10
      }
    else
      expect_exit 1
      expect_log_line " ERR-LOOPP1016"
      expect_log_line " CALLED FROM P1016 LINE 3"
      tr -d '\r' <"$dos/KORTA.LOG" | grep -q "OPEN_" && fail "a file was sent"
      [ -s "$work/received.bin" ] && tr -d '\000' <"$work/received.bin" | grep -q . &&
        fail "the controller received text"
    fi
    ;;
  missing_file)
    # A file that is not there is reported, and the run ends failed.
    korta_run 'KORTA.EXE -b9600 NOSUCH.NC' dummy
    expect_exit 1
    expect_log_line " NOFILE NOSUCH.NC"
    expect_log_line "END OF KRT"
    expect_log_text
    ;;
  log_beside_program)
    # Started as C:\NC.V2\KORTA.EXE the log is C:\NC.LOG (the path cut at
    # its first dot); a second run with -l appends to it.
    mkdir -p "$dos/NC.V2"
    mv "$dos/KORTA.EXE" "$dos/NC.V2/KORTA.EXE"
    korta_run $'NC.V2\\KORTA.EXE -b9600 NOSUCH.NC\r\nNC.V2\\KORTA.EXE -l -b9600 NOSUCH.NC' dummy
    expect_exit 1
    [ -e "$dos/NC.V2/KORTA.LOG" ] && fail "log made beside the program's name"
    cp "$dos/NC.LOG" "$dos/KORTA.LOG" 2>/dev/null || fail "no C:\\NC.LOG"
    expect_log_text
    [ "$(grep -c 'INIT\.' "$dos/KORTA.LOG")" = 2 ] || fail "the second run did not append"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
exit $failed
