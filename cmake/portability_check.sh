#!/usr/bin/env bash
# Compiles transfer-core sources for the 16-bit DOS target and checks what
# their objects need from outside.
#
# An object may refer only to symbols that another of the given objects
# defines, to the C-library functions named in the allowed list, and to the
# platform functions (plat_*) declared in the given platform headers. C++
# run-time needs (operator new/delete, __cxa_*, typeinfo, the personality
# routine, guard variables) and static constructors always fail: the DOS
# start-up provides none of them.
#
# usage: portability_check.sh --cxx G++ --include DIR [--define NAME]
#            --out DIR --libc LIST [--header H]... -- SOURCE...
# Exits 0 when every object passes, 1 with one line per offence otherwise,
# 2 on a usage error.
set -uo pipefail

cxx=g++
includes=()
out=
libc_list=
headers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cxx) cxx=$2; shift 2 ;;
    --include) includes+=("-I$2"); shift 2 ;;
    --define) includes+=("-D$2"); shift 2 ;;
    --out) out=$2; shift 2 ;;
    --libc) libc_list=$2; shift 2 ;;
    --header) headers+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "portability_check: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$out" ] || [ -z "$libc_list" ] || [ $# -eq 0 ]; then
  echo "usage: portability_check.sh --cxx G++ --include DIR --out DIR --libc LIST [--header H]... -- SOURCE..." >&2
  exit 2
fi

flags=(-m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti
       -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-pic
       -std=c++20 -Wall -Wextra -Wshadow)

mkdir -p "$out"
rm -f "$out"/*.o "$out"/*.log

# Compile in parallel; an object's name is its source's directory and base
# name, so frame/report.cpp and tape/report.cpp cannot collide.
objects=()
pids=()
for src in "$@"; do
  base=$(basename "$(dirname "$src")")_$(basename "${src%.*}")
  obj=$out/$base.o
  objects+=("$obj")
  "$cxx" "${flags[@]}" "${includes[@]}" -c "$src" -o "$obj" >"$out/$base.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    src=${*:$((i + 1)):1}
    echo "PORTABILITY: $src does not compile for the 16-bit target:"
    sed 's/^/    /' "${objects[$i]%.o}.log"
    failed=1
  fi
done
[ $failed -eq 0 ] || exit 1

# What the objects define among themselves.
defined=$(nm --defined-only -g "${objects[@]}" 2>/dev/null |
          awk 'NF == 3 { print $3 }' | sort -u)

# The C-library functions allowed, one a line, '#' starts a comment.
allowed_libc=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$libc_list" | grep -v '^$' | sort -u)

# The platform functions: plat_* names declared in the platform headers.
platform_names=
if [ ${#headers[@]} -gt 0 ]; then
  platform_names=$(grep -ho '\bplat_[A-Za-z0-9_]*[[:space:]]*(' "${headers[@]}" |
                   sed 's/[[:space:]]*($//' | sort -u)
fi

is_listed() {  # name, list
  grep -qxF -- "$1" <<<"$2"
}

# A C++ run-time need, by its mangled name; prints the reason or nothing.
runtime_need() {
  case "$1" in
    _Znw* | _Zna*) echo "operator new" ;;
    _Zdl* | _Zda*) echo "operator delete" ;;
    __cxa_*) echo "C++ run-time support" ;;
    __gxx_personality*) echo "exception handling" ;;
    _ZTI* | _ZTS*) echo "type information" ;;
    _ZTVN10__cxxabiv*) echo "type information" ;;
    _ZGV*) echo "a guard variable" ;;
    _Unwind_*) echo "exception handling" ;;
  esac
}

used_libc=
for obj in "${objects[@]}"; do
  name=$(basename "$obj")
  # Guard variables are defined inside the object, so look at every symbol.
  while read -r sym; do
    [ -n "$sym" ] || continue
    why=$(runtime_need "$sym")
    if [ -n "$why" ]; then
      echo "PORTABILITY: $name needs $sym ($(c++filt "$sym")): $why"
      failed=1
    fi
  done < <(nm "$obj" | awk '{ print $NF }' | sort -u)

  if objdump -h "$obj" | grep -qE '\.(init_array|ctors|fini_array|dtors)'; then
    echo "PORTABILITY: $name has a static constructor or destructor"
    failed=1
  fi

  while read -r sym; do
    [ -n "$sym" ] || continue
    [ -n "$(runtime_need "$sym")" ] && continue
    is_listed "$sym" "$defined" && continue
    if is_listed "$sym" "$allowed_libc"; then
      used_libc+="$sym"$'\n'
      continue
    fi
    plain=$(c++filt "$sym")
    func=${plain%%(*}
    if [[ "$func" == plat_* ]] && is_listed "$func" "$platform_names"; then
      continue
    fi
    echo "PORTABILITY: $name needs $sym ($plain): not in the core, the C-library list or the platform interface"
    failed=1
  done < <(nm --undefined-only "$obj" | awk '{ print $NF }' | sort -u)
done

# Listed functions nothing uses are only noted: the list should stay short.
for fn in $allowed_libc; do
  is_listed "$fn" "$(sort -u <<<"$used_libc")" || echo "portability: note: $fn is allowed but no object uses it"
done

if [ $failed -ne 0 ]; then
  echo "PORTABILITY: FAILED (${#objects[@]} objects checked)"
  exit 1
fi
echo "portability: ${#objects[@]} objects pass"
exit 0
