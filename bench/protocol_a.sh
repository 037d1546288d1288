#!/usr/bin/env bash
# Runs the protocol A throughput bench: a 1 MB program at 38400 bps 8N2 in
# three transfers side by side (about six minutes; "quick" for 100 kB).
#   bench/protocol_a.sh [quick]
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
build_quietly cmake --build "$build" -j"$(nproc)" --target bench_protocol_a
"$build/bench/bench_protocol_a" "$@"
