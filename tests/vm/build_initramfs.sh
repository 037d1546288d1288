#!/usr/bin/env bash
# Builds the serial test machine's initramfs: busybox, the statically
# linked korta, the kernel modules fetched by fetch_kernel.sh, the init, and
# the host's strace with the libraries it loads (where the host has it), for
# the cases that count korta's calls on its devices.
#
# usage: build_initramfs.sh OUTPUT KERNEL-DIR KORTA-STATIC INIT
# OUTPUT is an uncompressed cpio archive (newc), so that each boot can add
# its case files as a second archive behind it.
set -euo pipefail
output=$1
kernel=$2
korta=$3
init=$4
busybox=$(command -v busybox)
case "$(ldd "$busybox" 2>&1 || true)" in
    *"not a dynamic"*) ;;
    *)
        echo "build_initramfs: $busybox is not statically linked (install busybox-static)" >&2
        exit 1
        ;;
esac

root=$(mktemp -d "${output}.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,run,case,lib/modules}
cp "$busybox" "$root/bin/busybox"
objcopy --strip-debug "$korta" "$root/bin/korta"
cp "$kernel"/modules/*.ko "$kernel/modules/load-order" "$root/lib/modules/"
cp "$init" "$root/init"
if strace=$(command -v strace); then
    cp "$strace" "$root/bin/strace"
    for lib in $(ldd "$strace" | grep -o '/[^ ]*'); do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
fi
chmod 755 "$root/init" "$root/bin/busybox" "$root/bin/korta"
(cd "$root" && find . | LC_ALL=C sort | busybox cpio -o -H newc 2>/dev/null) >"$output.new"
mv "$output.new" "$output"
