#!/usr/bin/env bash
# The manual pages: groff finds nothing to warn about, man renders them with
# every section, they carry the program's version, and they describe every
# option the programs take: each option letter of korta's command line, and
# each option and standard-input command that ncsim's sources read.
#   man_test.sh SOURCE_DIR KORTA NCSIM
set -euo pipefail
source=$1 korta=$2 ncsim=$3
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

command -v groff >/dev/null || { echo "SKIPPED: groff is not installed"; exit 77; }
command -v man >/dev/null || { echo "SKIPPED: man is not installed"; exit 77; }

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

version=$("$korta" --version)
version=${version#korta }
sections=(NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" WIRING "SEE ALSO")
for page in korta ncsim; do
  file=$source/man/$page.1
  warnings=$(groff -ww -man -z "$file" 2>&1) || fail "groff ended with $? on $page.1"
  [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
  rendered=$(MANWIDTH=80 man -l "$file" 2>"$errors") || fail "man -l ended with $? on $page.1"
  [ ! -s "$errors" ] || fail "man -l on $page.1 says: $(cat "$errors")"
  for section in "${sections[@]}"; do
    grep -qx "$section" <<<"$rendered" || fail "$page.1 has no section $section"
  done
  th_version=$(sed -n 's/^\.TH [^ ]* 1 "[^"]*" "korta \([^"]*\)".*/\1/p' "$file")
  [ "$th_version" = "$version" ] || fail "$page.1 is for version \"$th_version\", korta is $version"
done

# korta: the letters of the option table, and those that mean another
# thing in upper case.
cli=$source/src/frame/cli.cpp
letters=$(awk '
  /^    case .[a-z].:/ { letter = substr($2, 2, 1); print letter }
  /upper \?/ && letter != "" { print toupper(letter) }
  /^    }$/ { letter = "" }' "$cli" | sort -u)
[ "$(wc -w <<<"$letters")" -ge 20 ] || fail "found only these option letters in cli.cpp: $letters"
for letter in $letters; do
  grep -Eq "^\.BI? \\\\-$letter( |\$)" "$source/man/korta.1" || fail "korta.1 has no entry for -$letter"
done
long_options=$(grep -oE '"--[a-z-]+=?"' "$cli" | tr -d '"' | sed 's/^--//' | sort -u)
[ "$(wc -w <<<"$long_options")" -ge 3 ] || fail "found only these long options in cli.cpp: $long_options"
for word in $long_options; do
  grep -q "^\.BI\? \\\\-\\\\-${word//-/\\\\-}" "$source/man/korta.1" || fail "korta.1 has no entry for --$word"
done

# ncsim: every option and command its sources read, in --help and in ncsim.1.
options=$(cat "$source"/tools/ncsim/*.cpp |
  grep -oE 'args\.(get|has|number)\("[a-z0-9-]+"|key == "[a-z0-9-]+"' |
  grep -oE '"[a-z0-9-]+"' | tr -d '"' | sort -u)
commands=$(cat "$source"/tools/ncsim/*.cpp | grep -oE 'add_command\("[a-z0-9-]+"' |
  grep -oE '"[a-z0-9-]+"' | tr -d '"' | sort -u)
[ "$(wc -w <<<"$options")" -ge 40 ] || fail "found only these ncsim options: $options"
help=$("$ncsim" --help)
man_text=$(sed 's/\\-/-/g' "$source/man/ncsim.1")
for option in $options; do
  grep -qE -- "--$option( |\$)" <<<"$help" || fail "ncsim --help does not list --$option"
  grep -qE -- "--$option( |\"|\$)" <<<"$man_text" || fail "ncsim.1 does not describe --$option"
done
man_commands=$(sed -n '/^\.SH COMMANDS/,/^\.SH /p' <<<"$man_text" | grep '^\.')
for cmd in $commands; do
  grep -qE "^  (.*, )?$cmd(,| |\$)" <<<"$help" || fail "ncsim --help does not list the command $cmd"
  grep -qE "(^|[ \"])$cmd([ \"]|\$)" <<<"$man_commands" || fail "ncsim.1 does not describe the command $cmd"
done
exit $status
