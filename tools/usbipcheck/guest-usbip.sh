#!/bin/bash
# Guest side of the real-kernel USB/IP test (run by run-guest.sh, which has
# loaded the USB/IP modules and brought lo up): the simulated hub with its
# USB devices runs as its own process on loopback; the check program
# connects the bridge to it, lets the kernel enumerate the devices through
# vhci_hcd, moves data with usbtest and releases them.
#   guest-usbip.sh HUB-PROGRAM CHECK-PROGRAM USBTEST-PROGRAM
hub=$1 check=$2 usbtest=$3
fail() { echo "RESULT: FAIL: $*"; exit 1; }
for p in "$hub" "$check" "$usbtest"; do [[ -x $p ]] || fail "no program $p"; done

coproc HUB { exec "$hub" --port 0 2>&1; }
read -r -t 20 word port <&"${HUB[0]}" || fail "the hub did not start"
[[ $word == PORT && -n $port ]] || fail "the hub said \"$word $port\""
echo "t=$(cut -d' ' -f1 /proc/uptime) hub listening on 127.0.0.1:$port"

out=$("$check" --port "$port" --usbtest "$usbtest" 2>&1)
rc=$?
echo "$out"
echo "t=$(cut -d' ' -f1 /proc/uptime) check done"
kill -TERM "$HUB_PID" 2>/dev/null
summary=$(cat <&"${HUB[0]}" 2>/dev/null)
wait "$HUB_PID" 2>/dev/null
echo "$summary"
((rc == 0)) || fail "$(grep -m1 '^FAIL' <<<"$out" || echo "check exit status $rc")"
# The hub saw the unlink of the transfer it held, and holds nothing more.
grep -q ' 1 unlinks, 0 transfers held' <<<"$summary" || fail "the hub's count of unlinks: $summary"
echo "RESULT: PASS"
