#!/bin/bash
# The first hour of a new user without a display and without hardware, as
# the README walks it: the help and the daemon by their long options,
# refusals that end with a non-zero status and say why (a second daemon, a
# user who may not use vhci_hcd, a log file that cannot be opened, a
# configuration file that cannot be written), the simulated hub found on
# its default port with "MANUAL HUB ADD,127.0.0.1", LIST, USE and STOP USING
# with their log lines and the reasons of failed ones, a hub that dies gone
# from LIST at once, two hubs with one host name whose name addresses are
# refused as ambiguous, manual hub entries that could never connect refused
# and not stored, the custom command sent as an EVT, and a user outside the
# client's group told why the client does not answer.
#
# Runs in private mount and network namespaces (see lib/kdclient_fixture.sh).
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"

log="$work/client.log"
hub_exe="$build/tools/simhub/simhub"

# Runs a command; its output (both streams) lands in $work/<name>.out and
# its exit status in rc.
run() { # name, command...
    local name=$1
    shift
    "$@" >"$work/$name.out" 2>&1
    rc=$?
}
says() { # name, text
    grep -qF -- "$2" "$work/$1.out"
}
logged() { grep -qF -- "$1" "$log"; }
list_has() { api LIST | grep -qF -- "$1"; }

# --- Help and the options without a display -------------------------------------
run help "$exe" --help
check "--help without a display ends with 0" [ "$rc" -eq 0 ]
check "--help prints the usage" says help "run as a daemon"
check "the usage describes -m" says help "log every message between the servers and the USB/IP bridge"
run help-short "$exe" -h
check "-h without a display ends with 0" [ "$rc" -eq 0 ]

# --- ./setup.sh run without a display, with the build present ---------------------
src=$(cd "$(dirname "$0")/../.." && pwd)
mount -t tmpfs tmpfs /var/log || { echo "SKIP: cannot mount tmpfs on /var/log"; exit 77; }
# An option that chooses no mode (-c) is passed on to the daemon.
run setup env HARLUNE_BUILD_DIR="$build" "$src/setup.sh" run -c "$work/setup.ini"
check "setup.sh run without a display ends with 0" [ "$rc" -eq 0 ]
check "it says in one line that no display is reachable" \
    [ "$(grep -c "no display is reachable" "$work/setup.out")" = 1 ]
check "it tells how to control the daemon" says setup "$build/core/kdclient -t HELP"
check "and where its log goes" says setup "its log:     /var/log/kdclient.log"
check "and how to stop it" says setup "$build/core/kdclient -t EXIT"
check "the daemon runs" test -s /var/run/kdclient.pid
daemon_pid=$(cat /var/run/kdclient.pid 2>/dev/null)
check "and answers" [ "$(api VERSION)" = 5.4.9 ]
check "its log is where the hint says" grep -qF "Harlune is running as a service" /var/log/kdclient.log
check "the option was passed on" grep -qF "Using config at $work/setup.ini" /var/log/kdclient.log
stop_daemon

# --- A user who may not use vhci_hcd ------------------------------------------
# The sysfs tree belongs to root and is not writable for others.
chmod 755 "$work"
run nonroot setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/ "$exe" --daemon -c /tmp/nobody.ini
check "a start by a user who may not use vhci_hcd fails" [ "$rc" -ne 0 ]
check "and says so" says nonroot "Please run with sudo"
check "and leaves no daemon" not test -e /var/run/kdclient.pid

# --- A log file that cannot be opened ------------------------------------------------
run badlog "$exe" --daemon -c "$work/client.ini" -l /nonexistent/dir/x.log
check "a daemon whose log cannot be opened fails" [ "$rc" -ne 0 ]
check "and names the log file" says badlog "/nonexistent/dir/x.log"
check "and says it was not started" says badlog "was not started"
check "no daemon is left" not test -e /var/run/kdclient.pid
check "no local API is left" not test -e /tmp/kdclient

# --- A configuration file that cannot be written -------------------------------------
run badconfig "$exe" --daemon -c /nonexistent/dir/k.ini -l "$log"
check "a daemon with an unwritable configuration starts" [ "$rc" -eq 0 ]
check "and says that changes will not be kept" says badconfig "changes will not be kept"
check "naming the file" says badconfig "/nonexistent/dir/k.ini"
wait_for 20 test -p /tmp/kdclient
check "a change is accepted" api_says "CONFIG_WRITE_STRING,/General/Probe,1" OK
check "its failed save is logged as an error" wait_for 10 grep -qF "ERROR :The configuration could not be saved to /nonexistent/dir/k.ini" "$log"
daemon_pid=$(cat /var/run/kdclient.pid 2>/dev/null)
stop_daemon

# --- The daemon by its long option; a second one is refused --------------------------
# Pings so slow that only the end of a hub's stream can close a connection.
write_config "$work/client.ini" <<INI
[General]
AutoFind=0
[Transport]
PingInterval=1
PingTimeout=3600
INI
rm -f "$log"
run daemon "$exe" --daemon -c "$work/client.ini" -l "$log"
check "--daemon starts the daemon and ends with 0" [ "$rc" -eq 0 ]
check "the daemon's pid file is there when the start returns" test -s /var/run/kdclient.pid
daemon_pid=$(cat /var/run/kdclient.pid 2>/dev/null)
check "the local API is there when the start returns" test -p /tmp/kdclient
run second "$exe" -n -c "$work/second.ini"
check "a second daemon ends with a non-zero status" [ "$rc" -ne 0 ]
check "and says that an instance runs" says second "An instance of Harlune service is already running!"

# A user outside the client's group is told why the running client does not
# answer.
run outsider setpriv --reuid=65534 --regid=65534 --clear-groups "$exe" -t LIST
check "a user outside the client's group gets exit status 2" [ "$rc" -eq 2 ]
check "and is told that permission is denied on the pipe" says outsider "IPC channel /tmp/kdclient"
check "naming the cause" says outsider "permission denied"
check "and where to read about access" says outsider "Access to the local API"

# --- The simulated hub on its default port ---------------------------------------
coproc HUB { exec "$hub_exe" 2>>"$work/hub.err"; }
hub_pid=$HUB_PID
read -r -t 10 _ first_port <&"${HUB[0]}"
check "the simulated hub listens on the client's hub port by default" [ "${first_port:-}" = 17602 ]
check "MANUAL HUB ADD with the bare address answers OK" api_says "MANUAL HUB ADD,127.0.0.1" OK
check "the hub and its two devices are listed" wait_for 20 bash -c \
    "'$exe' -t LIST | grep -qF '(simhub.101)' && '$exe' -t LIST | grep -qF '(simhub.102)'"
check "the connection is logged" wait_for 10 logged "Connected to server SimHub at 127.0.0.1:17602"

# --- USE and STOP USING with their log lines ---------------------------------------------
check "USE answers OK" api_says "USE,simhub.102" OK
check "LIST shows the device in use" list_has "(simhub.102) (In-use by you)"
check "the use is logged" wait_for 10 logged "Device 'Bulk Checker' (simhub.102) on server SimHub is in use by this client"
check "STOP USING answers OK" api_says "STOP USING,simhub.102" OK
check "the release is logged" wait_for 10 logged "Device 'Bulk Checker' (simhub.102) on server SimHub released"

run nodevice "$exe" -t "USE,simhub.999"
check "USE of a device that does not exist fails with 1" [ "$rc" -eq 1 ]
check "the log says there is no such device" logged "Cannot use device 999 on connection 1: no such device"
check "and that the wait ended" logged "Device 999 on connection 1 was not in use by this client within 3000 ms"
run notused "$exe" -t "STOP USING,simhub.101"
check "STOP USING of a free device fails with 1" [ "$rc" -eq 1 ]
check "the log says the device is not in use" logged "Stop using device 101 on connection 1: it is not in use"

# --- The custom command sent as an EVT ------------------------------------------------
check "no message trace before the command" not logged "u->d:"
check "the custom command event answers OK" \
    api_says 'EVT,<StringPayload eventId="63" string="USER,traceMsgs=on"/>' OK
check "USE answers OK" api_says "USE,simhub.101" OK
check "STOP USING answers OK" api_says "STOP USING,simhub.101" OK
# The driver bridge's threads log through the main thread, which writes
# their lines when it next gets to it.
check "the messages to the driver bridge are traced" wait_for 30 logged "u->d:"

# --- Invalid manual hubs are refused and not stored ---------------------------------------
before=$(api "MANUAL HUB LIST")
for bad in "" ":17602" "[]:17602" "example.org:0" "example.org:65536" "example.org:http" "example.org:" \
    "bad host!" "[example.org]:7575"; do
    run badhub "$exe" -t "MANUAL HUB ADD,$bad"
    check "MANUAL HUB ADD,$bad is refused with 2" [ "$rc" -eq 2 ]
    check "MANUAL HUB ADD,$bad answers an error" says badhub "ERROR"
done
check "nothing was stored" [ "$(api "MANUAL HUB LIST")" = "$before" ]
check "the configuration holds no refused entry" not grep -qE 'example\.org|bad host|(^|,):17602' "$work/client.ini"
check "a host in brackets without a port is accepted" api_says "MANUAL HUB ADD,[::1]" OK
check "and stored with the default port" wait_for 10 bash -c "'$exe' -t 'MANUAL HUB LIST' | grep -qxF '[::1]:17602'"
api "MANUAL HUB REMOVE,[::1]" >/dev/null

# --- A hub on the IPv6 loopback address, given in brackets ------------------------------
"$build/tools/simhub/simhub" --listen ::1 --port 0 --name "Six Hub" --serial SIM-SIX >"$work/hub6.out" \
    2>>"$work/hub6.err" &
extra_pids="$extra_pids $!"
wait_for 10 grep -q PORT "$work/hub6.out"
six_port=$(awk '/PORT/ { print $2 }' "$work/hub6.out")
check "the hub on [::1] is added" api_says "MANUAL HUB ADD,[::1]:$six_port" OK
check "and connects: it is listed with its devices" wait_for 30 list_has "Six Hub"
check "its address never reached the resolver in brackets" not logged "getaddrinfo failed for [::1]"
api "MANUAL HUB REMOVE,[::1]:$six_port" >/dev/null

# --- Two hubs with one host name -------------------------------------------------------
"$hub_exe" --port 0 --name "Second Hub" --serial SIM-SECOND >"$work/hub2.out" 2>>"$work/hub2.err" &
extra_pids=$!
wait_for 10 grep -q PORT "$work/hub2.out"
second_port=$(awk '/PORT/ { print $2 }' "$work/hub2.out")
check "the second hub is added" api_says "MANUAL HUB ADD,127.0.0.1:$second_port" OK
check "both hubs are listed" wait_for 20 list_has "Second Hub"
check "LIST shows numeric addresses while two hubs share a host name" \
    wait_for 10 bash -c "! '$exe' -t LIST | grep -qF '(simhub.'"
run ambiguous "$exe" -t "USE,simhub.101"
check "USE by the shared name is refused with 2" [ "$rc" -eq 2 ]
check "as an ambiguous address" says ambiguous "ERROR: Ambiguous address"
run ambiguous-info "$exe" -t "DEVICE INFO,simhub.101"
check "DEVICE INFO by the shared name is refused as ambiguous" says ambiguous-info "ERROR: Ambiguous address"
numeric=$(api LIST | sed -n '/Second Hub/,$p' | grep -m1 'Interrupt Source' | sed 's/.*(\([0-9]*\)).*/\1/')
check "the numeric address of the second hub's device names it" \
    bash -c "'$exe' -t 'DEVICE INFO,$numeric' | grep -qxF 'ADDRESS: $numeric'"
run noserver "$exe" -t "SERVER INFO,No Such Hub"
check "SERVER INFO of an unknown server fails with 2" [ "$rc" -eq 2 ]
check "and says so" says noserver "ERROR"

# --- The first hub dies: it leaves LIST at once, not at the ping time-out ------------------
kill -KILL "$hub_pid"
wait "$hub_pid" 2>/dev/null
hub_pid=
check "the dead hub leaves LIST (pings alone would take an hour)" \
    wait_for 20 bash -c "! '$exe' -t LIST | grep -qF '(127.0.0.1:17602)' && ! '$exe' -t LIST | grep -qF 'simhub:17602'"
check "and the client state document" \
    wait_for 10 bash -c "[ \$('$exe' -t 'GET CLIENT STATE' | grep -c '<connection ') = 1 ]"
check "the disconnection is logged" logged "Disconnected from server SimHub at 127.0.0.1:17602"
check "the name form is unique again" wait_for 10 list_has "(simhub.101)"

stop_daemon
finish
