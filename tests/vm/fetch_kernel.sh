#!/usr/bin/env bash
# Fetches Debian's kernel for the serial test machine without installing it:
# the image package that linux-image-amd64 depends on is downloaded with
# apt-get and unpacked with dpkg-deb into the build tree. Only the kernel and
# the modules asked for (with every module they depend on, by the depends
# field of each module's .modinfo) are kept. The package stays in DIR/deb, so
# a later build unpacks it again without downloading.
#
# usage: fetch_kernel.sh DIR MODULE...
# Writes DIR/vmlinuz, DIR/modules/NAME.ko, DIR/modules/load-order (one name
# a line, each after the modules it needs) and DIR/version.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir/deb"

# Downloads the image package linux-image-amd64 depends on into DIR/deb.
download() {
    local package
    package=$(apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
    [ -n "$package" ] || { echo "apt knows no linux-image-amd64" >>"$dir/deb/download.log"; return 1; }
    (cd "$dir/deb" && apt-get download -q "$package" >>"$dir/deb/download.log" 2>&1)
}

deb=$(ls "$dir"/deb/linux-image-*.deb 2>/dev/null | head -1 || true)
if [ -z "$deb" ]; then
    : >"$dir/deb/download.log"
    if ! download; then
        # The package lists may be older than the archive: refreshed once.
        sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo -n"
        { $sudo apt-get update -qq >>"$dir/deb/download.log" 2>&1 && download; } || {
            echo "fetch_kernel: the kernel package could not be downloaded:" >&2
            cat "$dir/deb/download.log" >&2
            exit 1
        }
    fi
    deb=$(ls "$dir"/deb/linux-image-*.deb | head -1)
fi

unpacked=$(mktemp -d "$dir/unpack.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
tree=$(ls -d "$unpacked"/lib/modules/* | head -1)
version=$(basename "$tree")
cp "$unpacked/boot/vmlinuz-$version" "$dir/vmlinuz"

module_file() {  # name: its .ko in the package (names mix - and _)
    local found
    found=$(find "$tree" \( -name "$1.ko" -o -name "${1//-/_}.ko" -o -name "${1//_/-}.ko" \) |
        head -1)
    [ -n "$found" ] || { echo "fetch_kernel: no module $1 in $version" >&2; exit 1; }
    echo "$found"
}
module_depends() {  # file: the names in its depends field
    objcopy -O binary --only-section=.modinfo "$1" /dev/stdout | tr '\0' '\n' |
        sed -n 's/^depends=//p' | tr ',' ' '
}

rm -rf "$dir/modules"
mkdir -p "$dir/modules"
order=()
declare -A placed=()
place() {  # name: its dependencies first, then itself
    local file name dependency
    file=$(module_file "$1")
    name=$(basename "$file" .ko)
    [ -z "${placed[$name]:-}" ] || return 0
    placed[$name]=1
    for dependency in $(module_depends "$file"); do place "$dependency"; done
    cp "$file" "$dir/modules/$name.ko"
    order+=("$name")
}
for module in "$@"; do place "$module"; done
printf '%s\n' "${order[@]}" >"$dir/modules/load-order"
echo "$version" >"$dir/version"
