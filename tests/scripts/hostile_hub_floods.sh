#!/bin/bash
# Hostile hubs against the kdclient daemon through its reverse listener:
#  - a hub that asks for the time without end and never reads is closed
#    as dead once its connection's send queue reaches its bound, with the
#    daemon's memory staying small;
#  - floods of device records (one device again and again, then a great
#    many distinct ones) and of large message boxes meet back-pressure: the
#    daemon's memory stays small, LIST keeps answering, and SIGTERM ends
#    the daemon at once in the middle of a flood.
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
# Without the bounds the daemon grew by gigabytes. A sanitizer build's
# resident size is its allocator's (freed memory held in quarantine, padding
# around every block, caches it returns late), not the daemon's: there the
# figures are shown and the memory bound is left to the plain build.
rss_limit_kb=$((400 * 1024))
sanitized=0
ldd "$exe" 2>/dev/null | grep -q libasan && sanitized=1
# stays_small WHAT LARGEST_KB: checks the bound on the daemon's largest size.
stays_small() {
    if ((sanitized)); then
        echo "info: $1: largest resident size $(($2 / 1024)) MB (sanitizer build, not bounded)"
    else
        check "$1: the daemon stayed under $((rss_limit_kb / 1024)) MB (largest: $(($2 / 1024)) MB)" \
            test "$2" -lt "$rss_limit_kb"
    fi
}

# --- A hub that never reads --------------------------------------------------------
# The flood lasts until the daemon closes the connection (at most five
# minutes): a slow machine takes long to fill the send queue to its bound.
run_sampling "$hostile" --connect 127.0.0.1:17600 --serial SLOW-READER time-flood 300
check "the hub that does not read is closed as dead" \
    wait_for 60 grep -q "does not read what is sent to it" "$log"
stays_small "a hub that does not read" "$(cat "$work/rss.max")"
check "the daemon closed the connection" grep -q "^CLOSED 1" "$work/hostile.out"
check "LIST still answers" api_says LIST "below are the available devices"

# --- Floods ------------------------------------------------------------------------
# flood NAME ARGUMENTS...: runs the hostile hub in the background.
flood() {
    "$hostile" --connect 127.0.0.1:17600 "$@" >"$work/flood.out" 2>&1 &
    flood_pid=$!
    extra_pids="$extra_pids $flood_pid"
}
# Samples the daemon's resident size until the flood ends; the largest in kB.
sample_until_flood_ends() {
    local max=0 now
    while kill -0 "$flood_pid" 2>/dev/null; do
        now=$(rss_kb)
        ((now > max)) && max=$now
        sleep 0.2
    done
    wait "$flood_pid" 2>/dev/null
    echo "$max"
}
list_answers() {
    api_says LIST "below are the available devices"
}

flood --serial SAME-DEVICE device-flood 6 1
check "LIST answers during a flood of one device record" wait_for 20 list_answers
max=$(sample_until_flood_ends)
stays_small "one device record again and again" "$max"

flood --serial BIG-BOXES box-flood 6 1048576
check "LIST answers during a flood of 1 MiB message boxes" wait_for 20 list_answers
max=$(sample_until_flood_ends)
stays_small "1 MiB message boxes" "$max"

flood --serial MANY-DEVICES device-flood 10 300000
check "LIST answers during a flood of 300,000 distinct devices" wait_for 30 list_answers
max=$(sample_until_flood_ends)
stays_small "300,000 distinct devices" "$max"
check "LIST answers after the flood of distinct devices" wait_for 30 list_answers

# SIGTERM in the middle of a flood: the exit request is not queued behind
# the flood. The flood would go on for ten minutes; without back-pressure
# the daemon kept working through what it had queued and did not end.
flood --serial LATE-EXIT --name "Late Exit Hub" device-flood 600 1
wait_for 60 grep -q CONNECTED "$work/flood.out"
check "the daemon takes the flooding hub's records" \
    wait_for 60 api_says LIST "Late Exit Hub"
kill -TERM "$daemon_pid"
check "SIGTERM ends the daemon during a flood" wait_for 60 bash -c "! kill -0 $daemon_pid 2>/dev/null"
daemon_pid=
check "the flooding hub's connection ended with the daemon, not with the flood" \
    wait_for 60 grep -q "^CLOSED 1" "$work/flood.out"
kill "$flood_pid" 2>/dev/null
wait "$flood_pid" 2>/dev/null
finish
