#!/usr/bin/env bash
# Runs korta.exe under wine the way the end-to-end harness runs korta.
#
# usage: wine_korta.sh [korta's arguments]   (KORTA_WINE, KORTA_WINE_EXE and
#                                             WINEPREFIX in the environment)
# A --line=/dev/... argument (ncsim's pseudo-terminal) becomes a COM port of
# the wine prefix: the first free dosdevices/comN from COM10 up links to it,
# and korta.exe gets --line=COMN (--line=\\.\COMN with
# KORTA_WINE_LINE_FORM=device); the link goes at the end. Wine gives the
# machine's own serial ports COM numbers too, and they are not the tests':
# a run with arguments but no --line= gets --line=NUL, so that it never
# falls back to channel 0 (COM1). Wine's console on a terminal is not a
# Windows console (it takes no keys through the console API and rewrites
# the screen), so korta.exe gets pipes: the keys typed at the harness's
# terminal come through its standard input, and its standard output and
# error go back to that terminal. ncsim sees korta close its end when the
# end's settings go back to what they were; wine leaves them as korta.exe
# set them, so they are put back here when it ends. The exit code is
# korta.exe's.
set -u
: "${KORTA_WINE:?}" "${KORTA_WINE_EXE:?}" "${WINEPREFIX:?}"
export WINEDEBUG=-all

link=""
pty=""
pty_settings=""
reader=""
keys=$(mktemp -d)
finish() {
  [ -n "$pty_settings" ] && stty -F "$pty" "$pty_settings" 2>/dev/null
  [ -n "$link" ] && rm -f "$link"
  [ -n "$reader" ] && kill "$reader" 2>/dev/null
  rm -rf "$keys"
}
trap finish EXIT

args=()
line_named=0
for arg in "$@"; do
  [[ $arg == --line=* ]] && line_named=1
  case $arg in
    --line=/dev/*)
      pty=${arg#--line=}
      pty_settings=$(stty -g -F "$pty" 2>/dev/null)
      for ((n = 10; n < 256; ++n)); do
        if ln -s "$pty" "$WINEPREFIX/dosdevices/com$n" 2>/dev/null; then
          link=$WINEPREFIX/dosdevices/com$n
          break
        fi
      done
      [ -n "$link" ] || { echo "wine_korta.sh: no free COM port" >&2; exit 125; }
      if [ "${KORTA_WINE_LINE_FORM:-}" = device ]; then
        args+=("--line=\\\\.\\COM$n")
      else
        args+=("--line=COM$n")
      fi
      ;;
    *) args+=("$arg") ;;
  esac
done
[ $line_named -eq 1 ] || [ $# -eq 0 ] || args+=("--line=NUL")

# Keys reach korta.exe as typed: at once, unechoed, Ctrl-C as a byte.
stty raw -echo 2>/dev/null
mkfifo "$keys/in"
exec 3<&0
cat <&3 >"$keys/in" &
reader=$!
exec 3<&-
"$KORTA_WINE" "$KORTA_WINE_EXE" "${args[@]}" <"$keys/in" 2>&1 | cat
exit "${PIPESTATUS[0]}"
