#!/usr/bin/env bash
# Runs the portability check on a few sources and compares its verdict.
# usage: run_case.sh pass|fail REGEX CHECK-SCRIPT CHECK-ARGUMENTS...
# A "fail" case passes only when the check exits 1 and its output matches
# REGEX; a "pass" case only when it exits 0 and its output matches REGEX.
set -u
expect=$1
pattern=$2
shift 2
output=$(bash "$@" 2>&1)
status=$?
printf '%s\n' "$output"
case "$expect" in
  pass) [ $status -eq 0 ] || { echo "expected the check to pass, it exited $status"; exit 1; } ;;
  fail) [ $status -eq 1 ] || { echo "expected the check to fail, it exited $status"; exit 1; } ;;
esac
grep -qE -- "$pattern" <<<"$output" || { echo "output does not match: $pattern"; exit 1; }
exit 0
