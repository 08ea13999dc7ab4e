#!/usr/bin/env bash
# Our vhci_hcd sysfs access and module preload on a real kernel: boots
# Debian's stock kernel under qemu, lets the preload insert the USB/IP
# modules, then attaches a socketpair end to a free port of each hub, sees
# the status file change, detaches (by the detach file and by hanging up)
# and sees the port free again.   realkernel_vhci.sh BUILD-DIR
set -uo pipefail
build=$(cd "${1:?usage: realkernel_vhci.sh BUILD-DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
check=$build/tools/realkernel/realkernel_vhci_check
[[ -x $check ]] || { echo "RESULT: FAIL: $check is not built"; exit 1; }
exec "$src/tools/realkernel/run-guest.sh" --timeout 300 --no-usbip-modules \
    "$src/tools/realkernel/guest-vhci.sh" "$check"
