#!/bin/bash
# Guest side of the real-kernel vhci_hcd test (run by run-guest.sh with
# --no-usbip-modules): the preload inserts usbip-core and vhci-hcd from a
# working directory, then the sysfs access attaches and detaches on the real
# vhci_hcd.   guest-vhci.sh CHECK-PROGRAM
check=$1
mods=${HARLUNE_GUEST_KIT:?}/modules
fail() { echo "RESULT: FAIL: $*"; exit 1; }

# Runs one mode of the check program; a failure names its first failed step.
run_check() { # dir mode
    local out
    out=$(cd "$1" && "$check" "$2" 2>&1)
    local rc=$?
    echo "$out"
    ((rc == 0)) || fail "$(grep -m1 '^FAIL: ' <<<"$out" || echo "$2 exited with status $rc")"
}

[[ -x $check ]] || fail "no check program $check"
for m in usb-common usbcore; do
    insmod "$mods/$m.ko" || fail "insmod $m"
done
work=$(mktemp -d)
install -m 644 -o root "$mods/usbip-core.ko" "$mods/vhci-hcd.ko" "$work"/ || fail "copying the modules"
run_check "$work" preload
run_check / sysfs
echo "RESULT: PASS"
