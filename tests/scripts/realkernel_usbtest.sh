#!/usr/bin/env bash
# The guest-side USB checker against a real USB device of the kernel's own
# (dummy_hcd with a configfs gadget) in the real-kernel guest: control,
# bulk IN and OUT and interrupt IN, byte-exact, a detected difference and a
# stall.   realkernel_usbtest.sh BUILD-DIR
set -uo pipefail
build=$(cd "${1:?usage: realkernel_usbtest.sh BUILD-DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
usbtest=$build/tools/usbtest/usbtest
[[ -x $usbtest ]] || { echo "RESULT: FAIL: $usbtest is not built"; exit 1; }
exec "$src/tools/realkernel/run-guest.sh" --timeout 300 --no-usbip-modules \
    "$src/tools/realkernel/guest-usbtest.sh" "$usbtest"
