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
# expect_ok COMMAND: the command answers "OK" with exit status 0.
expect_ok() {
    ctl "$1"
    [[ $rc == 0 && $reply == OK ]] || fail "\"$1\" answered \"$reply\" (exit status $rc)"
}

# list_has PATTERN...: LIST answers and its text holds every pattern.
list_has() {
    local p
    ctl LIST
    ((rc == 0)) || return 1
    for p in "$@"; do [[ $reply == *"$p"* ]] || return 1; done
}

# address_of PRODUCT-NAME: the device address text of LIST for that device,
# e.g. "simhub.102" (the text inside the parentheses after the name).
address_of() {
    local line re="--> (\\([^)]*\\) )?$1 \\(([^)]+)\\)"
    ctl LIST
    while IFS= read -r line; do
        [[ $line =~ $re ]] && { echo "${BASH_REMATCH[2]}"; return 0; }
    done <<<"$reply"
    return 1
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
    local left
    left=$(compgen -G '/tmp/kdclient*')
    [[ -z $left ]] || fail "$1: local channel left behind: $left"
    sanitizers_quiet "$1"
    step "$1: SIGTERM ended the daemon; no device attached, no pid file, no channel"
}

start_hub() { # PORT (0: any)
    coproc HUB { exec "$hub" --listen 127.0.0.1 --port "$1" --name "E2E Hub" 2>>"$work/hub.err"; }
    hub_pid=$HUB_PID
    local word port
    read -r -t 20 word port <&"${HUB[0]}" || fail "the hub did not start on port $1"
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
bulk=$(address_of "Bulk Checker") || fail "the bulk device's address in LIST: $reply"
intr=$(address_of "Interrupt Source") || fail "the interrupt device's address in LIST: $reply"
[[ $bulk == *.102 && $intr == *.101 ]] || fail "LIST names the devices $bulk and $intr, not <host>.102 and <host>.101"
step "LIST shows the hub with $bulk and $intr"

expect_ok "USE,$bulk"
wait_for 60 enumerated $BULK || fail "the kernel did not enumerate the bulk device after USE"
expect_ok "USE,$intr"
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
in_use_by_us 102 || fail "GET CLIENT STATE shows the bulk device in use by this client: $reply"
in_use_by_us 101 || fail "GET CLIENT STATE shows the interrupt device in use by this client: $reply"
list_has "Bulk Checker ($bulk) (In-use by you)" "Interrupt Source ($intr) (In-use by you)" ||
    fail "LIST shows both devices in use by this client: $reply"
step "GET CLIENT STATE and LIST show both devices in use by this client"

expect_ok "STOP USING,$bulk"
wait_for 60 gone $BULK || fail "the bulk device is still in the kernel after STOP USING"
wait_for 60 eval '! in_use_by_us 102' || fail "GET CLIENT STATE still shows the bulk device in use: $reply"
enumerated $INTR || fail "STOP USING of the bulk device took the interrupt device away too"
step "STOP USING answered OK; the bulk device left the kernel"

# SIGTERM with the interrupt device still attached.
stop_daemon "round 1"

# --- second round: the hub dies in the middle of a transfer ------------------------------

start_daemon "round 2"
wait_for 60 list_has "E2E Hub" "Bulk Checker" || fail "round 2: LIST shows the hub again (last answer: $reply)"
bulk=$(address_of "Bulk Checker") || fail "round 2: the bulk device's address in LIST: $reply"
expect_ok "USE,$bulk"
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
ctl LIST
((rc == 0)) || fail "round 2: LIST does not answer after the hub died: $reply (exit status $rc)"
wait_for 60 eval '! list_has "E2E Hub"' || fail "round 2: LIST still shows the dead hub: $reply"
step "round 2: the daemon keeps running and answering"

old_port=$hub_port
start_hub "$old_port"
[[ $hub_port == "$old_port" ]] || fail "round 2: the hub came back on port $hub_port, not $old_port"
wait_for 60 list_has "E2E Hub" "Bulk Checker" "Interrupt Source" ||
    fail "round 2: LIST does not show the hub again after it came back (last answer: $reply)"
step "round 2: the hub is listed again after it came back"

bulk=$(address_of "Bulk Checker") || fail "round 2: the bulk device's address in LIST: $reply"
expect_ok "USE,$bulk"
wait_for 60 enumerated $BULK || fail "round 2: the kernel did not enumerate the bulk device after the hub came back"
out=$("$usbtest" --wait 10 1209:$BULK "bulk-out:2:prng-11*8192" "bulk-in:1:8192:mod63*8192" 2>&1) ||
    fail "round 2: usbtest after the hub came back: $(grep -m1 FAIL <<<"$out")"
step "round 2: the device is used again and carries data after the hub came back"

stop_daemon "round 2"
kill -TERM "$hub_pid" 2>/dev/null
wait "$hub_pid" 2>/dev/null
hub_pid=
sanitizers_quiet "the end"
echo "RESULT: PASS"
