#!/bin/sh
# /init of the real-kernel guest (busybox). Mounts the host's root read-only
# over 9p under a tmpfs overlay, mounts the results share, optionally loads
# the USB/IP modules, runs /run/harlune/run.sh (written by the host) in a
# chroot of the overlaid root, and powers off. The guest script's output goes
# to the results share; its exit status to results/rc.
export PATH=/bin

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

say() { echo "guest-init: $*"; }
halt() { sync; poweroff -f; sleep 5; }
fail() {
    echo "RESULT: FAIL: guest set-up: $*"
    if [ -w /mnt/results ]; then echo "RESULT: FAIL: guest set-up: $*" >>/mnt/results/result; fi
    halt
}

for m in /modules/infra/*.ko; do
    [ -e "$m" ] || continue
    insmod "$m" || fail "insmod $m"
done

mkdir -p /mnt/ro /mnt/results /mnt/upper /mnt/root
opts=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o "$opts" results /mnt/results || fail "mount of the results share"
mount -t 9p -o "$opts,ro,cache=loose" hostroot /mnt/ro || fail "mount of the host root"
mount -t tmpfs -o mode=755 tmpfs /mnt/upper || fail "tmpfs for the overlay"
mkdir -p /mnt/upper/u /mnt/upper/w
mount -t overlay overlay -o lowerdir=/mnt/ro,upperdir=/mnt/upper/u,workdir=/mnt/upper/w /mnt/root ||
    fail "overlay over the host root"
r=/mnt/root
mount -t proc proc $r/proc || fail "proc in the chroot"
mount -t sysfs sys $r/sys || fail "sysfs in the chroot"
mount -t devtmpfs dev $r/dev || fail "devtmpfs in the chroot"
mkdir -p $r/dev/pts $r/dev/shm
mount -t devpts devpts $r/dev/pts
mount -t tmpfs -o mode=1777 tmpfs $r/dev/shm
mount -t tmpfs -o mode=755 tmpfs $r/run || fail "tmpfs /run in the chroot"
mkdir -p $r/run/harlune
mount --bind /mnt/results $r/run/harlune || fail "results share in the chroot"

if grep -q 'harlune.usbip=1' /proc/cmdline; then
    for m in /modules/usbip/*.ko; do
        insmod "$m" || fail "insmod $m"
    done
fi

ip link set lo up || fail "bringing lo up"

chroot $r /bin/sh -c 'cd / && exec /bin/bash /run/harlune/run.sh' >/mnt/results/guest.log 2>&1
echo $? >/mnt/results/rc
halt
