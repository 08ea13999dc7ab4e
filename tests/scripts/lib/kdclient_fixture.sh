# Shared fixture of the script tests that run the kdclient daemon against a
# simulated hub. Source it after setting `build`; it re-executes the calling
# script in private mount and network namespaces (its own /tmp and /run for
# the daemon's fixed paths, a network with only the loopback link), makes a
# work directory and a sysfs tree with a usable vhci_hcd, and ends what the
# test started when the script exits.
#
#   build=${1:?build directory}
#   source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"
#   start_hub --name "Lab Hub"                 # sets hub_port; hub log in $work/hub.err
#   write_config "$work/client.ini" <<INI ... INI
#   start_daemon "$work/client.ini"            # sets daemon_pid; log in $work/client.log
#   without_vhci_module                        # the kernel lacks vhci-hcd from now on
#   check "what" condition...; wait_for SECONDS condition...; api REQUEST
#   finish                                     # exit with the verdict

exe="$build/core/kdclient"
[ -x "$exe" ] || { echo "SKIP: $exe is not built"; exit 77; }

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

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
work=$(mktemp -d /tmp/kdclient-test.XXXXXX)
# Sanitizer reports of every process go to files in the work directory (the
# daemon closes its standard streams); finish fails on any.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:log_path=$work/sanitizer" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=$work/sanitizer"
daemon_pid=
hub_pid=
hub_port=
extra_pids=

fixture_cleanup() {
    if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
        kill -KILL "$daemon_pid" 2>/dev/null
    fi
    for pid in $hub_pid $extra_pids; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
}
trap fixture_cleanup EXIT

# One request to the running daemon through the controller; its reply on
# standard output.
api() {
    "$exe" -t "$1" 2>&1
}

# The reply to a request contains a text.
api_says() { # request, text
    api "$1" | grep -qF -- "$2"
}

# A sysfs tree that shows a usable vhci_hcd with two free ports (one
# high-speed, one SuperSpeed) in the layout of current kernels.
root="$work/root"
vhci="$root/sys/devices/platform/vhci_hcd.0"
mkdir -p "$vhci" "$root/sys/bus/platform/drivers/vhci_hcd"
: >"$vhci/attach"
: >"$vhci/detach"
printf 'hub port sta spd dev      sockfd local_busid\nhs  0000 004 000 00000000 000000 0-0\nss  0008 004 000 00000000 000000 0-0\n' \
    >"$vhci/status"
export HARLUNE_PLATFORM_ROOT="$root"
export HOME="$work/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY

# A kernel without the vhci-hcd module: the driver leaves the sysfs tree,
# and the module loader, wherever the client looks for it, fails as modprobe
# does for a module that the kernel lacks. For the rest of the test.
without_vhci_module() {
    rmdir "$root/sys/bus/platform/drivers/vhci_hcd"
    mkdir -p "$work/no-vhci"
    cat >"$work/no-vhci/modprobe" <<'SH'
#!/bin/sh
echo "modprobe: FATAL: Module $1 not found in directory /lib/modules/$(uname -r)" >&2
exit 1
SH
    chmod 755 "$work/no-vhci/modprobe"
    local loader
    for loader in /usr/sbin/modprobe /sbin/modprobe; do
        if [ -e "$loader" ] && ! [ -L "$loader" ]; then
            mount --bind "$work/no-vhci/modprobe" "$loader"
        fi
    done
    export PATH="$work/no-vhci:$PATH"
}

# Starts the simulated hub of the build with the given options on a free
# port (a --port among the options wins) and reads its port; its standard
# error goes to $work/hub.err.
start_hub() { # options...
    local program="$build/tools/simhub/simhub"
    [ -x "$program" ] || { echo "SKIP: $program is not built"; exit 77; }
    coproc HUB { exec "$program" --port 0 "$@" 2>>"$work/hub.err"; }
    hub_pid=$HUB_PID
    hub_port=
    read -r -t 10 _ hub_port <&"${HUB[0]}"
    if [ -z "$hub_port" ]; then
        echo "FAIL: the simulated hub did not start"
        cat "$work/hub.err"
        exit 1
    fi
}

stop_hub() {
    [ -n "$hub_pid" ] || return 0
    kill "$hub_pid" 2>/dev/null
    wait "$hub_pid" 2>/dev/null
    hub_pid=
}

# The configuration file from standard input.
write_config() { # file
    cat >"$1"
}

# The configuration of a client that knows the started hub by a manual entry
# only (no lookup), in $work/client.ini.
write_manual_hub_config() {
    write_config "$work/client.ini" <<INI
[General]
AutoFind=0
[Settings]
ManualHubs=127.0.0.1:$hub_port
INI
}

# Starts the daemon with a configuration file and waits for its local API.
start_daemon() { # config file, extra options...
    local config=$1
    shift
    rm -f /var/run/kdclient.pid
    "$exe" -n -c "$config" -l "$work/client.log" "$@" >>"$work/daemon.out" 2>&1
    if ! wait_for 20 test -s /var/run/kdclient.pid || ! wait_for 20 test -p /tmp/kdclient; then
        echo "FAIL: the daemon did not start"
        cat "$work/daemon.out" "$work/client.log" 2>/dev/null
        exit 1
    fi
    daemon_pid=$(cat /var/run/kdclient.pid)
}

stop_daemon() {
    [ -n "$daemon_pid" ] || return 0
    api EXIT >/dev/null
    wait_for 30 bash -c "! kill -0 $daemon_pid 2>/dev/null" || kill -KILL "$daemon_pid" 2>/dev/null
    daemon_pid=
}

# Exits with the verdict; on failure the logs go to standard output.
finish() {
    check "no sanitizer reports" test -z "$(ls "$work"/sanitizer* 2>/dev/null)"
    cat "$work"/sanitizer* 2>/dev/null
    if [ $fail -ne 0 ]; then
        echo "---- client log"
        cat "$work/client.log" 2>/dev/null
        echo "---- hub"
        cat "$work/hub.err" 2>/dev/null
    fi
    exit $fail
}
