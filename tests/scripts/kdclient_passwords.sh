#!/bin/bash
# Saved device passwords of the kdclient daemon against the simulated hub as
# a second process, whose device 102 is protected by a password: the device
# is used with the password typed into "USE", the password asked to be saved
# (as the desktop's remember box does, here as the serialised event of the
# local API) is saved in the configuration file after the successful bind,
# in the file's "server.address,password" form, in a file that only its
# owner can read; it appears in no log line and no reply of the local API;
# a later plain "USE" is answered by the client itself with the saved
# password (the digest on the wire, byte for byte); a wrong saved password is
# sent once, not again and again; removing the saved password empties the
# list. Under an auto-use rule, a protected device plugged in later is used
# with its saved password and the rule stays on. A password typed with the
# first USE of a fresh daemon attaches the device, and STOP USING detaches it.
#
# Runs in private mount and network namespaces (see lib/kdclient_fixture.sh).
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"

rec="$work/hub.rec"
password='Sesame-7q'
# MD5 of the password, as the hub expects it: 32 lower-case hexadecimal
# digits.
digest=$(printf '%s' "$password" | md5sum | cut -d' ' -f1)

messages() { cut -d' ' -f2 "$rec" 2>/dev/null; }
hex_of() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
# The device password request (type 66) for address 102 carrying a digest:
# a zero header but for the address and the payload length 32.
password_request() { # digest
    printf '42%048x6600000020000000%s\n' 0 "$(hex_of "$1")"
}
count_of() { # exact message
    messages | grep -cxF "$1"
}
use_request_102=$(printf '19%048x66000000%08x' 0 0)
ini_line() { # key: its line in the configuration file
    grep -m1 "^$1=" "$work/client.ini"
}
mode_of() { stat -c %a "$1"; }
ini_line_is() { # key, line
    test "$(ini_line "$1")" = "$2"
}

start_hub --name LabHub --password 102:"$password" --record "$rec" --verbose
write_manual_hub_config
chmod 644 "$work/client.ini"
start_daemon "$work/client.ini"
check "the client lists the protected device" wait_for 20 api_says LIST "(simhub.102)"
connection_id=$(api "GET CLIENT STATE" | grep -o 'connection connectionId="[0-9]*"' | grep -o '[0-9]\+' | head -1)
check "the client state names the connection" test -n "$connection_id"

# Without a password the hub refuses and nothing is saved to send.
check "a plain USE of the protected device fails" api_says "USE,simhub.102" FAILED
check "the hub was asked to use it" test "$(count_of "$use_request_102")" -ge 1
check "no password request went out" test "$(messages | grep -c '^42')" = 0

# The password typed with USE, to be saved after the bind.
save_event="<AddressConnIdStringPayload eventId=\"82\" address=\"102\" connectionId=\"$connection_id\" string=\"$password\"/>"
check "the request to save the password is accepted" api_says "EVT,$save_event" OK
check "nothing is saved before the bind" test -z "$(ini_line PresavedPasswords)"
check "USE with the password answers OK" api_says "USE,simhub.102,$password" OK
check "the hub received the password's digest, byte for byte" test "$(count_of "$(password_request "$digest")")" = 1
check "LIST shows the device in use by this client" api_says LIST "(simhub.102) (In-use by you)"
check "the password is saved after the bind, in the list's form" \
    wait_for 10 ini_line_is PresavedPasswords "PresavedPasswords=LabHub.102,$password"
check "the configuration file is its owner's alone" test "$(mode_of "$work/client.ini")" = 600

# The password leaves the client through no reply and no log line.
for request in LIST "GET CLIENT STATE" "DEVICE INFO,simhub.102" "SERVER INFO,LabHub" \
    "CONFIG_READ_STRING,/General/PresavedPasswords" "CONFIG_READ_STRING,general/../General//presavedpasswords,none"; do
    check "the reply to $request does not hold the password" not api_says "$request" "$password"
done
check "the log does not hold the password" not grep -qF "$password" "$work/client.log" "$work/daemon.out"

# A plain USE later: the client answers the hub's refusal with the saved
# password itself.
check "STOP USING answers OK" api_says "STOP USING,simhub.102" OK
check "a plain USE is now answered OK" api_says "USE,simhub.102" OK
check "the saved password went out as the same digest" test "$(count_of "$(password_request "$digest")")" = 2
check "the client logs that it sent the saved password" \
    grep -qF "Sending presaved password for device 102 on connection $connection_id" "$work/client.log"

# A wrong saved password is sent once; the refusal that follows is not
# answered with it again.
check "STOP USING answers OK" api_says "STOP USING,simhub.102" OK
check "a saved password written through the local API is accepted" \
    api_says "CONFIG_WRITE_STRING,/General/PresavedPasswords,LabHub.102,Wrong-1" OK
check "the file is its owner's alone after that write too" test "$(mode_of "$work/client.ini")" = 600
check "USE with a wrong saved password fails" api_says "USE,simhub.102" FAILED
wrong=$(password_request "$(printf '%s' Wrong-1 | md5sum | cut -d' ' -f1)")
sleep 1
check "the wrong saved password was sent exactly once" test "$(count_of "$wrong")" = 1

# Removing the device's saved password (empty text for the device).
remove_event="<AddressConnIdStringPayload eventId=\"82\" address=\"102\" connectionId=\"$connection_id\" string=\"\"/>"
check "the removal is accepted" api_says "EVT,$remove_event" OK
check "the device's saved password is removed" wait_for 10 ini_line_is PresavedPasswords "PresavedPasswords="
stop_daemon
stop_hub

# --- An auto-use rule and a saved password: a protected device plugged in later is
# used without anyone asking or typing, and the rule stays on.
rm -f "$rec"
start_hub --name LabHub --password 102:"$password" --hidden 102 --record "$rec" --verbose
write_config "$work/client.ini" <<INI
[General]
AutoFind=0
PresavedPasswords=LabHub.102,$password
[Settings]
ManualHubs=127.0.0.1:$hub_port
[AutoShare]
LabHub.102=1
INI
start_daemon "$work/client.ini"
check "the client connects to the hub" wait_for 20 api_says LIST "LabHub (simhub:"
kill -USR1 "$hub_pid"
check "the protected device plugged in later is used" wait_for 20 api_says LIST "(simhub.102) (In-use by you)"
check "with a use request, then the saved password's digest" \
    test "$(messages | grep -E '^(19|42)' | tr '\n' ' ')" = "$use_request_102 $(password_request "$digest") "
check "the rule stays on" grep -qxF "LabHub.102=1" "$work/client.ini"
stop_daemon
stop_hub

# --- The password typed with the very first USE of a fresh daemon: the
# driver bridge starts as for a plain USE, the hub's bind answer attaches the
# device to vhci_hcd, and STOP USING detaches it again.
rm -f "$rec"
: >"$vhci/attach"
: >"$vhci/detach"
start_hub --name LabHub --password 102:"$password" --record "$rec" --verbose
write_manual_hub_config
start_daemon "$work/client.ini"
check "the client lists the protected device" wait_for 20 api_says LIST "(simhub.102)"
check "a first USE with the password answers OK" test "$(api "USE,simhub.102,$password")" = OK
check "only the password went to the hub, no plain use request" \
    test "$(messages | grep -E '^(19|42)' | tr '\n' ' ')" = "$(password_request "$digest") "
check "the device is attached to vhci_hcd" wait_for 10 grep -qE '^[0-9]+ [0-9]+ [0-9]+ [0-9]+$' "$vhci/attach"
check "the device is in use by this client" api_says "DEVICE INFO,simhub.102" "IN USE BY: YOU"
check "STOP USING answers OK" test "$(api "STOP USING,simhub.102")" = OK
check "the device is detached from vhci_hcd" wait_for 10 grep -qE '^[0-9]+$' "$vhci/detach"
check "the device is free again" api_says "DEVICE INFO,simhub.102" "IN USE BY: NO ONE"
stop_daemon

stop_hub
finish
