#!/usr/bin/env bash
# The Debian package the build made: its files, its control fields and
# dependencies, the programs in it, and that `cmake --install` lays out the
# very same files.
#   package_test.sh PACKAGE_DIR BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
package_dir=$1 build=$2 source=$3 work=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

shopt -s nullglob
debs=("$package_dir"/korta_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "want one korta_*.deb in $package_dir, found ${#debs[@]}"
deb=${debs[0]}

rm -rf "$work"
mkdir -p "$work"

# Regular files only, as absolute paths, sorted.
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { sub(/^\./, "", $6); print $6 }' | sort >"$work/package.list"
want=(
  /usr/bin/korta
  /usr/bin/ncsim
  /usr/lib/systemd/system/korta-net@.service
  /usr/lib/systemd/system/korta@.service
  /usr/lib/sysusers.d/korta.conf
  /usr/share/doc/korta/README.md
  /usr/share/doc/korta/examples/COPYING
  /usr/share/doc/korta/examples/SOURCES.md
  /usr/share/doc/korta/examples/cameo.nc
  /usr/share/doc/korta/examples/genes-encoder.ngc
  /usr/share/doc/korta/examples/korta.conf
  /usr/share/doc/korta/examples/tiny_cat_outline.ngc
  /usr/share/man/man1/korta.1.gz
  /usr/share/man/man1/ncsim.1.gz
)
printf '%s\n' "${want[@]}" | sort >"$work/want.list"
diff -u "$work/want.list" "$work/package.list" || fail "the package's files differ from the list above"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korta ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for library in libc6 libstdc++6; do
  [[ ", $depends" == *", $library "* ]] || fail "Depends lacks $library: $depends"
done
[ -n "$(field Description)" ] || fail "no Description"
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || fail "the package has no executable $script"
  cmp "$work/control/$script" "$source/packaging/$script" || fail "$script differs from packaging/$script"
done

# The programs in the package run, and report the package's version.
dpkg-deb -x "$deb" "$work/root"
version=$("$work/root/usr/bin/korta" --version) || fail "korta --version ended with $?"
[ "$version" = "korta $(field Version)" ] || fail "korta --version says \"$version\", the package $(field Version)"
"$work/root/usr/bin/ncsim" --help >"$work/ncsim.help" || fail "ncsim --help ended with $?"
grep -q -- '--role NAME' "$work/ncsim.help" || fail "ncsim --help lists no options"

# The files are the repository's.
for unit in korta@.service korta-net@.service; do
  cmp "$work/root/usr/lib/systemd/system/$unit" "$source/packaging/$unit" ||
    fail "the unit differs from packaging/$unit"
done
cmp "$work/root/usr/lib/sysusers.d/korta.conf" "$source/packaging/korta.sysusers" ||
  fail "the account's sysusers.d file differs from packaging/korta.sysusers"
cmp "$work/root/usr/share/doc/korta/examples/korta.conf" "$source/packaging/korta.conf" ||
  fail "the sample settings differ from packaging/korta.conf"
cmp "$work/root/usr/share/doc/korta/README.md" "$source/README.md" || fail "README.md differs"
for page in korta ncsim; do
  gzip -dc "$work/root/usr/share/man/man1/$page.1.gz" | cmp - "$source/man/$page.1" ||
    fail "$page.1.gz is not man/$page.1"
done

# cmake --install lays out the same files.
DESTDIR="$work/installed" cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/installed" && find . -type f | sed 's/^\.//' | sort) >"$work/installed.list"
diff -u "$work/package.list" "$work/installed.list" || fail "cmake --install differs from the package"
echo "package $(basename "$deb"): ${#want[@]} files, Depends: $depends"
