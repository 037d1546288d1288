#!/usr/bin/env bash
# Sub-program expansion through the whole korta binary: a long top-level
# program that calls a small sub-program every 100 lines is sent at -b0 (the
# line takes every byte and discards it). Printed for each program size: the
# wall time, the processor time, the bytes sent and the peak resident memory
# (ru_maxrss, through GNU time). The memory must stay the same whatever the
# size of the program: expansion reads line by line into static buffers.
#
#   bench/expand_send.sh          1 MB and 10 MB
#   bench/expand_send.sh quick    100 kB and 1 MB
#
# KORTA names the binary to measure; otherwise it is built in BUILD_DIR
# (default: build-bench in the source tree). The run uses -o (monitor echo to
# /dev/null), so that the figures are those of the expansion and not of the
# echo. A discarded byte counts as line activity, so the console does not
# idle during the send.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KORTA:-}" ]; then
    build=${BUILD_DIR:-$root/build-bench}
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"$(nproc)" --target korta >/dev/null
    KORTA=$build/src/korta
fi
if [ ! -x /usr/bin/time ]; then
    echo "GNU time (/usr/bin/time) is needed for the peak memory" >&2
    exit 1
fi

sizes=(1000000 10000000)
if [ "${1:-}" = quick ]; then
    sizes=(100000 1000000)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '%%\nG01X1.0Y2.0\nG00Z5.\nM99\n%%\n' >B:1001

# Writes a top-level program of about $1 bytes to MAIN.
make_program() {
    awk -v size="$1" 'BEGIN {
        print "%"; bytes = 2
        for (n = 1; bytes < size; n++) {
            if (n % 100 == 0)
                line = "(C B:1001)"
            else
                line = sprintf("N%d G01X%d.%03dY%d.5F200", n % 100000, n % 977, n % 1000, n % 331)
            print line; bytes += length(line) + 1
        }
        print "M30"; print "%"
    }' >MAIN
}

status=0
for size in "${sizes[@]}"; do
    make_program "$size"
    calls=$(grep -c '^(C ' MAIN)
    if ! /usr/bin/time -f '%e %U %S %M' -o figures "$KORTA" -b0 -o MAIN </dev/null >/dev/null 2>screen; then
        echo "expand $size bytes: korta failed" >&2
        status=1
        continue
    fi
    read -r wall user sys rss <figures
    sent=$(sed -n 's/^SEND(B) SUB MODE END MAIN \([0-9]*\)Byte.*/\1/p' korta.LOG)
    if ! grep -q '^ _END_ MAIN' korta.LOG; then
        echo "expand $size bytes: the send did not reach its end" >&2
        status=1
    fi
    printf 'expand %9d bytes, %5d calls: %8s bytes sent in %7.2f s (%.2f s processor), peak memory %6d kB\n' \
        "$(stat -c %s MAIN)" "$calls" "$sent" "$wall" "$(echo "$user + $sys" | bc)" "$rss"
done
exit $status
