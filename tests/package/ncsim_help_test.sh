#!/usr/bin/env bash
# ncsim --help ROLE: for every role ncsim lists, the options and commands
# that the role's source file reads, each with a line, and not the options
# only other roles read; an unknown role is refused with the list of roles.
#   ncsim_help_test.sh SOURCE_DIR NCSIM
set -euo pipefail
source=$1 ncsim=$2
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

# The option and command names a source file reads.
names_in() {
  grep -oE 'args\.(get|has|number)\("[a-z0-9-]+"|key == "[a-z0-9-]+"|add_command\("[a-z0-9-]+"' "$@" |
    grep -oE '"[a-z0-9-]+"' | tr -d '"' | sort -u
}

roles=$("$ncsim" --list-roles 2>&1 | awk '{ print $1 }')
[ "$(wc -w <<<"$roles")" -ge 4 ] || fail "ncsim --list-roles gave: $roles"
for role in $roles; do
  help=$("$ncsim" --help "$role") || fail "ncsim --help $role ended with $?"
  grep -q "^role $role: " <<<"$help" || fail "ncsim --help $role has no heading: $help"
  [ "$(grep -c '^  ' <<<"$help")" -ge 2 ] || fail "ncsim --help $role lists nothing: $help"
  ! grep -q -- '--speed BPS' <<<"$help" || fail "ncsim --help $role repeats the line options"
done

# Each role file's names are listed by the roles that file registers.
for file in "$source"/tools/ncsim/role_*.cpp; do
  registered=$(tr '\n' ' ' <"$file" | grep -oE 'sim_role_registrar[^;]*' |
    grep -oE '\("[a-z0-9-]+"|registrar +[a-z_]+ *\( *"[a-z0-9-]+"' | grep -oE '"[a-z0-9-]+"' | tr -d '"' || true)
  [ -n "$registered" ] || continue
  help=$(for role in $registered; do "$ncsim" --help "$role"; done)
  for name in $(names_in "$file"); do
    grep -qE -- "^  (.*, )?(--)?$name( |,|\$)" <<<"$help" ||
      fail "ncsim --help $(echo $registered) does not list $name of $(basename "$file")"
  done
done

set +e
"$ncsim" --help no-such-role >/dev/null 2>"${TMPDIR:-/tmp}/ncsim_help.$$"
code=$?
set -e
refusal=$(cat "${TMPDIR:-/tmp}/ncsim_help.$$")
rm -f "${TMPDIR:-/tmp}/ncsim_help.$$"
[ "$code" -eq 64 ] || fail "ncsim --help no-such-role ended with $code, not 64"
grep -q '^tape ' <<<"$refusal" || fail "the refusal does not list the roles: $refusal"
exit $status
