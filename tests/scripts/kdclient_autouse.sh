#!/bin/bash
# Auto-use rules of the kdclient daemon against the simulated hub as a
# second process: devices that are plugged into the hub while the client is
# connected are used without any request when a rule covers them, not
# before /General/AutoUseDelaySec has passed; a rule toggled twice through
# the local API is off again and a device that appears afterwards is left
# alone; turning a rule on uses a free device at once (after the delay), and
# stopping the use switches the device's rules off. A server name with a "/"
# is escaped in every rule key and still covers its devices.
#
# Runs in private mount and network namespaces (see lib/kdclient_fixture.sh).
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"

# The simulated devices: 101 is 1209:4861, 102 is 1209:4862. The rule keys
# carry the product id first, in decimal: 4861 = 18529, 4862 = 18530,
# 1209 = 4617.
rec="$work/hub.rec"

now_ms() { date +%s%3N; }

# The hub's record of received messages: the hexadecimal message of every
# line (the time stamp dropped).
messages() { cut -d' ' -f2 "$rec" 2>/dev/null; }

# A use request for a device address, exactly as the hub must receive it:
# type 25, a zero header but for the address, no payload.
use_request() { # address
    printf '19%048x%02x00000000000000\n' 0 "$1"
}
use_requests_for() { # address
    messages | grep -cx "$(use_request "$1")"
}

in_use_by_us() { # device address text
    api LIST | grep -qF "($1) (In-use by you)"
}
listed() { # device address text
    api LIST | grep -qF "($1)"
}
ini_has() { # line of the configuration file
    grep -qxF "$1" "$work/client.ini"
}

both_listed() { listed simhub.101 && listed simhub.102; }
auto_marked() { # device address text
    api LIST | grep -qE "^ *[*]--> .*[(]$1[)]"
}
connected() { api_says LIST "$hub_name (simhub:"; }

# --- A device-and-port rule written in the configuration ----------------------------
hub_name=LabHub
start_hub --name LabHub --hidden 101 --hidden 102 --record "$rec" --verbose
write_config "$work/client.ini" <<INI
[General]
AutoFind=0
AutoUseDelaySec=3
[Settings]
ManualHubs=127.0.0.1:$hub_port
[AutoShare]
LabHub.18529.4617.101=1
INI
start_daemon "$work/client.ini"
check "the client connects to the hub" wait_for 20 connected
check "no device is listed before it is plugged in" not listed simhub.101

t0=$(now_ms)
kill -USR1 "$hub_pid"
check "the plugged-in devices are listed" wait_for 20 both_listed
# What is seen before 3 s have passed since the plug-in must show no use
# yet (the check is skipped when the machine was too slow to look in time).
early_requests=$(use_requests_for 101)
early_use=no
in_use_by_us simhub.101 && early_use=yes
if [ $(($(now_ms) - t0)) -lt 3000 ]; then
    check "the covered device is not used before the delay" test "$early_use" = no
    check "no use request before the delay" test "$early_requests" = 0
else
    echo "note: too slow to look before the delay ran out"
fi
check "the covered device is used without a request" wait_for 20 in_use_by_us simhub.101
elapsed=$(($(now_ms) - t0))
check "the use came after the 3 s delay (${elapsed} ms after the device was plugged in)" test "$elapsed" -ge 3000
check "the hub received exactly one use request for it, in its exact form" test "$(use_requests_for 101)" = 1
check "LIST marks the covered device as auto-used" auto_marked 'simhub[.]101'
check "the device without a rule stays free" not in_use_by_us simhub.102
check "no use request for the device without a rule" test "$(use_requests_for 102)" = 0

# The server rule through the local API: on, off, on again. On acts at
# once (after the delay) on the free device; the device in use is left.
check "AUTO USE HUB answers OK" api_says "AUTO USE HUB,LabHub" OK
check "the server rule is on" wait_for 10 ini_has "LabHub=1"
check "AUTO USE HUB again answers OK" api_says "AUTO USE HUB,LabHub" OK
check "toggled twice, the server rule is off" wait_for 10 ini_has "LabHub=0"
check "AUTO USE HUB a third time" api_says "AUTO USE HUB,LabHub" OK
check "the server rule is on again" wait_for 10 ini_has "LabHub=1"
check "turning the server rule on uses its free device" wait_for 20 in_use_by_us simhub.102
check "the device in use was not asked for again" test "$(use_requests_for 101)" = 1
stop_daemon
stop_hub

# --- A rule toggled twice is off; a port rule turned on; stopping clears it -----------
# The hub's name holds a "/", which its keys carry escaped, as "%2F".
rm -f "$rec"
hub_name=Lab/Hub
start_hub --name "Lab/Hub" --hidden 101 --hidden 102 --record "$rec" --verbose
write_config "$work/client.ini" <<INI
[General]
AutoFind=0
AutoUseDelaySec=1
[Settings]
ManualHubs=127.0.0.1:$hub_port
INI
start_daemon "$work/client.ini"
check "the client connects to the second hub" wait_for 20 connected
api "AUTO USE HUB,Lab/Hub" >/dev/null
check "the server rule is on" wait_for 10 ini_has "Lab%2FHub=1"
api "AUTO USE HUB,Lab/Hub" >/dev/null
check "toggled twice, the server rule is off" wait_for 10 ini_has "Lab%2FHub=0"
check "the server's name made no group of its own" not grep -q '^\[AutoShare/Lab' "$work/client.ini"
kill -USR1 "$hub_pid"
check "the plugged-in devices are listed" wait_for 20 both_listed
# Three times the delay without a use request.
sleep 3
check "no device is used under the rule that was switched off" test "$(messages | grep -c '^19')" = 0
check "the devices are free" not api_says LIST "In-use by you"

check "AUTO USE PORT answers OK" api_says "AUTO USE PORT,simhub.101" OK
check "the port rule is on" wait_for 10 ini_has "Lab%2FHub.101=1"
check "the other device-level rules of the device are written off" \
    bash -c "grep -qxF 'Lab%2FHub.18529.4617.101=0' '$work/client.ini' && grep -qxF 'Lab%2FHub.18529.4617=0' '$work/client.ini'"
check "turning the port rule on uses the free device" wait_for 20 in_use_by_us simhub.101
check "one use request for it" test "$(use_requests_for 101)" = 1
check "the other device is not used" test "$(use_requests_for 102)" = 0

check "STOP USING answers OK" api_says "STOP USING,simhub.101" OK
check "stopping the use switches the port rule off" wait_for 10 ini_has "Lab%2FHub.101=0"
sleep 2
check "the freed device is not used again" test "$(use_requests_for 101)" = 1
check "an address that is not a device is refused" api_says "AUTO USE DEVICE PORT,simhub.999x" "ERROR: Invalid address"
stop_daemon

stop_hub
finish
