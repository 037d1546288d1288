#!/usr/bin/env bash
# Protocol B send bench of the DOS program: KORTA.EXE in DOSBox sends a
# 64 kB part program (the sample programs) in ISO with DC-code flow through
# COM1 (DOSBox's null modem, joined by tcpbridge to ncsim's tape reader),
# at 9600 and 38400 bps. At each speed one run lets the reader take every
# character at once, for the share of the line's character rate reached;
# a second one makes the reader pause so that its 256-byte buffer fills
# and it stops korta with DC3 at least 20 times, for the characters that
# still came after a stop. Prints the figures and the code and data sizes
# of KORTA.EXE; the goals of the host build are printed beside them but not
# enforced, since DOSBox carries serial characters in bursts. The null
# modem sends on what the program wrote after 1 ms rather than DOSBox's
# 12 ms (a 12 ms burst at 38400 bps is 46 characters past a DC3);
# DOSBOX_NULLMODEM overrides its options.
#   bench/dos_send.sh
# BUILD_DIR names the build directory (default: build-bench in the source
# tree). Needs dosbox on the PATH; without it the bench says so and ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
if ! command -v dosbox >/dev/null; then
    echo "dos send bench: dosbox is not installed, nothing measured"
    exit 0
fi
export DOSBOX_NULLMODEM=${DOSBOX_NULLMODEM-txdelay:1}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Build output is shown only when the build fails.
build_quietly() { "$@" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }; }
build_quietly cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
build_quietly cmake --build "$build" -j"$(nproc)" --target korta_dos ncsim tcpbridge
exe=$build/dos/KORTA.EXE
ncsim=$build/tools/ncsim/ncsim
bridge=$build/tests/dos/tcpbridge

# The program: "%", the sample programs cut at a line end before 64 kB,
# "%" (the reader's read ends at the closing "%").
data=$root/tests/data/camotics
{
    printf '%%\n'
    cat "$data/genes-encoder.ngc" "$data/tiny_cat_outline.ngc" | head -c 65000 | sed '$d'
    printf '%%\n'
} >"$work/program.txt"
# The same text in ISO: even parity in bit 7.
perl -pe 's/(.)/my $c = ord $1; chr(unpack("%32b*", $1) % 2 ? $c | 128 : $c)/gse' \
    <"$work/program.txt" >"$work/program.iso"

summary() {  # file, key
    awk -F= -v key="$2" '$1 == key { print $2 }' "$1"
}

# One send: speed, pause-every (0: none), pause-ms. Leaves ncsim's summary
# in $work/run/ncsim.out; fails when korta did not end with 0 or the
# reader did not get every byte as sent.
send_run() {
    local speed=$1 pause_every=$2 pause_ms=$3
    local run=$work/run
    rm -rf "$run"
    mkdir -p "$run/dos"
    cp "$exe" "$run/dos/KORTA.EXE"
    sed 's/$/\r/' "$work/program.txt" >"$run/dos/PROG.NC"

    "$bridge" --duration=900 >"$run/bridge.out" 2>&1 &
    local bridge_pid=$!
    pids+=("$bridge_pid")
    for _ in $(seq 50); do
        grep -q '^pty ' "$run/bridge.out" 2>/dev/null && break
        sleep 0.1
    done
    local port pty
    port=$(awk '$1 == "port" { print $2 }' "$run/bridge.out")
    pty=$(awk '$1 == "pty" { print $2 }' "$run/bridge.out")

    DOSBOX_TIMEOUT=600 "$root/tests/dos/dosbox_run.sh" "$run/dos" \
        $'ECHO ready>READY.TXT\r\nKORTA.EXE -b'"$speed"' -d -n PROG.NC' "client:$port" &
    local dos_pid=$!
    pids+=("$dos_pid")
    for _ in $(seq 300); do
        [ -e "$run/dos/READY.TXT" ] && break
        sleep 0.1
    done
    local pause=()
    [ "$pause_every" -gt 0 ] && pause=(--pause-every "$pause_every" --pause-ms "$pause_ms")
    # The reader's first DC1 comes once korta has had time to open COM1.
    "$ncsim" --role tape --device "$pty" --speed "$speed" --format 8N2 --flow dc --code iso \
        --buffer 256 --start-delay 1500 --no-stdin "${pause[@]}" --store "$run/raw.bin" \
        --read-timeout 600000 --read >"$run/ncsim.out" 2>"$run/ncsim.err" || true
    local dos_status=0
    wait "$dos_pid" || dos_status=$?
    kill "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" 2>/dev/null || true
    local rc
    rc=$(tr -d '\r\n ' <"$run/dos/RC.TXT" 2>/dev/null || true)
    if [ "$dos_status" != 0 ] || [ "$rc" != 0 ]; then
        echo "  korta did not end with 0 (exit code ${rc:-none})"
        return 1
    fi
    if ! cmp -s "$run/raw.bin" "$work/program.iso"; then
        echo "  the reader did not get every byte as sent"
        return 1
    fi
}

status=0
bytes=$(stat -c %s "$work/program.txt")
echo "DOS protocol B send, $bytes bytes ISO, 8N2, DC flow, KORTA.EXE in DOSBox (null modem ${DOSBOX_NULLMODEM:-as DOSBox sets it}):"
for speed in 9600 38400; do
    # Pauses long enough for the 256-byte buffer to pass its DC3 mark (192).
    pause_ms=$((400 * 9600 / speed + 50))
    if send_run "$speed" 0 0; then
        transfer_s=$(awk -v a="$(summary "$work/run/ncsim.out" first_arrival_ns)" \
            -v b="$(summary "$work/run/ncsim.out" last_arrival_ns)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
        printf '  %5d bps  effective rate   %s %% of the line'\''s character rate in %s s (host goal >= 97)\n' \
            "$speed" "$(summary "$work/run/ncsim.out" rx_rate_percent)" "$transfer_s"
    else
        status=1
    fi
    if send_run "$speed" 2048 "$pause_ms"; then
        out=$work/run/ncsim.out
        printf '  %5d bps  reader pausing %d ms every 2048 bytes: %s DC3 stops, at most %s characters after one (host goal <= 2); spread %s; overflow %s\n' \
            "$speed" "$pause_ms" "$(summary "$out" dc3_sent)" "$(summary "$out" max_after_dc3)" \
            "$(summary "$out" after_dc3_spread)" "$(summary "$out" rx_overflow)"
        [ "$(summary "$out" dc3_sent)" -ge 20 ] || echo "  fewer than 20 stops: the pauses did not fill the buffer"
    else
        status=1
    fi
done

elf=${exe%.*}.elf
symbol() { echo $((16#$(nm "$elf" | awk -v name="$1" '$3 == name { print $1 }'))); }
bss=$(($(symbol __bss_end) - $(symbol __bss_start)))
printf '  KORTA.EXE  %d bytes; code %d of 65536; data %d of 65536 (constants and data %d, zeroed %d, stack %d)\n' \
    "$(stat -c %s "$exe")" "$(symbol __code_size)" "$(symbol __data_size)" \
    "$(symbol __data_file_size)" "$bss" "$(($(symbol __data_size) - $(symbol __bss_end)))"
exit $status
