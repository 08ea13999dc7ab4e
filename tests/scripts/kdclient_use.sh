#!/bin/bash
# Using and releasing hub devices through the running kdclient daemon and the
# simulated USB hub: the user's hook commands before and after a bind and an
# unbind in their three key forms (stored from the configuration file and
# from custom device events with their placeholders), refused binds (retry
# under an auto-use rule, the password request, the message to the user),
# and server names that would reach another hook's key if they were used
# unescaped.
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"
log="$work/client.log"
extra_logs=

# The number of use requests (message type 25) for one hub address in a hub
# log.
use_requests() { # hub log, address
    grep -c "type 25, address $2," "$1"
}

# A file holds exactly the given text (a line end after the last line).
holds() { # file, text
    [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]
}

# The hub of one run stops and its log moves aside.
end_run() { # name
    stop_daemon
    stop_hub
    mv "$work/hub.err" "$work/hub-$1.err"
    mv "$log" "$work/client-$1.log"
    extra_logs="$extra_logs $work/hub-$1.err $work/client-$1.log"
}

# ===================================================================================
# Run 1: hooks of every kind around "USE" and "STOP USING".
# Hub device 102 is 1209:4862; the hub is named "Lab Hub" with serial SIM-77.
start_hub --name "Lab Hub" --serial SIM-77 --refuse 101:-1:1 --verbose
w=$work
write_config "$work/client.ini" <<INI
[General]
AutoFind=0
RetryAutoUseDelaySec=1
[Settings]
ManualHubs=127.0.0.1:$hub_port
[Events]
onClientBeforeBind.Lab Hub=echo server >> $w/before-bind
onClientAfterBind.1209.4862=echo second form >> $w/after-bind
onClientBeforeUnbind.Lab Hub=echo third form >> $w/before-unbind
onClientAfterUnbind.Lab Hub=echo third form >> $w/after-unbind
INI
start_daemon "$work/client.ini"
check "the hub's devices are listed" wait_for 20 api_says LIST "simhub.102"

# Hooks stored from custom device events, placeholders replaced by the
# device's values (a key prefix in any letter case).
event() { # text
    api "CUSTOM EVENT,simhub.102,$1"
}
check "a before-bind hook for the device on this server is stored" \
    test "$(event 'onClientBeforeBind.$VENDOR_ID$.$PRODUCT_ID$.$ADDRESS$.Lab Hub=echo port $VENDOR_ID$ $PRODUCT_ID$ $ADDRESS$ $SERVER_SERIAL$ >> '"$w/before-bind")" = OK
event 'onclientBeforeBind.$VENDOR_ID$.$PRODUCT_ID$=echo device $VENDOR_ID$:$PRODUCT_ID$ >> '"$w/before-bind" >/dev/null
event 'onClientAfterBind.$VENDOR_ID$.$PRODUCT_ID$.$ADDRESS$.Lab Hub=echo bound $ADDRESS$ $SERVER_SERIAL$ >> '"$w/after-bind" >/dev/null
event 'ONCLIENTBEFOREUNBIND.$VENDOR_ID$.$PRODUCT_ID$=echo unbinding $VENDOR_ID$ $PRODUCT_ID$ >> '"$w/before-unbind" >/dev/null
event 'onClientAfterUnbind.$VENDOR_ID$.$PRODUCT_ID$.$ADDRESS$.Lab Hub=echo released $ADDRESS$ >> '"$w/after-unbind" >/dev/null
check "the stored hook holds the replaced placeholders" \
    grep -qxF "onClientBeforeBind.1209.4862.102.Lab\\ Hub=echo port 1209 4862 102 SIM-77 >> $w/before-bind" \
    "$work/client.ini"

check "USE of a hub device answers OK" test "$(api USE,simhub.102)" = OK
check "the device is attached to vhci_hcd" wait_for 10 test -s "$vhci/attach"
check "the device is in use by this client" api_says "DEVICE INFO,simhub.102" "IN USE BY: YOU"
check "all three before-bind forms ran, device on server first, server last" \
    holds "$w/before-bind" "port 1209 4862 102 SIM-77
device 1209:4862
server"
check "only the first after-bind form ran, with its placeholders replaced" \
    wait_for 10 holds "$w/after-bind" "bound 102 SIM-77"
check "the hook's result is logged" \
    grep -qF "Executed /Events/onClientAfterBind.1209.4862.102.Lab Hub \"echo bound 102 SIM-77 >> $w/after-bind\" returned 0" "$log"

check "STOP USING answers OK" test "$(api STOP\ USING,simhub.102)" = OK
check "the device is free again" api_says "DEVICE INFO,simhub.102" "IN USE BY: NO ONE"
check "only the first existing before-unbind form ran" holds "$w/before-unbind" "unbinding 1209 4862"
check "only the first after-unbind form ran" wait_for 10 holds "$w/after-unbind" "released 102"

# A bind refused by the hub without an auto-use rule: the user is told, the
# client does not try again (not even after the retry delay) and no
# after-bind hook runs.
check "USE of a device the hub refuses answers FAILED" test "$(api USE,simhub.101)" = FAILED
check "the refusal is logged for the user" wait_for 10 grep -qF "There was a error using this device." "$log"
sleep 1.5
check "no rule, no retry: one use request" test "$(use_requests "$work/hub.err" 101)" = 1
check "a refused bind runs no after-bind hook" holds "$w/after-bind" "bound 102 SIM-77"
check "no retry is logged" not grep -q "Retrying to use device" "$log"
end_run lab

# ===================================================================================
# Run 2: refusals under auto-use rules. Device 102 is refused once and
# retried after /General/RetryAutoUseDelaySec; device 101 needs a password
# that the client has not saved.
start_hub --name "Retry Hub" --serial SIM-78 --refuse 102:-1:1 --password 101:secret --verbose
write_config "$work/client.ini" <<INI
[General]
AutoFind=0
RetryAutoUseDelaySec=1
[Settings]
ManualHubs=127.0.0.1:$hub_port
[AutoShare]
Retry Hub.102=1
Retry Hub.101=1
[Events]
onClientBeforeBind.1209.4862=echo try >> $w/retry-before
onClientAfterBind.1209.4862=echo bound >> $w/retry-after
INI
start_daemon "$work/client.ini"
check "the refused auto-use is retried and the device ends in use by this client" \
    wait_for 20 api_says "DEVICE INFO,simhub.102" "IN USE BY: YOU"
check "the hub saw a second use request" test "$(use_requests "$work/hub.err" 102)" = 2
check "the retry is logged" \
    grep -qF "Retrying to use device at address 102 on server Retry Hub (127.0.0.1:$hub_port), the previous bind failed with an error (see server log)" "$log"
check "the before-bind hooks ran for both requests" holds "$w/retry-before" "try
try"
check "the after-bind hook ran once" wait_for 10 holds "$w/retry-after" "bound"
check "an auto-used retry shows no message" not grep -qF "There was a error using this device." "$log"

check "the password device's refusal asks for a password" \
    wait_for 10 grep -qE "Device 101 on connection [0-9]+ needs a password" "$log"
check "the password device is not retried" test "$(use_requests "$work/hub.err" 101)" = 1
setting() { # key
    api "CONFIG_READ_STRING,$1"
}
check "its auto-use rule, the server's and the overall one are switched off" \
    test "$(setting "/AutoShare/Retry Hub.101")$(setting "/AutoShare/Retry Hub")$(setting /AutoShare/All)" = 000
check "the rule of the retried device stays on" test "$(setting "/AutoShare/Retry Hub.102")" = 1
check "USE with the right password answers OK" test "$(api USE,simhub.101,secret)" = OK
check "the password went to the hub" grep -q "type 66, address 101," "$work/hub.err"
end_run retry

# ===================================================================================
# Run 3: server names with "/" and "..". Used unescaped, "a/b" would reach
# the entry b of the group Events/onClientBeforeBind.a, and
# "x/../onClientBeforeBind.z" the hook of a server named "z". Each hub
# auto-uses one device through its escaped rule; only the escaped hooks run.
start_hub --name "a/b" --serial SIM-79 --verbose
slash_port=$hub_port
"$build/tools/simhub/simhub" --port 0 --name "x/../onClientBeforeBind.z" --serial SIM-80 --verbose \
    >"$work/hub2.out" 2>"$work/hub2.err" &
extra_pids=$!
wait_for 10 grep -q PORT "$work/hub2.out"
dots_port=$(awk '/PORT/ { print $2 }' "$work/hub2.out")
write_config "$work/client.ini" <<INI
[General]
AutoFind=0
[Settings]
ManualHubs=127.0.0.1:$slash_port,127.0.0.1:$dots_port
[AutoShare]
a%2Fb.101=1
x%2F..%2FonClientBeforeBind.z.102=1
[Events]
onClientBeforeBind.a%2Fb=echo slash >> $w/escaped
onClientBeforeBind.x%2F..%2FonClientBeforeBind.z=echo dots >> $w/escaped
onClientBeforeBind.z=echo dots reached z >> $w/trap
[Events/onClientBeforeBind.a]
b=echo slash reached a group >> $w/trap
[Events/onClientBeforeBind.1209.4861.101.a]
b=echo slash reached a group >> $w/trap
INI
start_daemon "$work/client.ini"
check "the hub named with a slash auto-uses its device" wait_for 20 grep -q "type 25, address 101," "$work/hub.err"
check "the hub named with dots auto-uses its device" wait_for 20 grep -q "type 25, address 102," "$work/hub2.err"
both_escaped_ran() {
    holds "$w/escaped" "$(printf 'dots\nslash')" || holds "$w/escaped" "$(printf 'slash\ndots')"
}
check "the escaped hooks of both servers ran" wait_for 10 both_escaped_ran
check "no name reached another key's hook" not test -e "$w/trap"
stop_daemon
stop_hub
kill "$extra_pids" 2>/dev/null
wait "$extra_pids" 2>/dev/null
extra_pids=

if [ $fail -ne 0 ]; then
    for f in $extra_logs "$work/hub2.err"; do
        echo "---- $f"
        cat "$f"
    done
fi
finish
