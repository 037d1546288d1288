#!/usr/bin/env bash
# Fetches LinuxCNC's stand-alone G-code interpreter, rs274, for the restart
# tests without installing LinuxCNC: Debian's package linuxcnc-uspace is
# downloaded with apt-get and unpacked with dpkg-deb into the build tree,
# and only the interpreter and the libraries beside it are used. Its other
# libraries (Boost.Python, Python) come from Debian's packages that
# scripts/setup-packages installs. The package stays in DIR/deb, so a later
# build unpacks it again without downloading.
#
# usage: fetch_interpreter.sh DIR
# Writes DIR/rs274, a wrapper that runs the interpreter with its libraries.
# When the interpreter cannot be had or does not run, DIR/unavailable says
# why instead, and the tests that need it report themselves skipped.
set -euo pipefail
dir=$1
mkdir -p "$dir/deb"
rm -f "$dir/unavailable" "$dir/rs274"

unavailable() {
    echo "$*" >"$dir/unavailable"
    echo "fetch_interpreter: $*" >&2
    exit 0
}

download() {
    (cd "$dir/deb" && apt-get download -q linuxcnc-uspace >>"$dir/deb/download.log" 2>&1)
}

deb=$(ls "$dir"/deb/linuxcnc-uspace_*.deb 2>/dev/null | head -1 || true)
if [ -z "$deb" ]; then
    : >"$dir/deb/download.log"
    if ! download; then
        # The package lists may be older than the archive: refreshed once.
        sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo -n"
        { $sudo apt-get update -qq >>"$dir/deb/download.log" 2>&1 && download; } ||
            unavailable "linuxcnc-uspace could not be downloaded: $(tail -1 "$dir/deb/download.log")"
    fi
    deb=$(ls "$dir"/deb/linuxcnc-uspace_*.deb | head -1)
fi

rm -rf "$dir/root"
dpkg-deb -x "$deb" "$dir/root"
[ -x "$dir/root/usr/bin/rs274" ] || unavailable "the package holds no usr/bin/rs274"
missing=$(LD_LIBRARY_PATH="$dir/root/usr/lib" ldd "$dir/root/usr/bin/rs274" | awk '/not found/ { print $1 }')
[ -z "$missing" ] || unavailable "rs274 needs $(echo $missing) (scripts/setup-packages installs them)"

cat >"$dir/rs274" <<WRAPPER
#!/bin/sh
LD_LIBRARY_PATH="$dir/root/usr/lib" exec "$dir/root/usr/bin/rs274" "\$@"
WRAPPER
chmod +x "$dir/rs274"
