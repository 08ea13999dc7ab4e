#!/bin/bash
# Callers of the kdclient daemon's request pipe that leave their exchange,
# and the caller after them:
#  - a one-shot controller killed while the daemon waits for the hub to
#    bind a device, release one or list its reverse clients, which it never
#    does;
#  - writers of a request that never read the reply (a long one and a short
#    one, in the plain form that scripts use);
#  - a writer that holds the request pipe open without writing, or with a
#    part of a line: it is dropped after a short time and the next caller
#    is served.
# The next controller gets its own answer (or an error), never another's.
# A script's plain exchange (one line in, the reply up to the byte 0x01 out)
# still works.
#
# Runs in private mount and network namespaces (its own /tmp and /run).
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"

start_hub --name "Lab Hub" --verbose --refuse 101:-1
write_manual_hub_config
start_daemon "$work/client.ini"
check "the hub's devices are listed" wait_for 20 api_says LIST "simhub.101"

# The next controller asks VERSION: its own answer, or an error (exit 2)
# that is not another request's reply.
next_gets_its_own() {
    local out rc
    out=$("$exe" -t VERSION 2>&1)
    rc=$?
    if [ "$rc" = 0 ] && [ "$out" = 5.4.9 ]; then
        return 0
    fi
    echo "  next caller: exit $rc, $(head -c 200 <<<"$out")"
    return 1
}

# How many messages of a type for an address the hub has seen.
hub_saw() { # type, address
    grep -c "type $1, address $2," "$work/hub.err"
}
hub_saw_more() { # type, address, count before
    test "$(hub_saw "$1" "$2")" -gt "$3"
}

# --- A controller killed while its request waits for the hub ----------------------
# The hub refuses device 101 and never answers the other two requests: the
# daemon waits for the outcome until its own time-out. The controller is
# killed once its request has reached the hub, by Ctrl-C and by SIGKILL.
# request|hub message type|address
while IFS='|' read -r request type address; do
    for signal in INT KILL; do
        before=$(hub_saw "$type" "$address")
        "$exe" -t "$request" >/dev/null 2>&1 &
        caller=$!
        check "'$request' reaches the hub" wait_for 20 hub_saw_more "$type" "$address" "$before"
        check "its controller still waits, and is killed by SIG$signal" kill -s "$signal" "$caller"
        wait "$caller" 2>/dev/null
        check "after a controller of '$request' killed by SIG$signal, the next gets its own answer" \
            next_gets_its_own
    done
done <<CASES
USE,simhub.101|25|101
STOP USING,simhub.99|35|99
LIST REVERSE,SIM-0000-0001|64|0
CASES

# --- Writers that never read their reply -------------------------------------------
# A request in the plain form, from a process that then goes away.
while IFS='|' read -r request marker; do
    printf '%s\n' "$request" >/tmp/kdclient
    out=$("$exe" -t VERSION 2>&1)
    rc=$?
    check "after '$request' nobody reads, the next does not get its reply" not grep -qF -- "$marker" <<<"$out"
    check "after '$request' nobody reads, the next gets its own answer or an error" \
        test "$rc:$out" = "0:5.4.9" -o "$rc" = 2
    check "after '$request' nobody reads, the one after gets its own answer" next_gets_its_own
done <<CASES
GET CLIENT STATE|<state>
CONFIG_READ_STRING,/Missing/Key,not your answer|not your answer
CASES

# --- A writer that holds the request pipe open ------------------------------------
exec 3>/tmp/kdclient
check "while another writer holds the pipe open without writing, a caller is served" next_gets_its_own
printf 'CONFIG_READ_STRING,/Missing/Key,half' >&3
check "while another writer holds part of a line, a caller is served" next_gets_its_own
check "the part of a line is dropped, and logged" \
    wait_for 20 grep -q "IPC Server dropped a request that did not end within 1000 ms" "$work/client.log"
exec 3>&-
check "with that writer gone, the next caller is served" next_gets_its_own

# --- A script's plain exchange ------------------------------------------------------
plain_exchange() { # request; the reply on standard output
    printf '%s\n' "$1" >/tmp/kdclient
    local reply
    IFS= read -r -d $'\x01' reply </tmp/kdclient_response
    printf '%s' "$reply"
}
check "a script writing a line and reading the response pipe gets its reply" \
    test "$(plain_exchange 'CONFIG_READ_STRING,/Missing/Other,plain reply')" = "plain reply"
check "and the controller after it gets its own" next_gets_its_own

stop_daemon
finish
