#!/bin/bash
# Log records written on the daemon's worker threads reach the log file at
# once, while the daemon is otherwise idle: a hub added at run time refuses
# the connection, and the connect thread's "Could not connect to ..." must be
# in the file within a second of the request that added the hub. Several
# fresh daemons in a row, each with several refusing hubs, since a record
# that waits for the main thread's next idle moment shows only now and then.
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"
log="$work/client.log"

# Succeeds when the condition holds within the given milliseconds from now
# (polled every 20 ms; the time is the shell's own clock, no process).
within_ms() { # milliseconds, condition...
    local limit=$1
    shift
    local start=${EPOCHREALTIME/./} now
    while :; do
        "$@" && return 0
        now=${EPOCHREALTIME/./}
        (((now - start) / 1000 > limit)) && break
        read -rt 0.02 -u 9 || true
    done
    # One last look: the condition may have come true during the last pause.
    "$@"
}
mkfifo "$work/pause" && exec 9<>"$work/pause"

logged() { # text
    grep -qF -- "$1" "$log"
}

# Nothing listens on these ports in the test's own network namespace: each
# connection attempt is refused at once.
port=1
for round in 1 2 3; do
    write_config "$work/client.ini" <<INI
[General]
AutoFind=0
INI
    rm -f "$log"
    start_daemon "$work/client.ini"
    check "round $round: the daemon answers" wait_for 20 api_says "MANUAL HUB LIST" ""
    for attempt in 1 2 3; do
        check "round $round: MANUAL HUB ADD of a refusing hub answers OK" \
            test "$(api "MANUAL HUB ADD,127.0.0.1:$port")" = OK
        check "round $round: \"Could not connect to 127.0.0.1:$port\" is in the log within a second" \
            within_ms 1000 logged "Could not connect to 127.0.0.1:$port"
        port=$((port + 1))
    done
    stop_daemon
    mv "$log" "$work/client-$round.log"
done

if [ $fail -ne 0 ]; then
    for f in "$work"/client-*.log; do
        echo "---- $f"
        cat "$f"
    done
fi
finish
