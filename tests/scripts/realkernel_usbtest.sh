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
# The data specs on the host first: CRC-32 check value and two patterns.
check_pattern() { # spec expected-hex
    local got
    got=$("$usbtest" --pattern "$1") || { echo "RESULT: FAIL: usbtest --pattern $1"; exit 1; }
    [[ $got == "$2" ]] || { echo "RESULT: FAIL: pattern $1 gave $got, expected $2"; exit 1; }
}
check_pattern 'crc32(hex=313233343536373839)' 2639f4cb
check_pattern 'mod63-4*6' 000102030001
check_pattern 'fill-5a*3' 5a5a5a
exec "$src/tools/realkernel/run-guest.sh" --timeout 300 --no-usbip-modules \
    "$src/tools/realkernel/guest-usbtest.sh" "$usbtest"
