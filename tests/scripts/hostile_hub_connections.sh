#!/bin/bash
# Hostile peers against the kdclient daemon's listeners and connections:
#  - TLS handshakes dribbled a byte every two seconds on the SSL reverse
#    port: other peers are still accepted, LIST answers, each handshake is
#    given up at its deadline, and EXIT ends the daemon at once;
#  - many connections: those of one address that have not logged in, and
#    plain reverse ones beyond their cap, are refused with a log line while
#    the process lives on, and a hub of the manual list still connects
#    beside such a crowd; a thread that cannot start fails only its
#    connection;
#  - serial squatters: a hub whose serial is an address, or another hub's
#    manual entry, locks nobody out; a connection that has not logged in
#    does not block its address; a second login with one serial is closed;
#  - a framing error closes its connection at once, a bind answer that no
#    use request asked for is dropped, an over-deep configuration key is
#    refused.
#
# Runs in private mount and network namespaces: loopback only.
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"
hostile="$build/tools/hostilehub/hostilehub"
[ -x "$hostile" ] || { echo "SKIP: $hostile is not built"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl is not installed"; exit 77; }
log="$work/client.log"

listening_on() { # port
    ss -Htln "sport = :$1" 2>/dev/null | grep -q .
}
list_shows() { # text
    api_says LIST "$1"
}
running() { # pid
    kill -0 "$1" 2>/dev/null
}
gone() { # pid
    ! kill -0 "$1" 2>/dev/null
}
log_count() { # text
    grep -cF -- "$1" "$log"
}

# peer NAME ARGUMENTS...: a hostile hub in the background, its output in
# $work/NAME.out and its pid in peer_pid.
peer() {
    local name=$1
    shift
    "$hostile" "$@" >"$work/$name.out" 2>&1 &
    peer_pid=$!
    extra_pids="$extra_pids $peer_pid"
}
connected() { # name
    grep -q '^CONNECTED [1-9]' "$work/$1.out"
}
# The peer has ended on its own and says how many of its connections the
# client closed.
ended_with_closed() { # name, pid, count
    gone "$2" && grep -qx "CLOSED $3" "$work/$1.out"
}

# Any certificate will do as the authority: the dribbling peers never get
# as far as presenting one.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=ca \
    -keyout "$work/ca.key" -out "$work/ca.pem" >"$work/openssl.log" 2>&1 ||
    { echo "FAIL: openssl could not make a certificate"; cat "$work/openssl.log"; exit 1; }
# No ping time-out gets in the way: a connection that closes does so for
# what its peer did.
write_config "$work/client.ini" <<INI
[General]
AutoFind=0
SSLCAFile=$work/ca.pem
[Transport]
PingTimeout=600
INI
start_daemon "$work/client.ini"
api "REVERSE ON" >/dev/null
api "SSLREVERSE ON" >/dev/null
check "the reverse listeners are open" wait_for 20 bash -c "$(declare -f listening_on); listening_on 17600 && listening_on 17599"

# --- Slow TLS handshakes --------------------------------------------------------------
# A TLS record header that announces 16 KiB, then a byte every two seconds:
# never silent long enough for a read time-out. The peers dribble for five
# minutes unless the client closes them first; a handshake left to the read
# time-outs alone would hold for hours.
peer dribble --connect 127.0.0.1:17599 --connections 2 --no-login dribble 300 2000
dribble_pid=$peer_pid
check "the dribbling peers are connected" wait_for 60 connected dribble
check "LIST answers while handshakes are dribbled" wait_for 60 list_shows "below are the available devices"
check "both dribbled handshakes are given up at their deadline and closed" \
    wait_for 240 ended_with_closed dribble "$dribble_pid" 2
check "each handshake's end is logged" test "$(log_count "Reverse SSL Error -0x6800 during SSL handshake")" -ge 2

peer dribble2 --connect 127.0.0.1:17599 --no-login dribble 300 2000
check "a new dribbling peer is connected" wait_for 60 connected dribble2
api EXIT >/dev/null
check "EXIT ends the daemon during a dribbled handshake" wait_for 60 gone "$daemon_pid"
daemon_pid=

# --- Many connections -------------------------------------------------------------------
start_daemon "$work/client.ini"
api "REVERSE ON" >/dev/null
check "the reverse listener is open again" wait_for 20 listening_on 17600

# The connections that the client knows, logged in or not.
connection_count() {
    api "GET CLIENT STATE" | grep -o "<connection " | wc -l
}
connections_are() { # count
    [ "$(connection_count)" -eq "$1" ]
}
closed_so_far() { # name, count
    grep -qx "CLOSED SO FAR $2" "$work/$1.out"
}
# stop_peer PID: ends a holding peer; the client sees its connections close.
stop_peer() {
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

# Forty connections from one address that never log in: a handful stay.
# The peer holds them until it is stopped.
peer pending --connect 127.0.0.1:17600 --connections 40 --no-login hold 600
pending_pid=$peer_pid
check "connections that do not log in are refused past the per-address limit" \
    wait_for 60 grep -q "that address has as many connections that have not logged in" "$log"
check "36 of the 40 are closed by the client" wait_for 120 closed_so_far pending 36
check "the client keeps the other four" wait_for 60 connections_are 4
check "LIST answers beside them" list_shows "below are the available devices"
check "no more than 36 were closed" not grep -qx "CLOSED SO FAR 37" "$work/pending.out"
stop_peer "$pending_pid"
check "the four are gone once their peer has closed them" wait_for 120 connections_are 0

# Three hundred hubs from as many addresses, each logging in over the plain
# reverse listener: nothing vouches for them, and they may take 192 of the
# 256 connections; the rest is kept for the hubs that the user chose.
peer crowd --connect 127.0.0.1:17600 --connections 300 --spread --serial CROWD hold 600
crowd_pid=$peer_pid
check "plain reverse connections past their limit are refused" \
    wait_for 120 grep -q "the client has as many connections to servers that are neither manual nor TLS as it allows" "$log"
check "108 of the 300 are closed by the client" wait_for 240 closed_so_far crowd 108
check "the client keeps 192" wait_for 120 connections_are 192
check "LIST shows the crowd" wait_for 60 list_shows "Hostile Hub"
check "the daemon lives on" running "$daemon_pid"
check "no more than 108 were closed" not grep -qx "CLOSED SO FAR 109" "$work/crowd.out"
start_hub --name "Chosen Hub" --serial CHOSEN-1
api "MANUAL HUB ADD,127.0.0.1:$hub_port" >/dev/null
check "a hub of the manual list connects beside the crowd" wait_for 60 list_shows "Chosen Hub"
api "MANUAL HUB REMOVE,127.0.0.1:$hub_port" >/dev/null
stop_hub
stop_peer "$crowd_pid"

# Threads that cannot start: the daemon is put in a control group that
# allows only a few more tasks, and ten hubs connect. First the crowd's
# connections are gone, with their threads.
threads() {
    awk '/^Threads:/ { print $2 }' "/proc/$daemon_pid/status" 2>/dev/null || echo 0
}
few_threads() {
    (($(threads) <= 64))
}
check "the crowd's connections are closed" wait_for 240 connections_are 0
check "their threads have ended" wait_for 120 few_threads
group=/sys/fs/cgroup/pids/harlune-hostile-$$
if mkdir "$group" 2>/dev/null && echo "$daemon_pid" >"$group/cgroup.procs" 2>/dev/null; then
    echo $(($(cat "$group/pids.current") + 6)) >"$group/pids.max"
    peer starved --connect 127.0.0.1:17600 --connections 10 --spread --serial STARVED hold 600
    starved_pid=$peer_pid
    check "a thread that cannot start fails its connection with a log line" \
        wait_for 120 grep -q "cannot start its .* thread\|cannot start its protocol handler" "$log"
    check "the daemon lives on after threads could not start" running "$daemon_pid"
    echo max >"$group/pids.max"
    echo "$daemon_pid" >/sys/fs/cgroup/pids/cgroup.procs
    rmdir "$group" 2>/dev/null
    stop_peer "$starved_pid"
    check "LIST answers once threads can start again" wait_for 60 list_shows "below are the available devices"
    check "the connections that could not start are gone too" wait_for 120 connections_are 0
else
    rmdir "$group" 2>/dev/null
    echo "note: no pids control group here; the thread-start case is not run"
fi

# --- Serial squatters ---------------------------------------------------------------------
peer silent --connect 127.0.0.1:17600 --no-login hold 600
check "a connection that does not log in is open" wait_for 60 connected silent
peer late --connect 127.0.0.1:17600 --serial LATE-1 --name "Late Hub" hold 600
check "it does not keep another hub of its address out" wait_for 60 list_shows "Late Hub"

peer squat-address --connect 127.0.0.1:17600 --bind 127.0.0.2 --serial 127.0.0.2 --name "Address Squatter" hold 600
check "a hub whose serial is its address is listed" wait_for 60 list_shows "Address Squatter"
peer second --connect 127.0.0.1:17600 --bind 127.0.0.2 --serial SECOND-2 --name "Second Hub" hold 600
check "it does not keep another hub of that address out" wait_for 60 list_shows "Second Hub"

start_hub --name "Manual Hub" --serial MANUAL-3
peer squat-manual --connect 127.0.0.1:17600 --serial "127.0.0.1:$hub_port" --name "Manual Squatter" hold 600
check "a hub whose serial is a manual entry is listed" wait_for 60 list_shows "Manual Squatter"
api "MANUAL HUB ADD,127.0.0.1:$hub_port" >/dev/null
check "it does not keep the manual hub out" wait_for 60 list_shows "Manual Hub"

peer twin-a --connect 127.0.0.1:17600 --serial TWIN --name "Twin A" hold 600
check "a hub is listed" wait_for 60 list_shows "Twin A"
peer twin-b --connect 127.0.0.1:17600 --serial TWIN --name "Twin B" hold 600
twin_b_pid=$peer_pid
check "a second login with the same serial is closed" wait_for 60 ended_with_closed twin-b "$twin_b_pid" 1
check "its closing is logged" grep -q "logged in as TWIN, which connection" "$log"
check "the first keeps its place" list_shows "Twin A"

# --- Smaller ----------------------------------------------------------------------------
peer garbage --connect 127.0.0.1:17600 --serial GARBAGE garbage 600
garbage_pid=$peer_pid
check "a framing error closes the connection at once" wait_for 60 ended_with_closed garbage "$garbage_pid" 1

check "the manual hub's device is listed" wait_for 60 list_shows "simhub.102"
check "a device of the manual hub is used" api_says "USE,simhub.102" "OK"
attached=$(cat "$root/sys/devices/platform/vhci_hcd.0/attach")
peer unasked --connect 127.0.0.1:17600 --serial UNASKED --name "Unasked Hub" bind-ack 600 7
check "a bind answer that answers no use request is dropped with a log line" \
    wait_for 60 grep -q "Bind answer for device 7 on connection [0-9]* answers no use request; dropped" "$log"
check "nothing more was attached" test "$(cat "$root/sys/devices/platform/vhci_hcd.0/attach")" = "$attached"

deep=$(printf '/k%.0s' $(seq 2000))
check "an over-deep configuration key is refused" \
    api_says "CONFIG_WRITE_STRING,$deep,x" "ERROR: Configuration key nested too deeply"
check "LIST answers after it" list_shows "below are the available devices"
stop_daemon
finish
