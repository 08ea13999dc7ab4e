#!/usr/bin/env bash
# The Linux driver bridge on a real kernel: boots Debian's stock kernel under
# qemu with the USB/IP modules loaded; the driver attaches devices from use
# acknowledgements to the real vhci_hcd over socket pairs, receives the
# kernel's USB/IP requests on them, and detaches them on an unbind
# acknowledgement and at stop.   realkernel_driver.sh BUILD-DIR
set -uo pipefail
build=$(cd "${1:?usage: realkernel_driver.sh BUILD-DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
check=$build/tools/drivercheck/realkernel_driver_check
[[ -x $check ]] || { echo "RESULT: FAIL: $check is not built"; exit 1; }
exec "$src/tools/realkernel/run-guest.sh" --timeout 300 "$src/tools/drivercheck/guest-driver.sh" "$check"
