# The pieces of a korta unit that the service tests run as systemd would,
# sourced by them (bash):
#   unit_value UNIT KEY        the last value of KEY in UNIT
#   unit_value_all UNIT KEY    every value of KEY in UNIT, one a line
#   unit_instance NAME         sets instance (escaped) and unescaped, for %i/%I
#   unit_resolve TEXT          TEXT with %i and %I replaced
#   unit_environment UNIT FILE sets the array environment: systemd's PATH
#                              (with $unit_path_first before it, if set), the
#                              unit's Environment= pairs, then FILE's pairs
#   unit_command UNIT          sets the array argv: ExecStart= as systemd
#                              splits it, specifiers and $$ resolved

unit_value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
unit_value_all() { sed -n "s/^$2=//p" "$1"; }

unit_instance() {
  if command -v systemd-escape >/dev/null; then
    instance=$(systemd-escape "$1")
    unescaped=$(systemd-escape --unescape "$instance")
  else
    instance=$(sed 's/-/\\x2d/g; s|/|-|g' <<<"$1")
    unescaped=$1
  fi
}

unit_resolve() {
  local text=${1//%i/$instance}
  printf '%s' "${text//%I/$unescaped}"
}

# One pair of enclosing quotes comes off a value, as systemd takes it off.
unquoted() {
  local value=$1
  [[ $value =~ ^\"(.*)\"$ || $value =~ ^\'(.*)\'$ ]] && value=${BASH_REMATCH[1]}
  printf '%s' "$value"
}

unit_environment() {
  local unit=$1 file=$2 line key value
  environment=(PATH="${unit_path_first:+$unit_path_first:}/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
  while IFS= read -r value; do
    environment+=("$(unit_resolve "$(unquoted "$value")")")
  done < <(sed -n 's/^Environment=//p' "$unit")
  # KEY=VALUE lines, comments and blank lines skipped; later pairs win.
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*([#\;].*)?$ ]] && continue
    key=${line%%=*} value=${line#*=}
    environment+=("$key=$(unquoted "$value")")
  done <"$file"
}

unit_command() {
  local command_line
  command_line=$(unit_resolve "$(unit_value "$1" ExecStart)")
  command_line=${command_line//\$\$/\$}
  eval "argv=($command_line)"
}
