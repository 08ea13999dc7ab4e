#!/bin/bash
# The kdclient daemon with its connection manager against the simulated hub
# as a second process: a manual hub entry is connected and logged in, the
# reverse listener follows the local API's toggle, and the exit chain closes
# the connection and frees the listening port before the process ends.
#
# Runs in private mount and network namespaces: its own /tmp and /run for
# the fixed paths, and a network of its own with only the loopback link, so
# that nothing (multicast included) reaches another network and the fixed
# reverse port belongs to this test alone.
set -u
build=${1:?build directory}
exe="$build/core/kdclient"
hub_exe="$build/tools/simhub/simhub"
for program in "$exe" "$hub_exe"; do
    if [ ! -x "$program" ]; then
        echo "SKIP: $program is not built"
        exit 77
    fi
done

if [ "${HARLUNE_IN_PRIVATE_NS:-}" != 1 ]; then
    if ! unshare --mount --net --propagation private true 2>/dev/null; then
        echo "SKIP: cannot make private mount and network namespaces (needs root or user namespaces)"
        exit 77
    fi
    HARLUNE_IN_PRIVATE_NS=1 exec unshare --mount --net --propagation private bash "$0" "$@"
fi

ip link set lo up || { echo "SKIP: cannot bring the loopback link up"; exit 77; }
mount -t tmpfs tmpfs /tmp || { echo "SKIP: cannot mount tmpfs on /tmp"; exit 77; }
mount -t tmpfs tmpfs /run || { echo "SKIP: cannot mount tmpfs on /run"; exit 77; }
if [ ! -L /var/run ]; then mount -t tmpfs tmpfs /var/run || exit 77; fi

work=$(mktemp -d /tmp/kdclient-servers.XXXXXX)
fail=0
daemon_pid=
hub_pid=
reverse_pid=
cleanup() {
    if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
        kill -KILL "$daemon_pid" 2>/dev/null
    fi
    for pid in $hub_pid $reverse_pid; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
}
trap cleanup EXIT

check() { # description, condition...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAIL: $what"
        fail=1
    fi
}

wait_for() { # seconds, condition...
    local limit=$(($1 * 10))
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

listening_on() { # port
    ss -Htln "sport = :$1" 2>/dev/null | grep -q .
}

not() {
    ! "$@"
}

# A sysfs tree that shows a usable vhci_hcd in both layouts.
root="$work/root"
for dir in vhci_hcd vhci_hcd.0; do
    mkdir -p "$root/sys/devices/platform/$dir"
    : >"$root/sys/devices/platform/$dir/attach"
    : >"$root/sys/devices/platform/$dir/detach"
    printf 'hub port sta spd dev      sockfd local_busid\n' >"$root/sys/devices/platform/$dir/status"
done
mkdir -p "$root/sys/bus/platform/drivers/vhci_hcd"
export HARLUNE_PLATFORM_ROOT="$root"
export HOME="$work/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY

# --- The simulated hub ----------------------------------------------------------
coproc HUB { exec "$hub_exe" --listen 127.0.0.1 --port 0 --name "Process Hub" --verbose 2>"$work/hub.err"; }
hub_pid=$HUB_PID
hub_port=
read -r -t 10 _ hub_port <&"${HUB[0]}"
if [ -z "$hub_port" ]; then
    echo "FAIL: the simulated hub did not start"
    cat "$work/hub.err"
    exit 1
fi

# --- The daemon with a manual entry for it -----------------------------------------
config="$work/client.ini"
log="$work/client.log"
cat >"$config" <<INI
[General]
AutoFind=0
[Settings]
ManualHubs=127.0.0.1:$hub_port
INI
"$exe" -n -c "$config" -l "$log" >"$work/daemon.out" 2>&1
check "the daemon starts" wait_for 20 test -s /var/run/kdclient.pid
daemon_pid=$(cat /var/run/kdclient.pid 2>/dev/null)
check "the daemon's local API comes up" wait_for 20 test -p /tmp/kdclient

# The hub sees the login and then the device list request of a logged-in
# client (message types 0 and 9).
check "the manual entry is connected and logs in" \
    wait_for 20 grep -q "type 0," "$work/hub.err"
check "the logged-in client asks for the hub's devices" \
    wait_for 20 grep -q "type 9," "$work/hub.err"
check "the client lists the hub by the name of its login reply" \
    wait_for 20 bash -c "'$exe' -t LIST 2>&1 | grep -q 'Process Hub'"

# --- The reverse listener follows the toggle --------------------------------------
check "no reverse listener while it is off" not listening_on 17600
"$exe" -t "REVERSE ON" >/dev/null 2>&1
check "REVERSE ON opens the reverse port" wait_for 20 listening_on 17600
check "the listener is logged" wait_for 20 grep -q "ReverseLookupService listening on port 17600" "$log"

# A second hub that connects to the client itself.
"$hub_exe" --port 0 --name "Reverse Hub" --serial SIM-0000-0002 --verbose --connect 127.0.0.1:17600 \
    >"$work/reverse-hub.out" 2>"$work/reverse-hub.err" &
reverse_pid=$!
check "the reverse hub is logged in" wait_for 20 grep -q "type 9," "$work/reverse-hub.err"
check "the client lists the reverse hub" \
    wait_for 20 bash -c "'$exe' -t LIST 2>&1 | grep -q 'Reverse Hub'"

# --- Exit ---------------------------------------------------------------------------
"$exe" -t EXIT >/dev/null 2>&1
check "EXIT ends the daemon" wait_for 30 bash -c "! kill -0 $daemon_pid 2>/dev/null"
daemon_pid=
check "the connection is closed at the hub" \
    wait_for 10 bash -c "! ss -Htn state established '( sport = :$hub_port )' | grep -q ."
check "the reverse port is free again" not listening_on 17600
check "the reverse listener logged its end" grep -q "ReverseLookupService stopped" "$log"
check "the reverse hub's connection is closed" \
    wait_for 10 bash -c "! ss -Htn state established '( dport = :17600 )' | grep -q ."
kill "$reverse_pid" 2>/dev/null
wait "$reverse_pid" 2>/dev/null
reverse_pid=

if [ $fail -ne 0 ]; then
    echo "---- client log"
    cat "$log"
    echo "---- hub"
    cat "$work/hub.err"
    echo "---- reverse hub"
    cat "$work/reverse-hub.err"
fi
exit $fail
