#!/bin/bash
# Hostile hubs against the kdclient daemon through its reverse listener:
#  - a hub that asks for the time without end and never reads is closed
#    as dead once its connection's send queue reaches its bound, with the
#    daemon's memory staying small;
#  - floods of device records (one device again and again, then a great
#    many distinct ones), of large message boxes from one hub and from many
#    hubs of their own addresses at once, and single giant texts meet
#    back-pressure: the daemon's memory stays small and LIST keeps
#    answering;
#  - texts for display are cut to 64 KiB, and what one hub makes the
#    daemon log is bounded per second with a summary of what was left out;
#  - SIGTERM ends the daemon at once in the middle of a flood from many
#    hubs.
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

# name | the hostile hub's arguments
floods=(
    "one device record again and again|--serial SAME-DEVICE device-flood 6 1"
    "1 MiB message boxes|--serial BIG-BOXES box-flood 6 1048576"
    "20 hubs of their own addresses, each sending 1 MiB message boxes|--connections 20 --spread --serial CROWD box-flood 10 1048576"
    "one 40 MiB message box|--messages 1 --serial GIANT-BOX box-flood 10 41943040"
    "one 10 MiB server message|--messages 1 --serial GIANT-TEXT message-flood 10 10485760"
)
for entry in "${floods[@]}"; do
    IFS='|' read -r name arguments <<<"$entry"
    # shellcheck disable=SC2086
    flood $arguments
    check "LIST answers during a flood: $name" wait_for 30 list_answers
    max=$(sample_until_flood_ends)
    stays_small "$name" "$max"
    check "LIST answers after the flood: $name" wait_for 30 list_answers
done

# Texts for display arrive cut to 64 KiB (and marked as cut): no log line
# holds more than that and its prefix and the hub's address.
check "the giant texts were logged, cut" grep -q "xxxxxxxx.*$(printf '\xe2\x80\xa6')" "$log"
check "no log line is longer than a cut text" \
    test "$(LC_ALL=C awk 'length > 65536 + 200' "$log" | wc -l)" -eq 0

# What one hub makes the daemon log: at most 20 records a second, however
# fast it sends, and the rest summed up.
chatty_lines() {
    grep -c "xxxxxxxxxxxxxxxx" "$log"
}
summaries() {
    grep -c "log records of server connection [0-9]* suppressed" "$log"
}
before=$(chatty_lines)
summaries_before=$(summaries)
started=$SECONDS
flood --serial CHATTY box-flood 8 1024
sample_until_flood_ends >/dev/null
# The hub's records of its last second may still be on their way.
summed_up() {
    (($(summaries) > summaries_before))
}
wait_for 10 summed_up
took=$((SECONDS - started))
written=$(($(chatty_lines) - before))
check "a hub sending small message boxes as fast as it can is logged at most 20 times a second ($written records in ${took} s)" \
    test "$written" -le $((20 * (took + 2)))
check "what was left out is summed up" summed_up

# The largest device list on a daemon of its own: from here on every LIST
# answer carries all those devices, which takes memory of its own.
stop_daemon
start_daemon "$work/client.ini"
api "REVERSE ON" >/dev/null
check "the reverse listener is open again" wait_for 20 listening_on 17600
flood --serial MANY-DEVICES device-flood 10 300000
check "LIST answers during a flood of 300,000 distinct devices" wait_for 30 list_answers
max=$(sample_until_flood_ends)
stays_small "300,000 distinct devices" "$max"
check "LIST answers after the flood of distinct devices" wait_for 30 list_answers

# SIGTERM in the middle of a flood: the exit request is not queued behind
# the flood. The flood would go on for ten minutes; without back-pressure
# the daemon kept working through what it had queued and did not end.
flood --connections 20 --spread --serial LATE-EXIT --name "Late Exit Hub" box-flood 600 1048576
wait_for 60 grep -q CONNECTED "$work/flood.out"
check "the daemon takes the flooding hubs' connections" \
    wait_for 60 api_says LIST "Late Exit Hub"
kill -TERM "$daemon_pid"
check "SIGTERM ends the daemon during a flood" wait_for 60 bash -c "! kill -0 $daemon_pid 2>/dev/null"
daemon_pid=
check "the flooding hubs' connections ended with the daemon, not with the flood" \
    wait_for 60 grep -q "^CLOSED 20" "$work/flood.out"
kill "$flood_pid" 2>/dev/null
wait "$flood_pid" 2>/dev/null
finish
