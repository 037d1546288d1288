# The host's side of the serial test machine, sourced by the cases and the
# bench: a QEMU PC with a 16550 UART as COM2 (/dev/ttyS1 in the guest; COM1
# is left out, so ttyS0 has no UART) and an FTDI USB serial adapter
# (/dev/ttyUSB0) on an xHCI controller. The host ends of both are
# pseudo-terminals on which ncsim plays the controller. Commands reach the
# guest's init through the virtio port "ctl"; the QEMU monitor takes
# commands such as device_del; the guest's console is console.log.
#
# The functions need guest_dir (the built kernel, initramfs and accel
# files) and ncsim (its path) set, and leave their files in vm_work. A
# machine ends after vm_lifetime seconds (900) at the latest.
#
# The waits for the guest, korta and ncsim are bounds against a hang. They
# grow with the machine's pace, measured by its boot: vm_scale is the boot's
# time in twenties of seconds, rounded up (an idle host boots it in about
# ten).

vm_pids=()
vm_qemu_pid=
ncsim_pid=
vm_scale=1

# Ends everything this rig started; set as the EXIT trap by vm_boot.
vm_cleanup() {
    for pid in "${vm_pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${vm_pids[@]}"; do wait "$pid" 2>/dev/null; done
    vm_pids=()
}

vm_note() { echo "vm: $*"; }

# The pseudo-terminal QEMU made for the chardev labelled $1.
vm_pty_of() {
    sed -n "s|.*redirected to \(/dev/pts/[0-9]*\) (label $1).*|\1|p" "$vm_work/qemu.out"
}

# vm_boot WORK [CASE-DIR]: starts the machine with the files of CASE-DIR in
# the guest's /case and waits until its init answers. Sets uart_pty and
# adapter_pty. Returns 1 when it does not come up in time.
vm_boot() {
    vm_work=$1
    local case_dir=${2:-}
    rm -rf "$vm_work"
    mkdir -p "$vm_work/pack/case"
    [ -n "$case_dir" ] && cp -r "$case_dir/." "$vm_work/pack/case/"
    {
        cat "$guest_dir/initramfs.cpio"
        (cd "$vm_work/pack" && find case | busybox cpio -o -H newc 2>/dev/null)
    } >"$vm_work/initrd.cpio"
    mkfifo "$vm_work/ctl.in" "$vm_work/ctl.out" "$vm_work/mon.in" "$vm_work/mon.out"
    # Opened for reading and writing, so that neither open waits for QEMU.
    exec {ctl_in}<>"$vm_work/ctl.in" {ctl_out}<>"$vm_work/ctl.out" {mon_in}<>"$vm_work/mon.in"
    trap vm_cleanup EXIT
    cat "$vm_work/mon.out" >"$vm_work/monitor.log" &
    vm_pids+=($!)
    local accel
    accel=$(cat "$guest_dir/accel")
    # QEMU outlives this script only by its own time limit.
    timeout "${vm_lifetime:-900}" qemu-system-x86_64 -accel "$accel" -M pc -m 256 -smp 1 \
        -display none -no-reboot -nic none \
        -kernel "$guest_dir/kernel/vmlinuz" -initrd "$vm_work/initrd.cpio" \
        -append "console=hvc0 quiet panic=-1" \
        -serial none -chardev pty,id=uart -serial chardev:uart \
        -device virtio-serial-pci \
        -chardev file,id=console,path="$vm_work/console.log" -device virtconsole,chardev=console \
        -chardev pipe,id=ctl,path="$vm_work/ctl" -device virtserialport,chardev=ctl,name=ctl \
        -device qemu-xhci,id=xhci \
        -chardev pty,id=adapter -device usb-serial,chardev=adapter,id=adapter \
        -chardev pipe,id=mon,path="$vm_work/mon" -mon chardev=mon,mode=readline \
        >"$vm_work/qemu.out" 2>&1 &
    vm_qemu_pid=$!
    vm_qemu_status=
    vm_pids+=($vm_qemu_pid)
    for _ in $(seq 100); do
        grep -q '(label adapter)' "$vm_work/qemu.out" 2>/dev/null && break
        sleep 0.1
    done
    uart_pty=$(vm_pty_of uart)
    adapter_pty=$(vm_pty_of adapter)
    if [ -z "$uart_pty" ] || [ -z "$adapter_pty" ]; then
        vm_note "QEMU did not start:"
        cat "$vm_work/qemu.out"
        return 1
    fi
    # A pseudo-terminal chardev counts as connected only while its far end
    # is open, and the USB adapter is plugged in only then: these holders
    # keep both ends open between the runs of ncsim.
    exec {uart_hold}<>"$uart_pty" {adapter_hold}<>"$adapter_pty"
    local line started=$SECONDS
    while IFS= read -r -t 120 line <&"$ctl_out"; do
        if [ "$line" = "@@ready" ]; then
            vm_boot_s=$((SECONDS - started))
            vm_scale=$(((vm_boot_s + 19) / 20))
            [ "$vm_scale" -ge 1 ] || vm_scale=1
            vm_note "the guest came up in $vm_boot_s s: waits grow $vm_scale times"
            return 0
        fi
        echo "guest: $line"
    done
    vm_note "the guest did not come up; its console:"
    tail -20 "$vm_work/console.log"
    return 1
}

# guest COMMAND: runs the shell command line in the guest's init, leaves its
# output in guest_output and returns its exit code (99: no answer within
# guest_timeout seconds of silence, 120 unless set, times vm_scale; 98:
# QEMU ended before it answered).
guest() {
    local line partial= silent=0
    guest_output=
    printf '%s\n' "$*" >&"$ctl_in"
    while [ "$silent" -lt $((${guest_timeout:-120} * vm_scale)) ]; do
        if IFS= read -r -t 1 line <&"$ctl_out"; then
            line=$partial$line partial= silent=0
            case $line in
                "@@done "*) return "${line#@@done }" ;;
            esac
            guest_output+=$line$'\n'
            continue
        fi
        partial+=$line  # a read that timed out keeps what it had of a line
        if ! vm_running; then
            vm_record_end
            vm_note "QEMU had ended$(vm_end_reason) before the guest answered: $*"
            return 98
        fi
        silent=$((silent + 1))
    done
    vm_note "no answer from the guest to: $*"
    return 99
}

vm_running() { kill -0 "$vm_qemu_pid" 2>/dev/null; }

# Keeps QEMU's exit status in vm_qemu_status once it has ended.
vm_record_end() {
    if [ -z "$vm_qemu_status" ] && ! vm_running; then
        wait "$vm_qemu_pid" 2>/dev/null
        vm_qemu_status=$?
    fi
}

# How QEMU ended: the signal that ended it, if one did but the rig's own
# SIGTERM (its time limit ends it with 124).
vm_end_reason() {
    if [ "${vm_qemu_status:-0}" -gt 128 ] && [ "$vm_qemu_status" != 143 ]; then
        local signal=$((vm_qemu_status - 128))
        printf ' on signal %s (%s)' "$signal" "$(kill -l "$signal")"
    fi
}

# Whether QEMU itself crashed.
vm_emulator_crashed() {
    vm_record_end
    [ -n "$(vm_end_reason)" ]
}

# guest_file PATH: the guest's file, as its bytes on standard output.
guest_file() {
    guest "show $1" && printf '%s' "$guest_output" | base64 -d
}

# monitor COMMAND: a command for the QEMU monitor.
monitor() {
    printf '%s\n' "$*" >&"$mon_in"
}

# vm_halt: powers the guest off and waits for QEMU to end.
vm_halt() {
    printf 'poweroff\n' >&"$ctl_in"
    for _ in $(seq 200); do
        vm_running || break
        sleep 0.1
    done
    vm_record_end
    kill "$vm_qemu_pid" 2>/dev/null
    vm_cleanup
}

# ncsim_start NAME PORT ARGS...: ncsim on the pseudo-terminal of PORT (uart
# or adapter), its output in NAME.ncsim.out and .err; its standard input is
# the pipe NAME.ncsim.in, kept open in ncsim_in for commands such as
# "stats". What the guest sent since the last run is dropped first.
ncsim_start() {
    local name=$1 port=$2
    shift 2
    ncsim_name=$name
    local pty=$uart_pty hold=$uart_hold
    [ "$port" = adapter ] && pty=$adapter_pty hold=$adapter_hold
    timeout 0.2 cat <&"$hold" >"$vm_work/$name.stale"
    mkfifo "$vm_work/$name.ncsim.in"
    exec {ncsim_in}<>"$vm_work/$name.ncsim.in"
    "$ncsim" --device "$pty" "$@" <"$vm_work/$name.ncsim.in" \
        >"$vm_work/$name.ncsim.out" 2>"$vm_work/$name.ncsim.err" &
    ncsim_pid=$!
    vm_pids+=($ncsim_pid)
}

# ncsim_end SECONDS: gives ncsim that long (times vm_scale) to finish its
# role, then stops it (it writes its summary as it ends).
ncsim_end() {
    for _ in $(seq $(($1 * 10 * vm_scale))); do
        kill -0 "$ncsim_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$ncsim_pid" 2>/dev/null
    wait "$ncsim_pid" 2>/dev/null
    exec {ncsim_in}>&-
}

# summary KEY: its value in the last ncsim's summary.
summary() {
    awk -F= -v key="$1" '$1 == key { print $2 }' "$vm_work/$ncsim_name.ncsim.out"
}

# ---- korta runs (the caller defines fail MESSAGE) -------------------------

# The guest's device and the rig's port of a driver.
device_of() { [ "$1" = 8250 ] && echo /dev/ttyS1 || echo /dev/ttyUSB0; }
port_of() { [ "$1" = 8250 ] && echo uart || echo adapter; }

# The bytes of a text in ISO: even parity in bit 7.
iso_of() {
    perl -pe 's/(.)/my $c = ord $1; chr(unpack("%32b*", $1) % 2 ? $c | 128 : $c)/gse' "$1"
}

# A file's text with CR LF line ends, as korta stores what it receives.
crlf_of() { sed 's/$/\r/' "$1"; }

# run_start NAME DRIVER LIMIT KORTA-ARGS...: korta in the guest on the
# driver's device (named with --line= unless the arguments choose a
# channel), ended after LIMIT seconds (times vm_scale) at the latest.
run_start() {
    local name=$1 driver=$2 limit=$(($3 * vm_scale))
    shift 3
    local device
    device=$(device_of "$driver")
    [[ " $* " == *" -c"* ]] || set -- "--line=$device" "$@"
    guest korta_start "$name" "$device" "$limit" "$@" || {
        fail "$name: $guest_output"
        guest_file "/run/$name/screen"
        return 1
    }
}

# run_end NAME SECONDS: waits for korta's end, SECONDS times vm_scale at
# most; sets run_rc, run_seconds and run_ended (the guest's uptime then),
# and copies its screen into WORK/NAME.screen.
run_end() {
    run_rc=none
    run_seconds=0
    run_ended=0
    if guest korta_wait "$1" $(($2 * vm_scale)); then
        run_rc=$(sed -n 's/^rc=\([0-9]*\) .*/\1/p' <<<"$guest_output")
        run_seconds=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$guest_output")
        run_ended=$(sed -n 's/.* ended=//p' <<<"$guest_output")
    else
        fail "$1: $guest_output"
    fi
    guest_file "/run/$1/screen" >"$vm_work/$1.screen"
}
