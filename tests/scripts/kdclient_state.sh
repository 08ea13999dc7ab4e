#!/bin/bash
# The kdclient daemon's status texts and client-state document, asked for
# with the one-shot controller, against the simulated hub as a second
# process: LIST, DEVICE INFO and SERVER INFO for a hub with two devices (one
# in use by another client) equal fixed texts, GET CLIENT STATE is a
# well-formed document with every element and attribute in order, a closed
# hub leaves no server in it, and a hub whose texts hold control characters
# and the pipe's end byte still gives whole replies and well-formed XML.
#
# Runs in private mount and network namespaces (lib/kdclient_fixture.sh): its
# own /tmp and /run for the fixed paths and a network with only loopback.
set -u
build=${1:?build directory}
if ! command -v xmllint >/dev/null 2>&1; then
    echo "SKIP: xmllint is not installed (libxml2-utils)"
    exit 77
fi
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"

# ask NAME REQUEST: the controller's whole output (the reply and the line
# end it adds) in $work/NAME.
ask() {
    "$exe" -t "$2" >"$work/$1" 2>"$work/$1.err"
}

# script_ask NAME REQUEST: the reply as a script reads it from the pipes,
# up to the first end byte 0x01, in $work/NAME with a line end as above.
# Every open and read is bounded, so a daemon that has gone cannot hang it.
script_ask() {
    local reply
    printf '%s\n' "$2" | timeout 10 tee /tmp/kdclient >/dev/null || return 1
    reply=$(timeout 10 cat /tmp/kdclient_response) || return 1
    printf '%s\n' "${reply%%$'\x01'*}" >"$work/$1"
}

# same NAME: the reply equals the expected text on standard input, byte for
# byte; the difference is shown when it does not.
same() {
    cat >"$work/$1.expected"
    if cmp -s "$work/$1.expected" "$work/$1"; then
        return 0
    fi
    diff -u "$work/$1.expected" "$work/$1" | cat -A | sed 's/^/    /'
    return 1
}

xpath() { # file expression
    xmllint --xpath "$2" "$work/$1" 2>/dev/null
}

# --- A hub with two devices, the second in use by another client ----------------
start_hub --devices 2 --name "State Hub" --serial SIM-STATE-0001 \
    --nickname "1,Backup Stick" --in-use "2,alice,alice-pc,192.0.2.44"

# The daemon with a manual entry for it, no periodic refresh (so that a
# closed hub is not tried again) and an auto-use rule for the keyboard,
# which stays in use elsewhere.
write_config "$work/client.ini" <<INI
[General]
AutoFind=0
AutoRefreshLookupPeriod=0
[Settings]
ManualHubs=127.0.0.1:$hub_port
[AutoShare]
State Hub.49948.1133=1
INI
start_daemon "$work/client.ini"

both_devices_listed() {
    ask list LIST && grep -q 'simhub\.2' "$work/list"
}
check "the hub's two devices are listed" wait_for 20 both_devices_listed

check "LIST" same list <<EOF
Harlune IPC, below are the available devices:
(Value in brackets = address, * = Auto-Use)

State Hub (simhub:$hub_port) 
   --> Backup Stick (simhub.1) 
  *--> Keyboard (simhub.2) (In-use by:alice at 192.0.2.44)

Auto-Find currently off
Auto-Use All currently off
Reverse Lookup currently off
Reverse SSL Lookup currently off
Harlune is running as a service
EOF

ask info1 "DEVICE INFO,simhub.1"
check "DEVICE INFO of the free device" same info1 <<EOF
ADDRESS: simhub.1
VENDOR: SimDisk
VENDOR ID: 0x0781
PRODUCT: Storage Stick
PRODUCT ID: 0x5567
SERIAL: SIM1000
NICKNAME: Backup Stick
IN USE BY: NO ONE

EOF

ask info2 "DEVICE INFO,simhub.2"
check "DEVICE INFO of the device in use elsewhere" same info2 <<EOF
ADDRESS: simhub.2
VENDOR: SimKeys
VENDOR ID: 0x046d
PRODUCT: Keyboard
PRODUCT ID: 0xc31c
SERIAL: SIM1001
IN USE BY: alice AT 192.0.2.44 (alice-pc)

EOF

ask server "SERVER INFO,State Hub"
connected_for=$(sed -n 's/^CONNECTED FOR: \([0-9]\{1,3\}\) sec$/\1/p' "$work/server")
check "the server has been connected for a few seconds" test -n "$connected_for"
connection_id=$(sed -n 's/^CONNECTION ID: \([0-9]*\)$/\1/p' "$work/server")
check "SERVER INFO" same server <<EOF
NAME: State Hub
VERSION: 6.2.0
STATE: Logged in
ADDRESS: 127.0.0.1 (127.0.0.1)
PORT: $hub_port
CONNECTED FOR: $connected_for sec
CONNECTION ID: $connection_id
INTERFACE: lo
SERIAL NUMBER: SIM-STATE-0001

EOF

ask state "GET CLIENT STATE"
check "GET CLIENT STATE is well-formed XML" xmllint --noout "$work/state"
connected_time=$(xpath state 'string(/state/server/connection/@connectedTime)')
check "the connected time is a local date and time" \
    grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$' <<<"$connected_time"
# Every element and attribute in order: the whole document, with only the
# port, the connection id and the connected time filled in.
check "GET CLIENT STATE" same state <<EOF
<state>
    <server>
        <connection connectionId="$connection_id" secure="false" serverMajor="6" serverMinor="2" serverRevision="0" remoteAdmin="false" serverName="State Hub" interfaceName="lo" hostname="simhub" serverSerial="SIM-STATE-0001" state="3" connectedTime="$connected_time" host="127.0.0.1" port="$hub_port" error="false" uuid="UU1IVUIAQACAAAAAAAAAAQ==" transportId="AAAAAAAAAAAAAAAAAAAAAA==" ondrelEnabled="false" ondrelAvailable="false" ondrelId="AAAAAAAAAAAAAAAAAAAAAA==" ondrelPin="AAAAAA==" ondrelAuthorized="0" ip="127.0.0.1"/>
        <device vendor="SimDisk" product="Storage Stick" idVendor="1921" idProduct="21863" address="1" connectionId="$connection_id" state="1" serverSerial="SIM-STATE-0001" serverName="State Hub" serverInterfaceName="lo" deviceSerial="SIM1000" connectionUUID="UU1IVUIAQACAAAAAAAAAAQ==" boundConnectionUUID="AAAAAAAAAAAAAAAAAAAAAA==" boundConnectionIp="AAAAAA==" boundConnectionIp6="AAAAAAAAAAAAAAAAAAAAAA==" boundClientHostname="" nickname="Backup Stick" clientId="" numConfigurations="1" numInterfacesInFirstConfiguration="1" firstInterfaceClass="8" firstInterfaceSubClass="6" firstInterfaceProtocol="80" hideClientInfo="false" autoUse="not-set"/>
        <device vendor="SimKeys" product="Keyboard" idVendor="1133" idProduct="49948" address="2" connectionId="$connection_id" state="3" serverSerial="SIM-STATE-0001" serverName="State Hub" serverInterfaceName="lo" deviceSerial="SIM1001" connectionUUID="UU1IVUIAQACAAAAAAAAAAQ==" boundConnectionUUID="DBHicAdOQACAAAAAAAAAAg==" boundConnectionIp="wAACLA==" boundConnectionIp6="AAAAAAAAAAAAAAAAAAAAAA==" boundClientHostname="alice-pc" nickname="" clientId="alice" numConfigurations="1" numInterfacesInFirstConfiguration="1" firstInterfaceClass="3" firstInterfaceSubClass="1" firstInterfaceProtocol="1" hideClientInfo="false" autoUse="device"/>
    </server>
</state>

EOF

# --- The hub closes ------------------------------------------------------------------
# The client notices the ended stream by its ping time-out, then drops the
# connection's record.
stop_hub
no_server_left() {
    ask gone "GET CLIENT STATE" && [ "$(xpath gone 'count(/state/server)')" = 0 ]
}
check "after the hub has closed the document holds no server" wait_for 20 no_server_left
check "the document of a client without servers" same gone <<EOF
<state/>

EOF
ask list-gone LIST
check "LIST without servers" same list-gone <<EOF
Harlune IPC, below are the available devices:
(Value in brackets = address, * = Auto-Use)


Auto-Find currently off
Auto-Use All currently off
Reverse Lookup currently off
Reverse SSL Lookup currently off
Harlune is running as a service
EOF

# --- Server texts with control characters and the pipe's end byte ------------------
# Tab, line feed and carriage return stay; every other C0 character and
# U+FFFF come out as U+FFFD, so no reply ends early and the document stays
# well-formed.
bad_name=$'Ctl\x01Hub\x07\tTab\x1b'
bad_nickname=$'Nick\x01\x1f\xef\xbf\xbf'
bad_user=$'bo\x01b'
r=$'\xef\xbf\xbd'
start_hub --devices 3 --name "$bad_name" --serial SIM-STATE-0002 --nickname "1,$bad_nickname" \
    --in-use "2,$bad_user,bob-pc,2001:db8::5" --in-use "3,carol,carol-pc,192.0.2.45,hidden"
ask add "MANUAL HUB ADD,127.0.0.1:$hub_port"
three_devices_listed() {
    script_ask list-bad LIST && grep -q 'simhub\.3' "$work/list-bad"
}
check "the second hub's devices are listed" wait_for 20 three_devices_listed
check "LIST with control characters in server texts" same list-bad <<EOF
Harlune IPC, below are the available devices:
(Value in brackets = address, * = Auto-Use)

Ctl${r}Hub${r}	Tab${r} (simhub:$hub_port) 
   --> Nick${r}${r}${r} (simhub.1) 
   --> Keyboard (simhub.2) (In-use by:bo${r}b at 2001:db8::5)
   --> UART Adapter (simhub.3) (In-use by someone)

Auto-Find currently off
Auto-Use All currently off
Reverse Lookup currently off
Reverse SSL Lookup currently off
Harlune is running as a service
EOF

script_ask server-bad "SERVER INFO,$bad_name"
connected_for=$(sed -n 's/^CONNECTED FOR: \([0-9]\{1,3\}\) sec$/\1/p' "$work/server-bad")
connection_id=$(sed -n 's/^CONNECTION ID: \([0-9]*\)$/\1/p' "$work/server-bad")
check "SERVER INFO of a name with control characters is whole" same server-bad <<EOF
NAME: Ctl${r}Hub${r}	Tab${r}
VERSION: 6.2.0
STATE: Logged in
ADDRESS: 127.0.0.1 (127.0.0.1)
PORT: $hub_port
CONNECTED FOR: $connected_for sec
CONNECTION ID: $connection_id
INTERFACE: lo
SERIAL NUMBER: SIM-STATE-0002

EOF
ask version VERSION
check "the next request gets its own reply" same version <<EOF
5.4.9
EOF

script_ask info2-bad "DEVICE INFO,simhub.2"
check "DEVICE INFO of a device in use by a user name with control characters" same info2-bad <<EOF
ADDRESS: simhub.2
VENDOR: SimKeys
VENDOR ID: 0x046d
PRODUCT: Keyboard
PRODUCT ID: 0xc31c
SERIAL: SIM1001
IN USE BY: bo${r}b AT 2001:db8::5 (bob-pc)

EOF
ask info3-bad "DEVICE INFO,simhub.3"
check "DEVICE INFO of a device whose user is hidden" same info3-bad <<EOF
ADDRESS: simhub.3
VENDOR: SimSerial
VENDOR ID: 0x0403
PRODUCT: UART Adapter
PRODUCT ID: 0x6001
SERIAL: SIM1002
IN USE BY: SOMEONE

EOF

ask state-bad "GET CLIENT STATE"
check "the document with control characters in server texts is well-formed" xmllint --noout "$work/state-bad"
check "the parser reads the server name with the characters replaced" \
    test "$(xpath state-bad 'string(/state/server/connection/@serverName)')" = "Ctl${r}Hub${r} Tab${r}"
check "the parser reads the nickname with the characters replaced" \
    test "$(xpath state-bad 'string(/state/server/device[@address=1]/@nickname)')" = "Nick${r}${r}${r}"
check "the parser reads the user name with the characters replaced" \
    test "$(xpath state-bad 'string(/state/server/device[@address=2]/@clientId)')" = "bo${r}b"
check "the document holds the second hub and its three devices" \
    test "$(xpath state-bad 'count(/state/server)'),$(xpath state-bad 'count(/state/server/device)')" = 1,3

"$exe" -t EXIT >/dev/null 2>&1
check "EXIT ends the daemon" wait_for 30 bash -c "! kill -0 $daemon_pid 2>/dev/null"
daemon_pid=
finish
