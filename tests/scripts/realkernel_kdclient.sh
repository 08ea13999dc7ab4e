#!/usr/bin/env bash
# The kdclient executable end to end on a real kernel: boots Debian's stock
# kernel under qemu with the USB/IP modules loaded; in the guest the client
# runs as a daemon on the kernel's own vhci_hcd with the simulated hub on lo
# as its manual hub, and is driven only through "kdclient -t": LIST, USE,
# data through the enumerated devices byte for byte, GET CLIENT STATE,
# STOP USING, SIGTERM; then the hub killed in the middle of a transfer and
# brought back; then a device used first with its password. Prints the
# guest's steps and RESULT: PASS or FAIL: <step>.
#   realkernel_kdclient.sh BUILD-DIR
set -uo pipefail
build=$(cd "${1:?usage: realkernel_kdclient.sh BUILD-DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
exe=$build/core/kdclient
hub=$build/tools/simhub/simhub
usbtest=$build/tools/usbtest/usbtest
for p in "$exe" "$hub" "$usbtest"; do
    [[ -x $p ]] || { echo "RESULT: FAIL: $p is not built"; exit 1; }
done
exec "$src/tools/realkernel/run-guest.sh" --timeout 1100 "$src/tools/realkernel/guest-kdclient.sh" "$exe" "$hub" "$usbtest"
