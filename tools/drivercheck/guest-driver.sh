#!/bin/bash
# Guest side of the real-kernel driver test (run by run-guest.sh, which has
# loaded the USB/IP modules): the Linux driver attaches and detaches devices
# on the real vhci_hcd.   guest-driver.sh CHECK-PROGRAM
check=$1
[[ -x $check ]] || { echo "RESULT: FAIL: no check program $check"; exit 1; }
out=$("$check" 2>&1)
rc=$?
echo "$out"
((rc == 0)) || { echo "RESULT: FAIL: $(grep -m1 '^FAIL: ' <<<"$out" || echo "exit status $rc")"; exit 1; }
echo "RESULT: PASS"
