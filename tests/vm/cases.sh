#!/usr/bin/env bash
# korta in the serial test machine (rig.sh) on the kernel's own drivers: the
# 16550 UART as /dev/ttyS1 (8250) and the FTDI adapter as /dev/ttyUSB0
# (ftdi_sio), ncsim playing the controller on the host end of each. Each
# group below is one boot; its cases run one after the other.
#
# usage: cases.sh GROUP GUEST-DIR NCSIM WORK-DIR
# Exits 0 when every case passed, 1 when one failed, 77 (skipped) when this
# machine cannot run the test machine.
set -u
group=$1
guest_dir=$2
ncsim=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
samples=$here/../data/camotics

if ! command -v qemu-system-x86_64 >/dev/null; then
    echo "SKIPPED: qemu-system-x86_64 is not installed (scripts/setup-packages installs it)"
    exit 77
fi
if [ ! -s "$guest_dir/initramfs.cpio" ] || [ ! -s "$guest_dir/accel" ]; then
    echo "SKIPPED: the test machine was not built (it needs busybox-static, apt-get and dpkg-deb)"
    exit 77
fi
# shellcheck source=rig.sh
. "$here/rig.sh"

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# A part program of n blocks that every tape code can carry.
program_text() {  # name, blocks
    printf '%%\nO%s\n' "$1"
    for ((i = 1; i <= $2; ++i)); do printf 'N%04d G01 X%d.0 Y-%d.5 F300\n' "$i" "$i" "$i"; done
    printf 'M30\n%%\n'
}

screen_has() {  # name, text
    grep -qF -- "$2" "$vm_work/$1.screen" || fail "$1: the screen lacks \"$2\""
}

expect_rc() {  # name, code
    [ "$run_rc" = "$2" ] || {
        fail "$1: korta ended with ${run_rc}, expected $2"
        tail -5 "$vm_work/$1.screen"
    }
}

# ---- cases ----------------------------------------------------------------

# -cN on the machine's device list: ttyUSB0, then ttyS1 (ttyS0, ttyS2 and
# ttyS3 have no UART). The program must come out at the right host end.
case_channels() {
    local channel driver
    for channel in 0 1; do
        driver=ftdi
        [ "$channel" = 1 ] && driver=8250
        local name=channel_$channel
        run_start "$name" "$driver" 60 -c"$channel" -b9600 -d -n SMALL.NC || continue
        ncsim_start "$name" "$(port_of "$driver")" --role tape --speed 9600 --flow dc \
            --code iso --store "$vm_work/$name.raw" --read
        ncsim_end 30
        run_end "$name" 20
        expect_rc "$name" 0
        screen_has "$name" "KORTA42 POSIX $(device_of "$driver")  9600bps INIT."
        cmp -s "$vm_work/$name.raw" <(iso_of "$work/case/SMALL.NC") ||
            fail "$name: the program did not come out of the $driver port as sent"
    done
    guest 'cd /run && korta -c2 -b9600 SMALL.NC </dev/null; echo "rc=$?"'
    grep -qF "no serial device for channel 2 (2 found)" <<<"$guest_output" ||
        fail "channel 2: $guest_output"
    grep -q '^rc=1$' <<<"$guest_output" || fail "channel 2 did not end with 1"
}

# The speed and the format byte reach the driver: read back with stty
# while korta holds the line (a reception waiting for the controller), then
# korta is stopped.
case_format() {
    local row driver speed format expected
    while read -r driver speed format expected; do
        local name=format_${driver}_${speed}_$format
        run_start "$name" "$driver" 60 -b"$speed" -z"$format" -r STORED.NC || continue
        guest stty -F "$(device_of "$driver")" -a
        local setting
        for setting in "speed $speed baud" $expected; do
            grep -qE -- "(^| )$setting( |;|$)" <<<"$guest_output" ||
                fail "$name: the driver does not have $setting: $guest_output"
        done
        guest 'kill $(cat /run/'"$name"'/pid)'
        run_end "$name" 20
        screen_has "$name" "KORTA42 POSIX $(device_of "$driver")"
    done <<'ROWS'
8250 38400 1a cs7 -cstopb parenb -parodd
8250 4800 0b cs8 -cstopb parenb parodd
ftdi 9600 1f cs8 cstopb parenb -parodd
ftdi 38400 07 cs8 cstopb -parenb
ROWS
}

# Protocol B send with DC1/DC3: after every 256 bytes the reader pauses
# until its 256-byte buffer has stopped korta, and 200 ms more, so every
# pause with 192 bytes left after it finds korta stopped. The text must
# arrive exactly; the characters korta wrote after each stop are counted.
# The emulated UART and USB paths, and a loaded host, delay a DC3's way
# into korta: 50 ms of characters are allowed (43 at 9600 bits/s, 174 at
# 38400), a quarter of what a sender that went on would put into a pause.
case_send() {  # driver, code (iso or eia), speed
    local driver=$1 code=$2 speed=$3
    local name=send_${code}_${driver}_$speed
    local code_option=-i
    [ "$code" = eia ] && code_option=-e
    run_start "$name" "$driver" 120 -b"$speed" -d -n "$code_option" SEND.NC || return
    ncsim_start "$name" "$(port_of "$driver")" --role tape --speed "$speed" --format 8N2 \
        --flow dc --code "$code" --buffer 256 --high 192 --low 64 --pause-every 256 \
        --pause-after-stop 200 --quiet 1000 --store "$vm_work/$name.raw" \
        --text "$vm_work/$name.text" --read-timeout 60000 --read
    ncsim_end 120
    run_end "$name" 20
    expect_rc "$name" 0
    screen_has "$name" "END OF KRT"
    if [ "$code" = iso ]; then
        cmp -s "$vm_work/$name.raw" <(iso_of "$work/case/SEND.NC") ||
            fail "$name: the reader got other bytes than the program in ISO"
    fi
    cmp -s "$vm_work/$name.text" "$work/case/SEND.NC" ||
        fail "$name: the reader's text differs from the program"
    local parity codes stopped after
    parity=$(summary tape_parity_errors)
    codes=$(summary tape_code_errors)
    [ "$parity" = 0 ] && [ "$codes" = 0 ] || fail "$name: $parity parity and $codes code errors"
    local pauses=$((($(stat -c %s "$work/case/SEND.NC") - 192) / 256))
    local allowed=$((speed / 11 / 20))
    stopped=$(summary tape_pause_stops)
    after=$(summary max_written_after_dc3)
    echo "$name: $stopped pauses found korta stopped, at most $after characters written" \
        "after a stop (characters:stops $(summary written_after_dc3_spread))"
    [ "${stopped:-0}" -ge "$pauses" ] ||
        fail "$name: only ${stopped:-0} of $pauses pauses found korta stopped"
    [ "$(summary rx_overflow)" = 0 ] || fail "$name: the reader's buffer overflowed"
    [ "${after:-999}" -le "$allowed" ] ||
        fail "$name: $after characters written after a DC3 (at most $allowed)"
}

# What a long send asks of the device: on the FTDI adapter every TIOCMGET
# is a USB round trip. korta runs under strace in the machine; the modem
# line reads and the other ioctls of the send must stay at one per eight
# characters at the most.
case_send_calls() {  # driver, speed
    local driver=$1 speed=$2
    local name=calls_${driver}_$speed
    guest count_calls=1
    run_start "$name" "$driver" 180 -b"$speed" -d -n SEND.NC
    local started=$?
    guest count_calls=
    [ "$started" = 0 ] || return
    ncsim_start "$name" "$(port_of "$driver")" --role tape --speed "$speed" --format 8N2 \
        --flow dc --code iso --store "$vm_work/$name.raw" --read-timeout 120000 --read
    ncsim_end 180
    run_end "$name" 30
    expect_rc "$name" 0
    cmp -s "$vm_work/$name.raw" <(iso_of "$work/case/SEND.NC") ||
        fail "$name: the reader got other bytes than the program in ISO"
    guest_file "/run/$name/calls" >"$vm_work/$name.calls"
    local sent modem others
    sent=$(stat -c %s "$vm_work/$name.raw")
    modem=$(grep -c 'TIOCMGET' "$vm_work/$name.calls")
    others=$(grep -cE 'TIOCOUTQ|FIONREAD|TIOCSERGETLSR|TIOCGICOUNT' "$vm_work/$name.calls")
    echo "$name: $sent characters, $modem modem-line reads, $others other ioctls of the send"
    # What each costs in the machine (strace's own time included), median.
    local request
    for request in TIOCMGET TIOCOUTQ TIOCSERGETLSR TIOCGICOUNT; do
        sed -n "s/.*ioctl([0-9]*, $request,.*<\([0-9.]*\)>\$/\1/p" "$vm_work/$name.calls" | sort -n |
            awk -v r="$request" -v n="$name" '{ t[NR] = $1 }
                END { if (NR) printf "%s: %s takes %.0f us (median of %d)\n", n, r, t[int((NR + 1) / 2)] * 1e6, NR }'
    done
    [ "$modem" -ge 1 ] || fail "$name: no modem-line read counted (strace in the machine?)"
    [ $(((modem + others) * 8)) -le "$sent" ] ||
        fail "$name: $modem modem-line reads and $others other ioctls for $sent characters"
}

# Protocol B receive: the controller punches a program in ISO, korta stores
# it as text up to the stop code.
case_receive() {  # driver
    local driver=$1
    local name=receive_$driver
    # The controller punches once korta's DC1 asks for it.
    ncsim_start "$name" "$(port_of "$driver")" --role tape --speed 9600 --code iso \
        --flow none --obey --punch "$work/case/PUNCH.NC" --delay 2000
    run_start "$name" "$driver" 60 -b9600 -d -r RECV.NC || return
    ncsim_end 60
    run_end "$name" 20
    expect_rc "$name" 0
    screen_has "$name" "ISO CODE DEFINE"
    local expected
    expected=$({ printf '%%\n'; cat "$work/case/PUNCH.NC"; } | sed 's/$/\r/'; printf '%%')
    guest_file "/run/$name/RECV.NC" >"$vm_work/$name.stored"
    [ "$(head -c ${#expected} "$vm_work/$name.stored")" = "$expected" ] &&
        [ -z "$(tail -c +$((${#expected} + 1)) "$vm_work/$name.stored" | tr -d '\0')" ] ||
        fail "$name: the stored file differs from the program punched"
}

# Protocol A: korta sends a file to the peer (-g) and fetches one (-R).
case_protocol_a() {  # driver
    local driver=$1
    local name=pa_send_$driver
    mkdir -p "$vm_work/$name.store"
    # The peer answers korta's first SYN.
    ncsim_start "$name" "$(port_of "$driver")" --role proto-a-peer --speed 9600 \
        --store-dir "$vm_work/$name.store"
    run_start "$name" "$driver" 60 -b9600 -g PA1.NC || return
    run_end "$name" 40
    ncsim_end 5
    expect_rc "$name" 0
    [ "$(summary pa_stored)" = "PA1.NC:$(stat -c %s "$work/case/PA1.NC")" ] ||
        fail "$name: the peer stored $(summary pa_stored)"
    cmp -s "$vm_work/$name.store/PA1.NC" "$work/case/PA1.NC" ||
        fail "$name: the peer got other text"
    screen_has "$name" "GTD< END OF DATA EOD>PA1.NC"

    name=pa_receive_$driver
    ncsim_start "$name" "$(port_of "$driver")" --role proto-a-peer --speed 9600 \
        --serve-dir "$work/serve" --block 256
    run_start "$name" "$driver" 60 -b9600 -R O77 || return
    run_end "$name" 40
    ncsim_end 5
    expect_rc "$name" 0
    guest_file "/run/$name/O77" >"$vm_work/$name.stored"
    cmp -s "$vm_work/$name.stored" <(crlf_of "$work/serve/O77") ||
        fail "$name: korta stored other text than the peer served"
    screen_has "$name" "GET FILE END EOD<SYN>"
}

# korta has the keyboard in raw mode while it runs.
keyboard_raw() {  # name
    guest stty -F /dev/tty2 -a
    grep -qE '(^| )-icanon( |$)' <<<"$guest_output" ||
        fail "$1: the keyboard is not in raw mode while korta runs"
}

# The keyboard's settings after the run are those before it.
keyboard_back() {  # name
    guest stty -F /dev/tty2 -a
    local after=$guest_output
    local before
    before=$(guest_file "/run/$1/kbd.before")
    [ "$after" = "$before"$'\n' ] ||
        fail "$1: the keyboard was not put back: before $before, after $after"
}

# unplug NAME: pulls the adapter out of the machine; sets unplug_tx to the
# bytes the controller had sent by then, and unplug_at and gone_at to the
# guest's uptime at the pull and when its ttyUSB0 had gone.
unplug() {
    printf 'stats\n' >&"$ncsim_in"
    guest uptime_s
    unplug_at=${guest_output%$'\n'}
    unplug_tx=$(sed -n 's/^stats .*tx_bytes=\([0-9]*\).*/\1/p' "$vm_work/$1.ncsim.out" | tail -1)
    monitor device_del adapter
    guest 'wait_until 100 [ ! -e /dev/ttyUSB0 ]; uptime_s'
    gone_at=${guest_output%$'\n'}
}

# The run ended with 1 and the line fault within 30 s of the device's going
# (a korta that missed it would run until run_end stops it; it
# ends in well under a second on an idle host, but the emulated machine
# itself may crawl beside a busy host). How soon the emulated USB stack
# lets the device go is the machine's, not korta's.
ended_on_unplug() {  # name
    expect_rc "$1" 1
    screen_has "$1" "DSR(DR) not ready !!"
    local gone after
    gone=$(awk -v a="$unplug_at" -v b="$gone_at" 'BEGIN { printf "%.2f", b - a }')
    after=$(awk -v a="$gone_at" -v b="$run_ended" 'BEGIN { printf "%.2f", b - a }')
    echo "$1: the device went $gone s after the pull, korta ended $after s after that"
    awk -v t="$after" 'BEGIN { exit !(t <= 30) }' ||
        fail "$1: korta ended $after s after its device went"
}

# pull_after NAME SECONDS: lets the run go on that long, pulls the adapter
# and checks korta's end and its keyboard.
pull_after() {
    sleep "$2"
    keyboard_raw "$1"
    unplug "$1"
    run_end "$1" 45
    ncsim_end 1
    ended_on_unplug "$1"
    keyboard_back "$1"
}

# The adapter is pulled out while korta sends, then, plugged in again,
# while it receives: each time korta reports the line fault, ends with 1
# within a few seconds and puts the keyboard back; what it had received is
# in its file.
case_unplug() {
    local name=unplug_send
    run_start "$name" ftdi 60 -b9600 -d -n SEND.NC || return
    ncsim_start "$name" adapter --role tape --speed 9600 --flow dc --code iso \
        --store "$vm_work/$name.raw" --read-timeout 60000 --read
    pull_after "$name" 2
    local sent
    sent=$(stat -c %s "$vm_work/$name.raw")
    [ "$sent" -gt 100 ] || fail "$name: the adapter went before korta had sent anything"
    cmp -s -n "$sent" "$vm_work/$name.raw" <(iso_of "$work/case/SEND.NC") ||
        fail "$name: what the reader got before the adapter went is not the program's start"
    # The END line counts what went out: what the reader got, and at most
    # what QEMU and the USB stack still held when the adapter went.
    local counted
    counted=$(tr -d '\r' <"$vm_work/$name.screen" |
        sed -n 's/.*NO_SUB MODE END SEND\.NC \([0-9]*\)Byte.*/\1/p' | tail -1)
    echo "$name: the reader got $sent bytes, korta counted ${counted:-none}"
    [ -n "$counted" ] && [ "$counted" -ge "$sent" ] && [ "$counted" -le $((sent + 256)) ] ||
        fail "$name: korta counted ${counted:-no END line} of the $sent bytes the reader got"

    monitor device_add usb-serial,chardev=adapter,id=adapter
    guest wait_until 200 [ -e /dev/ttyUSB0 ] || { fail "the adapter did not come back"; return; }
    name=unplug_receive
    run_start "$name" ftdi 60 -b9600 -r RECV.NC || return
    ncsim_start "$name" adapter --role tape --speed 9600 --code iso --flow none \
        --delay 500 --punch "$work/case/SEND.NC" --delay 5000
    pull_after "$name" 3
    # A reception that the line ended keeps what arrived beside the target.
    screen_has "$name" "RECEIVED DATA IN KORTA000.TMP, RECV.NC LEFT AS IT WAS"
    guest_file "/run/$name/KORTA000.TMP" >"$vm_work/$name.stored"
    # Compared as bytes: a file that ends in a line's LF must match too.
    local stored
    stored=$(stat -c %s "$vm_work/$name.stored")
    { printf '%%\n'; grep -v '^%$' "$work/case/SEND.NC"; } | sed 's/$/\r/' \
        >"$vm_work/$name.expected"
    cmp -s -n "$stored" "$vm_work/$name.stored" "$vm_work/$name.expected" ||
        fail "$name: the stored file is not the start of the program punched"
    # The controller's count includes its leader and what was still on the
    # way through the pseudo-terminal, QEMU and the USB stack when the
    # adapter went, which a busy host lets grow to some hundreds.
    echo "$name: the controller had sent ${unplug_tx:-?} bytes, korta stored $stored"
    [ "$stored" -gt 0 ] && [ "$stored" -ge $((${unplug_tx:-0} - 600)) ] ||
        fail "$name: korta stored $stored bytes of the ${unplug_tx:-?} sent"
}

# The waits for the transmitter to empty on the adapter, which never
# reports an empty transmitter: korta must still end by itself within
# seconds of the reader's end (its bound is 1.5 s past the characters
# queued; a hanging wait is stopped after 30 s).
case_drain() {
    local name=drain_ftdi
    run_start "$name" ftdi 60 -b9600 -d -n SMALL.NC || return
    ncsim_start "$name" adapter --role tape --speed 9600 --flow dc --code iso \
        --store "$vm_work/$name.raw" --read
    ncsim_end 30
    guest uptime_s
    local read_at=${guest_output%$'\n'}
    run_end "$name" 30
    expect_rc "$name" 0
    screen_has "$name" "END OF KRT"
    cmp -s "$vm_work/$name.raw" <(iso_of "$work/case/SMALL.NC") ||
        fail "$name: the program did not arrive as sent"
    local after
    after=$(awk -v a="$read_at" -v b="$run_ended" 'BEGIN { printf "%.2f", b - a }')
    echo "$name: korta ended $after s after the reader had the whole program"
    awk -v t="$after" 'BEGIN { exit !(t <= 15) }' ||
        fail "$name: korta ended $after s after the reader had the whole program"
}

# ---- the groups -----------------------------------------------------------

mkdir -p "$work/case" "$work/serve"
program_text 1234 300 >"$work/case/SEND.NC"
program_text 5 12 >"$work/case/SMALL.NC"
program_text 77 40 >"$work/serve/O77"
head -c 3000 "$samples/genes-encoder.ngc" | sed '$d' >"$work/case/PUNCH.NC"
program_text 1 30 >"$work/case/PA1.NC"

run_group() {
    vm_boot "$work/vm" "$work/case" || exit 1
    case "$group" in
        channels_format) case_channels; case_format ;;
        send_8250 | send_ftdi)
            case_send "${group#send_}" iso 9600
            case_send "${group#send_}" eia 38400
            case_send_calls "${group#send_}" 38400
            ;;
        transfer_8250 | transfer_ftdi)
            case_receive "${group#transfer_}"
            case_protocol_a "${group#transfer_}"
            ;;
        unplug) case_unplug ;;
        drain) case_drain ;;
        *)
            echo "unknown group $group"
            exit 2
            ;;
    esac
    vm_halt
}

run_group
# QEMU 7.2 has been seen to crash now and then as the USB adapter is
# pulled while data flows to it: no fault of korta's, which runs in the
# guest. The group then runs once more in a new machine and is judged by
# that run alone; a second crash fails it.
if vm_emulator_crashed; then
    vm_note "QEMU crashed$(vm_end_reason); its output:"
    tail -5 "$vm_work/qemu.out"
    vm_note "the group runs once more in a new machine"
    failed=0
    run_group
    if vm_emulator_crashed; then
        fail "QEMU crashed$(vm_end_reason) again"
    fi
fi
[ "$failed" = 0 ] && echo "all cases of $group passed"
exit $failed
