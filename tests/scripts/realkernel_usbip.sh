#!/usr/bin/env bash
# USB/IP through the driver bridge on a real kernel: boots Debian's stock
# kernel under qemu with the USB/IP modules loaded, runs the simulated hub
# with its USB devices and the bridge in the guest on loopback; the real
# vhci_hcd enumerates a high-speed bulk device and a full-speed interrupt
# device through the translation of USB/IP requests and server replies,
# usbtest moves control, bulk IN and OUT and interrupt IN data through them
# byte for byte, and releasing them removes them from the kernel.
#   realkernel_usbip.sh BUILD-DIR
set -uo pipefail
build=$(cd "${1:?usage: realkernel_usbip.sh BUILD-DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
hub=$build/tools/simhub/simhub
check=$build/tools/usbipcheck/realkernel_usbip_check
usbtest=$build/tools/usbtest/usbtest
for p in "$hub" "$check" "$usbtest"; do
    [[ -x $p ]] || { echo "RESULT: FAIL: $p is not built"; exit 1; }
done
exec "$src/tools/realkernel/run-guest.sh" --timeout 300 "$src/tools/usbipcheck/guest-usbip.sh" "$hub" "$check" "$usbtest"
