#!/usr/bin/env bash
# The wine prefix of a test run: made anew before the Windows tests, its
# server kept running while they run, and stopped after them.
#
# usage: wine_prefix.sh start|stop PREFIX WINE WINESERVER
set -u
action=$1
export WINEPREFIX=$2
wine=$3
wineserver=$4
export WINEDEBUG=-all

case $action in
  start)
    "$wineserver" -k 2>/dev/null
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # A server that outlives each korta.exe by two minutes, with its output
    # away from the terminals of the tests.
    "$wineserver" -p120 </dev/null >/dev/null 2>&1
    "$wine" wineboot -i </dev/null >/dev/null 2>&1
    [ -d "$WINEPREFIX/dosdevices" ] || { echo "wineboot made no prefix in $WINEPREFIX"; exit 1; }
    # wineboot can return while the prefix still settles: the tests start
    # once a program runs in it. A busy machine may take long; the test's
    # time limit bounds the wait.
    until [ "$("$wine" cmd /c echo ready 2>/dev/null </dev/null | tr -d '\r')" = ready ]; do
      sleep 0.5
    done
    echo "wine prefix ready: $WINEPREFIX"
    ;;
  stop)
    "$wineserver" -k 2>/dev/null
    exit 0
    ;;
esac
