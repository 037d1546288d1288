#!/bin/busybox sh
# The first process of the serial test machine. It mounts the kernel's file
# systems, loads the drivers of the initramfs (USB, the FTDI adapter, the
# virtio ports), waits for the devices, and then carries out the commands
# the host writes to the virtio port "ctl", one a line, in this shell: the
# output of each goes back on the port, followed by "@@done CODE". The case
# files the host packed for this boot are in /case; "poweroff" ends.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
mkdir -p /run
mount -t tmpfs run /run
for module in $(cat /lib/modules/load-order); do
    insmod "/lib/modules/$module.ko" || echo "insmod $module failed"
done

# wait_until TENTHS COMMAND...: runs the command every tenth of a second
# until it succeeds, TENTHS times at most.
wait_until() {
    local n=$1
    shift
    until "$@"; do
        [ "$n" -gt 0 ] || return 1
        n=$((n - 1))
        sleep 0.1
    done
}

control_port() {
    for port in /sys/class/virtio-ports/*; do
        [ "$(cat "$port/name" 2>/dev/null)" = ctl ] && echo "/dev/${port##*/}"
    done
}

# korta's keyboard: a virtual console, so that its raw mode and the mode it
# puts back can be read with stty.
keyboard=/dev/tty2

uptime_s() { cut -d' ' -f1 /proc/uptime; }

# korta_start NAME DEVICE LIMIT ARGS...: runs korta ARGS in /run/NAME (the
# case files copied there) with the keyboard as standard input, ended by
# SIGTERM after LIMIT seconds, and returns once korta has DEVICE open, or 1
# when korta ended first or did not open it within 20 s. The run leaves
# pid, screen, rc (exit code), seconds (from the start to the end), ended
# (the uptime at the end), cpu (korta's user and system seconds) and
# kbd.before (the keyboard's settings before the run) in /run/NAME. With
# count_calls set, korta runs under strace, which writes its ioctls, each
# with the time it took, to calls there.
korta_start() {
    local name=$1 device=$2 limit=$3
    shift 3
    local run=/run/$name
    rm -rf "$run"
    mkdir -p "$run"
    cp -r /case/. "$run/" 2>/dev/null
    stty -F $keyboard -a >"$run/kbd.before"
    (
        cd "$run" || exit
        start=$(uptime_s)
        tracer=
        [ -n "${count_calls:-}" ] && tracer="strace -f -qq -T -e trace=ioctl -o $run/calls"
        time -o "$run/cpu" -f '%U %S' timeout -s TERM "$limit" $tracer korta "$@" \
            <$keyboard >"$run/stdout" 2>"$run/screen"
        echo $? >"$run/rc.new"
        end=$(uptime_s)
        echo "$end" >"$run/ended"
        awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }' >"$run/seconds"
        mv "$run/rc.new" "$run/rc"
    ) &
    local n=0
    while [ $n -lt 200 ]; do
        [ -e "$run/rc" ] && { echo "korta ended before it opened $device"; return 1; }
        for pid in $(pidof korta); do
            if ls -l /proc/"$pid"/fd 2>/dev/null | grep -q " -> $device\$"; then
                echo "$pid" >"$run/pid"
                return 0
            fi
        done
        sleep 0.1
        n=$((n + 1))
    done
    echo "korta did not open $device"
    return 1
}

# korta_wait NAME SECONDS: waits for the run's end; prints "rc=CODE
# seconds=S ended=UPTIME" and returns 0. A korta still running then is
# stopped (SIGTERM, then SIGKILL), and 1 returned.
korta_wait() {
    wait_until $(($2 * 10)) [ -e "/run/$1/rc" ] && {
        echo "rc=$(cat "/run/$1/rc") seconds=$(cat "/run/$1/seconds") ended=$(cat "/run/$1/ended")"
        return 0
    }
    echo "korta still running after $2 s"
    kill "$(cat "/run/$1/pid")"
    wait_until 50 [ -e "/run/$1/rc" ] || kill -9 "$(cat "/run/$1/pid")"
    wait_until 20 [ -e "/run/$1/rc" ]
    return 1
}

# show FILE: the file in base64, for the host to decode.
show() { base64 "$1"; }

wait_until 200 [ -e /dev/ttyUSB0 ] || echo "no /dev/ttyUSB0"
control_found() {
    ctl=$(control_port)
    [ -n "$ctl" ]
}
wait_until 100 control_found || { echo "no control port"; poweroff -f; }
exec 3<>"$ctl"
echo "@@ready" >&3
while read -r command <&3; do
    [ "$command" = poweroff ] && break
    eval "$command" </dev/null >&3 2>&1
    echo "@@done $?" >&3
done
sync
poweroff -f
