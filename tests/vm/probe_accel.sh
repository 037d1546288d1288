#!/usr/bin/env bash
# Finds how QEMU should run the serial test machine here: with KVM when a
# trial boot under KVM reaches its init within 20 s (nested KVM may hang
# early in the kernel's boot), else with TCG.
#
# usage: probe_accel.sh KERNEL OUTPUT
# Writes "kvm" or "tcg" to OUTPUT.
set -euo pipefail
kernel=$1
output=$2
accel=tcg
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    trial=$(mktemp -d)
    trap 'rm -rf "$trial"' EXIT
    mkdir -p "$trial/root/bin" "$trial/root/dev"
    cp "$(command -v busybox)" "$trial/root/bin/busybox"
    printf '#!/bin/busybox sh\n/bin/busybox mount -t devtmpfs dev /dev\n%s\n%s\n' \
        'echo @@up >/dev/ttyS0' '/bin/busybox poweroff -f' >"$trial/root/init"
    chmod 755 "$trial/root/init"
    (cd "$trial/root" && find . | busybox cpio -o -H newc 2>/dev/null) >"$trial/initrd.cpio"
    timeout 20 qemu-system-x86_64 -accel kvm -M pc -m 256 -display none -no-reboot -nic none \
        -kernel "$kernel" -initrd "$trial/initrd.cpio" -append "console=ttyS0 quiet panic=-1" \
        -serial file:"$trial/serial.out" -monitor none >/dev/null 2>&1 || true
    grep -q '@@up' "$trial/serial.out" 2>/dev/null && accel=kvm
fi
echo "$accel" >"$output"
