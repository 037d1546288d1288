#!/usr/bin/env bash
# Runs PCHECK.EXE (tests/dos/platform_check.cpp) in DOSBox and compares what
# it wrote with the expected output, the exit code and the files it made.
# usage: platform_test.sh PCHECK.EXE EXPECTED WORK-DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
exe=$1
expected=$2
work=$3

rm -rf "$work"
mkdir -p "$work/SUB" "$work/DIR.DAT"
cp "$exe" "$work/PCHECK.EXE"
printf 'first\r\nsecond line\r\n\x1ahidden\r\n' >"$work/INPUT.TXT"
: >"$work/B.DAT"
: >"$work/A.DAT"
: >"$work/SUB/NC1.TXT"

# 3.30 is the oldest DOS the program accepts.
# Standard output on the console, on the NUL device, then in a file.
"$here/dosbox_run.sh" "$work" $'VER SET 3 30\r\nPCHECK.EXE /t TCON.TXT\r\nPCHECK.EXE /t TNUL.TXT >NUL\r\nPCHECK.EXE one "two words" /x >OUT.LOG' dummy || exit 1

failed=0
check() {  # description, command...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    failed=1
  fi
}
check "exit code 3" grep -qx $'3\r\\?' "$work/RC.TXT"
check "standard output as expected" diff <(tr -d '\r' <"$work/OUT.LOG") "$expected"
check "the console counts as a terminal" cmp <(printf 'terminal=1\r\n') "$work/TCON.TXT"
check "the NUL device is no terminal" cmp <(printf 'terminal=0\r\n') "$work/TNUL.TXT"
check "LF written as CR LF, appended after" cmp <(printf 'one\r\ntwo\r\nthree\r\n') "$work/WRITTEN.TXT"
check "the command interpreter ran the command" cmp <(printf 'from the shell\r\n') "$work/SHELL.TXT"
check "the new file replaced the old" cmp <(printf 'new\r\n') "$work/OLD.TXT"
check "no new or moved file left beside it, no scratch file left" test -z "$(ls "$work" "$work/SUB" | grep -i 'KORTA.*TMP\|KORTA.*SNP')"
check "a new name taken by a new file" test -e "$work/NEW.TXT"

# An older DOS gets a message and exit code 1 before anything else runs.
old=$work/old_dos
mkdir -p "$old"
cp "$exe" "$old/PCHECK.EXE"
"$here/dosbox_run.sh" "$old" $'VER SET 3 20\r\nPCHECK.EXE >OUT.LOG' || exit 1
check "DOS 3.20 refused with exit code 1" grep -qx $'1\r\\?' "$old/RC.TXT"
check "nothing ran on DOS 3.20" test ! -s "$old/OUT.LOG"
exit $failed
