#!/bin/bash
# The kdclient daemon with its connection manager against the simulated hub
# as a second process: a manual hub entry is connected and logged in, its
# ignore list is read and changed over the local API, the reverse listener
# follows the local API's toggle, and the exit chain closes
# the connection and frees the listening port before the process ends.
#
# Runs in private mount and network namespaces: its own /tmp and /run for
# the fixed paths, and a network of its own with only the loopback link, so
# that nothing (multicast included) reaches another network and the fixed
# reverse port belongs to this test alone.
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"
reverse_pid=

listening_on() { # port
    ss -Htln "sport = :$1" 2>/dev/null | grep -q .
}

# --- The simulated hub and the daemon with a manual entry for it ---------------------
start_hub --listen 127.0.0.1 --port 0 --name "Process Hub" --verbose --control
write_manual_hub_config
start_daemon "$work/client.ini"
log="$work/client.log"
hub_exe="$build/tools/simhub/simhub"

# The hub sees the login and then the device list request of a logged-in
# client (message types 0 and 9).
check "the manual entry is connected and logs in" \
    wait_for 20 grep -q "type 0," "$work/hub.err"
check "the logged-in client asks for the hub's devices" \
    wait_for 20 grep -q "type 9," "$work/hub.err"
check "the client lists the hub by the name of its login reply" \
    wait_for 20 api_says LIST "Process Hub"

# --- The hub's ignore list, as the front end's dialog asks for it -------------------
conn=$(api "GET CLIENT STATE" | sed -n 's/.*<connection [^>]*connectionId="\([0-9]*\)".*/\1/p' | head -n 1)
check "the hub's connection id is read" test -n "$conn"
check "an empty ignore list is answered empty" test -z "$(api "GET IGNORE LIST,$conn")"
check "a device is ignored through an event" \
    api_says "EVT,<IgnoreDevicePayload eventId=\"73\" idVendor=\"1921\" idProduct=\"21863\" connectionId=\"$conn\" deviceSerial=\"S1\" qualifyBySerial=\"true\"/>" OK
ignored() { test "$(api "GET IGNORE LIST,$conn")" = "0781/5567/S1"; }
check "the ignore list names it" wait_for 20 ignored
check "it is unignored through an event" \
    api_says "EVT,<AddressConnIdStringPayload eventId=\"104\" address=\"0\" connectionId=\"$conn\" string=\"0781/5567/S1\"/>" OK
unignored() { test -z "$(api "GET IGNORE LIST,$conn")"; }
check "the ignore list is empty again" wait_for 20 unignored

# --- The reverse listener follows the toggle --------------------------------------
check "no reverse listener while it is off" not listening_on 17600
"$exe" -t "REVERSE ON" >/dev/null 2>&1
check "REVERSE ON opens the reverse port" wait_for 20 listening_on 17600
check "the listener is logged" wait_for 20 grep -q "ReverseLookupService listening on port 17600" "$log"

# A second hub that connects to the client itself.
"$hub_exe" --port 0 --name "Reverse Hub" --serial SIM-0000-0002 --verbose --connect 127.0.0.1:17600 \
    >"$work/reverse-hub.out" 2>"$work/reverse-hub.err" &
reverse_pid=$!
extra_pids=$reverse_pid
check "the reverse hub is logged in" wait_for 20 grep -q "type 9," "$work/reverse-hub.err"
check "the client lists the reverse hub" \
    wait_for 20 api_says LIST "Reverse Hub"

# --- Exit ---------------------------------------------------------------------------
"$exe" -t EXIT >/dev/null 2>&1
check "EXIT ends the daemon" wait_for 30 bash -c "! kill -0 $daemon_pid 2>/dev/null"
daemon_pid=
check "the connection is closed at the hub" \
    wait_for 10 bash -c "! ss -Htn state established '( sport = :$hub_port )' | grep -q ."
check "the reverse port is free again" not listening_on 17600
check "the reverse listener logged its end" grep -q "ReverseLookupService stopped" "$log"
check "the reverse hub's connection is closed" \
    wait_for 10 bash -c "! ss -Htn state established '( dport = :17600 )' | grep -q ."
kill "$reverse_pid" 2>/dev/null
wait "$reverse_pid" 2>/dev/null
reverse_pid=
extra_pids=

if [ $fail -ne 0 ]; then
    echo "---- reverse hub"
    cat "$work/reverse-hub.err"
fi
finish
