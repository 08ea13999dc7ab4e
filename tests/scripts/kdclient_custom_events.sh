#!/bin/bash
# Custom device events of the kdclient daemon ("CUSTOM EVENT" of the local
# API) against the simulated hub as a second process that answers the
# control requests: the port words reach the hub as the exact port power,
# claim and release requests (a power cycle as off, then on a second later);
# any other text reaches the hub as a custom event with the device ids put
# in; a text beginning with ONCLIENT never reaches the hub but stores a hook
# command under /Events with the four placeholders replaced, which then runs
# when the device is bound; "=REMOVE" deletes a stored hook. Also the names
# around a device: a serial-port name shows with the bound device until it
# is free again, and "DEVICE RENAME" reaches the hub as the exact nickname
# request, with the device serial only when /General/QualifyNicknameBySerial
# asks for it.
#
# Runs in private mount and network namespaces (see lib/kdclient_fixture.sh).
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"

rec="$work/hub.rec"

messages() { cut -d' ' -f2 "$rec" 2>/dev/null; }
# The hub's time stamp (milliseconds) of the first message equal to the
# given one after the first skip lines of the record.
stamp_of() { # message, lines to skip
    tail -n +"$((${2:-0} + 1))" "$rec" | grep -m1 " $1\$" | cut -d' ' -f1
}
count_of() { messages | grep -cxF "$1"; }
count_is() { # exact message, count
    test "$(count_of "$1")" = "$2"
}
log_count_is() { # text, count
    test "$(grep -cF "$1" "$work/client.log")" = "$2"
}
hex_of() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

# Requests about device 101 (0x65) as the hub must receive them: a zero
# header but for the type, the address and the payload length.
header() { # type, payload length
    printf '%02x%048x65000000%02x000000' "$1" 0 "$2"
}
port_off="$(header 48 4)00000000"
port_on="$(header 48 4)01000000"
claim="$(header 83 0)"
release="$(header 84 0)"
# A custom event text travels in the payload, ended by a zero byte, with no
# device address in the header.
custom_event() { # text
    local hex
    hex=$(hex_of "$1")
    printf '2f%048x00000000%02x000000%s00' 0 $((${#hex} / 2 + 1)) "$hex"
}
ini_has() { grep -qxF "$1" "$work/client.ini"; }

start_hub --name LabHub --control --record "$rec" --verbose
write_manual_hub_config
start_daemon "$work/client.ini"
check "the client lists the device" wait_for 20 api_says LIST "(simhub.101)"

# --- Port words -----------------------------------------------------------------
check "port=off is accepted" api_says "CUSTOM EVENT,simhub.101,port=off" OK
check "port=off reaches the hub as the port power request, off" wait_for 10 count_is "$port_off" 1
check "Port=On (any letter case) is accepted" api_says "CUSTOM EVENT,simhub.101,Port=On" OK
check "Port=On reaches the hub as the port power request, on" wait_for 10 count_is "$port_on" 1
check "the client logs the hub's answers" wait_for 10 log_count_is "Change port power returned 0" 2

skip=$(wc -l <"$rec")
check "power_cycle_port is accepted" api_says "CUSTOM EVENT,simhub.101,power_cycle_port" OK
check "the power cycle switches the port off" wait_for 10 count_is "$port_off" 2
check "and on again" wait_for 10 count_is "$port_on" 2
off_at=$(stamp_of "$port_off" "$skip")
on_at=$(stamp_of "$port_on" "$skip")
# One second between the two requests, less what a busy machine may take
# from it on the way to the hub (the bound only tells a delay from none).
check "on came about a second after off (${off_at} ms, ${on_at} ms)" test "$((on_at - off_at))" -ge 500

check "claim_port is accepted" api_says "CUSTOM EVENT,simhub.101,CLAIM_PORT" OK
check "claim_port reaches the hub as the claim request" wait_for 10 count_is "$claim" 1
check "release_port is accepted" api_says "CUSTOM EVENT,simhub.101,release_port" OK
check "release_port reaches the hub as the release request" wait_for 10 count_is "$release" 1

# --- Texts for the hub ----------------------------------------------------------------
check "a text with a blank before a port word is accepted" api_says "CUSTOM EVENT,simhub.101, port=on" OK
check "it goes to the hub as a custom event text" wait_for 10 count_is "$(custom_event " port=on")" 1
check "a text for the hub is accepted" api_says 'CUSTOM EVENT,simhub.101,led $VENDOR_ID$:$PRODUCT_ID$ at $ADDRESS$' OK
check "it reaches the hub with the ids put in and the address placeholder left" \
    wait_for 10 count_is "$(custom_event 'led 1209:4861 at $ADDRESS$')" 1
check "an unknown device sends nothing" api_says "CUSTOM EVENT,simhub.999,port=off" OK
check "a bad address is refused" api_says "CUSTOM EVENT,simhub.x,port=off" "ERROR: Invalid address"

# --- Hook commands stored on this client ------------------------------------------------
hook_out="$work/hook.out"
check "a hook text is accepted" \
    api_says "CUSTOM EVENT,simhub.101,onClientAfterBind.\$VENDOR_ID\$.\$PRODUCT_ID\$=echo \$VENDOR_ID\$ \$PRODUCT_ID\$ \$ADDRESS\$ \$SERVER_SERIAL\$ >$hook_out" OK
check "the hook is stored under /Events with every placeholder replaced" \
    wait_for 10 ini_has "onClientAfterBind.1209.4861=echo 1209 4861 101 SIM-0000-0001 >$hook_out"
check "a hook text for one device on one server, in capitals, is accepted" \
    api_says "CUSTOM EVENT,simhub.101,ONCLIENTBEFOREUNBIND.\$VENDOR_ID\$.\$PRODUCT_ID\$.\$ADDRESS\$.\$SERVER_SERIAL\$=true" OK
check "it is stored under its key as typed, with the placeholders replaced" \
    wait_for 10 ini_has "ONCLIENTBEFOREUNBIND.1209.4861.101.SIM-0000-0001=true"
check "both sit in the Events group" \
    bash -c "sed -n '/^\[Events\]/,/^\[/p' '$work/client.ini' | grep -c '^ONCLIENTBEFOREUNBIND\|^onClientAfterBind' | grep -qx 2"
check "no hook text reached the hub (only the two texts for it)" test "$(messages | grep -c '^2f')" = 2

check "USE of the device answers OK" api_says "USE,simhub.101" OK
check "the stored after-bind hook ran with the replaced command" \
    wait_for 10 grep -qxF "1209 4861 101 SIM-0000-0001" "$hook_out"
check "the hook's run is logged" \
    grep -qF "Executed /Events/onClientAfterBind.1209.4861 \"echo 1209 4861 101 SIM-0000-0001 >$hook_out\" returned 0" \
    "$work/client.log"

check "a hook removal is accepted" \
    api_says "CUSTOM EVENT,simhub.101,ONCLIENTBEFOREUNBIND.\$VENDOR_ID\$.\$PRODUCT_ID\$.\$ADDRESS\$.\$SERVER_SERIAL\$=REMOVE" OK
check "=REMOVE deletes the stored hook" wait_for 10 not grep -q "^ONCLIENTBEFOREUNBIND" "$work/client.ini"
check "the other hook stays" ini_has "onClientAfterBind.1209.4861=echo 1209 4861 101 SIM-0000-0001 >$hook_out"
check "the hub received the four port power requests and no other" test "$(messages | grep -c '^30')" = 4

# --- Serial-port names of a bound device (here as the serialised event) -------------------
connection_id=$(api "GET CLIENT STATE" | grep -o 'connection connectionId="[0-9]*"' | grep -o '[0-9]\+' | head -1)
com_port() { # name
    api "EVT,<AddressConnIdStringPayload eventId=\"106\" address=\"101\" connectionId=\"$connection_id\" string=\"$1\"/>"
}
com_port_ok() { com_port "$1" | grep -qx OK; }
check "a serial-port name for the bound device is accepted" com_port_ok /dev/ttyACM0
check "LIST shows it with the device" wait_for 10 api_says LIST "--> (/dev/ttyACM0) Interrupt Source (simhub.101)"
com_port /dev/ttyACM1 >/dev/null
check "a second name replaces the first" wait_for 10 api_says LIST "--> (/dev/ttyACM1) Interrupt Source (simhub.101)"
check "the first name is gone" not api_says LIST "ttyACM0"
check "STOP USING answers OK" api_says "STOP USING,simhub.101" OK
check "the name goes when the device is free again" not api_says LIST "ttyACM1"

# --- Device rename ------------------------------------------------------------------------
# The nickname request: no address in the header, 200 bytes of payload: the
# ids and the address, a 64-byte nickname field and a 128-byte serial field.
nickname_request() { # nickname, serial
    local name serial
    name=$(hex_of "$1")
    serial=$(hex_of "$2")
    printf '2a%048x00000000c80000000912614865000000' 0
    printf '%s%0*d' "$name" $((128 - ${#name})) 0
    printf '%s%0*d' "$serial" $((256 - ${#serial})) 0
}
check "DEVICE RENAME answers OK" api_says "DEVICE RENAME,simhub.101,Lab Printer" OK
check "the hub receives the nickname request without the device serial" \
    wait_for 10 count_is "$(nickname_request "Lab Printer" "")" 1
check "LIST shows the nickname the hub sent back" wait_for 10 api_says LIST "--> Lab Printer (simhub.101)"
api "CONFIG_WRITE_BOOL,/General/QualifyNicknameBySerial,1" >/dev/null
check "DEVICE RENAME qualified by serial answers OK" api_says "DEVICE RENAME,simhub.101,Bench" OK
check "the nickname request then carries the device serial" \
    wait_for 10 count_is "$(nickname_request "Bench" "SIMUSB-101")" 1
check "DEVICE RENAME of a bad address is refused" api_says "DEVICE RENAME,simhub.,x" "ERROR: Invalid address"
stop_daemon

stop_hub
finish
