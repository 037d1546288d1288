#!/usr/bin/env bash
# Protocol B send bench on the Linux kernel's serial drivers: korta in the
# serial test machine (tests/vm, QEMU) sends a 100 kB part program (the
# sample programs) in ISO with DC-code flow at 9600 and 38400 bps 8N2, over
# the 16550 UART (8250 driver) and the FTDI USB adapter (ftdi_sio), with
# ncsim's tape reader on the host end. At each speed one run lets the reader
# take every character at once, for the share of the line's character rate
# reached; a second one makes the reader pause so that its 256-byte buffer
# fills and it stops korta with DC3 many times, for the characters that
# still came after a stop. Both drivers are measured at once, each in a
# machine of its own. Beside the rate, korta's processor time a character
# (user and system, in the machine). QEMU emulates the UART and the adapter with its own
# timing, not a real line's: the figures compare the drivers with the
# pseudo-terminal bench and catch regressions; the goals beside them hold
# for a real line and are not enforced.
#   bench/vm_send.sh [quick]     quick: 20 kB
# BUILD_DIR names the build directory (default: build-bench in the source
# tree). Without QEMU the bench says so and ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
if ! command -v qemu-system-x86_64 >/dev/null; then
    echo "vm send bench: qemu-system-x86_64 is not installed, nothing measured"
    exit 0
fi
bytes=100000
[ "${1:-}" = quick ] && bytes=20000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Build output is shown only when the build fails.
build_quietly() { "$@" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }; }
build_quietly cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
build_quietly cmake --build "$build" -j"$(nproc)" --target vm_guest ncsim
guest_dir=$build/vm
ncsim=$build/tools/ncsim/ncsim

# The program: "%", the sample programs cut at a line end (no "%" inside:
# the reader's read ends at the closing one), "%".
data=$root/tests/data/camotics
mkdir -p "$work/case"
cat "$data/genes-encoder.ngc" "$data/tiny_cat_outline.ngc" "$data/cameo.nc" | tr -d '%' \
    >"$work/samples.txt"
{
    printf '%%\n'
    head -c $((bytes - 4)) "$work/samples.txt" | sed '$d'
    printf '%%\n'
} >"$work/case/PROG.NC"

# shellcheck source=../tests/vm/rig.sh
. "$root/tests/vm/rig.sh"
fail() { echo "  $*"; }
vm_lifetime=3600

# One send: name, driver, speed, pause-every (0: none), pause-ms. Leaves
# ncsim's summary for summary(); fails when the reader did not get every
# byte as sent. A korta that did not end by itself with 0 is reported and
# sets run_failed, but the figures of its send still count.
send_run() {
    local name=$1 driver=$2 speed=$3 pause_every=$4 pause_ms=$5
    local pause=()
    [ "$pause_every" -gt 0 ] && pause=(--pause-every "$pause_every" --pause-ms "$pause_ms")
    run_start "$name" "$driver" 600 -b"$speed" -d -n PROG.NC || return 1
    ncsim_start "$name" "$(port_of "$driver")" --role tape --speed "$speed" --format 8N2 \
        --flow dc --code iso --buffer 256 "${pause[@]}" --store "$vm_work/$name.raw" \
        --read-timeout 600000 --read
    ncsim_end 600
    run_end "$name" 30
    run_cpu=$(guest_file "/run/$name/cpu")
    [ "$run_rc" = 0 ] || {
        echo "  $name: korta did not end by itself with 0 (exit code $run_rc)"
        run_failed=1
    }
    cmp -s "$vm_work/$name.raw" <(iso_of "$work/case/PROG.NC") ||
        { echo "  the reader did not get every byte as sent"; return 1; }
}

# Both speeds on one driver, in a machine of its own; prints the figures.
measure() {  # driver
    set +e
    local driver=$1 status=0 label=$1
    run_failed=0
    [ "$driver" = ftdi ] && label=ftdi_sio
    vm_boot "$work/$driver" "$work/case" || return 1
    for speed in 9600 38400; do
        # Pauses long enough for the 256-byte buffer to pass its DC3 mark (192).
        local pause_ms=$((400 * 9600 / speed + 50))
        if send_run "rate_$speed" "$driver" "$speed" 0 0; then
            local transfer_s
            transfer_s=$(awk -v a="$(summary first_arrival_ns)" -v b="$(summary last_arrival_ns)" \
                'BEGIN { printf "%.1f", (b - a) / 1e9 }')
            local cpu_us
            cpu_us=$(awk -v t="$run_cpu" -v n="$(summary rx_bytes)" \
                'BEGIN { split(t, f, " "); printf "%.0f", (n > 0 ? (f[1] + f[2]) * 1e6 / n : 0) }')
            printf '  %-8s %5d bps  effective rate  %s %% of the line'\''s character rate in %s s (goal >= 97), korta %s us of processor a character\n' \
                "$label" "$speed" "$(summary rx_rate_percent)" "$transfer_s" "$cpu_us"
        else
            status=1
        fi
        if send_run "stops_$speed" "$driver" "$speed" 2048 "$pause_ms"; then
            printf '  %-8s %5d bps  reader pausing %d ms every 2048 bytes: %s DC3 stops, at most %s characters after one (goal <= 2); spread %s; overflow %s\n' \
                "$label" "$speed" "$pause_ms" "$(summary dc3_sent)" "$(summary max_after_dc3)" \
                "$(summary after_dc3_spread)" "$(summary rx_overflow)"
        else
            status=1
        fi
    done
    vm_halt
    [ "$run_failed" = 0 ] || status=1
    return $status
}

echo "Protocol B send on the kernel's serial drivers, $(stat -c %s "$work/case/PROG.NC") bytes ISO, 8N2, DC flow,"
echo "korta in QEMU ($(cat "$guest_dir/accel"); the UART's and the adapter's timing is QEMU's emulation, not a real line's):"
pids=()
for driver in 8250 ftdi; do
    measure "$driver" >"$work/$driver.out" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
cat "$work/8250.out" "$work/ftdi.out"
exit $status
