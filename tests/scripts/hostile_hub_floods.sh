#!/bin/bash
# Hostile hubs against the kdclient daemon through its reverse listener:
#  - a hub that asks for the time without end and never reads is closed
#    as dead once its connection's send queue reaches its bound, with the
#    daemon's memory staying small.
#
# Runs in private mount and network namespaces: loopback only.
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"
hostile="$build/tools/hostilehub/hostilehub"
[ -x "$hostile" ] || { echo "SKIP: $hostile is not built"; exit 77; }

listening_on() { # port
    ss -Htln "sport = :$1" 2>/dev/null | grep -q .
}
rss_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$daemon_pid/status" 2>/dev/null || echo 0
}
# Samples the daemon's resident size while a command runs; the largest in
# $work/rss.max (kB).
run_sampling() { # command...
    "$@" >"$work/hostile.out" 2>&1 &
    local pid=$! max=0 now
    while kill -0 "$pid" 2>/dev/null; do
        now=$(rss_kb)
        ((now > max)) && max=$now
        sleep 0.2
    done
    wait "$pid"
    echo "$max" >"$work/rss.max"
}

write_config "$work/client.ini" <<INI
[General]
AutoFind=0
INI
start_daemon "$work/client.ini"
log="$work/client.log"
api "REVERSE ON" >/dev/null
check "the reverse listener is open" wait_for 20 listening_on 17600
# Without the bounds the daemon grew by gigabytes; a sanitizer build keeps
# freed memory in quarantine (256 MB) and pads every allocation.
rss_limit_kb=$((400 * 1024))
ldd "$exe" 2>/dev/null | grep -q libasan && rss_limit_kb=$((1024 * 1024))

# --- A hub that never reads --------------------------------------------------------
run_sampling "$hostile" --connect 127.0.0.1:17600 --serial SLOW-READER time-flood 20
check "the hub that does not read is closed as dead" \
    wait_for 30 grep -q "does not read what is sent to it" "$log"
check "the daemon stayed under $((rss_limit_kb / 1024)) MB (largest: $(($(cat "$work/rss.max") / 1024)) MB)" \
    test "$(cat "$work/rss.max")" -lt "$rss_limit_kb"
check "the daemon closed the connection" grep -q "^CLOSED 1" "$work/hostile.out"
check "LIST still answers" api_says LIST "below are the available devices"

stop_daemon
finish
