#!/usr/bin/env bash
# Runs the protocol B benches: a 1 MB send at 38400 bps 8N2 with DC flow
# (about five minutes) and a 10 MB unpaced reception beside cat; "quick"
# for 100 kB and 1 MB.
#   bench/protocol_b.sh [quick]
# BUILD_DIR names the build directory (default: build-bench in the source tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Build output is shown only when the build fails.
build_quietly() { "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }; }
build_quietly cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
build_quietly cmake --build "$build" -j"$(nproc)" --target korta ncsim korta_e2e_harness
status=0
for part in send receive; do
    build_quietly cmake --build "$build" -j"$(nproc)" --target "bench_protocol_b_$part"
    bench=$build/bench/bench_protocol_b_$part
    "$bench" "$@" || status=1
done
exit $status
