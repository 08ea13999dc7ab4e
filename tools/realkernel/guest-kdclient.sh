#!/bin/bash
# Guest side of the end-to-end test of the kdclient executable on a real
# kernel (run by run-guest.sh, which has loaded the USB/IP modules and
# brought lo up). The client runs as a daemon on the kernel's own vhci_hcd
# and sysfs, with the simulated hub on lo as its one manual hub, and is
# driven only through "kdclient -t", as a user would drive it.
#
# First round: LIST shows the hub and its devices; USE attaches the bulk and
# the interrupt device and the kernel enumerates them; usbtest moves data
# through both byte for byte in both directions; GET CLIENT STATE and LIST
# show them in use by this client; STOP USING removes the bulk device from
# the kernel; SIGTERM ends the daemon with the interrupt device still in use
# and leaves no device attached, no pid file and no local channel.
# Second round: a fresh daemon uses the bulk device, the hub is killed in
# the middle of a long transfer: the device leaves the kernel, the transfer
# fails instead of hanging, the daemon keeps answering; the hub comes back
# on the same port and the client lists it again and can use it again.
# Third round: a fresh daemon and a hub whose bulk device needs a password;
# the very first request is "USE" with the password: the kernel enumerates
# the device, data moves through it, STOP USING takes it away again.
#
# Under software emulation on a busy machine the client's own wait for a
# use (3 s) can run out before the device is in use: "USE" then answers
# "FAILED" (or the controller gives up first), and the device must still end
# up in use by this client. The test waits for that outcome as a script
# would, by polling the client state with a generous bound.
#
#   guest-kdclient.sh KDCLIENT HUB-PROGRAM USBTEST-PROGRAM
exe=$1 hub=$2 usbtest=$3

say() { local up; read -r up _ </proc/uptime; echo "t=$up $*"; }
work=$(mktemp -d /tmp/harlune-e2e.XXXXXX)
hub_pid=
usbtest_pid=

dump() {
    echo "----- client log"
    cat "$work/client.log" 2>/dev/null
    echo "----- daemon output"
    cat "$work/daemon.out" 2>/dev/null
    echo "----- hub"
    cat "$work"/hub*.err 2>/dev/null
    echo "----- vhci_hcd status"
    cat /sys/devices/platform/vhci_hcd.0/status 2>/dev/null
    echo "----- kernel (last 30 lines)"
    dmesg 2>/dev/null | tail -n 30
}
fail() {
    echo "FAIL: $*"
    dump
    kill -KILL "$(cat /var/run/kdclient.pid 2>/dev/null)" $hub_pid $usbtest_pid 2>/dev/null
    echo "RESULT: FAIL: $*"
    exit 1
}
step() { say "ok: $*"; }

# Short pauses without starting a process (each costs tens of ms here): a
# read with a time-out on a pipe that nobody writes.
mkfifo "$work/pause" && exec 9<>"$work/pause" || fail "a pipe to pause on"
pause() { read -rt "$1" -u 9 || true; }

# wait_for SECONDS COMMAND...: polls the command every tenth of a second.
wait_for() {
    local limit=$(($1 * 10)) i
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        pause 0.1
    done
    return 1
}

for p in "$exe" "$hub" "$usbtest"; do [[ -x $p ]] || fail "no program $p"; done

# In a sanitizer build every program's reports go to files here (the daemon
# has no standard error); any such file fails the test.
export ASAN_OPTIONS="log_path=$work/asan:detect_leaks=1" UBSAN_OPTIONS="log_path=$work/ubsan:print_stacktrace=1"
sanitizers_quiet() { # NAME
    local f
    for f in "$work"/asan.* "$work"/ubsan.*; do
        [[ -e $f ]] || continue
        cat "$f"
        fail "$1: a sanitizer report (${f##*/})"
    done
}
for f in /sys/devices/platform/vhci_hcd.0/attach /sys/devices/platform/vhci_hcd.0/status; do
    [[ -e $f ]] || fail "the kernel's vhci_hcd has no $f"
done

# --- helpers ------------------------------------------------------------------------

BULK=4862 INTR=4861 # product ids of the hub's devices 102 and 101 (vendor 1209)

# usb_dir PID: the sysfs directory of the enumerated device 1209:PID, if any.
usb_dir() {
    local d
    for d in /sys/bus/usb/devices/*; do
        [[ -f $d/idVendor && $(<"$d/idVendor") == 1209 && $(<"$d/idProduct") == "$1" ]] &&
            { echo "$d"; return 0; }
    done
    return 1
}
enumerated() { usb_dir "$1" >/dev/null; }
gone() { ! usb_dir "$1" >/dev/null; }

# No vhci_hcd port of any controller is in use (state 004 is a free port).
no_port_in_use() {
    local f line
    for f in /sys/devices/platform/vhci_hcd.*/status*; do
        while read -r _ port sta _; do
            [[ $port =~ ^[0-9]+$ && $sta != 004 ]] && return 1
        done <"$f"
    done
    return 0
}

# ctl COMMAND: runs "kdclient -t COMMAND"; the reply in $reply, status in $rc.
ctl() {
    reply=$("$exe" -t "$1" 2>&1)
    rc=$?
}

# list_has PATTERN...: LIST answers and its text holds every pattern.
list_has() {
    local p
    ctl LIST
    ((rc == 0)) || return 1
    for p in "$@"; do [[ $reply == *"$p"* ]] || return 1; done
}

# address_of PRODUCT-NAME: the device address text of LIST for that device,
# e.g. "simhub.102" (the text inside the parentheses after the name). Asks
# again while LIST does not answer in time (a loaded machine); the last
# answer goes to standard error when the device is not found.
address_of() {
    local line i re="--> (\\([^)]*\\) )?$1 \\(([^)]+)\\)"
    for ((i = 0; i < 60; i++)); do
        ctl LIST
        while IFS= read -r line; do
            [[ $line =~ $re ]] && { echo "${BASH_REMATCH[2]}"; return 0; }
        done <<<"$reply"
        pause 0.5
    done
    echo "last answer: $reply" >&2
    return 1
}

# The client-state document: the device is in use (state bit 1) and bound to
# this client's own connection (both identifiers equal and not empty).
in_use_by_us() { # ADDRESS
    local element re
    ctl "GET CLIENT STATE"
    ((rc == 0)) || return 1
    re="<device [^>]*address=\"$1\"[^>]*>"
    [[ $reply =~ $re ]] || return 1
    element=${BASH_REMATCH[0]}
    [[ $element =~ \ state=\"([0-9]+)\" ]] && (( (BASH_REMATCH[1] & 2) != 0 )) || return 1
    [[ $element =~ \ connectionUUID=\"([^\"]*)\" ]] || return 1
    local ours=${BASH_REMATCH[1]}
    [[ $element =~ \ boundConnectionUUID=\"([^\"]*)\" ]] || return 1
    [[ -n $ours && $ours == "${BASH_REMATCH[1]}" && $ours != AAAAAAAAAAAAAAAAAAAAAA== ]]
}

# The answer of a request whose outcome came too late for the client's own
# wait: "FAILED", or the controller's time-out when the daemon itself
# answered late.
late_answer() { [[ $reply == FAILED* || $reply == *"IPC client timeout waiting for server"* ]]; }

# use_device NAME ADDRESS [PASSWORD]: "USE" answers OK, or answers late and
# the device is in use by this client all the same.
use_device() {
    local request="USE,$2${3:+,$3}" shown="USE,$2${3:+,<password>}"
    ctl "$request"
    [[ $rc == 0 && $reply == OK ]] && return 0
    late_answer || fail "$1: \"$shown\" answered \"$reply\" (exit status $rc)"
    say "$1: \"$shown\" answered \"$reply\"; waiting for the device to be in use"
    wait_for 120 in_use_by_us "${2##*.}" || fail "$1: \"$shown\" answered \"$reply\" and the device never came in use"
}

# stop_using NAME ADDRESS: "STOP USING" answers OK, or answers late and the
# device is free of this client all the same.
stop_using() {
    ctl "STOP USING,$2"
    [[ $rc == 0 && $reply == OK ]] && return 0
    late_answer || fail "$1: \"STOP USING,$2\" answered \"$reply\" (exit status $rc)"
    say "$1: \"STOP USING,$2\" answered \"$reply\"; waiting for the device to be free"
    wait_for 120 eval '! in_use_by_us "${2##*.}"' || fail "$1: the device stayed in use after \"STOP USING,$2\""
}

daemon_pid=
start_daemon() { # NAME
    rm -f "$work/client.log"
    "$exe" -n -c "$work/client.ini" -l "$work/client.log" >"$work/daemon.out" 2>&1 ||
        fail "$1: kdclient -n exited with status $?"
    wait_for 60 test -s /var/run/kdclient.pid || fail "$1: the daemon wrote no /var/run/kdclient.pid"
    daemon_pid=$(</var/run/kdclient.pid)
    kill -0 "$daemon_pid" 2>/dev/null || fail "$1: the daemon of the pid file ($daemon_pid) is not running"
    wait_for 60 test -p /tmp/kdclient || fail "$1: the daemon's request pipe /tmp/kdclient did not appear"
    step "$1: daemon $daemon_pid running"
}
daemon_alive() { kill -0 "$daemon_pid" 2>/dev/null; }

# stop_daemon NAME: SIGTERM; the daemon ends and leaves nothing behind.
stop_daemon() {
    kill -TERM "$daemon_pid" || fail "$1: SIGTERM could not be sent"
    wait_for 60 eval '! daemon_alive' || fail "$1: the daemon is still running a minute after SIGTERM"
    no_port_in_use || fail "$1: a vhci_hcd port is still in use after the daemon ended"
    gone $BULK && gone $INTR || fail "$1: a device is still in the kernel after the daemon ended"
    [[ ! -e /var/run/kdclient.pid ]] || fail "$1: /var/run/kdclient.pid is left behind"
    # The channels by name: the guest's /tmp shows the host's files too.
    local left=
    for p in /tmp/kdclient /tmp/kdclient_response /tmp/kdclient_ipc; do
        [[ -e $p || -L $p ]] && left+=" $p"
    done
    [[ -z $left ]] || fail "$1: local channel left behind:$left"
    sanitizers_quiet "$1"
    step "$1: SIGTERM ended the daemon; no device attached, no pid file, no channel"
}

start_hub() { # PORT (0: any), further hub options...
    local at=$1
    shift
    coproc HUB { exec "$hub" --listen 127.0.0.1 --port "$at" --name "E2E Hub" "$@" 2>>"$work/hub.err"; }
    hub_pid=$HUB_PID
    local word port
    read -r -t 20 word port <&"${HUB[0]}" || fail "the hub did not start on port $at"
    [[ $word == PORT && $port =~ ^[0-9]+$ ]] || fail "the hub said \"$word $port\""
    hub_port=$port
}

# --- first round ----------------------------------------------------------------------

start_hub 0
say "hub listening on 127.0.0.1:$hub_port"
cat >"$work/client.ini" <<INI
[General]
AutoFind=0
AutoRefreshLookupPeriod=1
[Settings]
ManualHubs=127.0.0.1:$hub_port
INI

start_daemon "round 1"

wait_for 60 list_has "E2E Hub" "Bulk Checker" "Interrupt Source" ||
    fail "LIST shows the hub and its two devices (last answer: $reply)"
bulk=$(address_of "Bulk Checker") || fail "the bulk device's address in LIST"
intr=$(address_of "Interrupt Source") || fail "the interrupt device's address in LIST"
[[ $bulk == *.102 && $intr == *.101 ]] || fail "LIST names the devices $bulk and $intr, not <host>.102 and <host>.101"
step "LIST shows the hub with $bulk and $intr"

use_device "round 1" "$bulk"
wait_for 60 enumerated $BULK || fail "the kernel did not enumerate the bulk device after USE"
use_device "round 1" "$intr"
wait_for 60 enumerated $INTR || fail "the kernel did not enumerate the interrupt device after USE"
d=$(usb_dir $BULK)
[[ $(<"$d/speed") == 480 && $(<"$d/bConfigurationValue") == 1 ]] ||
    fail "the bulk device is not configured at high speed ($d)"
step "USE answered OK for both; the kernel enumerated them ($d)"

out=$("$usbtest" --wait 10 1209:$BULK \
    "ctrl-out:0x40:4:0:0:prng-7*300" "ctrl-in:0xc0:5:0:0:4096:prng-7*300" \
    "ctrl-out:0x40:3:0:0:hex=" "bulk-out:2:prng-3*65536" "bulk-out:2:mod63-512*4099" \
    "ctrl-in:0xc0:2:0:0:4:hex=03100100" \
    "ctrl-out:0x40:3:0:0:hex=" "bulk-out:2:prng-5*131072" \
    "ctrl-in:0xc0:1:0:0:4:crc32(prng-5*131072)" "ctrl-in:0xc0:2:0:0:4:hex=00000200" \
    "bulk-in:1:65536:mod63*65536" "bulk-in:1:1000:mod63*1000" 2>&1) ||
    fail "usbtest through the bulk device: $(grep -m1 FAIL <<<"$out")"
echo "$out"
step "control, bulk OUT and bulk IN data moved through the bulk device byte for byte"
out=$("$usbtest" --wait 10 1209:$INTR \
    "int-in:1:8:hex=4861726c756e6521" "ctrl-out:0x40:1:0:0:hex=0102037f80fdfeff" \
    "int-in:1:8:hex=0102037f80fdfeff" "ctrl-in:0xc0:2:0:0:8:hex=0102037f80fdfeff" 2>&1) ||
    fail "usbtest through the interrupt device: $(grep -m1 FAIL <<<"$out")"
echo "$out"
step "control and interrupt data moved through the interrupt device byte for byte"

wait_for 60 in_use_by_us 102 || fail "GET CLIENT STATE shows the bulk device in use by this client: $reply"
wait_for 60 in_use_by_us 101 || fail "GET CLIENT STATE shows the interrupt device in use by this client: $reply"
list_has "Bulk Checker ($bulk) (In-use by you)" "Interrupt Source ($intr) (In-use by you)" ||
    fail "LIST shows both devices in use by this client: $reply"
step "GET CLIENT STATE and LIST show both devices in use by this client"

stop_using "round 1" "$bulk"
wait_for 60 gone $BULK || fail "the bulk device is still in the kernel after STOP USING"
wait_for 60 eval '! in_use_by_us 102' || fail "GET CLIENT STATE still shows the bulk device in use: $reply"
enumerated $INTR || fail "STOP USING of the bulk device took the interrupt device away too"
step "STOP USING answered OK; the bulk device left the kernel"

# SIGTERM with the interrupt device still attached.
stop_daemon "round 1"

# --- second round: the hub dies in the middle of a transfer ------------------------------

start_daemon "round 2"
wait_for 60 list_has "E2E Hub" "Bulk Checker" || fail "round 2: LIST shows the hub again (last answer: $reply)"
bulk=$(address_of "Bulk Checker") || fail "round 2: the bulk device's address in LIST"
use_device "round 2" "$bulk"
wait_for 60 enumerated $BULK || fail "round 2: the kernel did not enumerate the bulk device after USE"
step "round 2: the bulk device is in use again"

# A long run of transfers in both directions; the hub is killed once a few
# of them are through, so that one is in flight.
steps=()
for ((i = 0; i < 400; i++)); do steps+=("bulk-out:2:prng-$i*65536" "bulk-in:1:65536:mod63*65536"); done
: >"$work/usbtest.out"
# (a per-transfer time-out far beyond the waits below: a transfer the
# bridge never ends shows as a hang, not as a time-out)
"$usbtest" --timeout 600000 1209:$BULK "${steps[@]}" >>"$work/usbtest.out" 2>&1 &
usbtest_pid=$!
oks() { local n=0 l; while read -r l; do [[ $l == ok:* ]] && ((n++)); done <"$work/usbtest.out"; echo $n; }
wait_for 60 eval '(( $(oks) >= 4 ))' || fail "round 2: the long transfer did not get going: $(<"$work/usbtest.out")"
kill -0 "$usbtest_pid" 2>/dev/null || fail "round 2: the long transfer ended before the hub was killed"
kill -KILL "$hub_pid"
wait "$hub_pid" 2>/dev/null
hub_pid=
step "round 2: hub killed after $(oks) transfers"

wait_for 60 gone $BULK || fail "round 2: the bulk device is still in the kernel after the hub died"
say "round 2: the device left the kernel"
wait_for 60 eval '! kill -0 $usbtest_pid 2>/dev/null' || fail "round 2: usbtest hangs after the hub died"
wait "$usbtest_pid"
urc=$?
usbtest_pid=
tail -n 2 "$work/usbtest.out"
((urc == 1)) && grep -q '^FAIL: ' "$work/usbtest.out" && ! grep -q '^FAIL: .*timed out' "$work/usbtest.out" ||
    fail "round 2: usbtest did not fail cleanly after the hub died (status $urc)"
wait_for 60 no_port_in_use || fail "round 2: a vhci_hcd port is still in use after the hub died"
step "round 2: the device left the kernel; the transfer failed cleanly (status $urc)"

daemon_alive || fail "round 2: the daemon died with the hub"
wait_for 60 eval 'ctl LIST; ((rc == 0))' || fail "round 2: LIST does not answer after the hub died: $reply (exit status $rc)"
wait_for 60 eval '! list_has "E2E Hub"' || fail "round 2: LIST still shows the dead hub: $reply"
step "round 2: the daemon keeps running and answering"

old_port=$hub_port
start_hub "$old_port"
[[ $hub_port == "$old_port" ]] || fail "round 2: the hub came back on port $hub_port, not $old_port"
wait_for 60 list_has "E2E Hub" "Bulk Checker" "Interrupt Source" ||
    fail "round 2: LIST does not show the hub again after it came back (last answer: $reply)"
step "round 2: the hub is listed again after it came back"

bulk=$(address_of "Bulk Checker") || fail "round 2: the bulk device's address in LIST"
use_device "round 2" "$bulk"
wait_for 60 enumerated $BULK || fail "round 2: the kernel did not enumerate the bulk device after the hub came back"
out=$("$usbtest" --wait 10 1209:$BULK "bulk-out:2:prng-11*8192" "bulk-in:1:8192:mod63*8192" 2>&1) ||
    fail "round 2: usbtest after the hub came back: $(grep -m1 FAIL <<<"$out")"
step "round 2: the device is used again and carries data after the hub came back"

stop_daemon "round 2"
kill -TERM "$hub_pid" 2>/dev/null
wait "$hub_pid" 2>/dev/null
hub_pid=

# --- third round: a password with the very first use -------------------------------------

password=Sesame-3
start_hub 0 --password "102:$password"
cat >"$work/client.ini" <<INI
[General]
AutoFind=0
AutoRefreshLookupPeriod=1
[Settings]
ManualHubs=127.0.0.1:$hub_port
INI
start_daemon "round 3"
wait_for 60 list_has "E2E Hub" "Bulk Checker" || fail "round 3: LIST shows the hub (last answer: $reply)"
bulk=$(address_of "Bulk Checker") || fail "round 3: the bulk device's address in LIST"
use_device "round 3" "$bulk" "$password"
wait_for 60 enumerated $BULK || fail "round 3: the kernel did not enumerate the device used first with its password"
out=$("$usbtest" --wait 10 1209:$BULK "ctrl-out:0x40:3:0:0:hex=" "bulk-out:2:prng-13*16384" \
    "ctrl-in:0xc0:1:0:0:4:crc32(prng-13*16384)" "bulk-in:1:4096:mod63*4096" 2>&1) ||
    fail "round 3: usbtest through the device used with its password: $(grep -m1 FAIL <<<"$out")"
step "round 3: the device used first with its password is enumerated and carries data"
wait_for 60 in_use_by_us 102 || fail "round 3: GET CLIENT STATE shows the device in use by this client: $reply"
stop_using "round 3" "$bulk"
wait_for 60 gone $BULK || fail "round 3: the device is still in the kernel after STOP USING"
step "round 3: STOP USING took the device away"
stop_daemon "round 3"
kill -TERM "$hub_pid" 2>/dev/null
wait "$hub_pid" 2>/dev/null
hub_pid=
sanitizers_quiet "the end"
echo "RESULT: PASS"
